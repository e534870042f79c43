// Posts to a local keep-alive server through the window's HTTP client (a 1000-character
// template), beside a raw socket client sending the same request bytes on one connection.
#include "RatioReporter.h"
#include "RawHttpServer.h"

#include "app/PostUrl.h"
#include "platform/HttpClient.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Made in main, inside the application's lifetime: the server's thread delivers no event, its
// stop check included, once the application is gone, and its end would wait for good.
RawHttpServer* gServer = nullptr;

RawHttpServer& server() { return *gServer; }

QString postUrl()
{
    return buildPostUrl("http://127.0.0.1", QString::number(server().port()), QString(1000, QLatin1Char('A')), 5,
                        "2206071543");
}

QByteArray requestBytes()
{
    const QString url = postUrl();
    const QByteArray target = "/" + url.mid(url.indexOf('?')).toLatin1();
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server().port())
           + "\r\nAccept: " + platform::HttpClient::kAccept + "\r\nUser-Agent: " + platform::HttpClient::kUserAgent
           + "\r\n\r\n";
}

void BM_PostKeptConnection(benchmark::State& state)
{
    platform::HttpClient client;
    const QString url = postUrl();
    for (auto _ : state) {
        if (!client.get(url).ok)
            state.SkipWithError("post failed");
    }
}

void BM_PostNewConnection(benchmark::State& state)
{
    const QString url = postUrl();
    for (auto _ : state) {
        platform::HttpClient client; // a new handle, so a new connection
        if (!client.get(url).ok)
            state.SkipWithError("post failed");
    }
}

void BM_RawSocketClient(benchmark::State& state)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(server().port()));
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const QByteArray request = requestBytes();
    const qsizetype answer = RawHttpServer::ok().size();
    char buffer[4096];
    for (auto _ : state) {
        ::send(fd, request.constData(), size_t(request.size()), 0);
        qsizetype received = 0;
        while (received < answer) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                state.SkipWithError("raw client lost its connection");
                break;
            }
            received += n;
        }
    }
    ::close(fd);
}

} // namespace

BENCHMARK(BM_RawSocketClient)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostKeptConnection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostNewConnection)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv); // the server's event loop needs one
    RawHttpServer loopback(false);
    gServer = &loopback;
    RatioReporter reporter;
    reporter.compare("BM_PostKeptConnection", "BM_RawSocketClient");
    reporter.compare("BM_PostNewConnection", "BM_RawSocketClient");
    return runWithRatios(argc, argv, reporter);
}
