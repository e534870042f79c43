// The capture cycle and the reader commands on the real window, over the fake reader.
#include "FormFixture.h"
#include "RawHttpServer.h"
#include "ServedInThisProcess.h"

#include "platform/ProcessEnd.h"
#include "platform/ProgramInfo.h"
#include "platform/SharedLibrary.h"
#include "reader/HelperProcess.h"
#include "reader/ServedLibrary.h"
#include "storage/CsvStore.h"
#include "storage/KeptReceipt.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

const QByteArray kCsvHeader = "'IDBIO_SERIAL';'ID';'TEMPLATE';'DATE';'TIME'\r\n";
// The line of a reading of `finger` at the fixture's serial, ID 0 and time.
QByteArray reading(const char* finger) { return "'12345';'0';'" + QByteArray(finger) + "';'14/12/2026';'09:05:42'\r\n"; }

class Capture : public FormFixture {
protected:
    void SetUp() override
    {
        start();
        check("chAutoPost", false); // on by default on a first run; the post has tests of its own
        reader.calls.clear();
    }
    void check(const char* name, bool on) { child<QCheckBox>(name)->setChecked(on); }
    QString label() { return child<QLabel>("lblstatus")->text(); }
    int tab() { return child<QTabWidget>("pgidBIO")->currentIndex(); }
};

TEST_F(Capture, knownTemplate_logsItsIdAndCounts)
{
    reader.ids = {0, 2};
    reader.templates = {{0, "B"}, {2, "A"}};
    reader.captures = {"A"};
    form->ReadFingerPrint();
    EXPECT_EQ(logLines(), (QStringList{"Aguardando leitura...", u"Digital já na #ID 2"_qs, "Qnt IDs Lidas : 1"}));
    EXPECT_EQ(form->panelText(1), "Qnt Digitais lidas: 1");
    EXPECT_EQ(label(), "Digital lida com sucesso !");
    EXPECT_TRUE(labelDrawnIn(QColor(0, 128, 0)));
    EXPECT_EQ(tab(), 1);
    EXPECT_TRUE(child<QPushButton>("btnPost")->isEnabled());
    EXPECT_TRUE(child<QToolButton>("btnNewTemplate")->isEnabled());
    EXPECT_TRUE(form->timerlimpa->enabled());
    EXPECT_EQ(form->sLastRead, "A");
    EXPECT_EQ(form->midBio, 2);
    EXPECT_FALSE(form->Redigitalizar->enabled());
}

TEST_F(Capture, unknownTemplate_enrolledOnlyWhenAsked)
{
    struct Case {
        bool enrol;
        QString line;
        int midBio;
        std::map<std::int64_t, std::string> saved;
    };
    const Case cases[] = {
        {false, u"Digital já na #ID -1"_qs, -1, {}},
        {true, "Nova digital + do idBIO: #4", 4, {{4, "N"}}},
    };
    for (const Case& c : cases) {
        reader.ids = {0, 2, 3};
        reader.templates = {{0, "X"}, {2, "Y"}, {3, "Z"}};
        reader.captures = {"N"};
        reader.saved.clear();
        check("chAddidBIO", c.enrol);
        form->ReadFingerPrint();
        EXPECT_EQ(logLines(), (QStringList{"Aguardando leitura...", c.line, "Qnt IDs Lidas : " + QString::number(c.enrol ? 2 : 1)}));
        EXPECT_EQ(form->midBio, c.midBio);
        EXPECT_EQ(reader.saved, c.saved);
    }
    EXPECT_EQ(form->mLeituras, 2);
}

TEST_F(Capture, csvOption_writesTheNewIdButLogsTheMatch)
{
    check("chSaveCSV", true);
    struct Case {
        std::vector<std::int64_t> ids;
        bool enrol;
        QString logged;
        QByteArray row;
    };
    const Case cases[] = {
        {{0}, false, "Salvo no arquivo CSV Local 0", "'12345';'0';'A';'14/12/2026';'09:05:42'\r\n"},
        {{}, false, "Salvo no arquivo CSV Local -1", "'12345';'0';'A';'14/12/2026';'09:05:42'\r\n"},
        // Enrolled: the row carries the new ID, 0 in an empty reader, while the log names the match.
        {{}, true, "Salvo no arquivo CSV Local -1", "'12345';'0';'A';'14/12/2026';'09:05:42'\r\n"},
        {{0, 1}, true, "Salvo no arquivo CSV Local 0", "'12345';'0';'A';'14/12/2026';'09:05:42'\r\n"},
    };
    reader.templates = {{0, "A"}};
    for (const Case& c : cases) {
        reader.ids = c.ids;
        reader.captures = {"A"};
        check("chAddidBIO", c.enrol);
        form->ReadFingerPrint();
        const int reading = int(&c - cases) + 1;
        const QString identified = c.ids.empty() ? (c.enrol ? "Nova digital + do idBIO: #0" : u"Digital já na #ID -1"_qs)
                                                 : u"Digital já na #ID 0"_qs;
        EXPECT_EQ(logLines(), (QStringList{"Aguardando leitura...", identified, c.logged,
                                           "Qnt IDs Lidas : " + QString::number(reading)}));
        EXPECT_TRUE(readFile("idbio.csv").endsWith(c.row));
    }
    EXPECT_TRUE(readFile("idbio.csv").startsWith(kCsvHeader));
    EXPECT_EQ(readFile("idbio.csv").count("\r\n"), 5);

    // Two IDs listed: the pass enrols under 3 and writes 3.
    reader.ids = {0, 1};
    reader.templates = {{0, "X"}, {1, "Y"}};
    reader.captures = {"A"};
    check("chAddidBIO", true);
    form->ReadFingerPrint();
    EXPECT_TRUE(readFile("idbio.csv").endsWith("'12345';'3';'A';'14/12/2026';'09:05:42'\r\n"));
    EXPECT_EQ(readFile("idbio.csv").count("\r\n"), 6);
}

