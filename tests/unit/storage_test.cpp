#include "CsvRecords.h"
#include "ScriptedDialogs.h"

#include "storage/CsvBacklog.h"
#include "storage/CsvStore.h"
#include "storage/SafeWrite.h"
#include "storage/UConfigFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <map>
#include <thread>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

class Files : public ::testing::Test {
protected:
    QTemporaryDir folder;
    ScriptedDialogs dialogs;
    QString dir() const { return folder.path() + '/'; }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir() + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const QString& name) const
    {
        QFile f(dir() + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

const QByteArray kBanner = "####                                       #####\r\n"
                           "#### Arquivo de Configura\xE7\xE3o Tactilumen    #####\r\n"
                           "#### Tactilumen Sistemas, por Equipe Lumen #####\r\n"
                           "####                                       #####\r\n";
const QByteArray kCsvHeader = "'IDBIO_SERIAL';'ID';'TEMPLATE';'DATE';'TIME'\r\n";

bool runsAsRoot()
{
#if defined(_WIN32)
    return false; // the cases that need it are skipped under Wine
#else
    return ::geteuid() == 0;
#endif
}

} // namespace

TEST_F(Files, createConfigFile_writesTheFourLineBanner)
{
    ASSERT_TRUE(CreateConfigFile(dir(), pConfigFileName));
    EXPECT_EQ(read("Config.cfg"), kBanner);
    for (const QByteArray& line : kBanner.split('\n').mid(0, 4))
        EXPECT_EQ(line.size(), 49); // 48 and the CR
}

TEST_F(Files, readConfigFile_keysAreExactAndValuesFollowTheFirstSpace)
{
    struct Case {
        const char* name;
        QByteArray file;
        QString key;
        QString expected;
    };
    const Case cases[] = {
        {"plain", "edPorta: 8077\r\n", "edPorta:", "8077"},
        {"threeSpaces", "edPorta:   8077\r\n", "edPorta:", "  8077"},
        {"otherCase", "edserver: http://x\r\n", "edServer:", "DEFAULT"},
        {"noSpace", "edServer:http://x\r\n", "edServer:", "DEFAULT"},
        {"firstOfTwo", "edPorta: 1\r\nedPorta: 2\r\n", "edPorta:", "1"},
        {"emptyValue", "edServer: \r\n", "edServer:", ""},
        {"lfAndNoFinalBreak", "a: 1\nedPorta: 9", "edPorta:", "9"},
        {"trailingBlanksKept", "edPorta: 80  \r\n", "edPorta:", "80  "},
        {"loneCrStaysInTheLine", "x: 1\redPorta: 5\r\n", "edPorta:", "DEFAULT"},
        {"codePage", "edServer: http://a\xE7\xE3o\r\n", "edServer:", u"http://ação"_qs},
    };
    for (const Case& c : cases) {
        write("Config.cfg", c.file);
        EXPECT_EQ(readConfigFile(dir(), c.key, "DEFAULT", dialogs), c.expected) << c.name;
    }
    QFile::remove(dir() + "Config.cfg");
    EXPECT_EQ(readConfigFile(dir(), "edPorta:", "DEFAULT", dialogs), "DEFAULT");
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(Files, readConfigFile_unreadableFileShowsErrorAndGivesEmpty)
{
    QDir(dir()).mkdir("Config.cfg"); // a folder where the file should be
    EXPECT_EQ(readConfigFile(dir(), "edPorta:", "DEFAULT", dialogs), "");
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].startsWith("error: "));
}

TEST_F(Files, writeConfigFile_replacesEveryKeyLineAndKeepsTheRest)
{
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
    };
    const Case cases[] = {
        {"appends", "# mine\r\n", "# mine\r\nedPorta: 81\r\n"},
        {"replacesBoth", "edPorta: 1\r\nx\r\nedPorta: 2\r\n", "edPorta: 81\r\nx\r\nedPorta: 81\r\n"},
        {"noSpaceIsNotTheKey", "edPorta:80\n", "edPorta:80\r\nedPorta: 81\r\n"},
        {"lfAndMissingBreak", "a\n\nb", "a\r\n\r\nb\r\nedPorta: 81\r\n"},
    };
    for (const Case& c : cases) {
        write("Config.cfg", c.before);
        writeConfigFile(dir(), "edPorta:", "81");
        EXPECT_EQ(read("Config.cfg"), c.after) << c.name;
    }
    QFile::remove(dir() + "Config.cfg");
    writeConfigFile(dir(), "edServer:", "");
    EXPECT_EQ(read("Config.cfg"), kBanner + "edServer: \r\n");
}

TEST_F(Files, writeConfigFile_folderThatCannotHoldTheFile_givesUpQuietly)
{
    write("plain-file", "x");
    writeConfigFile(dir() + "plain-file/", "edPorta:", "2");
    EXPECT_EQ(read("plain-file"), "x");
    EXPECT_FALSE(CreateConfigFile(dir() + "plain-file/", pConfigFileName));
}

TEST(SafeWrite, writeAll_reportsADeviceThatFailsMidway)
{
    // A device that takes 5 bytes and then fails, as a full disk does.
    class FailingDevice : public QBuffer {
    protected:
        qint64 writeData(const char* data, qint64 length) override
        {
            const qint64 room = std::max<qint64>(0, 5 - size());
            if (room == 0)
                return -1;
            return QBuffer::writeData(data, std::min(room, length));
        }
    } device;
    device.open(QIODevice::WriteOnly);
    EXPECT_FALSE(storage::writeAll(device, "0123456789"));
    QBuffer fine;
    fine.open(QIODevice::WriteOnly);
    EXPECT_TRUE(storage::writeAll(fine, "0123456789"));
}

TEST_F(Files, csv_linesAndEncodings)
{
    const QString line = csvLine({"S", "1", "T", "D", "H"});
    struct Case {
        const char* name;
        QByteArray before; // "<none>": no file
        QByteArray after;
    };
    const QByteArray row = "'S';'1';'T';'D';'H'\r\n";
    auto utf16 = [](const QString& text, QStringConverter::Encoding e) { return QByteArray(QStringEncoder(e).encode(text)); };
    const Case cases[] = {
        {"newFile", "<none>", kCsvHeader + row},
        {"emptyFile", "", row},
        {"foreignFirstLine", "x;y\r\n", "x;y\r\n" + row},
        {"lfLinesRewritten", "a\nb\n", "a\r\nb\r\n" + row},
        {"noFinalBreak", "a\r\nb", "a\r\nb\r\n" + row},
        {"loneCrEndRewritten", "a\rb\r", "a\r\nb\r\n" + row},
        {"crlfEndAppendsAndKeepsEarlierBytes", "a\nb\r\n", "a\nb\r\n" + row},
        {"ansi", "n\xE3o\r\n", "n\xE3o\r\n" + row},
        {"utf8Mark", "\xEF\xBB\xBFn\xC3\xA3o", "\xEF\xBB\xBFn\xC3\xA3o\r\n" + row},
        {"utf16LeMark", "\xFF\xFE" + utf16(u"não"_qs, QStringConverter::Utf16LE),
         "\xFF\xFE" + utf16(u"não\r\n"_qs + QString::fromLatin1(row), QStringConverter::Utf16LE)},
        {"utf16BeMarkAppend", "\xFE\xFF" + utf16(u"não\r\n"_qs, QStringConverter::Utf16BE),
         "\xFE\xFF" + utf16(u"não\r\n"_qs + QString::fromLatin1(row), QStringConverter::Utf16BE)},
    };
    for (const Case& c : cases) {
        QFile::remove(dir() + "idbio.csv");
        if (c.before != "<none>")
            write("idbio.csv", c.before);
        EXPECT_TRUE(appendCsvLine(dir() + "idbio.csv", line)) << c.name;
        EXPECT_EQ(read("idbio.csv"), c.after) << c.name;
    }
}

