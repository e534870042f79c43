#include "platform/ProcessEnd.h"

#include <atomic>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {

namespace {
std::atomic<bool> gEnding{false}; // read by the threads whose calls the end abandons
} // namespace

void markProgramEnding() { gEnding = true; }

bool programEnding() { return gEnding; }

#if defined(_WIN32)

void endProcessNow(int exitCode)
{
    std::fflush(nullptr);
    // Not ExitProcess, which would have the libraries detach while a thread still runs in one.
    TerminateProcess(GetCurrentProcess(), UINT(exitCode));
    ExitProcess(UINT(exitCode)); // never reached
}

void ignoreFileSizeLimitSignal() {} // Windows has no such signal: the write fails by itself

void catchEndRequests() {}

void onEndRequest(QObject*, std::function<void()>) {}

#else

namespace {

// Written by the signal handler, read by the window's thread: all a handler may safely do.
int endRequestPipe[2] = {-1, -1};

void requestEnd(int)
{
    const int savedErrno = errno;
    const char signalled = 1;
    [[maybe_unused]] const ssize_t written = ::write(endRequestPipe[0], &signalled, 1);
    errno = savedErrno;
}

} // namespace

void endProcessNow(int exitCode)
{
    std::fflush(nullptr);
    ::_exit(exitCode);
}

void ignoreFileSizeLimitSignal() { std::signal(SIGXFSZ, SIG_IGN); }

void catchEndRequests()
{
    // Not blocking: signals that come faster than the window's thread reads them (which a long
    // capture keeps busy) fill the socket, and a handler that waited for room would never return.
    // A full socket holds a request already.
    if (endRequestPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, endRequestPipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = requestEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT})
        sigaction(signalNumber, &action, nullptr);
}

void onEndRequest(QObject* context, std::function<void()> end)
{
    catchEndRequests();
    if (endRequestPipe[1] < 0)
        return;
    // A byte written before the notifier existed makes it ready at once.
    auto* notifier = new QSocketNotifier(endRequestPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [end = std::move(end)] {
        char signalled = 0;
        while (::recv(endRequestPipe[1], &signalled, 1, MSG_DONTWAIT) > 0) {
        }
        end();
    });
}

#endif

} // namespace platform