// While idbio.csv takes no line (a spreadsheet holds it; here a folder of that name refuses
// root too), each reading is kept in order in idbio-guardadas.csv, and written before the next
// one once idbio.csv takes lines again.
TEST_F(Capture, csvFileThatRefusesLines_keepsThemInOrderUntilItTakesThemAgain)
{
    check("chSaveCSV", true);
    ASSERT_TRUE(QDir(folder.path()).mkdir("idbio.csv"));
    const QString refusal = u"idbio.csv não pode ser gravado agora (%1); as leituras ficam guardadas em idbio-guardadas.csv"
                            " e serão gravadas quando ele voltar a aceitar gravações"_qs;
    QFile directory(path("idbio.csv"));
    directory.open(QIODevice::ReadWrite);
    const QString reason = directory.errorString();
    for (const char* finger : {"A", "B"}) {
        reader.captures = {finger};
        form->ReadFingerPrint();
        EXPECT_EQ(label(), "Digital lida com sucesso !");
        QStringList expected{"Aguardando leitura...", u"Digital já na #ID -1"_qs};
        if (QString(finger) == "A") // once for the stretch
            expected << refusal.arg(reason);
        expected << "Qnt IDs Lidas : " + QString::number(finger[0] - 'A' + 1);
        EXPECT_EQ(logLines(), expected) << finger;
    }
    EXPECT_EQ(readFile("idbio-guardadas.csv"), kCsvHeader + reading("A") + reading("B"));

    ASSERT_TRUE(QDir(folder.path()).rmdir("idbio.csv"));
    reader.captures = {"C"};
    form->ReadFingerPrint();
    EXPECT_EQ(logLines(), (QStringList{"Aguardando leitura...", u"Digital já na #ID -1"_qs,
                                       "Leituras guardadas gravadas no idbio.csv: 2", "Salvo no arquivo CSV Local -1",
                                       "Qnt IDs Lidas : 3"}));
    EXPECT_EQ(readFile("idbio.csv"), kCsvHeader + reading("A") + reading("B") + reading("C"));
    EXPECT_FALSE(QFile::exists(path("idbio-guardadas.csv")));
}

// Closing tries the kept readings once more. What is still kept stays on the disk, the box says
// so, and the next start writes it first, whether the program was closed or killed.
TEST_F(Capture, closeWithKeptReadings_keepsThemForTheNextStart)
{
    struct Case {
        int readings;
        bool releasedBeforeClose;
        QStringList messages;
    };
    const Case cases[] = {
        {1, false, {u"1 leitura está guardada em idbio-guardadas.csv e será gravada no idbio.csv quando o arquivo for liberado."_qs}},
        {2, false, {u"2 leituras estão guardadas em idbio-guardadas.csv e serão gravadas no idbio.csv quando o arquivo for liberado."_qs}},
        {2, true, {}},
    };
    for (const Case& c : cases) {
        QFile::remove(path("idbio.csv"));
        start();
        check("chAutoPost", false);
        check("chSaveCSV", true);
        ASSERT_TRUE(QDir(folder.path()).mkdir("idbio.csv"));
        for (int i = 0; i < c.readings; ++i) {
            reader.captures = {"A"};
            form->ReadFingerPrint();
        }
        if (c.releasedBeforeClose) {
            ASSERT_TRUE(QDir(folder.path()).rmdir("idbio.csv"));
        }
        dialogs.messages.clear();
        form->close();
        EXPECT_EQ(dialogs.messages, c.messages) << c.readings;
        EXPECT_EQ(readFile("idbio.csv").count("'A'"), c.releasedBeforeClose ? c.readings : 0);
        form.reset();

        QDir(folder.path()).rmdir("idbio.csv");
        start();
        EXPECT_EQ(readFile("idbio.csv").count("'A'"), c.readings) << c.readings;
        EXPECT_FALSE(QFile::exists(path("idbio-guardadas.csv")));
        const QString written = "Leituras guardadas gravadas no idbio.csv: " + QString::number(c.readings);
        EXPECT_EQ(logLines().contains(written), !c.releasedBeforeClose) << logLines().join('|').toStdString();
        form.reset();
    }
}

// A crash between writing a file's new copy and moving it into place leaves the file missing beside
// its complete copy: the start restores each of the program's files from it before using it.
TEST_F(Capture, startAfterAnInterruptedSave_restoresEachFileFromItsCopy)
{
    const QByteArray k = reading("K");
    const QByteArray receiptOfK = "gravadas 1 " + hashOfReadings({QString::fromLatin1(k.chopped(2))}, 1) + "\r\n";
    struct Case {
        QString missing;
        QByteArray copy;
        std::map<QString, QByteArray> others; // the other files there
        std::map<QString, QByteArray> after;  // every file in the folder after the start
    };
    const Case cases[] = {
        {"Config.cfg", "edPorta: 9123\r\n", {}, {{"Config.cfg", "edPorta: 9123\r\n"}}},
        {"idbio.csv", kCsvHeader + reading("A"), {}, {{"idbio.csv", kCsvHeader + reading("A")}}},
        {"idbio-guardadas.csv", kCsvHeader + k, {{"idbio.csv", kCsvHeader}}, {{"idbio.csv", kCsvHeader + k}}},
        // The receipt says that idbio.csv has the kept reading already.
        {"idbio-guardadas.gravadas", receiptOfK, {{"idbio.csv", kCsvHeader + k}, {"idbio-guardadas.csv", kCsvHeader + k}},
         {{"idbio.csv", kCsvHeader + k}}},
    };
    for (const Case& c : cases) {
        form.reset();
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(path(name));
        writeFile(c.missing + ".0000000a.new", c.copy);
        for (const auto& [name, content] : c.others)
            writeFile(name, content);
        start();
        std::map<QString, QByteArray> files;
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden)) {
            if (name != "Config.cfg" || c.missing == "Config.cfg")
                files[name] = readFile(name);
        }
        EXPECT_EQ(files, c.after) << c.missing.toStdString();
    }
    EXPECT_EQ(child<QLineEdit>("edPorta")->text(), "8077"); // the last start had no copy of the settings
}