// A last line without its line break that is no whole record is what a crash left part way
// through an append: it goes before the next line, and says so. A whole one (a file edited by
// hand) stays a line.
TEST_F(Files, csv_tornLastLine_isCutOffBeforeTheNextLine)
{
    const QByteArray a = "'22';'1';'AAA';'17/12/2026';'10:00:00'\r\n";
    const QByteArray next = "'22';'2';'CCCC';'17/12/2026';'10:05:00'\r\n";
    auto utf16 = [](const QString& text) { return QByteArray(QStringEncoder(QStringConverter::Utf16LE).encode(text)); };
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
        QString torn;
    };
    const Case cases[] = {
        {"quote left open", kCsvHeader + a + "'22';'1';'BBB", kCsvHeader + a + next, "'22';'1';'BBB"},
        {"NUL bytes after the last line", kCsvHeader + a + QByteArray(6, '\0'), kCsvHeader + a + next, "[6 bytes nulos]"},
        {"NUL bytes in a line", kCsvHeader + a + "'22';'1';'B" + QByteArray(3, '\0') + "'", kCsvHeader + a + next,
         "'22';'1';'B[3 bytes nulos]'"},
        {"the only line", "'22", next, "'22"},
        // A file whose every block a power cut left unwritten, its header's too.
        {"NUL bytes alone", QByteArray(600, '\0'), kCsvHeader + next, "[600 bytes nulos]"},
        {"NUL bytes alone, ended by CR LF", QByteArray(9, '\0') + "\r\n", kCsvHeader + next, "[9 bytes nulos]"},
        {"after lines ended by LF", "x\ny\n'22';'1", "x\r\ny\r\n" + next, "'22';'1"},
        {"cut after a field", kCsvHeader + a + "'22';'1'", kCsvHeader + a + next, "'22';'1'"},
        {"cut after a separator", kCsvHeader + a + "'22';'1';", kCsvHeader + a + next, "'22';'1';"},
        // Told by the open quote alone: the one has a reading's five fields, the other is no reading.
        {"cut inside the last field", kCsvHeader + a + "'22';'1';'AAA';'17/12/2026';'10:0", kCsvHeader + a + next,
         "'22';'1';'AAA';'17/12/2026';'10:0"},
        {"quote left open in other text", "x;'y", next, "x;'y"},
        {"a whole reading stays", kCsvHeader + a + a.chopped(2), kCsvHeader + a + a + next, ""},
        {"a line of other text stays", "x;y", "x;y\r\n" + next, ""},
        {"a torn UTF-16 code unit", "\xFF\xFE" + utf16("x\r\n'22'") + QByteArray(1, 'Q'),
         "\xFF\xFE" + utf16("x\r\n" + QString::fromLatin1(next)), "'22'"},
        // A line that crossed a block boundary at a power cut ends in its own CR LF after the NULs.
        {"NUL bytes, then a line's tail and its CR LF", kCsvHeader + a + QByteArray(500, '\0') + "'17/12/2026';'10:01:00'\r\n",
         kCsvHeader + a + next, "[500 bytes nulos]'17/12/2026';'10:01:00'"},
        {"NUL bytes in the only line, after a CR LF", QByteArray(3, '\0') + "'\r\n", next, "[3 bytes nulos]'"},
        {"NUL bytes in a last line ended by LF", "x\n" + QByteArray(4, '\0') + "y\n", "x\r\n" + next, "[4 bytes nulos]y"},
        {"NUL bytes in a UTF-16 last line with its CR LF", "\xFF\xFE" + utf16(u"x\r\n\0\0'22'\r\n"_qs),
         "\xFF\xFE" + utf16("x\r\n" + QString::fromLatin1(next)), "[2 bytes nulos]'22'"},
        {"NUL bytes in an earlier line stay", kCsvHeader + QByteArray(2, '\0') + "\r\n" + a, kCsvHeader + QByteArray(2, '\0') + "\r\n" + a + next, ""},
        {"other control bytes in a last line stay", "x\x01\x7F\x1B\r\n", "x\x01\x7F\x1B\r\n" + next, ""},
        {"a long last line without NUL bytes stays", QByteArray(9000, 'z') + "\r\n", QByteArray(9000, 'z') + "\r\n" + next, ""},
        {"NUL bytes early in a long last line", QByteArray("x\r\n") + '\0' + QByteArray(9000, 'z') + "\r\n", "x\r\n" + next,
         "[1 bytes nulos]" + QString(9000, 'z')},
    };
    for (const Case& c : cases) {
        write("idbio.csv", c.before);
        QString torn;
        EXPECT_TRUE(appendCsvLines(dir() + "idbio.csv", {QString::fromLatin1(next.chopped(2))}, nullptr, &torn)) << c.name;
        EXPECT_EQ(read("idbio.csv"), c.after) << c.name;
        EXPECT_EQ(torn, c.torn) << c.name;
    }
    // As a spreadsheet reads the first case: the reading after the torn line keeps its own fields.
    write("idbio.csv", kCsvHeader + a + "'22';'1';'BBB");
    ASSERT_TRUE(appendCsvLine(dir() + "idbio.csv", QString::fromLatin1(next.chopped(2))));
    EXPECT_EQ(csvRecords(QString::fromLatin1(read("idbio.csv"))),
              (QList<QStringList>{{"IDBIO_SERIAL", "ID", "TEMPLATE", "DATE", "TIME"},
                                  {"22", "1", "AAA", "17/12/2026", "10:00:00"},
                                  {"22", "2", "CCCC", "17/12/2026", "10:05:00"}}));
}

// The same in the file of kept readings: the torn line is no reading, and goes before the next
// reading is kept after it.
TEST_F(Files, keptFileWithATornLastLine_keepsAndWritesWholeReadingsOnly)
{
    const QByteArray k1 = "'S';'0';'K1';'D';'H'\r\n";
    const QByteArray n1 = "'S';'0';'N1';'D';'H'\r\n";
    write("idbio-guardadas.csv", kCsvHeader + k1 + "'S';'0';'TOR");
    ASSERT_TRUE(QDir(folder.path()).mkdir("idbio.csv")); // refuses lines, root's too
    CsvBacklog backlog(dir());
    const CsvBacklog::Outcome kept = backlog.append(QString::fromLatin1(n1.chopped(2)));
    EXPECT_FALSE(kept.written);
    EXPECT_EQ(kept.stillKept, 2);
    EXPECT_EQ(kept.tornLines, (QList<std::pair<QString, QString>>{{"idbio-guardadas.csv", "'S';'0';'TOR"}}));
    EXPECT_EQ(read("idbio-guardadas.csv"), kCsvHeader + k1 + n1);

    ASSERT_TRUE(QDir(folder.path()).rmdir("idbio.csv"));
    const CsvBacklog::Outcome written = backlog.flush();
    EXPECT_EQ(written.keptWritten, 2);
    EXPECT_EQ(written.stillKept, 0);
    EXPECT_TRUE(written.tornLines.isEmpty());
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + k1 + n1);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"idbio.csv"});
}

// Readings that neither idbio.csv nor the kept file takes (folders in their places refuse them, as
// they refuse root) are held in memory, and go, in the order they were read, into whichever file
// takes them first: the kept file, behind what it held, or idbio.csv.
TEST_F(Files, readingsOnlyMemoryHolds_goInInTheOrderTheyWereRead)
{
    const QStringList readings{"'S';'0';'M1';'D';'H'", "'S';'0';'M2';'D';'H'", "'S';'0';'M3';'D';'H'"};
    const QByteArray inOrder = "'S';'0';'M1';'D';'H'\r\n'S';'0';'M2';'D';'H'\r\n'S';'0';'M3';'D';'H'\r\n";
    const QByteArray fourth = "'S';'0';'M4';'D';'H'\r\n";
    for (const bool keptFileFirst : {false, true}) {
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir() + name);
        ASSERT_TRUE(QDir(folder.path()).mkdir("idbio.csv"));
        ASSERT_TRUE(QDir(folder.path()).mkdir("idbio-guardadas.csv"));
        CsvBacklog backlog(dir());
        for (const QString& reading : readings)
            EXPECT_FALSE(backlog.append(reading).written) << keptFileFirst;
        EXPECT_EQ(backlog.keptInMemory(), 3) << keptFileFirst;
        QByteArray expected = kCsvHeader + inOrder;
        if (keptFileFirst) {
            ASSERT_TRUE(QDir(folder.path()).rmdir("idbio-guardadas.csv"));
            const CsvBacklog::Outcome kept = backlog.append(QString::fromLatin1(fourth.chopped(2)));
            EXPECT_FALSE(kept.written);
            EXPECT_EQ(kept.stillKept, 4);
            EXPECT_EQ(backlog.keptInMemory(), 0);
            EXPECT_EQ(read("idbio-guardadas.csv"), kCsvHeader + inOrder + fourth);
            expected += fourth;
        }
        if (!keptFileFirst) {
            ASSERT_TRUE(QDir(folder.path()).rmdir("idbio-guardadas.csv"));
        }
        ASSERT_TRUE(QDir(folder.path()).rmdir("idbio.csv"));
        EXPECT_EQ(backlog.flush().stillKept, 0) << keptFileFirst;
        EXPECT_EQ(read("idbio.csv"), expected) << keptFileFirst;
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"idbio.csv"})
            << keptFileFirst;
    }
}

