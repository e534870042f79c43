// Runs the program's writers in a child process, for a test that limits it, kills it part way or
// runs it with nobody's rights (--as-nobody, first):
//   write_helper DIR VALUE       appends one reading and writes one setting
//   write_helper --keep DIR LINE one reading through the kept readings
//   write_helper --flush DIR     the kept readings written, as at a start
//   write_helper --script DIR    one process taking "keep LINE" and "flush" lines from its input
//   write_helper --settings DIR  reads the setting edPorta: and saves it again, printing it
//   write_helper --replace DIR VALUE  replaces Config.cfg's content by VALUE, printing the result
// The kept readings' commands print "written=W kept=K back=B" (the new line written, lines still
// kept, kept lines written back), a line "torn=FILE:TEXT" for each torn line cut off and
// "started=REASON" where the log says that readings are kept from now on. The script's "count"
// prints what the close counts: "written=0 kept=ON_DISK back=0 in-memory=IN_MEMORY".
#include "ScriptedDialogs.h"

#include "platform/ProcessEnd.h"
#include "storage/CsvBacklog.h"
#include "storage/CsvStore.h"
#include "storage/SafeWrite.h"
#include "storage/UConfigFile.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <grp.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

void print(const CsvBacklog::Outcome& outcome)
{
    std::printf("written=%d kept=%d back=%d\n", outcome.written ? 1 : 0, outcome.stillKept, outcome.keptWritten);
    for (const auto& [file, text] : outcome.tornLines)
        std::printf("torn=%s:%s\n", file.toUtf8().constData(), text.toUtf8().constData());
    if (outcome.startedKeeping)
        std::printf("started=%s\n", outcome.reason.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    platform::ignoreFileSizeLimitSignal(); // as the program does
    QCoreApplication app(argc, argv);
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--as-nobody") == 0) {
        constexpr uid_t kNobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            std::perror("write_helper: cannot drop to nobody");
            return 1;
        }
        first = 2;
    }
    const auto arg = [&](int i) { return first + i < argc ? QString::fromLocal8Bit(argv[first + i]) : QString(); };
    if (arg(0) == "--keep" || arg(0) == "--flush" || arg(0) == "--script") {
        CsvBacklog backlog(arg(1));
        if (arg(0) == "--keep")
            print(backlog.append(arg(2)));
        else if (arg(0) == "--flush")
            print(backlog.flush());
        for (std::string command; arg(0) == "--script" && std::getline(std::cin, command);) {
            if (command.rfind("keep ", 0) == 0)
                print(backlog.append(QString::fromStdString(command.substr(5))));
            else if (command == "count")
                std::printf("written=0 kept=%d back=0 in-memory=%d\n", backlog.keptOnDisk(), backlog.keptInMemory()), std::fflush(stdout);
            else
                print(backlog.flush());
        }
        return 0;
    }
    if (arg(0) == "--settings") {
        ScriptedDialogs dialogs;
        const QString port = readConfigFile(arg(1), QStringLiteral("edPorta:"), QStringLiteral("8077"), dialogs);
        writeConfigFile(arg(1), QStringLiteral("edPorta:"), port);
        std::printf("edPorta=%s boxes=%d\n", port.toUtf8().constData(), int(dialogs.messages.size()));
        return 0;
    }
    if (arg(0) == "--replace") {
        const bool replaced = storage::replaceFile(arg(1) + pConfigFileName, arg(2).toUtf8());
        std::printf("replaced=%s\n", replaced ? "true" : "false");
        return 0;
    }
    const QString dir = arg(0);
    const QString value = arg(1);
    const bool csv = appendCsvLine(dir + pCSVfilename, value);
    writeConfigFile(dir, QStringLiteral("edServer:"), value);
    std::printf("csv=%s\n", csv ? "true" : "false");
    return 0;
}
