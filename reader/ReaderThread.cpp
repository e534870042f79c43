#include "reader/ReaderThread.h"

#include "reader/HelperProcess.h"

ReaderThread::ReaderThread() : platform::CallThread(QStringLiteral("reader"))
{
    // Its process handling belongs to this thread: ended here, not as the application goes.
    atEnd(&HelperProcess::endAll);
}
