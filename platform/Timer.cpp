#include "platform/Timer.h"

namespace platform {

Timer::Timer(int intervalMs, bool enabled, QObject* parent) : QObject(parent), mInterval(intervalMs), mEnabled(enabled)
{
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTimer, &QTimer::timeout, this, &Timer::timeout);
    update();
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
    mTimer.stop();
    if (mEnabled && mInterval > 0)
        mTimer.start(mInterval);
}

} // namespace platform
