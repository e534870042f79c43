#include "platform/AnsiCodePage.h"
#include "platform/DurableFile.h"
#include "platform/Dialogs.h"
#include "platform/Errors.h"
#include "platform/LibraryImports.h"
#include "platform/PeFile.h"
#include "platform/ProgramInfo.h"
#include "platform/RegionalFormats.h"
#include "platform/SharedLibrary.h"
#include "platform/TextValues.h"
#include "platform/Timer.h"
#include "platform/Translations.h"

#include "ModalBox.h"
#include "PeFileBytes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace platform;

TEST(AnsiCodePage, cUtf8Locale_isWindows1252)
{
    // The suite runs in C.UTF-8: no single-byte code set, so the Western-European code page.
    EXPECT_EQ(ansiCodePageName(), "CP1252");
}

TEST(AnsiCodePage, conversions_roundTripWindows1252Bytes)
{
    struct Case {
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ASCII +/=", "plain ASCII +/="},
        {u"Nº Serial: ação"_qs, "N\xBA Serial: a\xE7\xE3o"},
        {u"Versão Firmware"_qs, "Vers\xE3o Firmware"},
        {u"€ “aspas” – œ"_qs, "\x80 \x93" "aspas\x94 \x96 \x9C"},
        // Bytes the code page leaves undefined keep their code both ways, as on Windows.
        {u"\u0081\u008D\u008F\u0090\u009D é"_qs, "\x81\x8D\x8F\x90\x9D \xE9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toAnsi(c.text), c.bytes) << c.text.toStdString();
        EXPECT_EQ(fromAnsi(c.bytes), c.text) << c.text.toStdString();
    }
}

TEST(AnsiCodePage, unmappable_becomeSubstitutes)
{
    EXPECT_EQ(toAnsi(u"日本"_qs), "??");
    EXPECT_EQ(toAnsi(u"Ж\u0081"_qs), "?\x81");
    EXPECT_EQ(toAnsi(QString(QChar(0xD800))), "?"); // a lone surrogate half
    EXPECT_EQ(fromAnsi(static_cast<const char*>(nullptr)), QString());
}

TEST(ProgramInfo, applicationTitle_followsTheToolkitRule)
{
    const std::pair<QString, QString> cases[] = {
        {"/opt/t/VclTactilumen", "Vcltactilumen"},
        {"C:/Apps/VclTactilumen.exe", "Vcltactilumen"},
        {"/x/my.tool.v2", "my"},
        {"/x/ABC", "Abc"},
        {"/x/.hidden", ""},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(applicationTitleFor(path), title) << path.toStdString();
}

TEST(ProgramInfo, executableDirectory_endsWithSeparator)
{
    const QString directory = executableDirectory();
    EXPECT_TRUE(directory.endsWith('/'));
    EXPECT_EQ(directory, QCoreApplication::applicationDirPath() + '/');
}

// The formats arrive as a C library's patterns (Linux) or as Windows locale pictures.
TEST(RegionalFormats, stampAndFormats_useTheSystemsSeparators)
{
    const QDateTime morning(QDate(2026, 3, 4), QTime(9, 5, 7));
    const QDateTime evening(QDate(2026, 12, 16), QTime(21, 5, 7));
    struct Case {
        QString (*convert)(const QString&);
        QString datePattern, timePattern;
        QDateTime moment;
        QString stamp, shortDate, longTime;
    };
    const Case cases[] = {
        {pictureFromStrftime, "%d/%m/%Y", "%H:%M:%S", morning, "04/03/2026 - 09:05", "04/03/2026", "09:05:07"},
        {pictureFromStrftime, "%d.%m.%Y", "%H.%M.%S", morning, "04.03.2026 - 09.05", "04.03.2026", "09.05.07"},
        {pictureFromStrftime, "%D", "%T", morning, "04/03/2026 - 09:05", "03/04/26", "09:05:07"},
        {pictureFromStrftime, "%F", "%R", morning, "04-03-2026 - 09:05", "2026-03-04", "09:05"},
        {pictureFromStrftime, "%-m/%-d/%Y", "%r", evening, "16/12/2026 - 21:05", "12/16/2026", "09:05:07 PM"},
        {pictureFromStrftime, "dia %d/%m", "%Hh%M", morning, "04/03/2026 - 09h05", "dia 04/03", "09h05"},
        {pictureFromWindows, "M/d/yyyy", "h:mm:ss tt", evening, "16/12/2026 - 21:05", "12/16/2026", "9:05:07 PM"},
        {pictureFromWindows, "dd/MM/yyyy", "HH:mm:ss", morning, "04/03/2026 - 09:05", "04/03/2026", "09:05:07"},
        // A two-letter year stays two letters in the CSV's date; the log's stamp has all four.
        {pictureFromWindows, "dd/MM/yy", "HH:mm:ss", morning, "04/03/2026 - 09:05", "04/03/26", "09:05:07"},
        {pictureFromWindows, "yyyy-MM-dd", "H.mm", morning, "04-03-2026 - 09.05", "2026-03-04", "9.05"},
        {pictureFromWindows, "'dia' d/MMMM", "HH'h'mm", morning, "04/03/2026 - 09h05", "dia 4/March", "09h05"},
    };
    for (const Case& c : cases) {
        const RegionalFormats formats(c.convert(c.datePattern), c.convert(c.timePattern));
        const std::string name = (c.datePattern + " " + c.timePattern).toStdString();
        EXPECT_EQ(formats.logStamp(c.moment), c.stamp) << name;
        EXPECT_EQ(formats.shortDate(c.moment.date()), c.shortDate) << name;
        EXPECT_EQ(formats.longTime(c.moment.time()), c.longTime) << name;
    }
}

// Windows writes the marker as the locale does ("p. m." in Spanish, not "P. M."), and a single
// t as its first letter.
TEST(RegionalFormats, windowsMarker_keepsTheLocalesCaseAndHasAOneLetterForm)
{
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QTime evening(21, 5, 7);
    const QTime morning(9, 5, 7);
    struct Case {
        QLocale locale;
        QString picture;
        QTime time;
        QString shown;
    };
    const Case cases[] = {
        {spanish, "h:mm:ss tt", evening, "9:05:07 " + spanish.pmText()},
        {english, "h:mm:ss tt", evening, "9:05:07 PM"},
        {english, "h:mm t", morning, "9:05 A"},
        {spanish, "hh:mm t", evening, "09:05 " + spanish.pmText().left(1)},
    };
    ASSERT_NE(spanish.pmText(), spanish.pmText().toUpper()); // the case that "AP" would lose
    for (const Case& c : cases) {
        const RegionalFormats formats("dd/MM/yyyy", pictureFromWindows(c.picture), c.locale);
        EXPECT_EQ(formats.longTime(c.time), c.shown) << c.picture.toStdString();
    }
}

TEST(TextValues, textToBool_readsNumbersAndWords)
{
    for (const QString text : {"true", "TRUE", "True", "-1", "1", "2", " 3 ", "0.5"})
        EXPECT_TRUE(textToBool(text)) << text.toStdString();
    for (const QString text : {"false", "FALSE", "0", "0.0", "-0"})
        EXPECT_FALSE(textToBool(text)) << text.toStdString();
    for (const QString text : {"yes", "", " ", "1x", "truee"}) {
        try {
            textToBool(text);
            ADD_FAILURE() << "no error for " << text.toStdString();
        } catch (const ConvertError& error) {
            EXPECT_EQ(error.message(), QString("'%1' is not a valid boolean value").arg(text));
        }
    }
    EXPECT_EQ(boolToText(true), "-1");
    EXPECT_EQ(boolToText(false), "0");
}

TEST(TextValues, textToInt_acceptsBlanksSignsAndHex)
{
    const std::pair<QString, int> good[] = {{"5", 5},  {"  7", 7},      {"-3", -3},           {"+4", 4},
                                           {"$1F", 31}, {"0x10", 16},   {"0X0a", 10},         {"045", 45},
                                           {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
    for (const auto& [text, value] : good)
        EXPECT_EQ(textToInt(text), value) << text.toStdString();
    for (const QString text : {"abc", "", " ", "5 ", "1.5", "$", "0x", "2147483648", "$G", "--1"}) {
        try {
            textToInt(text);
            ADD_FAILURE() << "no error for " << text.toStdString();
        } catch (const ConvertError& error) {
            EXPECT_EQ(error.message(), QString("'%1' is not a valid integer value").arg(text));
        }
    }
}

TEST(Timer, toolkitRules_enableTwiceKeepsTheWaitAndZeroNeverTicks)
{
    Timer timer(10000, false);
    EXPECT_EQ(timer.remainingTime(), -1);
    timer.setEnabled(true);
    QTest::qWait(60);
    timer.setEnabled(true); // no restart of the wait
    EXPECT_LE(timer.remainingTime(), 10000 - 50);
    timer.setInterval(20000); // a new interval restarts it
    EXPECT_GT(timer.remainingTime(), 19000);

    QSignalSpy ticks(&timer, &Timer::timeout);
    timer.setInterval(0);
    EXPECT_TRUE(timer.enabled());
    EXPECT_FALSE(timer.armed());
    QTest::qWait(30);
    EXPECT_EQ(ticks.count(), 0);
    timer.setInterval(5);
    EXPECT_TRUE(ticks.wait(1000));
}

TEST(Timer, intervalOfSeconds_clampsToWhatATimerHolds)
{
    const std::pair<int, int> cases[] = {{1, 1000},
                                         {30, 30000},
                                         {2147483, 2147483000},
                                         {2147484, std::numeric_limits<int>::max()},
                                         {std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},
                                         {0, 0},
                                         {-1, 0},
                                         {std::numeric_limits<int>::min(), 0}};
    for (const auto& [seconds, interval] : cases)
        EXPECT_EQ(intervalOfSeconds(seconds), interval) << seconds;
}

// The erase confirmation's buttons speak the system's language through Qt's own translation,
// which the program's folder carries on Windows (platform_test_pt_BR runs this in Portuguese).
TEST(Dialogs, yesNoBox_buttonsSpeakTheSystemsLanguage)
{
    platform::installSystemTranslations(*QCoreApplication::instance());
    const bool portuguese = QLocale::system().language() == QLocale::Portuguese;
    if (qEnvironmentVariable("TACTILUMEN_EXPECTED_LANGUAGE") == "pt") {
        ASSERT_TRUE(portuguese) << "the system's locale is " << QLocale::system().name().toStdString();
    }
    QStringList shown;
    inspectNextBox([&](QWidget& box) {
        for (const QAbstractButton* button : box.findChildren<QAbstractButton*>())
            shown << button->text().remove(QLatin1Char('&'));
    });
    QtDialogs::instance().messageBox("texto", "Apagando Templates", MB_YESNO | MB_ICONWARNING);
    shown.sort();
    EXPECT_EQ(shown, portuguese ? QStringList({u"Não"_qs, "Sim"}) : QStringList({"No", "Yes"}))
        << QLocale::system().name().toStdString();
}

// Every box sits at the centre of the screen, measured on its frame once it is shown.
TEST(Dialogs, everyBox_isCentredOnTheScreen)
{
    QWidget window;
    window.resize(320, 348);
    window.show();
    window.activateWindow();
    const QPoint centre = window.screen()->availableGeometry().center();
    const std::pair<const char*, std::function<void()>> boxes[] = {
        {"plain", [] { QtDialogs::instance().showMessage("texto"); }},
        {"system", [] { QtDialogs::instance().messageBox("texto", "Aten\u00e7\u00e3o", MB_YESNO | MB_ICONWARNING); }},
        {"error", [] { QtDialogs::instance().showError("texto"); }},
    };
    for (const auto& [name, show] : boxes) {
        QRect shown;
        inspectNextBox([&](QWidget& box) { shown = box.frameGeometry(); });
        show();
        EXPECT_LE((shown.center() - centre).manhattanLength(), 2) << name << " at " << shown.x() << "," << shown.y();
    }
}

// A complete new file takes the old one's place in one step. Where another program holds the
// old one, the answer is to try again; where its permissions forbid it, the answer is final and
// both files stay as they were.
TEST(DurableFile, moveOver_tellsAHeldFileFromAForbiddenOne)
{
    QTemporaryDir folder;
    const QString target = folder.filePath("Config.cfg");
    const QString replacement = folder.filePath("Config.cfg.00000001.new");
    const auto put = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    put(target, "old");
    put(replacement, "new");
#if defined(_WIN32)
    const std::wstring native = QDir::toNativeSeparators(target).toStdWString();
    // Held as a spreadsheet holds what it shows: others may read it.
    HANDLE held = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(heldByAnotherProgram(target));
    EXPECT_EQ(moveOver(replacement, target), MoveOutcome::Busy);
    CloseHandle(held);
    EXPECT_EQ(read(target), "old");
    // Read-only: refused as access denied too, and not held.
    ASSERT_TRUE(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(heldByAnotherProgram(target));
    EXPECT_EQ(moveOver(replacement, target), MoveOutcome::Failed);
    ASSERT_TRUE(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(read(target), "old");
#else
    EXPECT_FALSE(heldByAnotherProgram(target)); // nothing on Linux holds a file against others
#endif
    EXPECT_EQ(moveOver(replacement, target), MoveOutcome::Moved);
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(read(replacement), "<missing>");
}

#if defined(_WIN32)
// What the system answered decides whether a refusal is a hold to wait out, with no later look
// for the hold: a scanner's hold may have ended by the time anyone looks. Every file here is free.
TEST(DurableFile, refusalIsHold_fromTheAnswerAndTheFilesAttributes)
{
    QTemporaryDir folder;
    const QString plain = folder.filePath("Config.cfg");
    const QString readOnly = folder.filePath("readonly.cfg");
    for (const QString& path : {plain, readOnly}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(SetFileAttributesW(QDir::toNativeSeparators(readOnly).toStdWString().c_str(), FILE_ATTRIBUTE_READONLY));
    struct Case {
        const char* name;
        DWORD error;
        QString path;
        bool held;
    };
    const Case cases[] = {
        {"sharing violation", ERROR_SHARING_VIOLATION, plain, true},
        {"lock violation", ERROR_LOCK_VIOLATION, plain, true},
        {"access denied to a file", ERROR_ACCESS_DENIED, plain, true},
        {"access denied to a read-only file", ERROR_ACCESS_DENIED, readOnly, false},
        {"access denied to a folder", ERROR_ACCESS_DENIED, folder.path(), false},
        {"access denied to a missing file", ERROR_ACCESS_DENIED, folder.filePath("missing"), false},
        {"no such file", ERROR_FILE_NOT_FOUND, plain, false},
        {"disk full", ERROR_DISK_FULL, plain, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusalIsHold(c.error, c.path), c.held) << c.name;
    SetFileAttributesW(QDir::toNativeSeparators(readOnly).toStdWString().c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

namespace {

// Each check reads a copy of exactly the bytes given, so a read past them is a read past an
// allocation, which the sanitizer build reports.
PeHeaders readCopy(const std::vector<char>& bytes, std::size_t length)
{
    const std::vector<char> copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
    return readPeHeaders(QByteArrayView(copy.data(), qsizetype(copy.size())));
}

} // namespace

// The dynamic linker's search path keeps its entries given in full, in their order; an empty or
// relative one (which the linker takes from the working directory) goes, colon- or semicolon-separated.
TEST(SharedLibrary, withoutWorkingDirectoryEntries_keepsOnlyFullPathsInOrder)
{
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"", ""},
        {"/usr/local/lib", "/usr/local/lib"},
        {"/b:/a", "/b:/a"},
        {":", ""},
        {"/a:", "/a"},
        {":/a", "/a"},
        {"/a::/b", "/a:/b"},
        {".", ""},
        {"lib/..:/a", "/a"},
        {"/a;.;/b", "/a:/b"},
        {"$ORIGIN/lib:/a", "/a"},
    };
    for (const auto& [given, kept] : cases)
        EXPECT_EQ(platform::withoutWorkingDirectoryEntries(given), kept) << given.constData();
}

TEST(PeFile, headers_giveTheMachineAndTheImportedLibraries)
{
    for (const std::uint16_t machine : {kMachineAmd64, kMachineI386}) {
        const PeFileBytes pe = peFile(machine, {"libcompanion.dll", "KERNEL32.dll"});
        const PeHeaders headers = readCopy(pe.bytes, pe.bytes.size());
        EXPECT_TRUE(headers.valid) << machine;
        EXPECT_EQ(headers.machine, machine);
        EXPECT_EQ(headers.imports, (QStringList{"libcompanion.dll", "KERNEL32.dll"}));
    }
    const PeFileBytes none = peFile(kMachineAmd64, {});
    EXPECT_TRUE(readCopy(none.bytes, none.bytes.size()).valid);
    EXPECT_TRUE(readCopy(none.bytes, none.bytes.size()).imports.isEmpty());
}

TEST(PeFile, truncatedOrMalformedFiles_readAsNotValid)
{
    const PeFileBytes pe = peFile(kMachineAmd64, {"libcompanion.dll"});
    // Cut at every length: only the whole file is valid, and none is read past its end.
    for (std::size_t length = 0; length < pe.bytes.size(); ++length)
        EXPECT_FALSE(readCopy(pe.bytes, length).valid) << length;

    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"import table outside the file", pe.importDirectoryAt, 0x7FFF0000},
        {"address wrapping round", pe.importDirectoryAt, 0xFFFFFFF0},
        {"header offset outside the file", 0x3C, 0xFFFFFF00},
        {"too many sections", 70, 0xFFFF},
        {"name outside the file", 0x200 + 12, 0x00FF0000},
    };
    for (const Case& c : cases) {
        std::vector<char> bytes = pe.bytes;
        for (int i = 0; i < 4 && c.at + i < bytes.size(); ++i)
            bytes[c.at + i] = char(c.value >> (8 * i));
        if (std::string(c.name) == "too many sections")
            bytes[c.at + 2] = bytes[c.at + 3] = 0; // the field is two bytes wide
        EXPECT_FALSE(readCopy(bytes, bytes.size()).valid) << c.name;
    }
    // A name that runs to the end of the file without its NUL.
    std::vector<char> unterminated = pe.bytes;
    unterminated.pop_back();
    unterminated.back() = 'x';
    EXPECT_FALSE(readCopy(unterminated, unterminated.size()).valid);

    const QByteArray text = "not a library";
    EXPECT_FALSE(readPeHeaders(text).valid);
}

namespace {

// The file's bytes, counting how many of them the reading asks for.
class CountedBytes : public PeBytes {
public:
    explicit CountedBytes(const std::vector<char>& bytes) : mBytes(bytes.data(), qsizetype(bytes.size())) {}
    std::uint64_t size() const override { return std::uint64_t(mBytes.size()); }
    QByteArrayView at(std::uint64_t offset, std::uint32_t length) override
    {
        asked += length;
        return offset <= size() ? mBytes.sliced(qsizetype(offset)) : QByteArrayView();
    }
    std::uint64_t asked = 0;

private:
    QByteArrayView mBytes;
};

} // namespace

// A crafted library's import table, as long as a file may make it, is read up to a cap, and its
// names up to the longest a library's may be: the file is judged from a few of its bytes, in
// memory and on the disk alike.
TEST(PeFile, longImportTablesAndNames_areReadUpToTheirCaps)
{
    const std::string longest(260, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> imports;
        bool valid;
    };
    const Case cases[] = {
        {"as many libraries as read", std::vector<std::string>(kMostImports, "libcompanion.dll"), true},
        {"one library more", std::vector<std::string>(kMostImports + 1, "libcompanion.dll"), false},
        {"800 000 libraries", std::vector<std::string>(800000, "libcompanion.dll"), false},
        {"the longest name", {longest}, true},
        {"a name longer", {longest + "a"}, false},
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        const PeFileBytes pe = peFile(kMachineI386, c.imports);
        CountedBytes bytes(pe.bytes);
        const PeHeaders inMemory = readPeHeaders(bytes);
        EXPECT_EQ(inMemory.valid, c.valid) << c.name;
        EXPECT_EQ(inMemory.machine, kMachineI386) << c.name;
        if (c.valid) {
            QStringList names;
            for (const std::string& name : c.imports)
                names << QString::fromStdString(name);
            EXPECT_EQ(inMemory.imports, names) << c.name;
        }
        // Each import's entry and its name, and the headers: nowhere near the whole file.
        EXPECT_LT(bytes.asked, (kMostImports + 1) * (20 + 261) + 4096) << c.name << ", of " << pe.bytes.size();

        QFile file(folder.filePath("crafted.dll"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(pe.bytes.data(), qint64(pe.bytes.size())), qint64(pe.bytes.size()));
        file.close();
        const PeHeaders onDisk = readPeHeadersOfFile(file.fileName());
        EXPECT_EQ(onDisk.valid, inMemory.valid) << c.name;
        EXPECT_EQ(onDisk.machine, kMachineI386) << c.name;
        EXPECT_EQ(onDisk.imports, inMemory.imports) << c.name;
    }
}

namespace {

// A library file of a folder, by its name: of a machine, importing those named; empty: damaged.
struct LibraryFile {
    std::string name;
    std::uint16_t machine;
    std::vector<std::string> imports;
};

std::vector<std::string> times(int count, const std::string& name) { return std::vector<std::string>(std::size_t(count), name); }

// `count` names of one file beside the importing one, each spelt differently (`./a.dll`, `.//./a.dll`, ...).
std::vector<std::string> spellings(int count, const std::string& name)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string prefix = "./";
        for (int bit = 0; (i >> bit) > 0; ++bit)
            prefix += (i >> bit) & 1 ? ".//" : "./";
        names.push_back(prefix + name);
    }
    return names;
}

} // namespace

// What a library imports, found beside it, in the system's folder or elsewhere, is looked for once
// per name and read once per file, however the names spell it, as deep as three levels beside it:
// a library that imports itself, a cycle, a table that names one library a thousand times or in a
// thousand spellings; the first damaged, foreign or missing one is named.
TEST(LibraryImports, eachFileIsReadOnce_andTheFirstProblemIsNamed)
{
    using Kind = ImportProblem::Kind;
    const std::uint16_t x64 = kMachineAmd64;
    struct Case {
        const char* name;
        std::vector<LibraryFile> beside; // the first is the library looked into
        std::vector<LibraryFile> system;
        ImportProblem expected;
    };
    const Case cases[] = {
        {"itself and a cycle",
         {{"lib.dll", x64, {"lib.dll", "a.dll", "KERNEL32.dll"}}, {"a.dll", x64, {"lib.dll", "a.dll", "b.dll"}},
          {"b.dll", x64, {"a.dll", "lib.dll"}}},
         {},
         {}},
        {"one name a thousand times",
         {{"lib.dll", x64, times(kMostImports, "a.dll")}, {"a.dll", x64, times(kMostImports, "a.dll")}},
         {},
         {}},
        {"itself in a thousand spellings", {{"lib.dll", x64, spellings(kMostImports, "lib.dll")}}, {}, {}},
        {"a companion in a thousand spellings, naming the library in as many",
         {{"lib.dll", x64, spellings(kMostImports, "a.dll")}, {"a.dll", x64, spellings(kMostImports, "lib.dll")}},
         {},
         {}},
        {"damaged on the third level",
         {{"lib.dll", x64, {"a.dll"}}, {"a.dll", x64, {"b.dll"}}, {"b.dll", x64, {"c.dll"}}, {"c.dll", 0, {}}},
         {},
         {Kind::Damaged, "c.dll", "c.dll", true}},
        {"damaged deeper than that",
         {{"lib.dll", x64, {"a.dll"}}, {"a.dll", x64, {"b.dll"}}, {"b.dll", x64, {"c.dll"}}, {"c.dll", x64, {"d.dll"}},
          {"d.dll", 0, {}}},
         {},
         {}},
        {"of another machine", {{"lib.dll", x64, {"a.dll"}}, {"a.dll", kMachineI386, {}}}, {}, {Kind::Damaged, "a.dll", "a.dll", true}},
        {"missing", {{"lib.dll", x64, {"KERNEL32.dll", "gone.dll"}}}, {}, {Kind::Missing, "gone.dll", "", false}},
        {"found elsewhere a thousand times", {{"lib.dll", x64, times(kMostImports, "elsewhere.dll")}}, {}, {}},
        {"the system's damaged", {{"lib.dll", x64, {"s.dll"}}}, {{"s.dll", 0, {}}}, {Kind::Damaged, "s.dll", "s.dll", false}},
        {"beside before the system's", {{"lib.dll", x64, {"s.dll"}}, {"s.dll", x64, {}}}, {{"s.dll", 0, {}}}, {}},
        {"the system's own imports left to it", {{"lib.dll", x64, {"s.dll"}}}, {{"s.dll", x64, {"gone.dll"}}}, {}},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(QDir(folder.path()).mkdir("system"));
        for (const LibraryFile& file : c.beside)
            ASSERT_TRUE(writePeFile(folder.filePath(QString::fromStdString(file.name)), file.machine, file.imports));
        for (const LibraryFile& file : c.system)
            ASSERT_TRUE(writePeFile(folder.filePath("system/" + QString::fromStdString(file.name)), file.machine, file.imports));
        QHash<QString, int> reads;
        ImportSearch search;
        search.machine = x64;
        search.systemFolder = folder.filePath("system");
        search.takenElsewhere = [](const QString& name) { return name == "KERNEL32.dll"; };
        search.read = [&reads](const QString& path) {
            ++reads[QFileInfo(path).canonicalFilePath()];
            return readPeHeadersOfFile(path);
        };
        search.foundElsewhere = [&reads](const QString& name) {
            ++reads[name];
            return name == "elsewhere.dll";
        };
        const QString library = folder.filePath(QString::fromStdString(c.beside.front().name));
        const ImportProblem problem = importProblemOf(library, readPeHeadersOfFile(library), search);
        EXPECT_EQ(problem.kind, c.expected.kind) << c.name;
        EXPECT_EQ(problem.name, c.expected.name) << c.name;
        const QString where = c.expected.beside ? folder.path() : folder.filePath("system");
        EXPECT_EQ(problem.path, c.expected.path.isEmpty() ? QString() : where + "/" + c.expected.path)
            << c.name;
        EXPECT_EQ(problem.beside, c.expected.beside) << c.name;
        for (auto read = reads.cbegin(); read != reads.cend(); ++read)
            EXPECT_EQ(read.value(), 1) << c.name << ": " << read.key().toStdString();
        EXPECT_FALSE(reads.contains(QFileInfo(library).canonicalFilePath())) << c.name;
    }
}

#if defined(_WIN32)
// A 32-bit library, which the helper loads, and a 64-bit one, which this program loads: a
// companion beside it of the other bitness is named before the loader runs, also one that this
// program has loaded already; once the loader has refused it, its "%1" names the file it meant,
// beside it or in the system's folder of its bitness, and a companion found nowhere is named.
TEST(SharedLibrary, companionsOfEitherBitness_areNamedBeforeAndAfterTheLoader)
{
    const QString system32 = thirtyTwoBitSystemFolder();
    ASSERT_FALSE(system32.isEmpty()) << "a 64-bit Windows has a folder of 32-bit programs";
    const std::string companion = "tactilumen-test-" + std::to_string(QCoreApplication::applicationPid()) + ".dll";
    const QString inSystem32 = system32 + "/" + QString::fromStdString(companion);
    struct RemovedAtEnd {
        QString path;
        ~RemovedAtEnd() { QFile::remove(path); }
    } removed{inSystem32};
    // A library of this program's, loaded here already: its 64-bit copy beside a 32-bit library.
    const std::string loadedHere = "Qt6Core.dll";
    const std::string bad = "%1 is not a valid Win32 application.";
    struct Case {
        const char* name;
        std::uint16_t library;
        std::vector<std::string> imports;
        std::uint16_t beside;   // the companion beside it, of this machine; none: -1
        std::uint16_t inSystem; // the companion in the 32-bit system folder
        bool refusedBefore;     // the companion beside it named before the loader runs
        QString after;          // the loader's reason, explained; "LIBRARY", "BESIDE", "SYSTEM": those files
    };
    constexpr std::uint16_t none = 0xFFFF;
    const QString damaged = QStringLiteral("A biblioteca %1, na mesma pasta, não carrega: está danificada ou é de outra "
                                           "arquitetura (32 ou 64 bits).");
    const QString missing = QStringLiteral("LIBRARY is not a valid Win32 application. Falta a biblioteca %1, que deve estar "
                                           "na mesma pasta ou na do sistema.")
                                .arg(QString::fromStdString(companion));
    const Case cases[] = {
        {"32-bit, a 64-bit one beside", kMachineI386, {companion}, kMachineAmd64, none, true, "BESIDE is not a valid Win32 application."},
        {"32-bit, a damaged one beside", kMachineI386, {companion}, 0, none, true, "BESIDE is not a valid Win32 application."},
        {"32-bit, a 32-bit one beside", kMachineI386, {companion, "KERNEL32.dll"}, kMachineI386, none, false, "LIBRARY is not a valid Win32 application."},
        {"32-bit, a 64-bit one in the system's", kMachineI386, {companion}, none, kMachineAmd64, false, "SYSTEM is not a valid Win32 application."},
        {"32-bit, a 32-bit one in the system's", kMachineI386, {companion}, none, kMachineI386, false, "LIBRARY is not a valid Win32 application."},
        {"32-bit, none", kMachineI386, {companion, "api-ms-win-crt-runtime-l1-1-0.dll"}, none, none, false, missing},
        {"64-bit, none", kMachineAmd64, {companion}, none, none, false, missing},
        {"64-bit, a 64-bit one beside", kMachineAmd64, {companion}, kMachineAmd64, none, false, "LIBRARY is not a valid Win32 application."},
        {"32-bit, one of this program's beside", kMachineI386, {loadedHere}, kMachineAmd64, none, true,
         "BESIDE is not a valid Win32 application."},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        const QString library = folder.filePath("libcidbio.dll");
        ASSERT_TRUE(writePeFile(library, c.library, c.imports));
        const QString besideName = QString::fromStdString(c.imports.front());
        const QString beside = folder.filePath(besideName);
        if (c.beside != none) {
            ASSERT_TRUE(writePeFile(beside, c.beside, {}));
        }
        QFile::remove(inSystem32);
        if (c.inSystem != none) {
            ASSERT_TRUE(writePeFile(inSystem32, c.inSystem, {}));
        }
        EXPECT_EQ(damagedCompanionOf(library), c.refusedBefore ? damaged.arg(besideName) : QString()) << c.name;
        QString after = c.after;
        after.replace("LIBRARY", QDir::toNativeSeparators(library))
            .replace("BESIDE", QDir::toNativeSeparators(beside))
            .replace("SYSTEM", QDir::toNativeSeparators(inSystem32));
        EXPECT_EQ(refusalOf(QDir::toNativeSeparators(library), QString::fromStdString(bad)), after) << c.name;
    }
}
#endif
