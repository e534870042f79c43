#pragma once

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QObject;
class QThread;

namespace platform {

// A thread of its own for calls that block (a device, a server): one call at a time, in the
// order asked. The thread that asks waits for each answer while it goes on painting and
// answering the system and the accessibility layer; the operator's keys and clicks, and the
// ticks of the program's timers, wait for the answer, as they did while the call blocked the
// asking thread itself.
class CallThread {
public:
    // A thread of the process's own lasts until the process ends and serves every CallThread
    // of its name in turn: for a library that must not see its thread end first (Winsock under
    // Wine then holds up the process's exit).
    enum class Lifetime { UntilEnded, Process };
    explicit CallThread(const QString& name, Lifetime lifetime = Lifetime::UntilEnded);
    // Ends the thread after its last call has returned.
    ~CallThread();
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

    // Runs `call` there and returns what it returned; what it threw is thrown here. Nothing once
    // the calls are abandoned, or when they are before the answer comes: such a call is not made,
    // or is left running and may still return after the caller has gone, so it takes what it
    // needs by value.
    template <typename Call>
    auto run(Call call)
    {
        return perform(std::move(call), Wait::UntilAbandoned);
    }

    // The same for a call whose effect must be known once it is made (a template stored in the
    // reader): begun, it is waited for though the calls are abandoned meanwhile.
    template <typename Call>
    auto finish(Call call)
    {
        return perform(std::move(call), Wait::ToTheAnswer);
    }

    // Ends the thread once its last call has returned (one of the process's own: waits for that
    // call alone); the destructor does it otherwise.
    void end();

    // Whether a call runs there or waits its turn.
    bool busy() const { return mCalls.load() > 0; }

    // The program ends without waiting for its calls: the one waited for is abandoned, and none
    // is made from now on. Called on the asking thread, from an event its wait handles.
    void abandon() { mAbandoned = true; }

    // Runs there as the thread ends, after its last call.
    void atEnd(std::function<void()> last) { mAtEnd = std::move(last); }

private:
    enum class Wait { UntilAbandoned, ToTheAnswer };

    template <typename Call>
    auto perform(Call call, Wait wait) -> std::optional<std::invoke_result_t<Call>>
    {
        using Result = std::invoke_result_t<Call>;
        struct Outcome {
            std::optional<Result> value;
            std::exception_ptr error;
        };
        auto outcome = std::make_shared<Outcome>();
        const bool answered = await(
            [outcome, call = std::move(call)]() mutable {
                try {
                    outcome->value.emplace(call());
                } catch (...) {
                    outcome->error = std::current_exception();
                }
            },
            wait);
        if (!answered)
            return std::nullopt;
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        return std::move(outcome->value);
    }

    bool await(std::function<void()> job, Wait wait);

    QThread* mThread;
    QObject* mContext; // lives in mThread: what is queued to it runs there; null once ended
    Lifetime mLifetime;
    std::atomic<int> mCalls{0};
    bool mAbandoned = false;
    std::function<void()> mAtEnd;
};

} // namespace platform
