// Appends one long reading and writes one long setting in the given folder, for a test that
// runs this under a file-size limit. With --as-nobody it first drops root's rights, so that
// the folder's and the files' permissions apply.
#include "storage/CsvStore.h"
#include "storage/UConfigFile.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails instead of killing us
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--as-nobody") == 0) {
        constexpr uid_t kNobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            std::perror("write_helper: cannot drop to nobody");
            return 1;
        }
        first = 2;
    }
    QCoreApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[first]);
    const QString value = QString::fromLocal8Bit(argv[first + 1]);
    const bool csv = appendCsvLine(dir + pCSVfilename, value);
    writeConfigFile(dir, QStringLiteral("edServer:"), value);
    std::printf("csv=%s\n", csv ? "true" : "false");
    return 0;
}
