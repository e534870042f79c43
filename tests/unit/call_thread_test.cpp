#include "platform/CallThread.h"
#include "platform/Timer.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using platform::CallThread;

namespace {

// Waits, inside a call, for what the asking thread is to do meanwhile; false if it never does.
bool waitUntil(const std::function<bool()>& happened)
{
    for (int i = 0; i < 10000; ++i) {
        if (happened())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Has the asking thread run `step` among its events, and waits for it: a point in its event
// handling after everything that was queued before.
void onTheAskingThread(const std::function<void()>& step)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [step, done] {
        step();
        *done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done->load(); })) << "the asking thread handles no event";
}

// A plain timer of the asker's, run out: a held timer due before it is due too.
void untilATimerOfTheAskerRanOut()
{
    auto ranOut = std::make_shared<std::atomic<bool>>(false);
    onTheAskingThread([ranOut] { QTimer::singleShot(20, [ranOut] { *ranOut = true; }); });
    EXPECT_TRUE(waitUntil([&] { return ranOut->load(); }));
}

} // namespace

TEST(CallThread, calls_runOneAfterAnotherOnAThreadOfTheirOwn)
{
    CallThread calls(QStringLiteral("test"));
    std::vector<QThread*> threads;
    std::vector<int> order;
    for (int i = 1; i <= 3; ++i) {
        const std::optional<int> answer = calls.run([&, i] {
            threads.push_back(QThread::currentThread());
            order.push_back(i);
            return i * 10;
        });
        EXPECT_EQ(answer, i * 10);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_NE(threads[0], QThread::currentThread());
    EXPECT_EQ(threads[1], threads[0]);
    EXPECT_EQ(threads[2], threads[0]);
    EXPECT_FALSE(calls.busy());
}

TEST(CallThread, whatACallThrows_isThrownToTheAsker)
{
    CallThread calls(QStringLiteral("test"));
    try {
        calls.run([]() -> int { throw std::runtime_error("falha de teste"); });
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "falha de teste");
    }
    EXPECT_EQ(calls.run([] { return 1; }), 1); // the thread goes on
}

// While a call waits, the asker handles what is posted to it (painting, the system's and the
// accessibility layer's requests), but neither the operator's input nor its timers' ticks: those
// come once the answer is in, as they did when the call blocked the asking thread.
TEST(CallThread, duringACall_theAskerHandlesItsEventsButInputAndTicksWait)
{
    CallThread calls(QStringLiteral("test"));
    QWidget widget;
    widget.show();
    QWindow* window = widget.windowHandle();
    ASSERT_NE(window, nullptr);
    int keys = 0;
    struct KeyCounter : QObject {
        int* count;
        explicit KeyCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            *count += event->type() == QEvent::KeyPress;
            return false;
        }
    } counter(&keys);
    window->installEventFilter(&counter);
    platform::Timer timer(1, true);
    int ticks = 0;
    QObject::connect(&timer, &platform::Timer::timeout, [&] { ++ticks; });

    bool postedHandled = false;
    int keysDuring = -1;
    int ticksDuring = -1;
    calls.run([&] {
        onTheAskingThread([&] {
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(window, QEvent::KeyPress,
                                                                                                 Qt::Key_D, Qt::NoModifier);
        });
        // Once it has run, the held timer was due, and the key had its turn in the asker's events.
        untilATimerOfTheAskerRanOut();
        onTheAskingThread([&] {
            postedHandled = true;
            keysDuring = keys;
            ticksDuring = ticks;
        });
        return 0;
    });
    EXPECT_TRUE(postedHandled);
    EXPECT_EQ(keysDuring, 0);
    EXPECT_EQ(ticksDuring, 0);
    timer.setInterval(60000); // no further tick comes in the way of the count
    QCoreApplication::processEvents();
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(ticks, 0); // a timer set anew since has no tick due
}

// A timer due at once that ticks once, and the count of its ticks.
struct OneTick {
    platform::Timer timer{1, true};
    int ticks = 0;
    OneTick()
    {
        QObject::connect(&timer, &platform::Timer::timeout, [this] {
            ++ticks;
            timer.setEnabled(false);
        });
    }
};

TEST(CallThread, aTickHeldDuringACall_comesOnceAmongTheEventsThatFollow)
{
    CallThread calls(QStringLiteral("test"));
    OneTick timer;
    int& ticks = timer.ticks;
    calls.run([&] {
        untilATimerOfTheAskerRanOut();
        return 0;
    });
    EXPECT_EQ(ticks, 0); // not inside the answer's return
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1);
}

// Two calls one after the other, as a pass makes them: a tick held during the first is held
// through the second's wait too, and comes only after it.
TEST(CallThread, aTickHeldDuringACall_isHeldThroughTheNextCallsWait)
{
    CallThread calls(QStringLiteral("test"));
    OneTick timer;
    int& ticks = timer.ticks;
    calls.run([] {
        untilATimerOfTheAskerRanOut();
        return 0;
    });
    int ticksDuringTheSecond = -1;
    calls.run([&] {
        untilATimerOfTheAskerRanOut();
        onTheAskingThread([&] { ticksDuringTheSecond = ticks; });
        return 0;
    });
    EXPECT_EQ(ticksDuringTheSecond, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1);
}

// A call whose effect must be known is waited for though the calls are abandoned meanwhile;
// after it none is made.
TEST(CallThread, finish_waitsForTheAnswerThroughAnAbandon)
{
    CallThread calls(QStringLiteral("test"));
    std::atomic<bool> abandoned{false};
    QTimer::singleShot(0, [&] {
        calls.abandon();
        abandoned = true;
    });
    const std::optional<int> answer = calls.finish([&] {
        EXPECT_TRUE(waitUntil([&] { return abandoned.load(); }));
        return 7;
    });
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(calls.finish([] { return 8; }), std::nullopt);
}

// The program ends without waiting: the call waited for is abandoned while it still runs, and
// no later one is made.
TEST(CallThread, abandon_endsTheWaitAndRefusesLaterCalls)
{
    CallThread calls(QStringLiteral("test"));
    std::atomic<bool> release{false};
    std::atomic<int> made{0};
    QTimer::singleShot(0, [&] { calls.abandon(); });
    const std::optional<int> answer = calls.run([&] {
        ++made;
        waitUntil([&] { return release.load(); });
        return 1;
    });
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_TRUE(calls.busy());
    EXPECT_EQ(calls.run([&] { return ++made; }), std::nullopt);
    release = true;
    EXPECT_TRUE(waitUntil([&] { return !calls.busy(); }));
    EXPECT_EQ(made.load(), 1);
}
