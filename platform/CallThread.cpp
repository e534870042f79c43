#include "platform/CallThread.h"

#include "platform/Timer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <map>
#include <tuple>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// How the thread that asked learns that its call returned.
struct Completion {
    std::atomic<bool> done{false};
    // The asking thread's event loop, woken when the answer comes; none where no loop runs.
    QAbstractEventDispatcher* loop = nullptr;
    std::mutex mutex;
    std::condition_variable returned;

    void complete()
    {
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        returned.notify_all();
        if (loop)
            loop->wakeUp();
    }
};

} // namespace

namespace {

// The threads that last until the process ends, by name, with the object that lives in each.
std::map<QString, std::pair<QThread*, QObject*>>& processThreads()
{
    static auto* threads = new std::map<QString, std::pair<QThread*, QObject*>>;
    return *threads;
}

std::pair<QThread*, QObject*> startThread(const QString& name)
{
    auto* thread = new QThread;
    auto* context = new QObject;
    thread->setObjectName(name);
    context->moveToThread(thread);
    thread->start();
    return {thread, context};
}

} // namespace

CallThread::CallThread(const QString& name, Lifetime lifetime) : mLifetime(lifetime)
{
    if (lifetime == Lifetime::UntilEnded) {
        std::tie(mThread, mContext) = startThread(name);
        return;
    }
    auto found = processThreads().find(name);
    if (found == processThreads().end())
        found = processThreads().emplace(name, startThread(name)).first;
    std::tie(mThread, mContext) = found->second;
}

CallThread::~CallThread() { end(); }

void CallThread::end()
{
    if (!mContext)
        return;
    if (mLifetime == Lifetime::Process) {
        // Its last call has returned once a call queued behind it has.
        QMetaObject::invokeMethod(mContext, [] {}, Qt::BlockingQueuedConnection);
        mContext = nullptr;
        mThread = nullptr;
        return;
    }
    QMetaObject::invokeMethod(
        mContext,
        [this] {
            if (mAtEnd)
                mAtEnd();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    mThread->wait();
    delete std::exchange(mContext, nullptr);
    delete std::exchange(mThread, nullptr);
}

bool CallThread::await(std::function<void()> job, Wait wait)
{
    if (mAbandoned || !mContext)
        return false;
    auto completion = std::make_shared<Completion>();
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        completion->loop = QAbstractEventDispatcher::instance();
    ++mCalls;
    QMetaObject::invokeMethod(
        mContext,
        [this, job = std::move(job), completion] {
            job();
            --mCalls;
            completion->complete();
        },
        Qt::QueuedConnection);

    if (!completion->loop) {
        std::unique_lock lock(completion->mutex);
        completion->returned.wait(lock, [&] { return completion->done.load(); });
        return true;
    }
    const Timer::HeldTicks held;
    const auto waiting = [&] { return !completion->done && (wait == Wait::ToTheAnswer || !mAbandoned); };
    while (waiting())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    // Abandoned is abandoned, though the answer came with the event that abandoned it.
    if (!completion->done || (wait == Wait::UntilAbandoned && mAbandoned))
        return false;
    // What the call posted to this thread (a line for the log) comes before its answer.
    QCoreApplication::sendPostedEvents();
    return true;
}

} // namespace platform
