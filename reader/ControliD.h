#pragma once

#include "reader/CidbioFunctions.h"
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

class ServedLibrary;

// Where the reader's operations run: on a table in this process (a test's fake), or in the
// helper that serves the library, which this program never loads itself. `problem`, when not
// empty, is why the library cannot be used, and the text of every code meanwhile.
struct LibraryRoute {
    const CidbioFunctions* table = nullptr;
    ServedLibrary* served = nullptr;
    QString problem;
};

// The binding to the reader library's calls, on a table in this process. It holds no data;
// Init, Terminate and GetErrorMessage need no instance. Texts cross in the system code page;
// whatever the library hands out is copied and given back to it at once. The program's own
// operations go by route() instead, whole (TactilumenLib).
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
    RetCode SaveTemplate(std::int64_t id, const QString& t);
    RetCode DeleteAllTemplates();
    RetCode GetDeviceInfo(QString& version, QString& serialNumber, QString& model);

    // Tests call through their own table, or their own server; nullptr goes back to the real
    // library.
    static void useFunctions(const CidbioFunctions* table);
    static void useServer(ServedLibrary* server);
    static LibraryRoute route();
    // Told, in Portuguese, when the helper program stopped during an operation (the library
    // crashed or hung, say): the operation then answered as after ERROR_IO_ON_HOST, and the next
    // one starts the helper again.
    static void onLibraryStopped(std::function<void(const QString&)> notice);

    // The file name of the library on this platform.
    static QString libraryFileName();
};
