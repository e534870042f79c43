/*
 * Hands every caller the same real-time clock.
 */
#include "platform/Clock.h"

namespace platform {

const Clock& Clock::system()
{
    // Built on first call, once even if threads race.
    static const Clock clock;
    return clock;
}

} // namespace platform
