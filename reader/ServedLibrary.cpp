/*
 * Runs each reader operation as one exchange over the link, starting the server again when it is
 * gone. An exchange first makes sure a server runs, then sends the request under that operation's
 * limits; a missing reply becomes a Portuguese text, given both to the caller and to the notice.
 * Flags kept between calls stop one end, or a run of failed restarts, from being told twice.
 */
#include "reader/ServedLibrary.h"

#include <QDeadlineTimer>

namespace {

using cidbio_wire::Operation;

// One notice serves the whole process, whatever the number of ServedLibrary objects; setting it
// again replaces the former one.
std::function<void(const QString&)>& notice()
{
    static std::function<void(const QString&)> told;
    return told;
}

void tell(const QString& text)
{
    if (notice())
        notice()(text);
}

QString nameOf(Operation operation)
{
    switch (operation) {
    case Operation::Probe:
        return QStringLiteral("a verificação do leitor");
    case Operation::Capture:
        return QStringLiteral("a captura");
    case Operation::Identify:
        return QStringLiteral("a identificação");
    case Operation::Enrol:
        return QStringLiteral("o cadastro da digital");
    case Operation::Identity:
        return QStringLiteral("a leitura dos dados do leitor");
    case Operation::Erase:
        return QStringLiteral("o apagamento das digitais");
    case Operation::ErrorMessage:
        break;
    }
    return QStringLiteral("a leitura de uma mensagem do leitor");
}

} // namespace

void ServedLibrary::onStopped(std::function<void(const QString&)> told) { notice() = std::move(told); }

ReplyLimits ServedLibrary::limitsOf(Operation operation) const
{
    // Only an identification gives signs of life: for the others, silence is their whole.
    if (operation == Operation::Capture)
        return {mLimits.capture, mLimits.capture};
    // By default an identification may stay silent for 20 s and last 5 min in all; a probe gets 20
    // s for both.
    return {mLimits.other, operation == Operation::Identify ? mLimits.identification : mLimits.other};
}

ServedLibrary::Exchange ServedLibrary::exchange(Operation operation, const std::string& request)
{
    Exchange exchanged;
    if (!serverReady(exchanged.problem))
        return exchanged;
    QString why;
    exchanged.reply = mLink.exchange(request, why, limitsOf(operation));
    if (!exchanged.reply) {
        exchanged.problem = stopped(operation, why);
        // Set only once a server was ready: a failed start leaves it false, so the caller knows
        // the work never began.
        exchanged.cut = true;
    }
    return exchanged;
}

void ServedLibrary::brokeTheWire(Operation operation, Exchange& exchanged)
{
    // Stopped first, so that the next operation finds no running server and starts a new one.
    mLink.stop();
    exchanged.reply.reset();
    exchanged.problem = stopped(operation, QStringLiteral("o programa auxiliar respondeu fora do protocolo"));
    exchanged.cut = true;
}

bool ServedLibrary::serverReady(QString& problem)
{
    if (mLink.running())
        return mSeenRunning = true;
    // Gone between two operations: said once, as an end during one is.
    if (!mEndSaid && mSeenRunning)
        stopped(std::nullopt, mLink.howItEnded());
    cidbio_wire::LibraryFound found;
    QString why;
    if (mLink.start(found, why, QDeadlineTimer(mLimits.start))) {
        // A server that started but has no usable library counts as a failed start, and is
        // stopped.
        why = libraryProblem(found);
        if (why.isEmpty()) {
            mEndSaid = mRestartFailureSaid = false;
            return mSeenRunning = true;
        }
        mLink.stop();
    }
    problem = QStringLiteral("A biblioteca do leitor não pôde ser carregada de novo: %1").arg(why);
    // Three failed starts in a row tell the notice once, yet each caller still gets the problem
    // text.
    if (!mRestartFailureSaid)
        tell(problem);
    mRestartFailureSaid = true;
    mEndSaid = true;
    return false;
}

QString ServedLibrary::stopped(std::optional<Operation> during, const QString& why)
{
    mEndSaid = true;
    QString text = during ? QStringLiteral("A biblioteca do leitor parou durante %1 (%2).").arg(nameOf(*during), why)
                          : QStringLiteral("A biblioteca do leitor parou (%1).").arg(why);
    text += QStringLiteral(" Ela será carregada de novo na próxima operação do leitor.");
    tell(text);
    return text;
}
