#pragma once

#include "reader/cidbio.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// Result of every reader library call: 0 success, positive warnings, negative errors.
enum class RetCode : std::int8_t {
    SUCCESS = 0,
    WARNING_ALREADY_INIT = 1,
    WARNING_NO_IDS_ON_DEVICE = 2,
    WARNING_OVERWRITING_TEMPLATE = 3,
    ERROR_UNKNOWN = -1,
    ERROR_NO_DEVICE = -2,
    ERROR_NULL_ARGUMENT = -3,
    ERROR_INVALID_ARGUMENT = -4,
    ERROR_CAPTURE = -5,
    ERROR_CAPTURE_TIMEOUT = -6,
    ERROR_COMM_USB = -7,
    ERROR_IO_ON_HOST = -8,
    ERROR_TEMPLATE_ALREADY_ENROLLED = -9,
    ERROR_MERGING = -10,
    ERROR_MATCHING = -11,
    ERROR_INVALID_FW_FILE = -12,
    ERROR_NO_SPACE_LEFT_ON_DEVICE = -13,
    ERROR_NO_TEMPLATE_WITH_ID = -14,
    ERROR_INVALID_ERRNO = -15,
    ERROR_UNAVAILABLE_FEATURE = -16,
    ERROR_PREVIOUS_FW_VERSION = -17,
    ERROR_NOT_IDENTIFIED = -18,
    ERROR_BUSY = -19,
    ERROR_CAPTURE_CANCELED = -20,
    ERROR_NO_FINGER_DETECTED = -21,
};

inline int toInt(RetCode code) { return static_cast<int>(code); }

// The library's entry points, as one table: the loaded library's, or a test's fake.
struct CidbioFunctions {
    decltype(&CIDBIO_Init) Init = nullptr;
    decltype(&CIDBIO_Terminate) Terminate = nullptr;
    decltype(&CIDBIO_GetErrorMessage) GetErrorMessage = nullptr;
    decltype(&CIDBIO_CaptureImageAndTemplate) CaptureImageAndTemplate = nullptr;
    decltype(&CIDBIO_GetTemplateIDs) GetTemplateIDs = nullptr;
    decltype(&CIDBIO_GetTemplate) GetTemplate = nullptr;
    decltype(&CIDBIO_MatchTemplates) MatchTemplates = nullptr;
    decltype(&CIDBIO_SaveTemplate) SaveTemplate = nullptr;
    decltype(&CIDBIO_DeleteAllTemplates) DeleteAllTemplates = nullptr;
    decltype(&CIDBIO_GetDeviceInfo) GetDeviceInfo = nullptr;
    decltype(&CIDBIO_FreeString) FreeString = nullptr;
    decltype(&CIDBIO_FreeByteArray) FreeByteArray = nullptr;
    decltype(&CIDBIO_FreeIDArray) FreeIDArray = nullptr;
};

// The binding to the reader library. It holds no data; Init, Terminate and GetErrorMessage
// need no instance. Texts cross in the system code page; whatever the library hands out is
// copied and given back to it at once.
class CIDBio {
public:
    static RetCode Init();
    static RetCode Terminate();
    static QString GetErrorMessage(RetCode error);

    RetCode CaptureImageAndTemplate(QString& t, QByteArray& imageBuf, std::uint32_t& width,
                                    std::uint32_t& height, std::int32_t& quality);
    RetCode GetTemplateIDs(std::vector<std::int64_t>& ids);
    RetCode GetTemplate(std::int64_t id, QString& t);
    RetCode MatchTemplates(const QString& t1, const QString& t2, std::int32_t& score);
    // A text the library handed out, kept in its code page and given back to the library
    // when this goes: a search reads every stored template and copies none.
    class LibraryText {
    public:
        LibraryText() = default;
        ~LibraryText() { reset(); }
        LibraryText(const LibraryText&) = delete;
        LibraryText& operator=(const LibraryText&) = delete;
        const char* data() const { return mText ? mText : ""; }
        void reset(char* text = nullptr);

    private:
        char* mText = nullptr;
    };

    // The same two calls on texts already in the code page, for a search that compares one
    // template with every stored one and converts it only once.
    RetCode GetTemplate(std::int64_t id, LibraryText& t);
    RetCode MatchTemplates(const QByteArray& t1, const LibraryText& t2, std::int32_t& score);
    RetCode SaveTemplate(std::int64_t id, const QString& t);
    RetCode DeleteAllTemplates();
    RetCode GetDeviceInfo(QString& version, QString& serialNumber, QString& model);

    // Tests call through their own table; nullptr goes back to the real library.
    static void useFunctions(const CidbioFunctions* table);
    // Told, in Portuguese, when a library served by the helper program stopped (it crashed, say):
    // the call then answered ERROR_IO_ON_HOST, and the next operation loads the library again.
    static void onLibraryStopped(std::function<void(const QString&)> notice);

    // The file name of the library on this platform.
    static QString libraryFileName();
};
