/*
 * Serves scripted HTTP replies from a thread that owns the listener, its sockets and their event
 * loop. Arriving bytes are gathered for each connection until a blank line ends a request, and
 * nextReply() then picks the answer. The test's thread fills the reply queue and reads the
 * requests under mMutex, while the stop flag and the connection count are atomic.
 */
#include "RawHttpServer.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

RawHttpServer::RawHttpServer(bool record) : mRecord(record)
{
    // Waiting for the port keeps this local promise alive while run() uses it, and port() is valid
    // once the constructor returns.
    std::promise<int> port;
    std::future<int> listening = port.get_future();
    mThread = std::thread([this, &port] { run(port); });
    mPort = listening.get();
}

RawHttpServer::~RawHttpServer()
{
    mStop = true;
    mThread.join();
}

void RawHttpServer::reply(const QByteArray& bytes, bool close)
{
    const std::lock_guard lock(mMutex);
    mReplies.push_back({bytes, close, false});
}

void RawHttpServer::replySilently()
{
    const std::lock_guard lock(mMutex);
    mReplies.push_back({{}, false, true});
}

void RawHttpServer::whileAnswering(std::function<void()> script)
{
    const std::lock_guard lock(mMutex);
    mWhileAnswering = std::move(script);
}

QList<QByteArray> RawHttpServer::requests() const
{
    const std::lock_guard lock(mMutex);
    return mRequests;
}

QByteArray RawHttpServer::ok(int status, const QByteArray& reason, const QByteArray& extraHeaders)
{
    // Each extra header has to bring its own CR LF; the length of 2 is that of "ok".
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extraHeaders
           + "Content-Length: 2\r\n\r\nok";
}

RawHttpServer::Reply RawHttpServer::nextReply(const QByteArray& request)
{
    std::function<void()> script;
    {
        const std::lock_guard lock(mMutex);
        script = mWhileAnswering;
    }
    // Called without the lock, so the script may itself call reply() or requests(), which take it.
    // The current request is not in the list yet.
    if (script)
        script();
    const std::lock_guard lock(mMutex);
    if (mRecord)
        mRequests << request;
    if (mReplies.empty())
        return {ok()};
    Reply reply = mReplies.front();
    mReplies.pop_front();
    return reply;
}

// The server's own thread and event loop: the test's thread blocks in the post meanwhile.
void RawHttpServer::run(std::promise<int>& port)
{
    QEventLoop loop;
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost);
    port.set_value(listener.serverPort());

    QObject::connect(&listener, &QTcpServer::newConnection, &loop, [&] {
        while (QTcpSocket* client = listener.nextPendingConnection()) {
            ++mConnections;
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, pending = QByteArray()]() mutable {
                pending += client->readAll();
                // One read may hold part of a request or several: the loop answers each complete
                // one and leaves the rest in pending for the next read.
                for (qsizetype end; (end = pending.indexOf("\r\n\r\n")) >= 0;) {
                    const Reply reply = nextReply(pending.left(end + 4));
                    pending.remove(0, end + 4);
                    if (reply.silent)
                        continue;
                    client->write(reply.bytes);
                    if (reply.close)
                        client->disconnectFromHost();
                }
            });
        }
    });
    // Setting mStop does not wake the loop, so a timer looks at it every 20 ms; the destructor's
    // join waits for that.
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, &loop, [&] {
        if (mStop)
            loop.quit();
    });
    stopCheck.start(20);
    loop.exec();
}
