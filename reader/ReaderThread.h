#pragma once

#include "platform/CallThread.h"

// The one thread that owns the reader library's helper: it is started there at the first
// operation, and every operation is asked of it there, one at a time, in the order asked. Hand it
// whole operations (a capture, an identification), not single calls. The helper is ended as the
// thread ends.
class ReaderThread : public platform::CallThread {
public:
    ReaderThread();
};