// A block that a power cut left unwritten in the kept file, anywhere in it: the NUL bytes and
// whatever follows them up to the next line break are no reading. The whole readings around it
// go into idbio.csv in order, the log names it once, and a reading kept behind it is kept.
TEST_F(Files, keptFileWithANulBlock_writesTheWholeReadingsAroundItAndNamesItOnce)
{
    const QByteArray r1 = "'S';'0';'R1';'D';'H'\r\n";
    const QByteArray r3tail = "'01/12/2025';'08:00:00'\r\n";
    const QByteArray r4 = "'S';'0';'R4';'D';'H'\r\n";
    const QByteArray n1 = "'S';'0';'N1';'D';'H'\r\n";
    const QString shown = QStringLiteral("[1014 bytes nulos]") + QString::fromLatin1(r3tail.chopped(2));
    const QList<std::pair<QString, QString>> named{{"idbio-guardadas.csv", shown}};
    write("idbio-guardadas.csv", kCsvHeader + r1 + QByteArray(1014, '\0') + r3tail + r4);

    // Kept behind it while idbio.csv refuses, then written.
    ASSERT_TRUE(QDir(folder.path()).mkdir("idbio.csv"));
    CsvBacklog backlog(dir());
    const CsvBacklog::Outcome kept = backlog.append(QString::fromLatin1(n1.chopped(2)));
    EXPECT_EQ(kept.leftOutLines, named);
    EXPECT_EQ(kept.stillKept, 3);
    ASSERT_TRUE(QDir(folder.path()).rmdir("idbio.csv"));
    const CsvBacklog::Outcome written = backlog.flush();
    EXPECT_TRUE(written.leftOutLines.isEmpty());
    EXPECT_TRUE(written.tornLines.isEmpty());
    EXPECT_EQ(written.keptWritten, 3);
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + r1 + r4 + n1);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"idbio.csv"});

    // As the next start finds it, with the block last, ended or not.
    for (const QByteArray& end : {QByteArray("\r\n"), QByteArray()}) {
        write("idbio.csv", kCsvHeader);
        write("idbio-guardadas.csv", kCsvHeader + r1 + r4 + QByteArray(1014, '\0') + r3tail.chopped(2) + end);
        const CsvBacklog::Outcome atStart = CsvBacklog(dir()).flush();
        EXPECT_EQ(read("idbio.csv"), kCsvHeader + r1 + r4) << end.size();
        EXPECT_EQ(atStart.keptWritten, 2) << end.size();
        EXPECT_EQ(atStart.leftOutLines.size() + atStart.tornLines.size(), 1) << end.size();
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"idbio.csv"});
    }
}

// A write-back that a crash or a power cut interrupted, as the next start finds it: whatever of it
// reached idbio.csv, each kept reading is there once, in order, and nothing else is.
TEST_F(Files, interruptedWriteBack_isFinishedNotRepeated)
{
    const QByteArray old = "'S';'0';'OLD';'D';'H'\r\n";
    const QByteArray k1 = "'S';'0';'K1';'D';'H'\r\n";
    const QByteArray k2 = "'S';'0';'K2';'D';'H'\r\n";
    const QByteArray k3 = "'S';'0';'K3';'D';'H'\r\n";
    const QByteArray later = "'S';'0';'N1';'D';'H'\r\n";
    const QByteArray block = k1 + k2 + k3;
    const QByteArray nuls = QByteArray(k2.size(), '\0');
    struct Case {
        const char* name;
        QByteArray written; // what of the write-back idbio.csv holds after its old lines
        QByteArray expected;
        QString torn;
    };
    const Case cases[] = {
        {"none of it", "", block, ""},
        {"a line and a half", k1 + k2.left(9), block, "'S';'0';'"},
        {"a line, then what the disk never got", k1 + nuls + QByteArray(k3.size(), '\0'),
         block, QStringLiteral("[%1 bytes nulos]").arg(k2.size() + k3.size())},
        {"a line, a block the disk never got, and the last line", k1 + nuls + k3, block,
         QStringLiteral("[%1 bytes nulos]").arg(k2.size()) + QString::fromLatin1(k3.chopped(2))},
        {"all of it", block, block, ""},
        {"all of it and a later reading", block + later, block + later, ""},
    };
    const QStringList readings{QString::fromLatin1(k1.chopped(2)), QString::fromLatin1(k2.chopped(2)),
                               QString::fromLatin1(k3.chopped(2))};
    for (const Case& c : cases) {
        write("idbio.csv", kCsvHeader + old + c.written);
        write("idbio-guardadas.csv", kCsvHeader + block);
        KeptReceipt writing;
        writing.writtenHash = hashOfReadings(readings, 0);
        writing.writing = 3;
        writing.writingHash = hashOfReadings(readings, 3);
        writing.offset = kCsvHeader.size() + old.size();
        writing.length = block.size();
        ASSERT_TRUE(writeKeptReceipt(dir() + "idbio-guardadas.gravadas", writing));

        const CsvBacklog::Outcome outcome = CsvBacklog(dir()).flush();
        EXPECT_EQ(read("idbio.csv"), kCsvHeader + old + c.expected) << c.name;
        EXPECT_EQ(outcome.stillKept, 0) << c.name;
        const auto tornLines = c.torn.isEmpty() ? QList<std::pair<QString, QString>>{}
                                                : QList<std::pair<QString, QString>>{{"idbio.csv", c.torn}};
        EXPECT_EQ(outcome.tornLines, tornLines) << c.name;
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"idbio.csv"}) << c.name;
    }
}

