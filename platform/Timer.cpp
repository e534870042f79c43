/*
 * Passes QTimer's timeouts on as timeout(), or holds them back while a HeldTicks lives. During a
 * hold tick() lists the timer, and the destructor of the last hold queues one call for each listed
 * timer still alive. The hold count and the list are shared by all timers, without locking.
 */
#include "platform/Timer.h"

#include <QPointer>

#include <utility>
#include <vector>

namespace platform {

namespace {

int gHolds = 0;
std::vector<QPointer<Timer>>& heldTimers()
{
    static std::vector<QPointer<Timer>> timers;
    return timers;
}

} // namespace

Timer::HeldTicks::HeldTicks() { ++gHolds; }

Timer::HeldTicks::~HeldTicks()
{
    if (--gHolds > 0)
        return;
    // The list is emptied before the loop, so ticks held later start a new one.
    for (const QPointer<Timer>& timer : std::exchange(heldTimers(), {})) {
        if (!timer)
            continue;
        QMetaObject::invokeMethod(
            timer,
            [timer = timer.data()] {
                // A timer stopped or set anew since has no tick due; one that comes while another
                // hold has begun (the next call's wait) is held again.
                if (std::exchange(timer->mTickHeld, false) && timer->armed())
                    timer->tick();
            },
            Qt::QueuedConnection);
    }
}

Timer::Timer(int intervalMs, bool enabled, QObject* parent) : QObject(parent), mInterval(intervalMs), mEnabled(enabled)
{
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTimer, &QTimer::timeout, this, &Timer::tick);
    update();
}

void Timer::tick()
{
    if (gHolds == 0) {
        emit timeout();
        return;
    }
    // Several timeouts during one hold become a single tick.
    if (!std::exchange(mTickHeld, true))
        heldTimers().push_back(this);
}

void Timer::setEnabled(bool enabled)
{
    if (enabled == mEnabled)
        return;
    mEnabled = enabled;
    update();
}

void Timer::setInterval(int intervalMs)
{
    if (intervalMs == mInterval)
        return;
    mInterval = intervalMs;
    update();
}

void Timer::update()
{
    // Clearing the flag drops a held tick that belonged to the old setting.
    mTickHeld = false;
    mTimer.stop();
    if (mEnabled && mInterval > 0)
        mTimer.start(mInterval);
}

} // namespace platform