// Where the file of kept readings refuses them too, they are kept in memory, the log says so
// once, and the close counts them as not saved.
TEST_F(Capture, keptFileThatRefusesLinesToo_keepsThemInMemoryAndSaysSo)
{
    check("chSaveCSV", true);
    ASSERT_TRUE(QDir(folder.path()).mkdir("idbio.csv"));
    ASSERT_TRUE(QDir(folder.path()).mkdir("idbio-guardadas.csv"));
    for (const char* finger : {"A", "B"}) {
        reader.captures = {finger};
        form->ReadFingerPrint();
        const QStringList inMemory = logLines().filter(u"idbio-guardadas.csv também não pode ser gravado"_qs);
        EXPECT_EQ(inMemory.size(), QString(finger) == "A" ? 1 : 0) << logLines().join('|').toStdString();
    }
    ASSERT_TRUE(QDir(folder.path()).rmdir("idbio-guardadas.csv"));
    reader.captures = {"C"};
    form->ReadFingerPrint(); // idbio.csv still refuses: all three go to the kept file, in order
    EXPECT_EQ(readFile("idbio-guardadas.csv"), kCsvHeader + reading("A") + reading("B") + reading("C"));

    ASSERT_TRUE(QDir(folder.path()).mkdir("moved"));
    ASSERT_TRUE(QFile::rename(path("idbio-guardadas.csv"), path("moved/kept")));
    ASSERT_TRUE(QDir(folder.path()).mkdir("idbio-guardadas.csv"));
    reader.captures = {"D"};
    form->ReadFingerPrint();
    dialogs.messages.clear();
    form->close();
    EXPECT_EQ(dialogs.messages, QStringList{u"1 leitura não pôde ser salva em idbio.csv."_qs});
}