TEST(Csv, quoting_doublesApostrophesAndKeepsEverythingElse)
{
    EXPECT_EQ(csvLine({"O'B", "", "a;b", "x\r\ny", "''"}), "'O''B';'';'a;b';'x\r\ny';''''''");
    EXPECT_EQ(readCsvLines("a\r\nb\nc\rd"), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(readCsvLines("a\r\n"), QStringList{"a"});
}

TEST_F(Files, csv_folderThatCannotBeWritten_failsAndCreatesNothing)
{
    // A path under a file: no one, root included, can create anything there.
    write("plain-file", "x");
    EXPECT_FALSE(appendCsvLine(dir() + "plain-file/idbio.csv", "x"));
    EXPECT_FALSE(QFile::exists(dir() + "plain-file/idbio.csv"));
}

// Runs in a child with a file-size limit: the write fails part way, as on a full disk.
TEST_F(Files, writesThatFailMidway_loseNoEarlierLine)
{
    QByteArray earlier;
    for (int i = 0; i < 50; ++i)
        earlier += "'S';'" + QByteArray::number(i) + "';'T';'D';'H'\r\n";
    const QByteArray big(8192, 'x');
    struct Case {
        const char* name;
        QByteArray before;
    };
    const Case cases[] = {{"append", earlier}, {"rewrite", earlier + "tail-without-break"}};
    for (const Case& c : cases) {
        write("idbio.csv", c.before);
        write("Config.cfg", c.before);
        QProcess child;
        child.setProgram("/bin/sh");
        // 8 blocks of 512 bytes: the file may not grow past 4096 bytes.
        child.setArguments({"-c", QStringLiteral("ulimit -f 8; exec \"$0\" \"$@\""), QStringLiteral(TACTILUMEN_WRITE_HELPER),
                            dir(), QString::fromLatin1(big)});
        child.start();
        ASSERT_TRUE(child.waitForFinished(20000));
        EXPECT_EQ(child.readAllStandardOutput(), "csv=false\n") << c.name;
        EXPECT_EQ(read("idbio.csv"), c.before) << c.name;
        EXPECT_EQ(read("Config.cfg"), c.before) << c.name;
        // The folder takes new files, so a failed replace could leave its temporary file here.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"Config.cfg", "idbio.csv"}))
            << c.name;
    }
}

// The writer runs as nobody against the folder's and the files' permissions: an administrator
// who grants write access to the two files alone gets them rewritten where they lie, and a file
// nobody may write stays as it was, whether or not the folder takes new files; no failure
// leaves a file shorter. Tests run as root, which ignores permissions, so the writer drops to
// nobody; a user with sudo runs it through sudo.
TEST_F(Files, writerAsNobody_savesWhereItMayAndTruncatesNothing)
{
    QStringList asRoot;
    if (!runsAsRoot()) {
        if (QProcess::execute("sudo", {"-n", "true"}) != 0)
            GTEST_SKIP() << "needs root, or sudo without a password, to run the writer as nobody";
        asRoot = {"-n", "/bin/sh"};
    }
    const QByteArray config = kBanner + "edServer: http://old\r\n";
    const QByteArray csv = "'IDBIO_SERIAL';'ID';'TEMPLATE';'DATE';'TIME'\r\n'S';'1';'T';'D';'H'"; // no final break
    const auto owner = QFile::ReadOwner | QFile::WriteOwner;
    struct Case {
        const char* name;
        bool folderTakesFiles; // for nobody
        bool filesWritable;    // for nobody
        const char* limit;     // the shell's ulimit -f, in blocks of 512 bytes
        QByteArray value;
        bool saved;
    };
    const Case cases[] = {
        {"in place", false, true, "unlimited", "http://new", true},
        {"in place, shorter", false, true, "unlimited", "http://n", true},
        {"write into the file fails", false, true, "8", QByteArray(8192, 'x'), false},
        {"read-only files, folder takes new files", true, false, "unlimited", "http://new", false},
        {"read-only files, folder takes none", false, false, "unlimited", "http://new", false},
    };
    for (const Case& c : cases) {
        write("Config.cfg", config);
        write("idbio.csv", csv);
        ASSERT_TRUE(QFile::setPermissions(folder.path(), owner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                                                             | (c.folderTakesFiles ? QFile::WriteOther : QFile::Permissions())));
        for (const char* name : {"Config.cfg", "idbio.csv"})
            ASSERT_TRUE(QFile::setPermissions(dir() + name, owner | QFile::ReadOther
                                                                | (c.filesWritable ? QFile::WriteOther : QFile::Permissions())));
        QProcess child;
        child.setProgram(asRoot.isEmpty() ? "/bin/sh" : "sudo");
        child.setArguments(asRoot + QStringList{"-c", QStringLiteral("ulimit -f %1; exec \"$0\" \"$@\"").arg(c.limit),
                                                QStringLiteral(TACTILUMEN_WRITE_HELPER), "--as-nobody", dir(),
                                                QString::fromLatin1(c.value)});
        child.start();
        ASSERT_TRUE(child.waitForFinished(20000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        EXPECT_EQ(child.readAllStandardOutput(), c.saved ? "csv=true\n" : "csv=false\n") << c.name;
        if (c.saved) {
            EXPECT_EQ(read("Config.cfg"), kBanner + "edServer: " + c.value + "\r\n") << c.name;
            EXPECT_EQ(read("idbio.csv"), csv + "\r\n" + c.value + "\r\n") << c.name;
        } else {
            EXPECT_EQ(read("Config.cfg"), config) << c.name;
            EXPECT_EQ(read("idbio.csv"), csv) << c.name;
        }
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"Config.cfg", "idbio.csv"}))
            << c.name;
    }
}

// Every byte read through the code page is written back as the same byte, those that
// Windows-1252 leaves undefined (81, 8D, 8F, 90, 9D) included. CR and LF end lines.
TEST_F(Files, foreignLineWithEveryByte_survivesEachRewriteByteForByte)
{
    QByteArray everyByte;
    for (int byte = 0; byte < 256; ++byte) {
        if (byte != '\r' && byte != '\n')
            everyByte += char(byte);
    }
    const QByteArray before = "first\r\n" + everyByte + "\r\n";

    write("Config.cfg", before);
    writeConfigFile(dir(), "edPorta:", "8077");
    EXPECT_EQ(read("Config.cfg"), before + "edPorta: 8077\r\n");

    write("idbio.csv", before + "no-final-break"); // takes the rewrite
    ASSERT_TRUE(appendCsvLine(dir() + "idbio.csv", "'S'"));
    EXPECT_EQ(read("idbio.csv"), before + "no-final-break\r\n'S'\r\n");
}

// A crash between writing a new copy and moving it in leaves the file missing beside a complete
// copy: the next start restores the newest one. Copies a crash left behind go, and a copy that
// was never completed never takes the file's place.
TEST_F(Files, interruptedReplace_restoresTheNewestCompleteCopyAndRemovesTheRest)
{
    struct Case {
        const char* name;
        QByteArray file; // "<missing>" when none
        QByteArray after;
    };
    const Case cases[] = {
        {"missing", "<missing>", "newer"},
        {"there", "current", "current"},
    };
    for (const Case& c : cases) {
        QFile::remove(dir() + "Config.cfg");
        if (c.file != "<missing>")
            write("Config.cfg", c.file);
        const QDateTime now = QDateTime::currentDateTime();
        const std::tuple<const char*, const char*, int> copies[] = {
            {"Config.cfg.0000000a.new", "older", -60}, {"Config.cfg.0000000b.new", "newer", -30},
            {"Config.cfg.0000000c.tmp", "cut off", -10}, {"idbio.csv.0000000d.new", "other file", -20}};
        for (const auto& [name, content, age] : copies) {
            write(name, content);
            QFile copy(dir() + name);
            ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
            ASSERT_TRUE(copy.setFileTime(now.addSecs(age), QFileDevice::FileModificationTime));
        }
        storage::recoverInterruptedReplace(dir() + "Config.cfg");
        EXPECT_EQ(read("Config.cfg"), c.after) << c.name;
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"Config.cfg", "idbio.csv.0000000d.new"}))
            << c.name;
        QFile::remove(dir() + "idbio.csv.0000000d.new");
    }
    // Only a copy that was cut off: nothing to restore.
    QFile::remove(dir() + "Config.cfg");
    write("Config.cfg.0000000e.tmp", "cut off");
    storage::recoverInterruptedReplace(dir() + "Config.cfg");
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

namespace {

// The write helper's lines for the kept readings, as a test asks: in this folder, with root's
// rights or nobody's.
class KeptReadingsHelper {
public:
    explicit KeptReadingsHelper(QString folder) : mFolder(std::move(folder))
    {
        // LeakSanitizer's check at exit traces the process itself, which strace would already do.
        mEnvironment.insert("ASAN_OPTIONS", mEnvironment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    }
    static bool available() { return !QString(TACTILUMEN_WRITE_HELPER).isEmpty(); }

    QStringList arguments(const QStringList& command, bool asNobody) const
    {
        return (asNobody ? QStringList{"--as-nobody"} : QStringList{}) + command.mid(0, 1) + QStringList{mFolder} + command.mid(1);
    }
    // One command in a process of its own; its output.
    QByteArray run(const QStringList& command, bool asNobody = false) const
    {
        QProcess helper;
        helper.setProcessEnvironment(mEnvironment);
        helper.start(TACTILUMEN_WRITE_HELPER, arguments(command, asNobody));
        EXPECT_TRUE(helper.waitForFinished(30000));
        return helper.readAllStandardOutput();
    }
    // One command under strace, with its options; the command's output.
    QByteArray runTraced(const QStringList& straceOptions, const QStringList& command, bool asNobody = false) const
    {
        QProcess traced;
        traced.setProcessEnvironment(mEnvironment);
        traced.start(QStandardPaths::findExecutable("strace"),
                     QStringList{"-f", "-qq"} + straceOptions + QStringList{TACTILUMEN_WRITE_HELPER} + arguments(command, asNobody));
        EXPECT_TRUE(traced.waitForFinished(30000));
        return traced.readAllStandardOutput();
    }
    // One process for a series of commands, which keeps what it learnt between them.
    void startScript(bool asNobody)
    {
        mScript.setProcessEnvironment(mEnvironment);
        mScript.start(TACTILUMEN_WRITE_HELPER, arguments({"--script"}, asNobody));
        ASSERT_TRUE(mScript.waitForStarted());
    }
    QByteArray say(const QByteArray& command)
    {
        mScript.write(command + "\n");
        QByteArray answer;
        while (!answer.startsWith("written=") || !answer.endsWith('\n')) {
            if (!mScript.waitForReadyRead(10000))
                return answer + "<no answer>";
            answer += mScript.readAllStandardOutput();
        }
        return answer;
    }
    void endScript()
    {
        mScript.closeWriteChannel();
        EXPECT_TRUE(mScript.waitForFinished(10000));
    }
    const QProcessEnvironment& environment() const { return mEnvironment; }

private:
    QString mFolder;
    QProcessEnvironment mEnvironment = QProcessEnvironment::systemEnvironment();
    QProcess mScript;
};

// As a spreadsheet showing the kept file makes it, for a writer running as nobody: readable, but
// neither writable nor removable, in a folder that takes new files (root's file in a sticky folder
// anyone may write in).
void holdAsASpreadsheetWould(const QString& folder, const QString& file)
{
#if defined(_WIN32)
    FAIL() << folder.toStdString() << file.toStdString() << ": Unix permissions only";
#else
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
#endif
}

void setOwnerAndMode(const QString& file, int owner, int mode)
{
#if defined(_WIN32)
    FAIL() << file.toStdString() << owner << mode << ": Unix permissions only";
#else
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), uid_t(owner), gid_t(owner)), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
#endif
}

