#pragma once

class QFileDevice;

namespace platform {

// Flushes Qt's buffer and then the system's, so that what was written is on the disk.
bool syncToDisk(QFileDevice& file);

} // namespace platform