#if !defined(_WIN32)
// A reading kept on the disk, and a later one that only memory could keep (the kept file took no
// more: here a file-size limit, as a full disk does), reach idbio.csv in the order they were read.
TEST_F(Capture, readingsKeptOnTheDiskAndInMemory_reachTheFileInOrder)
{
    platform::ignoreFileSizeLimitSignal(); // as the program does
    check("chSaveCSV", true);
    ASSERT_TRUE(QDir(folder.path()).mkdir("idbio.csv"));
    reader.captures = {"A"};
    form->ReadFingerPrint();
    ASSERT_EQ(readFile("idbio-guardadas.csv"), kCsvHeader + reading("A"));

    rlimit unlimited{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    rlimit full = unlimited;
    full.rlim_cur = rlim_t(QFileInfo(path("idbio-guardadas.csv")).size());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    reader.captures = {"B"};
    form->ReadFingerPrint();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    EXPECT_EQ(logLines().filter(u"idbio-guardadas.csv também não pode ser gravado"_qs).size(), 1);
    EXPECT_EQ(readFile("idbio-guardadas.csv"), kCsvHeader + reading("A"));

    ASSERT_TRUE(QDir(folder.path()).rmdir("idbio.csv"));
    reader.captures = {"C"};
    form->ReadFingerPrint();
    EXPECT_EQ(readFile("idbio.csv"), kCsvHeader + reading("A") + reading("B") + reading("C"));
    EXPECT_FALSE(QFile::exists(path("idbio-guardadas.csv")));
}
#endif

// A close during continuous capture stops the re-capture first: no reading is taken behind the
// close's box (which runs its own event loop) and lost. The system's end of the program closes
// with no box at all, and saves the same.
TEST_F(Capture, closeDuringContinuousCapture_takesNoFurtherReading)
{
    for (const bool bySystem : {false, true}) {
        QFile::remove(path("Config.cfg"));
        QDir(folder.path()).rmdir("idbio.csv");
        QFile::remove(path("idbio-guardadas.csv"));
        start();
        check("chAutoPost", false);
        check("chSaveCSV", true);
        check("chAutoCaptura", true);
        typeSeconds("1");
        ASSERT_TRUE(QDir(folder.path()).mkdir("idbio.csv"));
        reader.captures = {"A", "B", "C", "D"};
        form->ReadFingerPrint();
        ASSERT_TRUE(form->Redigitalizar->enabled());
        const qsizetype capturesBefore = std::count(reader.calls.begin(), reader.calls.end(), "CaptureImageAndTemplate");
        dialogs.messages.clear();
        dialogs.messageShownMs = 2500;
        if (bySystem)
            form->EndWithoutBox();
        else
            form->close();
        dialogs.messageShownMs = 0;
        QTest::qWait(1200);
        EXPECT_EQ(std::count(reader.calls.begin(), reader.calls.end(), "CaptureImageAndTemplate"), capturesBefore) << bySystem;
        EXPECT_FALSE(form->Redigitalizar->enabled());
        EXPECT_EQ(dialogs.messages.size(), bySystem ? 0 : 1) << bySystem;
        EXPECT_EQ(readCsvLines(readFile("idbio-guardadas.csv")).size(), 2) << bySystem; // the header and A
        EXPECT_TRUE(readFile("Config.cfg").contains("chAutoCaptura: -1\r\nchAddidBIO: 0\r\nchSaveCSV: -1\r\nspTemporizador: 1\r\n"))
            << bySystem;
        form.reset();
    }
}

// A close that comes while a capture waits lets the reading finish whole, its post included, and
// then closes; a post asked for afterwards is not made. Where the system ends the program, it does
// not wait for the capture: the reading under way is abandoned, and nothing of it is written or
// posted, while the settings are saved all the same.
TEST_F(Capture, closeDuringACapture_finishesThePassAndItsPostFirst)
{
    for (const bool bySystem : {false, true}) {
        QFile::remove(path("idbio.csv"));
        start();
        RawHttpServer server;
        server.reply(RawHttpServer::ok());
        check("chAutoPost", true);
        check("chSaveCSV", true);
        child<QLineEdit>("edServer")->setText("http://127.0.0.1");
        child<QLineEdit>("edPorta")->setText(QString::number(server.port()));
        reader.captures = {"A"};
        reader.duringCapture = [&] {
            if (bySystem)
                form->EndWithoutBox();
            else
                form->close();
        };
        form->ReadFingerPrint();
        reader.duringCapture = nullptr;
        EXPECT_EQ(server.requests().size(), bySystem ? 0 : 1) << bySystem;
        EXPECT_FALSE(form->isVisible()) << bySystem;
        EXPECT_EQ(readFile("idbio.csv"), bySystem ? QByteArray() : kCsvHeader + reading("A")) << bySystem;
        EXPECT_TRUE(readFile("Config.cfg").contains("chAutoPost: -1\r\n")) << bySystem;
        form->PostarnoServidor1Click();
        form->btnPostClick();
        EXPECT_EQ(server.requests().size(), bySystem ? 0 : 1) << bySystem;
        form.reset();
    }
}

// A library that never returns, served by the real helper over the simulated reader in build/bin:
// a close asked for during the pass waits for it only up to the operation's limit (shortened
// here), the pass ends as after a crash, and the window closes with its settings saved; the hung
// helper is ended.
TEST_F(Capture, closeDuringAHungOperation_closesOnceItsLimitIsReached)
{
    const QString bin = QCoreApplication::applicationDirPath() + "/../bin/";
    QTemporaryDir home;
    qputenv("CIDBIO_SIM_HOME", home.path().toLocal8Bit());
    const auto sim = [&](const QStringList& arguments) {
        QProcess command;
        command.start(bin + platform::executableFileName("cidbio-sim"), arguments);
        return command.waitForFinished(60000) && command.exitCode() == 0;
    };
    struct Case {
        const char* hanging;
        OperationLimits limits; // the helper's start counts in the capture's
        QString cut;
    };
    const Case cases[] = {
        {"CaptureImageAndTemplate", {std::chrono::seconds(5), std::chrono::seconds(1)}, u"a captura (não respondeu em 5 s)"_qs},
        {"GetTemplateIDs", {std::chrono::seconds(60), std::chrono::seconds(1)}, u"a identificação (não respondeu em 1 s)"_qs},
    };
    for (const auto& [hanging, limits, cut] : cases) {
        ASSERT_TRUE(sim({"reset"}));
        HelperProcess helper(bin + platform::helperProgramFileName(QStringLiteral("cidbio-helper"), false));
        ServedLibrary served(helper);
        served.setLimits(limits);
        QFile::remove(path("Config.cfg"));
        QFile::remove(path("idbio.csv"));
        start();
        check("chSaveCSV", true);
        CIDBio::useServer(&served);
        ASSERT_TRUE(sim({"touch", "ana-right-index"}));
        ASSERT_TRUE(sim({"fail", hanging, "hang"}));
        QTimer::singleShot(0, form.get(), [&] { form->close(); });
        form->ReadFingerPrint();
        EXPECT_FALSE(form->isVisible()) << hanging;
        EXPECT_EQ(label(), "Time out na Leitura") << hanging;
        // Ended by its own limit, which the log names.
        EXPECT_TRUE(logLines().contains(u"A biblioteca do leitor parou durante "_qs + cut
                                        + u". Ela será carregada de novo na próxima operação do leitor."_qs))
            << logLines().join('|').toStdString();
        EXPECT_TRUE(readFile("Config.cfg").contains("chSaveCSV: -1\r\n")) << hanging;
        EXPECT_FALSE(QFile::exists(path("idbio.csv"))) << hanging;
        EXPECT_FALSE(helper.running()) << hanging;
        form.reset(); // its reader thread ends what it started, before the helper goes
        CIDBio::useServer(nullptr);
    }
    qunsetenv("CIDBIO_SIM_HOME");
}

// The system ends the program while a new finger is stored in the reader: the enrolment is waited
// for, and its reading reaches idbio.csv under its new ID, or the reader would hold a finger that
// idbio.csv never names; the post is left out.
TEST_F(Capture, endWhileEnrolling_writesTheReadingBeforeTheProgramEnds)
{
    RawHttpServer server;
    server.reply(RawHttpServer::ok());
    check("chAutoPost", true);
    check("chSaveCSV", true);
    check("chAddidBIO", true);
    child<QLineEdit>("edServer")->setText("http://127.0.0.1");
    child<QLineEdit>("edPorta")->setText(QString::number(server.port()));
    reader.ids = {0, 1};
    reader.captures = {"A"};
    reader.duringSave = [&] { form->EndWithoutBox(); };
    form->ReadFingerPrint();
    reader.duringSave = nullptr;
    EXPECT_EQ(reader.saved, (std::map<std::int64_t, std::string>{{3, "A"}}));
    EXPECT_EQ(readFile("idbio.csv"), kCsvHeader + "'12345';'3';'A';'14/12/2026';'09:05:42'\r\n");
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(form->isVisible());
    form.reset();
}

// A library served by the helper that stops in the middle of the capture (its process crashed):
// the log says so once, and the next reading has the library again.
TEST_F(Capture, libraryStoppingDuringTheCapture_isLoggedOnceAndTheNextReadingHasItAgain)
{
    ReaderWay way(Way::ThroughTheHelper, reader.functions());
    reader.captures = {"A"};
    way.server()->endDuring("CaptureImageAndTemplate");
    form->ReadFingerPrint();
    const QString stopped = u"A biblioteca do leitor parou durante a captura (ended as the test "_qs
                            u"said). Ela será carregada de novo na próxima operação do leitor."_qs;
    EXPECT_EQ(logLines(), (QStringList{"Aguardando leitura...", stopped}));
    EXPECT_EQ(label(), "Time out na Leitura");
    EXPECT_EQ(form->sLastRead, "");
    reader.captures = {"B"};
    form->ReadFingerPrint();
    EXPECT_EQ(logLines(), (QStringList{"Aguardando leitura...", u"Digital já na #ID -1"_qs, "Qnt IDs Lidas : 1"}));
    EXPECT_EQ(form->sLastRead, "B");
    EXPECT_EQ(way.server()->starts, 2);
    EXPECT_EQ(reader.outstanding(), 0);
}

// An identification that the library could not finish says nothing of the finger: the pass keeps
// nothing of it (no enrolment, no line, no post) and ends as a failed reading; the next pass
// identifies the finger. A stored template that merely cannot be read is not such a case.
TEST_F(Capture, identificationTheLibraryCouldNotFinish_keepsNothingAndTheNextPassIdentifies)
{
    const QString gone = u"A biblioteca do leitor parou antes de identificar a digital: nada foi gravado nem enviado."_qs;
    const QString stopped = u"A biblioteca do leitor parou durante a identificação (ended as the test said). Ela será "_qs
                            u"carregada de novo na próxima operação do leitor."_qs;
    struct Case {
        const char* name;
        Way way;
        std::function<void(FakeReaderLibrary&, ServedInThisProcess*)> script;
        QStringList log;
    };
    const Case cases[] = {
        {"helperEndsInGetTemplateIDs", Way::ThroughTheHelper,
         [](auto&, auto* server) { server->endDuring("GetTemplateIDs"); },
         {"Aguardando leitura...", stopped, gone}},
        {"helperEndsInGetTemplate", Way::ThroughTheHelper,
         [](auto&, auto* server) { server->endDuring("GetTemplate"); },
         {"Aguardando leitura...", stopped, gone}},
        {"helperEndsInMatchTemplates", Way::ThroughTheHelper,
         [](auto&, auto* server) { server->endDuring("MatchTemplates"); },
         {"Aguardando leitura...", stopped, gone}},
        {"libraryAnswersIoOnHostInMatchTemplates", Way::InTheProgram,
         [](auto& f, auto*) { f.answer("MatchTemplates", -8); }, {"Aguardando leitura...", gone}},
        {"scanInitFails", Way::InTheProgram,
         [](auto& f, auto*) {
             f.answer("Init", 0); // the capture's
             f.answer("Init", -2);
         },
         {"Aguardando leitura...", gone}},
    };
    check("chAddidBIO", true);
    check("chSaveCSV", true);
    check("chAutoPost", true);
    RawHttpServer server;
    child<QLineEdit>("edServer")->setText("http://127.0.0.1");
    child<QLineEdit>("edPorta")->setText(QString::number(server.port()));
    for (const Case& c : cases) {
        server.reply(RawHttpServer::ok());
        QFile::remove(path("idbio.csv"));
        ReaderWay way(c.way, reader.functions());
        reader.ids = {0};
        reader.templates = {{0, "A"}};
        reader.saved.clear();
        reader.captures = {"A"};
        form->sLastRead = "previous";
        const int readings = form->mLeituras;
        const qsizetype posts = server.requests().size();
        c.script(reader, way.server());
        form->ReadFingerPrint();
        EXPECT_EQ(logLines(), c.log) << c.name;
        EXPECT_EQ(reader.saved, (std::map<std::int64_t, std::string>{})) << c.name;
        EXPECT_FALSE(QFile::exists(path("idbio.csv"))) << c.name;
        EXPECT_EQ(server.requests().size(), posts) << c.name;
        EXPECT_EQ(label(), "Time out na Leitura") << c.name;
        EXPECT_TRUE(labelDrawnIn(QColor(255, 0, 0))) << c.name;
        EXPECT_EQ(form->panelText(1), "Time out...") << c.name;
        EXPECT_FALSE(child<QPushButton>("btnPost")->isEnabled()) << c.name;
        EXPECT_TRUE(child<QToolButton>("btnNewTemplate")->isEnabled()) << c.name;
        EXPECT_EQ(form->sLastRead, "") << c.name; // a post by hand sends no unidentified finger
        EXPECT_EQ(form->mLeituras, readings) << c.name;

        reader.captures = {"A"};
        form->ReadFingerPrint();
        EXPECT_EQ(label(), "Digital lida com sucesso !") << c.name;
        EXPECT_EQ(form->midBio, 0) << c.name;
        EXPECT_EQ(reader.saved, (std::map<std::int64_t, std::string>{})) << c.name;
        EXPECT_EQ(readFile("idbio.csv"), kCsvHeader + reading("A")) << c.name;
        ASSERT_EQ(server.requests().size(), posts + 1) << c.name;
        EXPECT_TRUE(server.requests().last().startsWith("GET /?template=A&id=0&idbio=12345 ")) << c.name;
        EXPECT_EQ(form->mLeituras, readings + 1) << c.name;
        if (way.server()) {
            EXPECT_EQ(way.server()->starts, 2) << c.name; // the next pass's own, within its bracket
        }
        EXPECT_EQ(reader.outstanding(), 0) << c.name;
    }
}

TEST_F(Capture, timeout_leavesPostDisabledAndCounterUnchanged)
{
    form->ReadFingerPrint(); // no finger: the fake answers a time-out
    EXPECT_EQ(label(), "Time out na Leitura");
    EXPECT_TRUE(labelDrawnIn(QColor(255, 0, 0)));
    EXPECT_EQ(form->panelText(1), "Time out...");
    EXPECT_FALSE(child<QPushButton>("btnPost")->isEnabled());
    EXPECT_TRUE(child<QToolButton>("btnNewTemplate")->isEnabled());
    EXPECT_EQ(form->mLeituras, 0);
    EXPECT_TRUE(form->sLastRead.isEmpty());
    EXPECT_EQ(form->midBio, -1);
    EXPECT_EQ(logLines(), QStringList{"Aguardando leitura..."});
}

// Every way a capture can go wrong leaves the reader released, or the next Init would answer
// "already initialised".
TEST_F(Capture, failedCapture_releasesTheReader)
{
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"throws", [this] { reader.duringCapture = [] { throw std::runtime_error("falha de teste"); }; }},
        {"answers an error", [this] { reader.answer("CaptureImageAndTemplate", -7); }},
        {"times out", [] {}},
    };
    for (const auto& [name, script] : cases) {
        reader.calls.clear();
        reader.duringCapture = nullptr;
        script();
        form->ReadFingerPrint();
        ASSERT_FALSE(reader.calls.empty()) << name;
        EXPECT_EQ(reader.calls.front(), "Init") << name;
        EXPECT_EQ(reader.calls.back(), "Terminate") << name;
        EXPECT_EQ(std::count(reader.calls.begin(), reader.calls.end(), "Init"),
                  std::count(reader.calls.begin(), reader.calls.end(), "Terminate"))
            << name;
    }
}