void giveToNobody(const QString& file) { setOwnerAndMode(file, 65534, 0644); }

} // namespace

// The writers in a child process that strace watches, stops or fails at a system call.
class TracedWriters : public Files {
protected:
    void SetUp() override
    {
        if (!KeptReadingsHelper::available())
            GTEST_SKIP() << "needs the write helper, which runs only on Linux";
        if (QStandardPaths::findExecutable("strace").isEmpty())
            GTEST_SKIP() << "needs strace (scripts/setup.sh installs it)";
    }
    KeptReadingsHelper helper{dir()};
    // A file beside the scratch folder for strace's record, removed with the test.
    QString traceFile() const { return dir() + "../trace-" + folder.path().section('/', -1); }
};

// The program killed at each step that changes a file while it keeps a reading, and while it
// writes kept readings back, also where the kept file cannot be removed afterwards: after the next
// starts' flushes, idbio.csv holds every reading that was kept before, once each, in order, and the
// one being saved at most once, after them.
TEST_F(TracedWriters, killedAtEveryWriteOfTheKeptReadings_losesAndRepeatsNothing)
{
    const QByteArray earlier = kCsvHeader + "'S';'0';'X';'D';'H'\r\n";
    const QByteArray kept = "'S';'0';'A';'D';'H'\r\n'S';'0';'B';'D';'H'\r\n";
    const QByteArray newLine = "'S';'0';'C';'D';'H'\r\n";
    const char* const steps[] = {"write", "pwrite64", "fsync", "ftruncate", "rename,renameat,renameat2", "unlink,unlinkat"};
    enum class Variant { WritingBack, Keeping, WritingBackKeptFileHeld };
    for (const Variant variant : {Variant::WritingBack, Variant::Keeping, Variant::WritingBackKeptFileHeld}) {
        const bool csvRefuses = variant == Variant::Keeping;
        const bool held = variant == Variant::WritingBackKeptFileHeld;
        if (held && !runsAsRoot()) {
            ADD_FAILURE() << "the case of the kept file that cannot be removed needs root, to run the writer as nobody";
            continue;
        }
        const char* const name = csvRefuses ? "keeping" : held ? "writing back, kept file held" : "writing back";
        for (const char* step : steps) {
            for (int n = 1;; ++n) {
                const std::string where = std::string(name) + ", " + step + " #" + std::to_string(n);
                QDir(dir() + "idbio.csv").removeRecursively();
                for (const QString& file : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
                    QFile::remove(dir() + file);
                write("idbio-guardadas.csv", kCsvHeader + kept);
                if (csvRefuses)
                    ASSERT_TRUE(QDir(folder.path()).mkdir("idbio.csv"));
                else
                    write("idbio.csv", earlier);
                if (held) {
                    holdAsASpreadsheetWould(folder.path(), dir() + "idbio-guardadas.csv");
                    giveToNobody(dir() + "idbio.csv");
                }
                const bool finished = helper
                                          .runTraced({"-o", "/dev/null", "-e", QStringLiteral("inject=%1:signal=KILL:when=%2").arg(step).arg(n)},
                                                     {"--keep", QString::fromLatin1(newLine.chopped(2))}, held)
                                          .startsWith("written=");

                // The next start, with idbio.csv free again; where the kept file was held, one start
                // while it still is, and one once it is let go.
                if (csvRefuses) {
                    ASSERT_TRUE(QDir(dir() + "idbio.csv").removeRecursively());
                    write("idbio.csv", earlier);
                }
                for (const bool asNobody : held ? std::vector<bool>{true, false} : std::vector<bool>{false}) {
                    for (const QString& file : CsvBacklog(dir()).files())
                        storage::recoverInterruptedReplace(file);
                    EXPECT_TRUE(helper.run({"--flush"}, asNobody).startsWith("written=0 kept=0 back=")) << where;
                }
                const QByteArray csv = read("idbio.csv");
                const bool withNew = csv == earlier + kept + newLine;
                EXPECT_TRUE(csv == earlier + kept || withNew) << where << ": " << csv.toStdString();
                EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"idbio.csv"}) << where;
                if (finished) {
                    EXPECT_TRUE(withNew) << where;
                    break;
                }
                ASSERT_LT(n, 200) << where;
            }
        }
    }
}

