#include "reader/ControliD.h"

#include "platform/AnsiCodePage.h"
#include "platform/ProgramInfo.h"
#include "platform/SharedLibrary.h"
#include "reader/HelperProcess.h"
#include "reader/ReaderOperations.h"
#include "reader/ServedLibrary.h"
#include "reader/TactilumenLib.h"

#include <QDeadlineTimer>
#include <QFileInfo>

namespace {

struct LoadedLibrary {
    QString error;       // empty when the library loaded whole
    bool loaded = false; // the file loaded, whether or not it has every function
    // The helper did not start, or ended (or went silent) while loading: that says nothing of
    // the library, and the next operation tries again.
    bool helperFailed = false;
    ServedLibrary* served = nullptr; // the helper that serves it
};

// A helper program beside this one, and its server of the reader's operations, for the life of
// the process.
struct Helper {
    explicit Helper(const QString& program) : process(program), served(process) {}
    HelperProcess process;
    ServedLibrary served;
};

Helper& helperOfBitness(bool thirtyTwoBit)
{
    static Helper own(platform::executableDirectory() + platform::helperProgramFileName(QStringLiteral("cidbio-helper"), false));
    static Helper thirtyTwo(platform::executableDirectory() + platform::helperProgramFileName(QStringLiteral("cidbio-helper"), true));
    return thirtyTwoBit ? thirtyTwo : own;
}

// The library served by the helper of its bitness beside this program, which looks for it where
// `library` names it: beside the program, else in the system's folder. This program never loads
// the vendor's library itself: its crash or hang is then the helper's, not the window's.
LoadedLibrary loadThroughHelper(const QString& library, bool thirtyTwoBit)
{
    LoadedLibrary result;
    const QString damaged = platform::damagedCompanionOf(library);
    if (!damaged.isEmpty()) {
        result.error = QStringLiteral("Biblioteca do leitor não carregou: %1 (%2)").arg(platform::nativePath(library), damaged);
        return result;
    }
    Helper& helper = helperOfBitness(thirtyTwoBit);
    cidbio_wire::LibraryFound found;
    QString why;
    if (!helper.process.start(found, why, QDeadlineTimer(helper.served.startLimit()))) {
        result.helperFailed = true;
        result.error = thirtyTwoBit ? QStringLiteral("Biblioteca do leitor não carregou: %1 (é de 32 bits, e %2)")
                                          .arg(platform::nativePath(library), why)
                                    : QStringLiteral("Biblioteca do leitor não carregou: %1 (%2)").arg(platform::nativePath(library), why);
        return result;
    }
    result.loaded = !found.loadedPath.empty();
    result.error = libraryProblem(found);
    if (!result.error.isEmpty()) {
        helper.process.stop();
        return result;
    }
    result.served = &helper.served;
    return result;
}

LoadedLibrary loadLibrary()
{
    // The program's own folder first, then the system's: its own machine's, then the 32-bit one's
    // (where a vendor's 32-bit setup puts it).
    const QString besideProgram = platform::executableDirectory() + CIDBio::libraryFileName();
    if (platform::needsLibraryHelper(besideProgram))
        return loadThroughHelper(besideProgram, true);
    LoadedLibrary own = loadThroughHelper(besideProgram, false);
    const QString folder32 = platform::thirtyTwoBitSystemFolder();
    const QString thirtyTwoBitCopy = folder32.isEmpty() ? QString() : folder32 + QLatin1Char('/') + CIDBio::libraryFileName();
    if (!own.loaded && !QFileInfo::exists(besideProgram) && platform::needsLibraryHelper(thirtyTwoBitCopy)) {
        LoadedLibrary thirtyTwoBit = loadThroughHelper(thirtyTwoBitCopy, true);
        // Where the own helper failed, only a 32-bit copy that loads says more than its failure.
        if (!own.helperFailed || thirtyTwoBit.loaded)
            return thirtyTwoBit;
    }
    return own;
}

// The library as its helper found it, kept for the session, its own refusal too (not found,
// refused by the loader, a damaged companion). A helper that failed is no word on the library:
// the next operation starts one again. Only the reader's thread comes here.
const LoadedLibrary& realLibrary()
{
    static LoadedLibrary library;
    static bool known = false;
    if (!known) {
        library = loadLibrary();
        known = !library.helperFailed;
    }
    return library;
}

const CidbioFunctions* gOverride = nullptr;
ServedLibrary* gServerOverride = nullptr;

// The binding's calls: a library that cannot be loaded, or that a helper serves, answers every
// call with kUnavailable, and no call crashes.
const CidbioFunctions& table()
{
    const LibraryRoute route = CIDBio::route();
    return route.table ? *route.table : reader_operations::answeringEvery(reader_operations::kUnavailable);
}

constexpr RetCode kUnavailable = RetCode(reader_operations::kUnavailable);

RetCode code(CIDBIO_RetCode raw) { return static_cast<RetCode>(raw); }

QString takeString(char* s)
{
    if (!s)
        return {};
    QString text = platform::fromAnsi(s);
    if (table().FreeString)
        table().FreeString(s);
    return text;
}

} // namespace