TEST_F(Capture, errorInsideThePass_isLoggedAndStopsContinuousCapture)
{
    check("chAutoCaptura", true);
    form->sLastRead = "previous";
    reader.duringCapture = [] { throw std::runtime_error("falha de teste"); };
    form->ReadFingerPrint();
    EXPECT_EQ(logLines(), (QStringList{"Aguardando leitura...", "Erro: falha de teste"}));
    EXPECT_EQ(label(), "Coloque o dedo no leitor");
    EXPECT_TRUE(labelDrawnIn(QColor(0, 0, 255)));
    EXPECT_EQ(form->panelText(1), "Scaneando...");
    EXPECT_TRUE(child<QPushButton>("btnPost")->isEnabled());
    EXPECT_TRUE(child<QToolButton>("btnNewTemplate")->isEnabled());
    EXPECT_EQ(tab(), 1);
    EXPECT_FALSE(form->Redigitalizar->enabled());
    EXPECT_EQ(form->sLastRead, "previous");
}

TEST_F(Capture, menuAndShortcutsAreOffDuringThePass)
{
    bool menuWasEnabled = true;
    bool postWasEnabled = true;
    bool shortcutWasEnabled = true;
    reader.duringCapture = [&] {
        menuWasEnabled = child<QToolButton>("btnNewTemplate")->isEnabled();
        postWasEnabled = child<QPushButton>("btnPost")->isEnabled();
        shortcutWasEnabled = child<QAction>("CapturarDigital1")->isEnabled();
    };
    child<QPushButton>("btnPost")->setEnabled(true);
    form->ReadFingerPrint();
    EXPECT_FALSE(menuWasEnabled);
    EXPECT_FALSE(postWasEnabled);
    EXPECT_FALSE(shortcutWasEnabled);
    EXPECT_TRUE(child<QAction>("CapturarDigital1")->isEnabled());
}

