#pragma once

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace platform {

// A timer with the original toolkit's rules: an interval and an enabled flag that are set
// apart. Enabling an enabled timer changes nothing; a new interval restarts an armed wait;
// an interval of 0 never ticks.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(int intervalMs, bool enabled, QObject* parent = nullptr);

    bool enabled() const { return mEnabled; }
    void setEnabled(bool enabled);
    int interval() const { return mInterval; }
    void setInterval(int intervalMs);
    // True while a tick is due: enabled with a positive interval.
    bool armed() const { return mTimer.isActive(); }
    // Milliseconds to the next tick, -1 when none is due.
    int remainingTime() const { return mTimer.remainingTime(); }

    // While one lives, ticks wait: each timer's is delivered after the last one goes, among the
    // events then pending, as a tick due while the thread was blocked would have been.
    class HeldTicks {
    public:
        HeldTicks();
        ~HeldTicks();
        HeldTicks(const HeldTicks&) = delete;
        HeldTicks& operator=(const HeldTicks&) = delete;
    };

signals:
    void timeout();

private:
    void tick();
    void update();

    QTimer mTimer;
    int mInterval;
    bool mEnabled;
    bool mTickHeld = false;
};

// An interval of whole seconds in milliseconds, computed without overflow: beyond the longest
// interval a timer holds it is that longest one, and a negative one never ticks.
constexpr int intervalOfSeconds(int seconds)
{
    return int(std::clamp<long long>(seconds * 1000LL, 0, std::numeric_limits<int>::max()));
}

} // namespace platform
