#pragma once

namespace platform {

// The system's sound for a message box type (MessageBeep on Windows; elsewhere the display's bell).
void systemBeep(unsigned type);

} // namespace platform