// While a capture waits, the commands' shortcuts neither run them nor edit the focused field:
// Ctrl+X would cut a selected server address, and the close would then save it empty.
TEST_F(Capture, shortcutsDuringThePass_leaveEveryFieldAsItWas)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    child<QLineEdit>("edServer")->setText("http://servidor.local");
    child<QLineEdit>("edPorta")->setText("8077");
    typeSeconds("7");
    const std::vector<QLineEdit*> fields{child<QLineEdit>("edServer"), child<QLineEdit>("edPorta"),
                                         child<QWidget>("spTemporizador")->findChild<QLineEdit*>()};
    reader.ids = {2};
    reader.templates = {{2, "A"}};
    reader.captures = {"A"};
    reader.duringCapture = [&] {
        for (QLineEdit* field : fields) {
            field->setFocus();
            field->selectAll();
            for (const Qt::Key key : {Qt::Key_D, Qt::Key_P, Qt::Key_X})
                QTest::keyClick(field, key, Qt::ControlModifier);
        }
    };
    form->ReadFingerPrint();
    reader.duringCapture = nullptr;

    EXPECT_EQ(child<QLineEdit>("edServer")->text(), "http://servidor.local");
    EXPECT_EQ(child<QLineEdit>("edPorta")->text(), "8077");
    EXPECT_EQ(fields[2]->text(), "7");
    EXPECT_EQ(std::count(reader.calls.begin(), reader.calls.end(), "CaptureImageAndTemplate"), 1);
    EXPECT_TRUE(dialogs.messages.isEmpty()); // no post ran
    EXPECT_TRUE(form->isVisible());
    // After the pass the shortcut is the command again.
    QTest::keyClick(fields[0], Qt::Key_X, Qt::ControlModifier);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(readFile("Config.cfg").contains("edServer: http://servidor.local\r\nedPorta: 8077\r\n"));
    EXPECT_TRUE(readFile("Config.cfg").contains("spTemporizador: 7\r\n"));
}

TEST_F(Capture, continuousMode_rearmsAfterEachPass)
{
    check("chAutoCaptura", true);
    typeSeconds("5");
    reader.captures = {"A"};
    form->RedigitalizarTimer();
    EXPECT_EQ(logLines().mid(logLines().size() - 2),
              (QStringList{"Aguardando novamente...", "Temporizando 5  segundos..."}));
    EXPECT_TRUE(form->Redigitalizar->enabled());
    EXPECT_EQ(form->Redigitalizar->interval(), 5000);
    EXPECT_EQ(tab(), 0);

    // A time-out re-arms too; unchecking the option lets one more pass run without re-arming.
    form->RedigitalizarTimer();
    EXPECT_TRUE(form->Redigitalizar->enabled());
    check("chAutoCaptura", false);
    form->RedigitalizarTimer();
    EXPECT_FALSE(form->Redigitalizar->enabled());
}

TEST_F(Capture, timerTick_startsThePassAtTheChosenInterval)
{
    check("chAutoCaptura", true);
    typeSeconds("1");
    reader.captures = {"A", "B"};
    QElapsedTimer clock;
    std::vector<qint64> captureTimes;
    reader.duringCapture = [&] { captureTimes.push_back(clock.elapsed()); };
    clock.start();
    form->RedigitalizarAgora();
    // As long as a busy machine takes: only a stop fails. (A QtTest macro would only return here.)
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->mLeituras == 2; }, 60000));
    ASSERT_EQ(captureTimes.size(), 2u);
    // The re-capture timer is precise; a little room for rounding to milliseconds.
    EXPECT_GE(captureTimes[0], 990);
    EXPECT_GE(captureTimes[1] - captureTimes[0], 990);
}

