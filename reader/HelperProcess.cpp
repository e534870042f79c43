#include "reader/HelperProcess.h"

#include "platform/ChildProcess.h"
#include "platform/ProgramInfo.h"
#include "platform/SharedLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstring>
#include <set>

namespace {

// The helper takes no time to start; the library's own start (a USB scan, say), within the
// start's deadline, may take some.
constexpr int kStartLimitMs = 30000;
constexpr int kEndLimitMs = 5000;

// Never destroyed: a helper that is itself static may go after it.
std::set<HelperProcess*>& liveHelpers()
{
    static auto* helpers = new std::set<HelperProcess*>;
    return *helpers;
}

} // namespace

void HelperProcess::endAll()
{
    for (HelperProcess* helper : liveHelpers()) {
        // Another thread's process handling is that thread's to end.
        if (!helper->mProcess || helper->mProcess->thread() != QThread::currentThread())
            continue;
        helper->stop();
        helper->mProcess.reset();
        helper->letOutlivedGo();
    }
}

HelperProcess::HelperProcess(QString program) : mProgram(std::move(program)) {}

HelperProcess::~HelperProcess()
{
    stop();
    letOutlivedGo();
    liveHelpers().erase(this);
}

void HelperProcess::letOutlivedGo()
{
    // Destroying it while it runs would wait for it: it is left to the system, tied to this
    // program as it is.
    if (mOutlived && mOutlived->state() != QProcess::NotRunning)
        (void)mOutlived.release();
    mOutlived.reset();
}

bool HelperProcess::start(cidbio_wire::LibraryFound& found, QString& why, QDeadlineTimer deadline)
{
    stop();
    // Named whole in what the log says, whatever the process's own start took of it.
    const std::chrono::milliseconds limit(std::max<qint64>(0, deadline.remainingTime()));
    const QString name = platform::nativePath(mProgram);
    if (mOutlived) {
        if (mOutlived->state() != QProcess::NotRunning && !mOutlived->waitForFinished(0)) {
            why = QStringLiteral("o programa auxiliar %1 anterior ainda não terminou").arg(name);
            return false;
        }
        mOutlived.reset();
    }
    if (!QFileInfo::exists(mProgram)) {
        why = QStringLiteral("falta o programa auxiliar %1").arg(name);
        return false;
    }
    mProcess = std::make_unique<QProcess>();
    mProcess->setProgram(mProgram);
    // Its loader reads the library search path at its own start: none that reaches the working directory.
    mProcess->setProcessEnvironment(platform::environmentForChildProgram());
    // What the library prints on its standard error goes where this program's does.
    mProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (liveHelpers().insert(this).second && QCoreApplication::instance())
        qAddPostRoutine(endAll);
    if (!platform::startTiedToThisProgram(*mProcess, int(std::min<qint64>(kStartLimitMs, deadline.remainingTime())))) {
        why = QStringLiteral("o programa auxiliar %1 não iniciou (%2)").arg(name, mProcess->errorString());
        mProcess.reset();
        return false;
    }
    const std::optional<std::string> reply = exchange(cidbio_wire::helloRequest(), why, {limit, limit});
    if (!reply || !cidbio_wire::readHelloReply(*reply, found)) {
        if (reply)
            why = QStringLiteral("o programa auxiliar %1 é de outra versão do programa").arg(name);
        stop();
        return false;
    }
    if (found.loadedPath.empty() && found.besideExists) {
        const QString reason = platform::refusalOf(QString::fromStdString(found.besidePath), QString::fromStdString(found.besideReason));
        found.besideReason = reason.toStdString();
    }
    return true;
}

bool HelperProcess::running() { return mProcess && mProcess->state() == QProcess::Running; }

std::optional<std::string> HelperProcess::exchange(const std::string& request, QString& why, ReplyLimits limits)
{
    // What ends the wait before a limit is the helper's end, which its process shows: the
    // helper ends itself when either end of its pipe fails (Qt does not tell a closed pipe of a
    // running process).
    const QDeadlineTimer whole(limits.whole);
    bool silent = false;
    if (running() && mProcess->write(request.data(), qint64(request.size())) == qint64(request.size())) {
        for (;;) {
            const QDeadlineTimer deadline = std::min(QDeadlineTimer(limits.silence), whole);
            std::uint32_t length = 0;
            if (!waitForBytes(sizeof length, deadline)
                || mProcess->read(reinterpret_cast<char*>(&length), sizeof length) != sizeof length
                || length > cidbio_wire::kMaxMessage || !waitForBytes(length, deadline)) {
                silent = deadline.hasExpired();
                break;
            }
            if (length == 0)
                continue; // a sign of life: still at work
            std::string body(length, '\0');
            if (mProcess->read(body.data(), length) == qint64(length))
                return body;
            break;
        }
    }
    if (running()) {
        // Still there: it went silent past the limit, or said something else.
        const auto seconds = [](std::chrono::milliseconds limit) { return std::chrono::ceil<std::chrono::seconds>(limit).count(); };
        why = !silent             ? QStringLiteral("o programa auxiliar respondeu fora do protocolo")
              : limits.whole != limits.silence && whole.hasExpired() ? QStringLiteral("não terminou em %1 s").arg(seconds(limits.whole))
                                   : QStringLiteral("não respondeu em %1 s").arg(seconds(limits.silence));
        stop();
    } else {
        why = howItEnded();
    }
    return std::nullopt;
}

bool HelperProcess::waitForBytes(qint64 count, const QDeadlineTimer& deadline)
{
    while (mProcess->bytesAvailable() < count) {
        // Returns at once when the helper ends; what it wrote before is still read.
        if (!running() || !mProcess->waitForReadyRead(int(deadline.remainingTime())))
            return mProcess->bytesAvailable() >= count;
    }
    return true;
}

void HelperProcess::stop()
{
    if (!mProcess || mProcess->state() == QProcess::NotRunning)
        return;
    // Its input closed, it ends by itself; one busy inside the library is ended.
    mProcess->closeWriteChannel();
    if (!mProcess->waitForFinished(100)) {
        mProcess->kill();
        if (!mProcess->waitForFinished(kEndLimitMs))
            mOutlived = std::move(mProcess); // no link any more: the next start waits for its end
    }
}

QString HelperProcess::howItEnded()
{
    const QString name = QFileInfo(mProgram).fileName();
    if (!mProcess)
        return QStringLiteral("o programa auxiliar %1 não está em execução").arg(name);
    if (mProcess->exitStatus() == QProcess::CrashExit) {
        const auto code = quint32(mProcess->exitCode());
        // A Windows exception's code reads in hexadecimal, a signal's number in decimal.
        const QString shown = code > 0xffff ? QStringLiteral("0x") + QString::number(code, 16).toUpper() : QString::number(code);
        return QStringLiteral("o programa auxiliar %1 terminou de forma anormal, código %2").arg(name, shown);
    }
    return QStringLiteral("o programa auxiliar %1 terminou com o código %2").arg(name).arg(mProcess->exitCode());
}

qint64 HelperProcess::processId() const { return mProcess ? mProcess->processId() : 0; }
