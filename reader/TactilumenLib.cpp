#include "reader/TactilumenLib.h"

#include "platform/AnsiCodePage.h"
#include "reader/ReaderOperations.h"
#include "reader/ServedLibrary.h"
#include "reader/cidbio_wire.h"

namespace {

namespace op = reader_operations;
using cidbio_wire::Operation;

const QString kReaderError = QStringLiteral("Erro no leitor: ");

// An operation's answer, and why the library could not be used for it (then the text of every
// code it met), empty when it could.
template <typename Answer>
struct Outcome {
    Answer answer;
    QString problem;
    bool cut = false; // the helper ended (or went silent) with the request taken: its work may be done

    QString textOf(const std::string& libraryText) const
    {
        return problem.isEmpty() ? platform::fromAnsi(libraryText.c_str()) : problem;
    }
};

// Runs one operation where the library is: `run` on the table in this process, or its request in
// the helper. An operation the helper could not finish answers as though every call of it had
// answered ERROR_IO_ON_HOST.
template <typename Answer, typename Run>
Outcome<Answer> perform(Run run, Operation operation, const std::string& request)
{
    const LibraryRoute route = CIDBio::route();
    if (!route.served)
        return {run(*route.table), route.problem};
    ServedLibrary::Exchange exchanged = route.served->exchange(operation, request);
    if (exchanged.reply) {
        Answer answer{};
        if (cidbio_wire::readAnswer(*exchanged.reply, answer))
            return {std::move(answer), {}};
        route.served->brokeTheWire(operation, exchanged);
    }
    return {run(op::answeringEvery(op::kIoOnHost)), exchanged.problem, exchanged.cut};
}

template <typename Answer, typename Run>
Outcome<Answer> perform(Run run, Operation operation)
{
    return perform<Answer>(run, operation, cidbio_wire::request(operation));
}

RetCode code(op::Code raw) { return static_cast<RetCode>(raw); }

std::string inCodePage(const QString& text)
{
    const QByteArray bytes = platform::toAnsi(text);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

RetCode VerificaLeitor() { return code(perform<op::Code>(&op::probe, Operation::Probe).answer); }

QString RetornarDigital(RetCode& retCodeStatus, QString& msgStatus)
{
    const Outcome<op::Capture> captured = perform<op::Capture>(&op::capture, Operation::Capture);
    const op::Capture& answer = captured.answer;
    if (answer.initCode < 0) {
        msgStatus = kReaderError + captured.textOf(answer.message);
        return {};
    }
    retCodeStatus = code(answer.captureCode);
    if (answer.captureCode != 0) {
        msgStatus = kReaderError + captured.textOf(answer.message);
        return {};
    }
    return platform::fromAnsi(answer.templ.c_str());
}

int scanidBIO(const QString& templ)
{
    // Compared in the library's code page: the given template is converted once, not per ID.
    const std::string given = inCodePage(templ);
    return perform<std::int32_t>([&](const CidbioFunctions& library) { return op::identify(library, given); },
                                 Operation::Identify, cidbio_wire::request(Operation::Identify, given))
        .answer;
}

int SaveNewTemplate(const QString& stemplate)
{
    const std::string given = inCodePage(stemplate);
    const Outcome<std::int32_t> enrolled
        = perform<std::int32_t>([&](const CidbioFunctions& library) { return op::enrol(library, given); },
                                Operation::Enrol, cidbio_wire::request(Operation::Enrol, given));
    return enrolled.cut ? kEnrolUnfinished : enrolled.answer;
}

DeviceIdentity readDeviceIdentity()
{
    const Outcome<op::Identity> read = perform<op::Identity>(&op::identity, Operation::Identity);
    DeviceIdentity identity;
    identity.code = code(read.answer.code);
    identity.asked = read.answer.asked;
    identity.version = platform::fromAnsi(read.answer.version.c_str());
    identity.serialNumber = platform::fromAnsi(read.answer.serialNumber.c_str());
    identity.model = platform::fromAnsi(read.answer.model.c_str());
    if (identity.code != RetCode::SUCCESS)
        identity.message = read.textOf(read.answer.message);
    return identity;
}

RetCode EraseAllTemplates() { return code(perform<op::Code>(&op::erase, Operation::Erase).answer); }

QString errorMessageOf(RetCode given)
{
    const auto raw = static_cast<op::Code>(given);
    const Outcome<std::string> message
        = perform<std::string>([&](const CidbioFunctions& library) { return op::errorMessage(library, raw); },
                               Operation::ErrorMessage, cidbio_wire::request(Operation::ErrorMessage, raw));
    return message.textOf(message.answer);
}
