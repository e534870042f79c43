#include "RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

RawHttpServer::RawHttpServer(bool record) : mRecord(record)
{
    mListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(mListener, 16);
    socklen_t length = sizeof address;
    ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
    mThread = std::thread([this] { run(); });
}

RawHttpServer::~RawHttpServer()
{
    mStop = true;
    mThread.join();
    ::close(mListener);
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

QList<QByteArray> RawHttpServer::requests() const
{
    const std::lock_guard lock(mMutex);
    return mRequests;
}

QByteArray RawHttpServer::ok(int status, const QByteArray& reason, const QByteArray& extraHeaders)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extraHeaders
           + "Content-Length: 2\r\n\r\nok";
}

void RawHttpServer::run()
{
    std::map<int, QByteArray> clients; // socket -> bytes received and not yet answered
    while (!mStop) {
        std::vector<pollfd> fds{{mListener, POLLIN, 0}};
        for (const auto& entry : clients)
            fds.push_back({entry.first, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int client = ::accept(mListener, nullptr, nullptr);
            if (client >= 0) {
                clients[client];
                ++mConnections;
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const int client = fds[i].fd;
            char buffer[65536];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(client);
                clients.erase(client);
                continue;
            }
            QByteArray& pending = clients[client];
            pending.append(buffer, n);
            const qsizetype end = pending.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            Reply reply;
            {
                const std::lock_guard lock(mMutex);
                if (mRecord)
                    mRequests << pending.left(end + 4);
                if (!mReplies.empty()) {
                    reply = mReplies.front();
                    mReplies.pop_front();
                } else {
                    reply.bytes = ok();
                }
            }
            pending.remove(0, end + 4);
            if (reply.silent)
                continue;
            ::send(client, reply.bytes.constData(), size_t(reply.bytes.size()), MSG_NOSIGNAL);
            if (reply.close) {
                ::close(client);
                clients.erase(client);
            }
        }
    }
    for (const auto& entry : clients)
        ::close(entry.first);
}
