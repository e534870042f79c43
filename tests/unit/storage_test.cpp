#include "ScriptedDialogs.h"

#include "storage/CsvBacklog.h"
#include "storage/CsvStore.h"
#include "storage/SafeWrite.h"
#include "storage/UConfigFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <thread>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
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

// The program killed at each step that changes a file while it keeps a reading, and while it
// writes kept readings back: after the next start's flush, idbio.csv holds every reading that
// was kept before, once each, in order, and the one being saved at most once, after them.
TEST_F(Files, killedAtEveryWriteOfTheKeptReadings_losesAndRepeatsNothing)
{
    if (QString(TACTILUMEN_WRITE_HELPER).isEmpty())
        GTEST_SKIP() << "needs the write helper, which runs only on Linux";
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty())
        GTEST_SKIP() << "needs strace (scripts/setup.sh installs it) to kill the helper at each system call";
    const QByteArray earlier = kCsvHeader + "'S';'0';'X';'D';'H'\r\n";
    const QByteArray kept = "'S';'0';'A';'D';'H'\r\n'S';'0';'B';'D';'H'\r\n";
    const QByteArray newLine = "'S';'0';'C';'D';'H'\r\n";
    const char* const steps[] = {"write", "pwrite64", "fsync", "ftruncate", "rename,renameat,renameat2", "unlink,unlinkat"};
    // LeakSanitizer's check at exit traces the process itself, which strace already does.
    QProcessEnvironment helperEnvironment = QProcessEnvironment::systemEnvironment();
    helperEnvironment.insert("ASAN_OPTIONS", helperEnvironment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    for (const bool csvRefuses : {false, true}) {
        for (const char* step : steps) {
            for (int n = 1;; ++n) {
                const std::string where = std::string(csvRefuses ? "keeping" : "writing back") + ", " + step + " #" + std::to_string(n);
                QDir(dir() + "idbio.csv").removeRecursively();
                for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
                    QFile::remove(dir() + name);
                write("idbio-guardadas.csv", kCsvHeader + kept);
                if (csvRefuses)
                    ASSERT_TRUE(QDir(folder.path()).mkdir("idbio.csv"));
                else
                    write("idbio.csv", earlier);
                QProcess killed;
                killed.setProcessEnvironment(helperEnvironment);
                killed.start(strace, {"-qq", "-f", "-o", "/dev/null", "-e", QStringLiteral("inject=%1:signal=KILL:when=%2").arg(step).arg(n),
                                      QStringLiteral(TACTILUMEN_WRITE_HELPER), "--keep", dir(), QString::fromLatin1(newLine.chopped(2))});
                ASSERT_TRUE(killed.waitForFinished(30000)) << where;
                const bool finished = killed.readAllStandardOutput().startsWith("written=");

                // The next start, with idbio.csv free again.
                if (csvRefuses) {
                    ASSERT_TRUE(QDir(dir() + "idbio.csv").removeRecursively());
                    write("idbio.csv", earlier);
                }
                for (const QString& file : CsvBacklog(dir()).files())
                    storage::recoverInterruptedReplace(file);
                QProcess start;
                start.setProcessEnvironment(helperEnvironment);
                start.start(QStringLiteral(TACTILUMEN_WRITE_HELPER), {"--flush", dir()});
                ASSERT_TRUE(start.waitForFinished(30000)) << where;
                EXPECT_EQ(start.readAllStandardOutput(), "written=0 kept=0\n") << where;
                const QByteArray csv = read("idbio.csv");
                const bool withNew = csv == earlier + kept + newLine;
                EXPECT_TRUE(csv == earlier + kept || withNew) << where << ": " << csv.toStdString();
                if (finished) {
                    EXPECT_TRUE(withNew) << where;
                    break;
                }
                EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"idbio.csv"}) << where;
                ASSERT_LT(n, 200) << where;
            }
        }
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