// A failed automatic post shows its box and continuous capture goes on.
TEST_F(Capture, autoPostFailsDuringContinuousCapture_showsTheBoxAndRearms)
{
    check("chAutoCaptura", true);
    check("chAutoPost", true);
    child<QLineEdit>("edServer")->setText("http://127.0.0.1");
    child<QLineEdit>("edPorta")->setText("1"); // nothing listens there
    typeSeconds("5");
    reader.captures = {"A"};
    form->RedigitalizarTimer();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].startsWith("Erro ao postar: ")) << dialogs.messages[0].toStdString();
    EXPECT_TRUE(form->Redigitalizar->enabled());
    EXPECT_EQ(logLines().mid(logLines().size() - 2),
              (QStringList{"Aguardando novamente...", "Temporizando 5  segundos..."}));
    EXPECT_TRUE(child<QPushButton>("btnPost")->isEnabled());
}

// A pass asked for by hand while continuous capture's wait is armed: a tick that comes while its
// capture waits starts no second pass inside it, which would take the reading's place before it
// is written; the next pass comes from the armed wait, after this one.
TEST_F(Capture, tickDuringAPassAskedForByHand_startsNoPassInsideIt)
{
    check("chAutoCaptura", true);
    check("chSaveCSV", true);
    check("chAddidBIO", true);
    typeSeconds("1");
    form->RedigitalizarAgora();
    reader.captures = {"A", "B"};
    bool tickCame = false;
    reader.duringCapture = [&] {
        reader.duringCapture = nullptr;
        const int ticks = std::count(reader.calls.begin(), reader.calls.end(), "Init");
        QTest::qWait(form->Redigitalizar->remainingTime() + 300); // the armed wait's tick is due
        tickCame = std::count(reader.calls.begin(), reader.calls.end(), "Init") == ticks;
    };
    form->CapturarDigital1Click();
    EXPECT_TRUE(tickCame);
    EXPECT_EQ(readFile("idbio.csv"), kCsvHeader + reading("A"));
    EXPECT_EQ(reader.saved, (std::map<std::int64_t, std::string>{{0, "A"}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->mLeituras == 2; }, 60000));
    EXPECT_EQ(readFile("idbio.csv"), kCsvHeader + reading("A") + reading("B"));
}

TEST_F(Capture, manualPassWhileArmed_keepsTheArmedWait)
{
    check("chAutoCaptura", true);
    typeSeconds("30");
    form->RedigitalizarAgora();
    QTest::qWait(80);
    const int before = form->Redigitalizar->remainingTime();
    reader.captures = {"A"};
    form->CapturarDigital1Click();
    EXPECT_TRUE(form->Redigitalizar->enabled());
    EXPECT_LE(form->Redigitalizar->remainingTime(), before);
}

class ReaderCommands : public FormFixture {};

TEST_F(ReaderCommands, status_readyReportsConnectedAndBeeps)
{
    start();
    form->Status1Click();
    EXPECT_EQ(logLines(), (QStringList{"Report do idBIO: ", u"Versão Firmware: 1.0.0"_qs, u"Nº Serial: 12345"_qs,
                                       "Modelo: iDBio", u"Dispositivo iDBio está conectado !"_qs}));
    EXPECT_EQ(form->panelText(0), "Status: iDBio ok");
    EXPECT_EQ(dialogs.beeps, 1);
}

TEST_F(ReaderCommands, status_notReadyAppendsTheReason)
{
    start();
    form->setPanelText(1, "idBIO: 12345");
    reader.answer("Init", -2);
    form->Status1Click();
    EXPECT_EQ(logLines().last(), u"Status: Leitor não encontrado"_qs);
    EXPECT_EQ(logLines().size(), 5); // the start-up report stays
    EXPECT_EQ(form->panelText(0), "idBIO ?");
    EXPECT_EQ(form->panelText(1), "idBIO: 12345");
    EXPECT_EQ(dialogs.beeps, 0);
    EXPECT_TRUE(dialogs.boxes.isEmpty());

    reader.answer("Init", 1); // a warning is not ready here
    form->Status1Click();
    EXPECT_EQ(form->panelText(0), "idBIO ?");
}

TEST_F(ReaderCommands, status_deviceInfoFailingStillReportsConnected)
{
    start();
    reader.serial = "999";
    reader.answer("GetDeviceInfo", -7);
    form->Status1Click();
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith("Erro no leitor: "));
    EXPECT_EQ(form->serialNumber, "999"); // what the call handed back
    EXPECT_EQ(form->panelText(0), "Status: iDBio ok");
    EXPECT_EQ(form->panelText(1), "idBIO: 12345");
    EXPECT_EQ(dialogs.beeps, 1);
    EXPECT_EQ(reader.calls.back(), "Terminate");
}

TEST_F(ReaderCommands, erase_onlyOnYes)
{
    start();
    reader.calls.clear();
    dialogs.answers = {platform::IDNO};
    form->ApgarDigitaisnoidBIO1Click();
    EXPECT_TRUE(reader.calls.empty());
    EXPECT_EQ(dialogs.boxes.last().text, "Deseja apagar TODAS as templates de digitais do idBIO ?");
    EXPECT_EQ(dialogs.boxes.last().caption, "Apagando Templates");
    EXPECT_EQ(dialogs.boxes.last().flags, 4u);

    dialogs.answers = {platform::IDYES, platform::IDYES};
    form->ApgarDigitaisnoidBIO1Click();
    EXPECT_EQ(reader.calls, std::vector<std::string>{"DeleteAllTemplates"});
    EXPECT_EQ(dialogs.messages.last(), "Todos os templates apagados com sucesso !");
    reader.answer("DeleteAllTemplates", -7);
    form->ApgarDigitaisnoidBIO1Click();
    EXPECT_EQ(dialogs.messages.last(), u"Não foi possível apagar as templates da memória !"_qs);
}

