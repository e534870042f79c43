#pragma once

class QProcess;

namespace platform {

// Starts `process` so that it cannot outlive this program, however this one ends (a crash, a
// kill, the session's end): on Linux the system kills it when this process goes; on Windows it
// joins a job that ends its processes when the job's last handle, held by this process alone,
// closes. False, with the process not running, when it did not start within `startLimitMs` or
// could not be tied to this program.
bool startTiedToThisProgram(QProcess& process, int startLimitMs);

} // namespace platform
