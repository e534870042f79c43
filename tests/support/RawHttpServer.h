#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

// A loopback server on its own thread that records the exact bytes of each request and
// answers from a script: the window's thread blocks in the post meanwhile.
class RawHttpServer {
public:
    struct Reply {
        QByteArray bytes;
        bool close = false;  // close the connection after the reply
        bool silent = false; // never answer
    };

    // A server that does not record keeps no request (for benchmarks).
    explicit RawHttpServer(bool record = true);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return mPort; }
    void reply(const QByteArray& bytes, bool close = false);
    void replySilently();

    // Runs on the server's thread as each request arrives whole, before its reply.
    void whileAnswering(std::function<void()> script);

    QList<QByteArray> requests() const;
    int connections() const { return mConnections; }

    static QByteArray ok(int status = 200, const QByteArray& reason = "OK", const QByteArray& extraHeaders = "");

private:
    void run(std::promise<int>& port);
    // The next reply for a request that has just arrived whole, recorded if asked.
    Reply nextReply(const QByteArray& request);

    bool mRecord;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mConnections{0};
    mutable std::mutex mMutex;
    std::deque<Reply> mReplies;
    std::function<void()> mWhileAnswering;
    QList<QByteArray> mRequests;
    std::thread mThread;
};