// The accessibility layer's actions reach the window while it waits for the reader, where keys
// and clicks wait: a command asked for so runs once the operation under way (or the start-up)
// is over, in the order asked, and never inside it.
TEST_F(ReaderCommands, commandsAskedForDuringAWait_runOnceItIsOver)
{
    // Asked for as the accessibility layer asks: an event the wait handles, while the call runs.
    QSemaphore asked;
    std::atomic<bool> insideTheWait{false}; // the reader's call returned only once they were asked
    const auto askDuringTheFirstInit = [this, &asked, &insideTheWait](std::vector<const char*> actions) {
        reader.duringInit = [this, &asked, actions] {
            reader.duringInit = nullptr;
            QMetaObject::invokeMethod(
                form.get(),
                [this, &asked, actions] {
                    asked.release(); // the call may return now: the actions are under way
                    for (const char* name : actions)
                        child<QAction>(name)->trigger();
                },
                Qt::QueuedConnection);
        };
        reader.insideInit = [this, &asked, &insideTheWait] {
            reader.insideInit = nullptr;
            insideTheWait = asked.tryAcquire(1, 60000);
        };
    };

    // During the status probe: the erase and a capture, after the status's own report.
    start();
    child<QCheckBox>("chAutoPost")->setChecked(false);
    reader.calls.clear();
    reader.captures = {"A"};
    dialogs.answers = {platform::IDYES};
    askDuringTheFirstInit({"ApgarDigitaisnoidBIO1", "CapturarDigital1"});
    child<QAction>("Status1")->trigger();
    EXPECT_EQ(logLines().last(), u"Dispositivo iDBio está conectado !"_qs);
    EXPECT_TRUE(insideTheWait);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.calls.size() >= 6; }, 60000));
    ASSERT_EQ(std::vector<std::string>(reader.calls.begin(), reader.calls.begin() + 6),
              (std::vector<std::string>{"Init", "Terminate", "Init", "GetDeviceInfo", "Terminate", "DeleteAllTemplates"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->mLeituras == 1; }, 60000));
    EXPECT_EQ(std::vector<std::string>(reader.calls.begin() + 6, reader.calls.end()),
              (std::vector<std::string>{"Init", "CaptureImageAndTemplate", "Terminate", "Init", "GetTemplateIDs", "Terminate"}));
    EXPECT_EQ(dialogs.messages, QStringList{"Todos os templates apagados com sucesso !"});

    // During the start-up's report: the status, once the start-up is done.
    form.reset();
    reader.calls.clear();
    insideTheWait = false;
    askDuringTheFirstInit({"Status1"});
    start();
    EXPECT_TRUE(insideTheWait);
    EXPECT_EQ(logLines().size(), 4); // the start-up's report alone
    ASSERT_TRUE(QTest::qWaitFor([&] { return logLines().size() == 5; }, 60000));
    EXPECT_EQ(logLines().last(), u"Dispositivo iDBio está conectado !"_qs);
}

// The helper ending during the status command's identity read, or during the erase: the window
// says so and goes on; the identity it had is kept (the cut read handed nothing back), the erase
// is one that failed, and the next command works on a new helper.
TEST_F(ReaderCommands, helperEndingDuringTheStatusOrTheErase_isTheirFailureAndTheNextWorks)
{
    start();
    ReaderWay way(Way::ThroughTheHelper, reader.functions());
    const auto stopped = [](const QString& operation) {
        return u"A biblioteca do leitor parou durante "_qs + operation
               + u" (ended as the test said). Ela será carregada de novo na próxima operação do leitor."_qs;
    };
    reader.serial = "999";
    way.server()->endDuring("GetDeviceInfo");
    form->Status1Click();
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_EQ(dialogs.boxes[0].text, u"Erro no leitor: "_qs + stopped(u"a leitura dos dados do leitor"_qs));
    EXPECT_EQ(form->serialNumber, "12345");
    form->Status1Click();
    EXPECT_EQ(form->serialNumber, "999");
    EXPECT_EQ(form->panelText(0), "Status: iDBio ok");

    way.server()->endDuring("DeleteAllTemplates");
    dialogs.answers = {platform::IDYES, platform::IDYES};
    form->ApgarDigitaisnoidBIO1Click();
    EXPECT_EQ(dialogs.messages.last(), u"Não foi possível apagar as templates da memória !"_qs);
    form->ApgarDigitaisnoidBIO1Click();
    EXPECT_EQ(dialogs.messages.last(), "Todos os templates apagados com sucesso !");
    EXPECT_EQ(way.server()->starts, 3);
    EXPECT_EQ(reader.outstanding(), 0);
}

TEST_F(ReaderCommands, erase_beforeAnyIdentityRead_stillCallsTheReader)
{
    reader.answerAlways("Init", -2);
    start();
    EXPECT_EQ(form->bio, nullptr);
    reader.calls.clear();
    dialogs.answers = {platform::IDYES};
    form->ApgarDigitaisnoidBIO1Click();
    EXPECT_EQ(reader.calls, std::vector<std::string>{"DeleteAllTemplates"});
}

// A block that a power cut left unwritten in the kept file is named once in the log, where the
// start leaves it out of the write-back; the whole readings around it go in.
TEST_F(Capture, keptFileWithANulBlock_isNamedOnceAtStart)
{
    form.reset();
    writeFile("idbio.csv", kCsvHeader);
    writeFile("idbio-guardadas.csv", kCsvHeader + reading("A") + QByteArray(7, '\0') + "'09:05:42'\r\n" + reading("B"));
    start();
    const QString named = u"Não gravada no idbio.csv uma linha incompleta de idbio-guardadas.csv, deixada por uma gravação "
                          "interrompida: [7 bytes nulos]'09:05:42'"_qs;
    EXPECT_EQ(logLines().filter(u"incompleta"_qs), QStringList{named}) << logLines().join('|').toStdString();
    EXPECT_TRUE(logLines().contains("Leituras guardadas gravadas no idbio.csv: 2")) << logLines().join('|').toStdString();
    EXPECT_EQ(readFile("idbio.csv"), kCsvHeader + reading("A") + reading("B"));
}
