#pragma once

#include <QObject>

#include <functional>

namespace platform {

// A file-size limit makes the system end the program part-way through a write; ignored, the
// write fails instead, and the program keeps what it could not write. Call first thing.
void ignoreFileSizeLimitSignal();

// Takes over, first thing in main, the ways the system asks the program to end outside its own
// close: SIGTERM, SIGHUP or SIGINT on Linux (a logout, a shutdown, systemctl stop, Ctrl+C). One
// that comes before the window can hear it waits for it. Windows asks through its end-of-session
// messages, which Qt turns into commitDataRequest and aboutToQuit, so nothing needs doing there.
void catchEndRequests();
// Calls `end` on the window's thread for each such request, one that came earlier included.
void onEndRequest(QObject* context, std::function<void()> end);

// The program is ending outside its own close, where nobody may be there to answer a box: from
// then on the real boxes are not shown (they answer as if closed at once).
void markProgramEnding();
bool programEnding();

// Ends the process at once, with none of the usual clean-up: for an end that must not wait on a
// call still running in another thread (a reader that waits for a finger), once what the end
// keeps is saved.
[[noreturn]] void endProcessNow(int exitCode);

} // namespace platform
