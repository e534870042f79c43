// Appends one long reading and writes one long setting in the given folder, for a test that
// runs this under a file-size limit.
#include "storage/CsvStore.h"
#include "storage/UConfigFile.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails instead of killing us
    QCoreApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString value = QString::fromLocal8Bit(argv[2]);
    const bool csv = appendCsvLine(dir + pCSVfilename, value);
    writeConfigFile(dir, QStringLiteral("edServer:"), value);
    std::printf("csv=%s\n", csv ? "true" : "false");
    return 0;
}