// What only a power cut would show, seen in the order of the system calls of a write-back of kept
// readings: each new copy is flushed to the disk before it is moved, and each move and removal is
// followed by a flush of its folder that succeeds before anything else is moved or removed.
TEST_F(TracedWriters, writeBack_flushesEachCopyBeforeItsMoveAndTheFolderAfter)
{
    write("idbio.csv", kCsvHeader);
    write("idbio-guardadas.csv", kCsvHeader + "'S';'0';'A';'D';'H'\r\n");
    const QString trace = traceFile();
    ASSERT_EQ(helper.runTraced({"-y", "-o", trace, "-e", "trace=write,pwrite64,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat"},
                               {"--keep", "'S';'0';'B';'D';'H'"}),
              "written=1 kept=0 back=1\n");
    QFile calls(trace);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QString folderPath = QDir(folder.path()).canonicalPath();
    const QRegularExpression fdPath(QStringLiteral(R"re(^\d+ +\w+\(\d+<([^>]*)>)re"));
    const QRegularExpression quoted(QStringLiteral(R"re("([^"]*)")re"));
    QSet<QString> unflushed;   // files written since their last flush
    QString folderUnflushed;   // the move or removal that its folder's flush has not followed yet
    int moves = 0;
    int removals = 0;
    for (const QString& call : QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QString name = call.section(' ', 1).trimmed().section('(', 0, 0);
        const QString file = fdPath.match(call).captured(1);
        if (name == "write" || name == "pwrite64") {
            if (file.startsWith(folderPath + '/'))
                unflushed.insert(file);
        } else if (name == "fsync" || name == "fdatasync") {
            if (call.endsWith("= 0")) {
                unflushed.remove(file);
                if (file == folderPath)
                    folderUnflushed.clear();
            }
        } else {
            EXPECT_TRUE(folderUnflushed.isEmpty()) << "no folder flush after " << folderUnflushed.toStdString();
            QStringList paths;
            for (auto match = quoted.globalMatch(call); match.hasNext();)
                paths << QDir::cleanPath(QDir(folderPath).absoluteFilePath(match.next().captured(1)));
            ASSERT_FALSE(paths.isEmpty()) << call.toStdString();
            if (name.startsWith("rename")) {
                ++moves;
                EXPECT_FALSE(unflushed.contains(paths.first())) << "moved before its flush: " << call.toStdString();
            } else {
                ++removals;
            }
            folderUnflushed = call;
        }
    }
    EXPECT_TRUE(folderUnflushed.isEmpty()) << "no folder flush after " << folderUnflushed.toStdString();
    EXPECT_EQ(moves, 2);    // the receipt's new copy, completed, then in place
    EXPECT_EQ(removals, 2); // the kept file and the receipt, once their readings are in idbio.csv
    calls.remove();
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + "'S';'0';'A';'D';'H'\r\n'S';'0';'B';'D';'H'\r\n");
}

// A flush that fails leaves the file's replacement failed, whichever flush it is: the new copy's,
// or its folder's after either move. The file keeps its old content where the new one is not in
// its place yet.
TEST_F(TracedWriters, replaceFile_whoseFlushFails_fails)
{
    struct Case {
        int failing; // which flush fails
        const char* output;
        QByteArray content;
    };
    const Case cases[] = {
        {1, "replaced=false\n", "old"}, // the new copy's
        {2, "replaced=false\n", "old"}, // the folder's, with the copy complete beside the old file
        {3, "replaced=false\n", "new"}, // the folder's, with the new file in place
        {4, "replaced=true\n", "new"},  // none
    };
    for (const Case& c : cases) {
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir() + name);
        write("Config.cfg", "old");
        EXPECT_EQ(helper.runTraced({"-o", "/dev/null", "-e", QStringLiteral("inject=fsync:error=EIO:when=%1").arg(c.failing)},
                                   {"--replace", "new"}),
                  c.output)
            << c.failing;
        EXPECT_EQ(read("Config.cfg"), c.content) << c.failing;
    }
}

// A flush of idbio.csv that fails (a failing disk) at each of the flushes of keeping a reading
// and writing kept readings back, and the cut-back after it failing too, which leaves the lines in
// the file: after the next start's flush each reading is there once, in order, whatever the file's
// line ends. Where the cut-back works, the log names the flush's own failure.
TEST_F(TracedWriters, flushAndCutBackFailing_neverWriteAReadingTwice)
{
    const QByteArray earlier = "'S';'0';'X';'D';'H'\r\n";
    const QByteArray kept = "'S';'0';'A';'D';'H'\r\n'S';'0';'B';'D';'H'\r\n";
    const QByteArray newLine = "'S';'0';'C';'D';'H'\r\n";
    struct Case {
        const char* name;
        QByteArray csv;
        QByteArray keptFile; // empty: none
    };
    const Case cases[] = {
        {"append", kCsvHeader + earlier, ""},
        {"write-back", kCsvHeader + earlier, kCsvHeader + kept},
        {"append, LF line ends", "'IDBIO_SERIAL';'ID';'TEMPLATE';'DATE';'TIME'\n'S';'0';'X';'D';'H'\n", ""},
        {"write-back, LF line ends", "'IDBIO_SERIAL';'ID';'TEMPLATE';'DATE';'TIME'\n'S';'0';'X';'D';'H'\n", kCsvHeader + kept},
    };
    const auto setUpFiles = [&](const Case& c) {
        for (const QString& file : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir() + file);
        write("idbio.csv", c.csv);
        if (!c.keptFile.isEmpty())
            write("idbio-guardadas.csv", c.keptFile);
    };
    const QString trace = traceFile();
    for (const Case& c : cases) {
        setUpFiles(c);
        ASSERT_TRUE(helper.runTraced({"-o", trace, "-e", "trace=fsync"}, {"--keep", QString::fromLatin1(newLine.chopped(2))})
                        .startsWith("written=1 kept=0"))
            << c.name;
        QFile calls(trace);
        ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
        const int flushes = int(calls.readAll().count(" fsync("));
        calls.remove();
        ASSERT_GT(flushes, 0) << c.name;
        const QByteArray expected = kCsvHeader + earlier + (c.keptFile.isEmpty() ? QByteArray() : kept) + newLine;
        for (int n = 1; n <= flushes; ++n) {
            const std::string where = std::string(c.name) + ", flush #" + std::to_string(n);
            setUpFiles(c);
            helper.runTraced({"-o", "/dev/null", "-e", QStringLiteral("inject=fsync:error=EIO:when=%1").arg(n), "-e",
                              "inject=ftruncate:error=EIO"},
                             {"--keep", QString::fromLatin1(newLine.chopped(2))});
            for (const QString& file : CsvBacklog(dir()).files())
                storage::recoverInterruptedReplace(file); // as the next start does
            EXPECT_TRUE(helper.run({"--flush"}).startsWith("written=0 kept=0 back=")) << where;
            // A file's LF line ends stay where its lines went in after the old ones.
            EXPECT_EQ(readCsvLines(read("idbio.csv")), readCsvLines(expected)) << where;
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"idbio.csv"}) << where;
        }
    }
    // The cut-back works: the reading is kept, for the flush's own reason.
    setUpFiles(cases[0]);
    EXPECT_EQ(helper.runTraced({"-o", "/dev/null", "-e", "inject=fsync:error=EIO:when=1"}, {"--keep", QString::fromLatin1(newLine.chopped(2))}),
              "written=0 kept=1 back=0\nstarted=Input/output error\n");
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + earlier);
}

// A disk where neither idbio.csv nor the kept file can grow (here: a file-size limit below both):
// each reading after the first, which reads what was kept, costs the same bytes read whatever is
// kept, its refused append's cut-back notwithstanding, and reads nothing of it whole.
TEST_F(TracedWriters, keepingWhereNoFileCanGrow_readsTheSameBytesWhateverIsKept)
{
    const QByteArray reading = "'S';'0';'" + QByteArray(900, 'T') + "';'D';'H'\r\n";
    const QString trace = traceFile();
    std::map<int, qint64> bytesPerReading;
    for (const int kept : {200, 2000}) {
        for (const QString& file : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir() + file);
        write("idbio.csv", kCsvHeader);
        write("idbio-guardadas.csv", kCsvHeader + reading.repeated(kept));
        QProcess traced;
        traced.setProcessEnvironment(helper.environment());
        traced.start(QStandardPaths::findExecutable("strace"),
                     {"-f", "-qq", "-y", "-o", trace, "-e", "trace=read,pread64,write", "/bin/sh", "-c",
                      "ulimit -f 0; exec \"$0\" \"$@\"", TACTILUMEN_WRITE_HELPER, "--script", dir()});
        ASSERT_TRUE(traced.waitForStarted());
        for (int i = 0; i < 3; ++i)
            traced.write("keep " + reading.chopped(2) + "\n");
        traced.closeWriteChannel();
        ASSERT_TRUE(traced.waitForFinished(30000));
        EXPECT_EQ(traced.readAllStandardOutput(), "written=0 kept=" + QByteArray::number(kept + 1)
                                                      + " back=0\nwritten=0 kept="
                                                      + QByteArray::number(kept + 2) + " back=0\nwritten=0 kept="
                                                      + QByteArray::number(kept + 3) + " back=0\n")
            << kept;
        // The bytes read from the folder's files during each reading, which ends with its answer.
        QFile calls(trace);
        ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
        const QString folderPath = QDir(folder.path()).canonicalPath();
        const QRegularExpression call(QStringLiteral(R"re(^\d+ +(read|pread64|write)\((\d+)<([^>]*)>.* = (-?\d+))re"));
        QList<qint64> perReading{0};
        for (const QString& line : QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = call.match(line);
            if (!match.hasMatch())
                continue;
            if (match.captured(1) == "write" && match.captured(2) == "1")
                perReading << 0;
            else if (match.captured(1) != "write" && match.captured(3).startsWith(folderPath + '/'))
                perReading.last() += std::max<qint64>(0, match.captured(4).toLongLong());
        }
        calls.remove();
        ASSERT_EQ(perReading.size(), 4) << kept;
        EXPECT_GT(perReading[0], kept * reading.size()) << kept; // the first reads what is kept
        EXPECT_EQ(perReading[1], perReading[2]) << kept;
        EXPECT_LT(perReading[2], 200 * reading.size()) << kept;
        bytesPerReading[kept] = perReading[2];
        EXPECT_EQ(read("idbio-guardadas.csv"), kCsvHeader + reading.repeated(kept)) << kept;
    }
    EXPECT_EQ(bytesPerReading[2000], bytesPerReading[200]);
}

// Where the folder takes no new file but idbio.csv may be written, a file whose lines lack their
// CR LF (edited by hand) takes the next reading where it lies. The writer killed at each step of
// that: after the next reading, the file holds its old records, the killed one's at most once,
// and the next one, and nothing else.
TEST_F(TracedWriters, killedAtEveryWriteWhereTheCsvFileIsWrittenInPlace_leavesOnlyWholeRecords)
{
    if (!runsAsRoot())
        GTEST_SKIP() << "needs root, to run the writer as nobody";
    const QByteArray lines = "'IDBIO_SERIAL';'ID';'TEMPLATE';'DATE';'TIME'\n'S';'0';'X';'D';'H'\n";
    const QString first = "'S';'0';'A';'D';'H'";
    const QString next = "'S';'0';'B';'D';'H'";
    const QStringList old = readCsvLines(lines);
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                         | QFile::ExeOther));
    const std::pair<QByteArray, const char*> runs[] = {
        {lines, "write"}, {lines, "pwrite64"}, {lines, "ftruncate"}, {lines, "fsync"},
        // with a torn last line, which goes
        {lines + "'S';'0';'TOR", "write"}, {lines + "'S';'0';'TOR", "ftruncate"}, {lines + "'S';'0';'TOR", "fsync"}};
    for (const auto& [before, step] : runs) {
        for (int n = 1;; ++n) {
            const std::string where = before.right(4).toStdString() + ", " + step + " #" + std::to_string(n);
            write("idbio.csv", before);
            giveToNobody(dir() + "idbio.csv");
            const bool finished = helper
                                      .runTraced({"-o", "/dev/null", "-e", QStringLiteral("inject=%1:signal=KILL:when=%2").arg(step).arg(n)},
                                                 {"--keep", first}, true)
                                      .startsWith("written=1");
            EXPECT_TRUE(helper.run({"--keep", next}, true).startsWith("written=1 kept=0 back=0\n")) << where;
            const QStringList records = readCsvLines(read("idbio.csv"));
            const QStringList withoutFirst = old + QStringList{next};
            const QStringList withFirst = old + QStringList{first, next};
            EXPECT_TRUE(records == withoutFirst || records == withFirst)
                << where << ": " << records.join('|').toStdString();
            if (finished) {
                EXPECT_EQ(records, withFirst) << where;
                break;
            }
            ASSERT_LT(n, 50) << where;
        }
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"idbio.csv"});
}

