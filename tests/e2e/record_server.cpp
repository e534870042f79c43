// A loopback HTTP server for the end-to-end test: prints its port, answers 200 to every
// request and keeps the requests in a file, one a line, with each CR LF written as "|".
#include "RawHttpServer.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {
volatile std::sig_atomic_t gStop = 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_server FILE\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { gStop = 1; });
    QCoreApplication application(argc, argv); // the server's event loop needs one
    RawHttpServer server;
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    qsizetype written = -1;
    while (!gStop) {
        const QList<QByteArray> requests = server.requests();
        if (requests.size() != written) {
            QFile file(QString::fromLocal8Bit(argv[1]));
            if (file.open(QIODevice::WriteOnly)) {
                for (QByteArray request : requests)
                    file.write(request.replace("\r\n", "|") + '\n');
            }
            written = requests.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}
