#pragma once

#include "platform/CallThread.h"

// The one thread that owns the reader library: it is loaded there at its first use, and Init,
// every call and Terminate run there, one operation at a time, in the order asked (a vendor's
// library may keep state per thread, and need not be safe from several). Hand it whole
// operations (a capture, a scan of every stored template), not single calls. The helper program
// that serves a 32-bit library is started there too, and ended as the thread ends.
class ReaderThread : public platform::CallThread {
public:
    ReaderThread();
};
