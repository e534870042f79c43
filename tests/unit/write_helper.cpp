// Runs the program's writers in a child process, for a test that limits it or kills it part way:
//   write_helper [--as-nobody] DIR VALUE  appends one reading and writes one setting, under a
//                                          file-size limit or with nobody's rights
//   write_helper --keep DIR LINE           one reading through the kept-readings file
//   write_helper --flush DIR               the kept readings written, as at a start
#include "platform/ProcessEnd.h"
#include "storage/CsvBacklog.h"
#include "storage/CsvStore.h"
#include "storage/UConfigFile.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <grp.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    platform::ignoreFileSizeLimitSignal(); // as the program does
    QCoreApplication app(argc, argv);
    const auto arg = [&](int i) { return i < argc ? QString::fromLocal8Bit(argv[i]) : QString(); };
    if (arg(1) == "--keep" || arg(1) == "--flush") {
        CsvBacklog backlog(arg(2));
        const CsvBacklog::Outcome outcome = arg(1) == "--keep" ? backlog.append(arg(3)) : backlog.flush();
        std::printf("written=%d kept=%d\n", outcome.written ? 1 : 0, outcome.stillKept);
        return 0;
    }
    int first = 1;
    if (arg(1) == "--as-nobody") {
        constexpr uid_t kNobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            std::perror("write_helper: cannot drop to nobody");
            return 1;
        }
        first = 2;
    }
    const QString dir = arg(first);
    const QString value = arg(first + 1);
    const bool csv = appendCsvLine(dir + pCSVfilename, value);
    writeConfigFile(dir, QStringLiteral("edServer:"), value);
    std::printf("csv=%s\n", csv ? "true" : "false");
    return 0;
}
