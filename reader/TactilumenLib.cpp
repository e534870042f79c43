#include "reader/TactilumenLib.h"

#include "platform/AnsiCodePage.h"

#include <algorithm>
#include <vector>

namespace {

const QString kReaderError = QStringLiteral("Erro no leitor: ");

// Init on entry and Terminate on every way out, an escaping error included.
class InitBracket {
public:
    InitBracket() : mCode(CIDBio::Init()) {}
    ~InitBracket() { CIDBio::Terminate(); }
    InitBracket(const InitBracket&) = delete;
    InitBracket& operator=(const InitBracket&) = delete;

    RetCode code() const { return mCode; }
    bool usable() const { return toInt(mCode) >= 0; }

private:
    RetCode mCode;
};

// The number of listed IDs plus one, as the reader's own numbering goes; when that ID is taken
// (IDs stored by other software leave gaps), the lowest free ID above it, so nothing is overwritten.
std::int64_t nextFreeId(std::vector<std::int64_t> ids)
{
    std::int64_t candidate = static_cast<std::int64_t>(ids.size()) + 1;
    std::sort(ids.begin(), ids.end());
    for (const std::int64_t id : ids) {
        if (id == candidate)
            ++candidate;
    }
    return candidate;
}

} // namespace

RetCode VerificaLeitor()
{
    const InitBracket bracket;
    return bracket.code();
}

QString RetornarDigital(RetCode& retCodeStatus, QString& msgStatus)
{
    QString result;
    const InitBracket bracket;
    if (!bracket.usable()) {
        msgStatus = kReaderError + CIDBio::GetErrorMessage(bracket.code());
        return result;
    }
    CIDBio bio;
    QString captured;
    QByteArray image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t quality = 0;
    const RetCode capture = bio.CaptureImageAndTemplate(captured, image, width, height, quality);
    if (capture == RetCode::SUCCESS)
        result = captured;
    else
        msgStatus = kReaderError + CIDBio::GetErrorMessage(capture);
    retCodeStatus = capture;
    return result;
}

int scanidBIO(const QString& templ)
{
    const InitBracket bracket;
    if (!bracket.usable())
        return kIdentifyUnfinished;
    CIDBio bio;
    std::vector<std::int64_t> ids;
    // Other codes say nothing the list does not; a stored template that cannot be read is
    // compared as empty and the search goes on.
    if (bio.GetTemplateIDs(ids) == RetCode::ERROR_IO_ON_HOST)
        return kIdentifyUnfinished;
    // Compared in the library's code page: the given template is converted once, not per ID.
    const QByteArray given = platform::toAnsi(templ);
    CIDBio::LibraryText stored;
    for (const std::int64_t id : ids) {
        if (bio.GetTemplate(id, stored) == RetCode::ERROR_IO_ON_HOST)
            return kIdentifyUnfinished;
        std::int32_t score = 0;
        const RetCode match = bio.MatchTemplates(given, stored, score);
        if (match == RetCode::SUCCESS)
            return static_cast<int>(id);
        if (match == RetCode::ERROR_IO_ON_HOST)
            return kIdentifyUnfinished;
    }
    return -1;
}

int SaveNewTemplate(const QString& stemplate)
{
    CIDBio bio;
    std::vector<std::int64_t> ids;
    const RetCode listed = bio.GetTemplateIDs(ids);
    std::int64_t newId = 0;
    if (listed == RetCode::SUCCESS)
        newId = nextFreeId(ids);
    else if (listed != RetCode::WARNING_NO_IDS_ON_DEVICE)
        return -1; // the stored IDs are unknown, so any ID could overwrite a finger
    if (bio.SaveTemplate(newId, stemplate) != RetCode::SUCCESS)
        return -1;
    return static_cast<int>(newId);
}

DeviceIdentity readDeviceIdentity()
{
    DeviceIdentity identity;
    const InitBracket bracket;
    identity.code = bracket.code();
    if (bracket.usable()) {
        identity.asked = true;
        identity.code = CIDBio().GetDeviceInfo(identity.version, identity.serialNumber, identity.model);
        if (identity.code == RetCode::SUCCESS)
            return identity;
    }
    identity.message = CIDBio::GetErrorMessage(identity.code);
    return identity;
}

QString errorMessageOf(RetCode code) { return CIDBio::GetErrorMessage(code); }