// Where the folder takes no new file, Config.cfg is rewritten where it lies. The writer killed at
// each of its file calls, with a shorter new content and a longer one: the settings then read as
// the old content or the new one, never a mix, and the next save, which first finishes or undoes
// the rewrite cut off, leaves the file holding that content alone.
TEST_F(TracedWriters, killedAtEveryCallOfAnInPlaceRewrite_leavesTheOldContentOrTheNew)
{
    if (!runsAsRoot())
        GTEST_SKIP() << "needs root, to run the writer as nobody";
    const QByteArray banner = "#### settings ####\r\n";
    const QByteArray old = banner + "edServer: the/old/server\r\nedPorta: 8077\r\n";
    const QByteArray shorter = banner + "edServer: http://new.example/x\r\nedPorta: 9\r\n";
    const QByteArray longer = banner + "edServer: http://new.example/a/much/longer/path/than/the/old/one\r\nedPorta: 9999\r\n";
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                         | QFile::ExeOther));
    for (const QByteArray& next : {shorter, longer}) {
        const QByteArray nextPort = next.endsWith("9\r\n") && !next.endsWith("99\r\n") ? "9" : "9999";
        for (const char* step : {"write", "pwrite64", "ftruncate", "fsync"}) {
            for (int n = 1;; ++n) {
                const std::string where = std::to_string(next.size()) + " bytes, " + step + " #" + std::to_string(n);
                write("Config.cfg", old);
                giveToNobody(dir() + "Config.cfg");
                const bool finished = helper
                                          .runTraced({"-o", "/dev/null", "-e", QStringLiteral("inject=%1:signal=KILL:when=%2").arg(step).arg(n)},
                                                     {"--replace", QString::fromLatin1(next)}, true)
                                          .startsWith("replaced=true");
                const QByteArray port = helper.run({"--settings"}, true);
                EXPECT_TRUE(port == "edPorta=8077 boxes=0\n" || port == "edPorta=" + nextPort + " boxes=0\n") << where << ": " << port.toStdString();
                EXPECT_EQ(read("Config.cfg"), port.startsWith("edPorta=8077") ? old : next) << where;
                if (finished) {
                    EXPECT_EQ(port, "edPorta=" + nextPort + " boxes=0\n") << where;
                    break;
                }
                ASSERT_LT(n, 50) << where;
            }
        }
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Config.cfg"});
}

// A kept file that cannot be removed once its readings are written (a spreadsheet shows it): no
// restart writes them again, and one removed by hand since does not make later readings count as
// written.
TEST_F(Files, keptFileThatCannotBeRemoved_neverGivesASecondCopyNorHidesNewReadings)
{
    if (!KeptReadingsHelper::available())
        GTEST_SKIP() << "needs the write helper, which runs only on Linux";
    if (!runsAsRoot())
        GTEST_SKIP() << "needs root, to run the writer as nobody";
    const QByteArray old = "'S';'0';'OLD';'D';'H'\r\n";
    const QByteArray k1 = "'S';'0';'K1';'D';'H'\r\n";
    const QByteArray n1 = "'S';'0';'N1';'D';'H'\r\n";
    KeptReadingsHelper helper(dir());
    // K1 kept, then written into idbio.csv while the kept file is held, by a writer still running.
    const auto writtenWhileHeld = [&] {
        write("idbio.csv", kCsvHeader + old);
        write("idbio-guardadas.csv", kCsvHeader + k1);
        holdAsASpreadsheetWould(folder.path(), dir() + "idbio-guardadas.csv");
        giveToNobody(dir() + "idbio.csv");
        helper.startScript(true);
        EXPECT_EQ(helper.say("flush"), "written=0 kept=0 back=1\n");
    };

    // Freed at the next start.
    writtenWhileHeld();
    EXPECT_EQ(helper.say("keep " + n1.chopped(2)), "written=1 kept=0 back=0\n");
    helper.endScript();
    EXPECT_TRUE(QFile::exists(dir() + "idbio-guardadas.csv"));
    EXPECT_EQ(helper.run({"--flush"}), "written=0 kept=0 back=0\n");
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + old + k1 + n1);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"idbio.csv"});

    // Removed by hand while a later reading is kept.
    writtenWhileHeld();
    ASSERT_TRUE(QFile::remove(dir() + "idbio-guardadas.csv"));
    setOwnerAndMode(dir() + "idbio.csv", 65534, 0444); // refuses nobody
    EXPECT_EQ(helper.say("keep " + n1.chopped(2)), "written=0 kept=1 back=0\nstarted=Permission denied\n");
    helper.endScript();
    giveToNobody(dir() + "idbio.csv");
    EXPECT_EQ(helper.run({"--flush"}, true), "written=0 kept=0 back=1\n"); // the next start
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + old + k1 + n1);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"idbio.csv"});

    // A kept file that could not be read for a while (its holder let go; here its permissions put
    // right, which leaves its time as it was) is read again, not taken as unreadable for good.
    write("idbio.csv", kCsvHeader + old);
    write("idbio-guardadas.csv", kCsvHeader + k1);
    giveToNobody(dir() + "idbio.csv");
    setOwnerAndMode(dir() + "idbio-guardadas.csv", 0, 0600); // nobody may not read it
    helper.startScript(true);
    EXPECT_EQ(helper.say("flush"), "written=0 kept=1 back=0\nstarted=idbio-guardadas.csv: Permission denied\n");
    setOwnerAndMode(dir() + "idbio-guardadas.csv", 65534, 0644);
    EXPECT_EQ(helper.say("flush"), "written=0 kept=0 back=1\n");
    helper.endScript();
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + old + k1);

    // A receipt that cannot be read (here: its writer may replace it but not read it; on Windows,
    // another program holding it) says nothing about what idbio.csv has: nothing is written until
    // it reads again, so its readings never go in twice.
    writtenWhileHeld();
    helper.endScript();
    giveToNobody(dir() + "idbio-guardadas.csv"); // let go
    setOwnerAndMode(dir() + "idbio-guardadas.gravadas", 65534, 0200);
    EXPECT_EQ(helper.run({"--flush"}, true), "written=0 kept=1 back=0\nstarted=idbio-guardadas.gravadas: Permission denied\n");
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + old + k1);
    setOwnerAndMode(dir() + "idbio-guardadas.gravadas", 65534, 0644);
    EXPECT_EQ(helper.run({"--flush"}, true), "written=0 kept=0 back=0\n");
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + old + k1);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"idbio.csv"});

    // A reading whose text the code page cannot hold is kept as the file holds it (with the code
    // page's substitute), and named so in the receipt: the next start finds it written.
    QDir(folder.path()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 01777), 0);
    write("idbio.csv", kCsvHeader + old);
    setOwnerAndMode(dir() + "idbio.csv", 65534, 0444); // refuses nobody
    helper.startScript(true);
    EXPECT_EQ(helper.say(QString::fromUtf8("keep 'S';'0';'K\u0436';'D';'H'").toUtf8()),
              "written=0 kept=1 back=0\nstarted=Permission denied\n");
    setOwnerAndMode(dir() + "idbio-guardadas.csv", 0, 0644);             // now held
    giveToNobody(dir() + "idbio.csv");
    EXPECT_EQ(helper.say("keep " + n1.chopped(2)), "written=1 kept=0 back=1\n");
    helper.endScript();
    EXPECT_EQ(helper.run({"--flush"}), "written=0 kept=0 back=0\n");
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + old + "'S';'0';'K?';'D';'H'\r\n" + n1);

    // Replaced by hand, by an earlier kept file put back.
    writtenWhileHeld();
    ASSERT_TRUE(QFile::remove(dir() + "idbio-guardadas.csv"));
    write("idbio-guardadas.csv", kCsvHeader + n1);
    EXPECT_EQ(helper.say("flush"), "written=0 kept=0 back=1\n");
    helper.endScript();
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + old + k1 + n1);
}

