/*
 * Ends a process by its ID and asks whether it still runs, through process handles on Windows and
 * through SIGKILL and /proc elsewhere.
 */
#include "OtherProcess.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <fstream>
#include <string>
#endif

#if defined(_WIN32)

void killProcess(qint64 pid)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (process) {
        TerminateProcess(process, 9);
        CloseHandle(process);
    }
}

bool processGone(qint64 pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return true;
    // A timeout of 0 asks without waiting.
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

#else

void killProcess(qint64 pid) { ::kill(pid_t(pid), SIGKILL); }

bool processGone(qint64 pid)
{
    // In "12 (app) Z" the third word is the state, Z for a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skipped, state;
    return !(stat >> skipped >> skipped >> state) || state == "Z";
}

#endif
