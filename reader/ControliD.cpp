#include "reader/ControliD.h"

#include "platform/AnsiCodePage.h"
#include "platform/ProgramInfo.h"
#include "platform/SharedLibrary.h"
#include "reader/HelperProcess.h"
#include "reader/ReaderOperations.h"
#include "reader/ServedLibrary.h"

#include <QDeadlineTimer>
#include <QFileInfo>

namespace {

struct LoadedLibrary {
    CidbioFunctions functions;
    QString error;       // empty when every function was found
    bool loaded = false; // the file loaded, whether or not it has every function
    ServedLibrary* served = nullptr; // the helper that serves it, when one does
};

template <typename Function>
void resolve(const platform::SharedLibrary& library, const char* name, Function& slot, QStringList& missing)
{
    slot = reinterpret_cast<Function>(library.resolve(name));
    if (!slot)
        missing << QString::fromLatin1(name);
}

// The library in this process: the one beside the program, else the system's.
LoadedLibrary loadInThisProcess(const QString& besideProgram)
{
    LoadedLibrary result;
    const QString fileName = CIDBio::libraryFileName();
    static platform::SharedLibrary library; // stays loaded for the life of the process
    cidbio_wire::LibraryFound found;
    found.besidePath = besideProgram.toStdString();
    found.systemName = fileName.toStdString();
    if (library.load(besideProgram)) {
        found.loadedPath = found.besidePath;
    } else {
        found.besideReason = library.errorString().toStdString();
        found.besideExists = QFileInfo::exists(besideProgram);
        if (!found.besideExists) {
            if (library.load(fileName))
                found.loadedPath = found.systemName;
            else
                found.systemReason = library.errorString().toStdString();
        }
    }
    result.loaded = !found.loadedPath.empty();
    if (result.loaded) {
        QStringList missing;
        CidbioFunctions& f = result.functions;
#define RESOLVE_CALL(name) resolve(library, "CIDBIO_" #name, f.name, missing);
        RESOLVE_CALL(Init) RESOLVE_CALL(Terminate) RESOLVE_CALL(GetErrorMessage) RESOLVE_CALL(CaptureImageAndTemplate)
        RESOLVE_CALL(GetTemplateIDs) RESOLVE_CALL(GetTemplate) RESOLVE_CALL(MatchTemplates) RESOLVE_CALL(SaveTemplate)
        RESOLVE_CALL(DeleteAllTemplates) RESOLVE_CALL(GetDeviceInfo)
#undef RESOLVE_CALL
        resolve(library, "CIDBIO_FreeString", f.FreeString, missing);
        resolve(library, "CIDBIO_FreeByteArray", f.FreeByteArray, missing);
        resolve(library, "CIDBIO_FreeIDArray", f.FreeIDArray, missing);
        found.missingFunctions = missing.join(QStringLiteral(", ")).toStdString();
    }
    result.error = libraryProblem(found);
    if (!result.error.isEmpty())
        result.functions = {};
    return result;
}

// A library this process cannot load (a 32-bit one), served by the helper program beside this
// one, which looks for it where `library` was found: beside the program, else in the system's folder.
LoadedLibrary loadThroughHelper(const QString& library)
{
    LoadedLibrary result;
    const QString damaged = platform::damagedCompanionOf(library);
    if (!damaged.isEmpty()) {
        result.error = QStringLiteral("Biblioteca do leitor não carregou: %1 (%2)").arg(platform::nativePath(library), damaged);
        return result;
    }
    static HelperProcess helper(platform::executableDirectory() + platform::executableFileName(QStringLiteral("cidbio-helper")));
    static ServedLibrary served(helper);
    cidbio_wire::LibraryFound found;
    QString why;
    if (!helper.start(found, why, QDeadlineTimer(served.limitOf(cidbio_wire::Operation::Identity)))) {
        result.error = QStringLiteral("Biblioteca do leitor não carregou: %1 (é de 32 bits, e %2)")
                           .arg(platform::nativePath(library), why);
        return result;
    }
    result.error = libraryProblem(found);
    if (!result.error.isEmpty()) {
        helper.stop();
        return result;
    }
    result.served = &served;
    return result;
}

LoadedLibrary loadLibrary()
{
    // The program's own folder first, then the system's: its own machine's, then the 32-bit one's
    // (where a vendor's 32-bit setup puts it).
    const QString besideProgram = platform::executableDirectory() + CIDBio::libraryFileName();
    if (platform::needsLibraryHelper(besideProgram))
        return loadThroughHelper(besideProgram);
    LoadedLibrary inThisProcess = loadInThisProcess(besideProgram);
    const QString folder32 = platform::thirtyTwoBitSystemFolder();
    const QString thirtyTwoBitCopy = folder32.isEmpty() ? QString() : folder32 + QLatin1Char('/') + CIDBio::libraryFileName();
    if (!inThisProcess.loaded && !QFileInfo::exists(besideProgram) && platform::needsLibraryHelper(thirtyTwoBitCopy))
        return loadThroughHelper(thirtyTwoBitCopy);
    return inThisProcess;
}

const LoadedLibrary& realLibrary()
{
    static const LoadedLibrary library = loadLibrary();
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
    if (library.served)
        return {nullptr, library.served, {}};
    return {&library.functions, nullptr, {}};
}

void CIDBio::onLibraryStopped(std::function<void(const QString&)> notice) { ServedLibrary::onStopped(std::move(notice)); }

RetCode CIDBio::Init() { return table().Init ? code(table().Init()) : kUnavailable; }

RetCode CIDBio::Terminate() { return table().Terminate ? code(table().Terminate()) : kUnavailable; }

QString CIDBio::GetErrorMessage(RetCode error)
{
    if (const QString problem = route().problem; !problem.isEmpty())
        return problem;
    return table().GetErrorMessage ? takeString(table().GetErrorMessage(static_cast<CIDBIO_RetCode>(error)))
                                   : QString();
}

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