// While the receipt cannot be read (here: its writer may replace it but not read it; on Windows,
// another program holding it), the readings kept behind it are counted, the first one says so,
// and a reading reads each file once at most. Once it reads again, each goes in once, in order.
TEST_F(TracedWriters, unreadableReceipt_countsTheReadingsKeptBehindItAndSaysSoOnce)
{
    if (!runsAsRoot())
        GTEST_SKIP() << "needs root, to run the writer as nobody";
    const QByteArray old = "'S';'0';'OLD';'D';'H'\r\n";
    const QByteArray k1 = "'S';'0';'K1';'D';'H'\r\n";
    const QByteArray n1 = "'S';'0';'N1';'D';'H'\r\n";
    const QByteArray n2 = "'S';'0';'N2';'D';'H'\r\n";
    const QByteArray n3 = "'S';'0';'N3';'D';'H'\r\n";
    write("idbio.csv", kCsvHeader + old + k1);
    write("idbio-guardadas.csv", kCsvHeader + k1);
    KeptReceipt k1Written;
    k1Written.written = 1;
    k1Written.writtenHash = hashOfReadings({QString::fromLatin1(k1.chopped(2))}, 1);
    ASSERT_TRUE(writeKeptReceipt(dir() + "idbio-guardadas.gravadas", k1Written));
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 01777), 0);
    giveToNobody(dir() + "idbio.csv");
    giveToNobody(dir() + "idbio-guardadas.csv");
    setOwnerAndMode(dir() + "idbio-guardadas.gravadas", 65534, 0200);
    const QByteArray said = "started=idbio-guardadas.gravadas: Permission denied\n";

    helper.startScript(true);
    EXPECT_EQ(helper.say("keep " + n1.chopped(2)), "written=0 kept=1 back=0\n" + said);
    EXPECT_EQ(helper.say("keep " + n2.chopped(2)), "written=0 kept=2 back=0\n");
    EXPECT_EQ(helper.say("count"), "written=0 kept=2 back=0 in-memory=0\n");
    helper.endScript();
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + old + k1);
    EXPECT_EQ(read("idbio-guardadas.csv"), kCsvHeader + k1 + n1 + n2);

    const QString trace = traceFile();
    EXPECT_EQ(helper.runTraced({"-e", "trace=open,openat", "-o", trace}, {"--keep", QString::fromLatin1(n3.chopped(2))}, true),
              "written=0 kept=1 back=0\n" + said);
    QFile calls(trace);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QByteArray opens = calls.readAll();
    EXPECT_EQ(opens.count("/idbio-guardadas.csv\""), 2); // read, then opened for the new line
    EXPECT_EQ(opens.count("/idbio-guardadas.gravadas\""), 1);
    calls.remove();

    setOwnerAndMode(dir() + "idbio-guardadas.gravadas", 65534, 0644);
    EXPECT_EQ(helper.run({"--flush"}, true), "written=0 kept=0 back=3\n");
    EXPECT_EQ(read("idbio.csv"), kCsvHeader + old + k1 + n1 + n2 + n3);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"idbio.csv"});
}

// Only another program's hold is worth waiting for: a settings file that cannot be read (a
// folder in its place, a file its reader may not read) is tried once by the reading and once by
// the saving, not again and again for seconds at each of the seven keys.
TEST_F(TracedWriters, settingsThatCannotBeRead_areTriedOnce)
{
    struct Case {
        const char* name;
        bool asNobody;
        QByteArray expected;
        int opens;
    };
    const Case cases[] = {
        {"a folder in its place", false, "edPorta= boxes=1\n", 2},
        {"a file nobody may read", true, "edPorta= boxes=1\n", 2},
        {"a file that reads", false, "edPorta=9000 boxes=0\n", 2},
    };
    for (const Case& c : cases) {
        QDir(dir() + "Config.cfg").removeRecursively();
        QFile::remove(dir() + "Config.cfg");
        if (std::string(c.name) == "a folder in its place") {
            ASSERT_TRUE(QDir(folder.path()).mkdir("Config.cfg"));
        } else {
            write("Config.cfg", "edPorta: 9000\r\n");
            if (c.asNobody) {
                if (!runsAsRoot()) {
                    ADD_FAILURE() << "needs root, to run the writer as nobody";
                    continue;
                }
                ASSERT_TRUE(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                     | QFile::ReadOther | QFile::ExeOther));
                setOwnerAndMode(dir() + "Config.cfg", 0, 0600);
            }
        }
        const QString trace = traceFile();
        EXPECT_EQ(helper.runTraced({"-e", "trace=open,openat", "-o", trace}, {"--settings"}, c.asNobody), c.expected) << c.name;
        QFile calls(trace);
        ASSERT_TRUE(calls.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_EQ(calls.readAll().count("/Config.cfg\""), c.opens) << c.name;
        calls.remove();
    }
}

// A save through a new file beside the old one gives the new file the old one's permissions (on
// Windows its attributes): settings readable by their owner alone stay so.
TEST_F(Files, replacedFiles_keepTheirPermissionsAndAttributes)
{
    write("Config.cfg", kBanner);
    write("idbio.csv", "'IDBIO_SERIAL';'ID';'TEMPLATE';'DATE';'TIME'\r\n'S';'1';'T';'D';'H'"); // rewritten whole
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    for (const char* name : {"Config.cfg", "idbio.csv"}) {
        ASSERT_TRUE(QFile::setPermissions(dir() + name, ownerOnly));
#if defined(_WIN32)
        const std::wstring native = QDir::toNativeSeparators(dir() + name).toStdWString();
        ASSERT_TRUE(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_HIDDEN));
#endif
    }
    writeConfigFile(dir(), "edServer:", "http://new");
    ASSERT_TRUE(appendCsvLine(dir() + "idbio.csv", "'S';'2';'T';'D';'H'"));
    EXPECT_EQ(read("Config.cfg"), kBanner + "edServer: http://new\r\n");
    EXPECT_TRUE(read("idbio.csv").endsWith("'S';'1';'T';'D';'H'\r\n'S';'2';'T';'D';'H'\r\n"));
    for (const char* name : {"Config.cfg", "idbio.csv"}) {
#if defined(_WIN32)
        const std::wstring native = QDir::toNativeSeparators(dir() + name).toStdWString();
        EXPECT_EQ(GetFileAttributesW(native.c_str()) & FILE_ATTRIBUTE_HIDDEN, DWORD(FILE_ATTRIBUTE_HIDDEN)) << name;
        SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
        EXPECT_EQ(QFile::permissions(dir() + name), ownerOnly) << name;
#endif
    }
}

// A settings file that another program holds without sharing for a moment (a virus scanner) is
// read once it lets go, with no box; one held throughout gives the box and the empty text.
TEST_F(Files, readConfigFile_heldForAMoment_isReadOnceLetGo)
{
#if defined(_WIN32)
    write("Config.cfg", kBanner + "edPorta: 9000\r\n");
    const std::wstring native = QDir::toNativeSeparators(dir() + "Config.cfg").toStdWString();
    for (const int holdMs : {600, 4000}) {
        HANDLE held = CreateFileW(native.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        std::thread letGo([held, holdMs] {
            Sleep(DWORD(holdMs));
            CloseHandle(held);
        });
        dialogs.messages.clear();
        const QString port = readConfigFile(dir(), "edPorta:", "8077", dialogs);
        letGo.join();
        if (holdMs < 2000) {
            EXPECT_EQ(port, "9000");
            EXPECT_TRUE(dialogs.messages.isEmpty());
        } else {
            EXPECT_EQ(port, "");
            ASSERT_EQ(dialogs.messages.size(), 1);
            EXPECT_TRUE(dialogs.messages[0].startsWith("error: "));
        }
    }
#else
    GTEST_SKIP() << "no program holds a file against others on this system";
#endif
}
