#include "platform/ChildProcess.h"

#include <QProcess>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(_WIN32)

namespace {

// One job for every child of this process; its handle is not inherited, so it closes when this
// process ends, and the job then ends what is in it.
HANDLE childrenJob()
{
    static const HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (created && !SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(created);
            created = nullptr;
        }
        return created;
    }();
    return job;
}

} // namespace

bool startTiedToThisProgram(QProcess& process, int startLimitMs)
{
    process.start();
    if (!process.waitForStarted(startLimitMs))
        return false;
    // It joins the job as soon as it runs; the helpers this program starts wait for its first
    // message before they do anything, so nothing of theirs escapes the job meanwhile.
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process.processId()));
    const bool tied = child && childrenJob() && AssignProcessToJobObject(childrenJob(), child);
    if (child)
        CloseHandle(child);
    if (!tied) {
        process.kill();
        process.waitForFinished(startLimitMs);
    }
    return tied;
}

#else

bool startTiedToThisProgram(QProcess& process, int startLimitMs)
{
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        // Between fork and exec: only calls that are safe there. A parent gone before the
        // request took effect is seen as another parent.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
    });
    process.start();
    return process.waitForStarted(startLimitMs);
}

#endif

} // namespace platform