QString CIDBio::libraryFileName() { return platform::sharedLibraryFileName(QStringLiteral("cidbio")); }

void CIDBio::useFunctions(const CidbioFunctions* functions)
{
    gOverride = functions;
    gServerOverride = nullptr;
}

void CIDBio::useServer(ServedLibrary* server)
{
    gServerOverride = server;
    gOverride = nullptr;
}

LibraryRoute CIDBio::route()
{
    if (gOverride)
        return {gOverride, nullptr, {}};
    if (gServerOverride)
        return {nullptr, gServerOverride, {}};
    const LoadedLibrary& library = realLibrary();
    if (!library.error.isEmpty())
        return {&reader_operations::answeringEvery(reader_operations::kUnavailable), nullptr, library.error};
    return {nullptr, library.served, {}};
}

void CIDBio::onLibraryStopped(std::function<void(const QString&)> notice) { ServedLibrary::onStopped(std::move(notice)); }

RetCode CIDBio::Init() { return table().Init ? code(table().Init()) : kUnavailable; }

RetCode CIDBio::Terminate() { return table().Terminate ? code(table().Terminate()) : kUnavailable; }

// The message operation, wherever the library is.
QString CIDBio::GetErrorMessage(RetCode error) { return errorMessageOf(error); }

RetCode CIDBio::CaptureImageAndTemplate(QString& t, QByteArray& imageBuf, std::uint32_t& width,
                                        std::uint32_t& height, std::int32_t& quality)
{
    if (!table().CaptureImageAndTemplate)
        return kUnavailable;
    char* rawTemplate = nullptr;
    std::uint8_t* rawImage = nullptr;
    width = height = 0;
    quality = 0;
    const RetCode result = code(table().CaptureImageAndTemplate(&rawTemplate, &rawImage, &width, &height, &quality));
    t = takeString(rawTemplate);
    imageBuf.clear();
    if (rawImage) {
        imageBuf = QByteArray(reinterpret_cast<const char*>(rawImage), qsizetype(width) * qsizetype(height));
        if (table().FreeByteArray)
            table().FreeByteArray(rawImage);
    }
    return result;
}

RetCode CIDBio::GetTemplateIDs(std::vector<std::int64_t>& ids)
{
    if (!table().GetTemplateIDs)
        return kUnavailable;
    std::int64_t* raw = nullptr;
    std::uint32_t length = 0;
    const RetCode result = code(table().GetTemplateIDs(&raw, &length));
    ids.clear();
    if (raw) {
        ids.assign(raw, raw + length);
        if (table().FreeIDArray)
            table().FreeIDArray(raw);
    }
    return result;
}

RetCode CIDBio::GetTemplate(std::int64_t id, QString& t)
{
    if (!table().GetTemplate)
        return kUnavailable;
    char* raw = nullptr;
    const RetCode result = code(table().GetTemplate(id, &raw));
    t = takeString(raw);
    return result;
}

RetCode CIDBio::MatchTemplates(const QString& t1, const QString& t2, std::int32_t& score)
{
    if (!table().MatchTemplates)
        return kUnavailable;
    score = 0;
    return code(table().MatchTemplates(platform::toAnsi(t1).constData(), platform::toAnsi(t2).constData(), &score));
}

RetCode CIDBio::SaveTemplate(std::int64_t id, const QString& t)
{
    if (!table().SaveTemplate)
        return kUnavailable;
    return code(table().SaveTemplate(id, platform::toAnsi(t).constData()));
}

RetCode CIDBio::DeleteAllTemplates()
{
    return table().DeleteAllTemplates ? code(table().DeleteAllTemplates()) : kUnavailable;
}

RetCode CIDBio::GetDeviceInfo(QString& version, QString& serialNumber, QString& model)
{
    if (!table().GetDeviceInfo)
        return kUnavailable;
    char* rawVersion = nullptr;
    char* rawSerial = nullptr;
    char* rawModel = nullptr;
    const RetCode result = code(table().GetDeviceInfo(&rawVersion, &rawSerial, &rawModel));
    version = takeString(rawVersion);
    serialNumber = takeString(rawSerial);
    model = takeString(rawModel);
    return result;
}
