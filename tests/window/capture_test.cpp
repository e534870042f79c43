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
#include <QScopeGuard>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

const QByteArray kCsvHeader = "'IDBIO_SERIAL';'ID';'TEMPLATE';'DATE';'TIME'\r\n";
// The line of a reading of `finger` at the fixture's serial, ID 0 and time.
QByteArray reading(const char* finger) { return "'12345';'0';'" + QByteArray(finger) + "';'14/12/2026';'09:05:42'\r\n"; }

// The simulated reader in build/bin, with a home of its own while this lives.
struct SimulatorHome {
    SimulatorHome() { qputenv("CIDBIO_SIM_HOME", home.path().toLocal8Bit()); }
    ~SimulatorHome() { qunsetenv("CIDBIO_SIM_HOME"); }

    // What cidbio-sim printed; nullopt when it failed.
    std::optional<QString> sim(const QStringList& arguments) const
    {
        QProcess command;
        command.start(bin + platform::executableFileName("cidbio-sim"), arguments);
        if (!command.waitForFinished(60000) || command.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(command.readAllStandardOutput());
    }

    const QString bin = QCoreApplication::applicationDirPath() + "/../bin/";
    QTemporaryDir home;
};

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
        child<QAction>("PostarnoServidor1")->trigger();
        child<QPushButton>("btnPost")->click();
        settle();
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
    const SimulatorHome home;
    const QString& bin = home.bin;
    const auto sim = [&](const QStringList& arguments) { return home.sim(arguments).has_value(); };
    struct Case {
        const char* hanging;
        OperationLimits limits; // counted from the request: the helper's start has its own
        QString cut;
    };
    const Case cases[] = {
        {"CaptureImageAndTemplate", {std::chrono::seconds(1), std::chrono::seconds(1)}, u"a captura (não respondeu em 1 s)"_qs},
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
}

// The simulated reader's helper crashes once SaveTemplate has stored the new finger: the pass asks
// the reader (a new helper) and reports the finger under the ID it was stored under, in the log,
// idbio.csv and the post; the finger's next reading is identified under it, and nothing is doubled.
TEST_F(Capture, enrolmentCutAfterTheReaderStoredIt_isReportedUnderItsStoredId)
{
    const SimulatorHome home;
    ASSERT_TRUE(home.sim({"reset"}));
    HelperProcess helper(home.bin + platform::helperProgramFileName(QStringLiteral("cidbio-helper"), false));
    ServedLibrary served(helper);
    RawHttpServer server;
    server.reply(RawHttpServer::ok());
    check("chAddidBIO", true);
    check("chSaveCSV", true);
    child<QLineEdit>("edServer")->setText("http://127.0.0.1");
    child<QLineEdit>("edPorta")->setText(QString::number(server.port()));
    CIDBio::useServer(&served);
    // Its reader thread ends what it started, before the helper goes.
    const auto ended = qScopeGuard([&] {
        form.reset();
        CIDBio::useServer(nullptr);
    });
    ASSERT_TRUE(home.sim({"touch", "ana-right-index"}));
    ASSERT_TRUE(home.sim({"fail", "SaveTemplate", "crash-after"}));
    form->ReadFingerPrint();
    const QStringList log = logLines();
    ASSERT_GE(log.size(), 3) << log.join('|').toStdString();
    EXPECT_TRUE(log[1].startsWith(u"A biblioteca do leitor parou durante o cadastro da digital (o programa auxiliar"_qs))
        << log.join('|').toStdString();
    EXPECT_EQ(log[2], "Nova digital + do idBIO: #0") << log.join('|').toStdString();
    const QStringList lines = readCsvLines(readFile("idbio.csv"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].section(';', 1, 2), "'0';'" + form->sLastRead + "'");
    // Posted by hand: an automatic post's result line would clear the log read above.
    child<QPushButton>("btnPost")->click();
    settle();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests()[0].contains("&id=0&idbio=12345 ")) << server.requests()[0].toStdString();
    EXPECT_EQ(form->midBio, 0);
    EXPECT_EQ(home.sim({"list"}), "0\n");

    ASSERT_TRUE(home.sim({"touch", "ana-right-index"}));
    form->ReadFingerPrint();
    EXPECT_EQ(form->midBio, 0);
    EXPECT_EQ(home.sim({"list"}), "0\n");
    EXPECT_EQ(readCsvLines(readFile("idbio.csv")).size(), 3);
}

// Around a cut enrolment: the identification that follows finds nothing (the finger was not
// stored) or is cut too (not known), and a store the library refuses, its helper alive, is asked
// no more; each is a failed store, ID -1.
TEST_F(Capture, enrolmentThatMayNotHaveStored_isAFailedStore)
{
    const QString unknown = u"Não se sabe se o leitor gravou a digital: a biblioteca do leitor parou durante o cadastro e "_qs
                            u"de novo ao procurá-la."_qs;
    const QString stopped = u"A biblioteca do leitor parou durante %1 (ended as the test said). Ela será carregada de "_qs
                            u"novo na próxima operação do leitor."_qs;
    const QString enrolCut = stopped.arg(u"o cadastro da digital"_qs);
    struct Case {
        const char* name;
        std::function<void(FakeReaderLibrary&, ServedInThisProcess&)> script;
        QStringList log;
        std::vector<std::string> calls; // from the enrolment's GetTemplateIDs on
    };
    const Case cases[] = {
        {"cutAndNotStored",
         [](auto& f, auto& server) {
             f.answer("SaveTemplate", -13);
             server.endDuring("SaveTemplate");
         },
         {"Aguardando leitura...", enrolCut, "Nova digital + do idBIO: #-1", "Salvo no arquivo CSV Local -1", "Qnt IDs Lidas : 1"},
         {"GetTemplateIDs", "SaveTemplate(2)", "Init", "GetTemplateIDs", "GetTemplate(0)", "MatchTemplates(A,X)", "Terminate"}},
        {"cutAndTheIdentificationCutToo",
         [](auto& f, auto& server) {
             server.endDuring("SaveTemplate");
             f.duringSave = [&server] { server.endDuring("GetTemplateIDs"); };
         },
         {"Aguardando leitura...", enrolCut, stopped.arg(u"a identificação"_qs), unknown, "Nova digital + do idBIO: #-1",
          "Salvo no arquivo CSV Local -1", "Qnt IDs Lidas : 1"},
         {"GetTemplateIDs", "SaveTemplate(2)", "Init", "GetTemplateIDs"}},
        {"refusedWithTheHelperAlive", [](auto& f, auto&) { f.answer("SaveTemplate", -13); },
         {"Aguardando leitura...", "Nova digital + do idBIO: #-1", "Salvo no arquivo CSV Local -1", "Qnt IDs Lidas : 1"},
         {"GetTemplateIDs", "SaveTemplate(2)"}},
    };
    check("chAddidBIO", true);
    check("chSaveCSV", true);
    for (const Case& c : cases) {
        QFile::remove(path("idbio.csv"));
        ReaderWay way(Way::ThroughTheHelper, reader.functions());
        reader.ids = {0};
        reader.templates = {{0, "X"}};
        reader.captures = {"A"};
        reader.calls.clear();
        c.script(reader, *way.server());
        form->mLeituras = 0;
        form->ReadFingerPrint();
        reader.duringSave = nullptr;
        EXPECT_EQ(logLines(), c.log) << c.name;
        std::vector<std::string> calls{"Init", "CaptureImageAndTemplate", "Terminate", "Init", "GetTemplateIDs",
                                       "GetTemplate(0)", "MatchTemplates(A,X)", "Terminate"};
        calls.insert(calls.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(reader.calls, calls) << c.name;
        const QStringList lines = readCsvLines(readFile("idbio.csv"));
        ASSERT_EQ(lines.size(), 2) << c.name;
        EXPECT_EQ(lines[1].section(';', 1, 1), "'-1'") << c.name;
        EXPECT_EQ(form->midBio, -1) << c.name;
        EXPECT_EQ(reader.outstanding(), 0) << c.name;
    }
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

// The system ends the program while a cut enrolment's second identification runs: that search
// is not waited for (a new helper's start and the search could outlast the system's patience),
// and the reading reaches idbio.csv at once as not known to be stored; the post is left out.
TEST_F(Capture, endDuringTheSearchAfterACutEnrolment_writesTheReadingAsUnknownAtOnce)
{
    RawHttpServer server;
    server.reply(RawHttpServer::ok());
    check("chAutoPost", true);
    check("chSaveCSV", true);
    check("chAddidBIO", true);
    child<QLineEdit>("edServer")->setText("http://127.0.0.1");
    child<QLineEdit>("edPorta")->setText(QString::number(server.port()));
    ReaderWay way(Way::ThroughTheHelper, reader.functions());
    reader.ids = {0};
    reader.templates = {{0, "X"}};
    reader.captures = {"A"};
    way.server()->endDuring("SaveTemplate");
    reader.duringSave = [&] { reader.duringInit = [&] { form->EndWithoutBox(); }; };
    form->ReadFingerPrint();
    reader.duringSave = nullptr;
    reader.duringInit = nullptr;
    EXPECT_EQ(logLines().mid(logLines().indexOf("Aguardando leitura...") + 2),
              (QStringList{u"Não se sabe se o leitor gravou a digital: a biblioteca do leitor parou durante o cadastro e "_qs
                           u"de novo ao procurá-la."_qs,
                           "Nova digital + do idBIO: #-1", "Salvo no arquivo CSV Local -1", "Qnt IDs Lidas : 1"}));
    EXPECT_EQ(readFile("idbio.csv"), kCsvHeader + "'12345';'-1';'A';'14/12/2026';'09:05:42'\r\n");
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 60000));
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

// What a command asked for through the accessibility layer (a screen reader, voice control)
// does while an operation is under way: these actions reach the window during its waits, where
// keys and clicks wait. During a pass or a post it is dropped; during the status command, the
// erase's box or the start-up it is held and runs after it, each held command as its own
// operation in the order asked; so it is during the error box of the start-up or of a command.
// "Fechar" becomes the close, which drops what is still held.
TEST_F(ReaderCommands, commandAskedDuringAnOperation_isDroppedHeldOrBecomesTheClose)
{
    enum class Op { Pass, Post, Status, EraseBox, StartUp, StartUpCheck, StartUpError, StatusError };
    using Calls = std::vector<std::string>;
    const QString capture = "Capturar Digital", post = "Postar no Servidor", status = "Status do idBIO",
                  erase = "Apagar Digitais no idBIO", close = "Fechar";
    const QStringList report{"Report do idBIO: ", u"Versão Firmware: 1.0.0"_qs, u"Nº Serial: 12345"_qs, "Modelo: iDBio"};
    const QStringList statusLog = report + QStringList{u"Dispositivo iDBio está conectado !"_qs};
    const QStringList passLog{"Aguardando leitura...", u"Digital já na #ID 2"_qs, "Qnt IDs Lidas : 1"};
    const QStringList timedOut{"Aguardando leitura..."};
    const QStringList posted{"Info. nova template postada no servidor com sucesso."};
    const Calls identity{"Init", "GetDeviceInfo", "Terminate"};
    const Calls statusCalls{"Init", "Terminate", "Init", "GetDeviceInfo", "Terminate"};
    const Calls passCalls{"Init", "CaptureImageAndTemplate", "Terminate", "Init", "GetTemplateIDs", "GetTemplate(2)",
                          "MatchTemplates(A,A)", "Terminate"};
    const Calls timeOutCalls{"Init", "CaptureImageAndTemplate", "Terminate"};
    const auto plus = [](Calls a, const Calls& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const QString erased = "Todos os templates apagados com sucesso !";
    const QStringList unloaded{u"Log de comunicação com o dispositivo iDBio."_qs};
    const Calls failedInit{"Init"};
    struct Case {
        Op op;
        QStringList asked;     // meanwhile, in this order
        Calls calls;           // the fake library's, the operation's own first
        QStringList log;       // at the end
        int posts;             // requests the server got
        QStringList messages;  // plain boxes
        bool closed;
        QStringList boxLabels; // the status label as each system box asked
    };
    const Case cases[] = {
        // A pass: its commands are off, Fechar included; the close box would still close.
        {Op::Pass, {capture}, passCalls, passLog, 0, {}, false, {}},
        {Op::Pass, {post}, passCalls, passLog, 0, {}, false, {}},
        {Op::Pass, {status}, passCalls, passLog, 0, {}, false, {}},
        {Op::Pass, {erase}, passCalls, passLog, 0, {}, false, {}},
        {Op::Pass, {close}, passCalls, passLog, 0, {}, false, {}},
        // A post asked for by hand: nothing of the reader or the server runs inside it.
        {Op::Post, {capture}, {}, posted, 1, {}, false, {}},
        {Op::Post, {post}, {}, posted, 1, {}, false, {}},
        {Op::Post, {status}, {}, posted, 1, {}, false, {}},
        {Op::Post, {erase}, {}, posted, 1, {}, false, {}},
        {Op::Post, {close}, {}, posted, 1, {}, true, {}},
        // The status command: held, then run.
        {Op::Status, {capture}, plus(statusCalls, timeOutCalls), timedOut, 0, {}, false, {}},
        {Op::Status, {post}, statusCalls, posted, 1, {}, false, {}},
        {Op::Status, {status}, plus(statusCalls, statusCalls), statusLog, 0, {}, false, {}},
        {Op::Status, {erase}, plus(statusCalls, {"DeleteAllTemplates"}), statusLog, 0, {erased}, false,
         {"StandBy... "}},
        {Op::Status, {close}, statusCalls, statusLog, 0, {}, true, {}},
        {Op::Status, {capture, close}, statusCalls, statusLog, 0, {}, true, {}},
        // The erase's box, answered No: held, then run.
        {Op::EraseBox, {capture}, timeOutCalls, timedOut, 0, {}, false, {"StandBy... "}},
        {Op::EraseBox, {post}, {}, posted, 1, {}, false, {"StandBy... "}},
        {Op::EraseBox, {status}, statusCalls, statusLog, 0, {}, false, {"StandBy... "}},
        {Op::EraseBox, {erase}, {"DeleteAllTemplates"}, report, 0, {erased}, false, {"StandBy... ", "StandBy... "}},
        {Op::EraseBox, {close}, {}, report, 0, {}, true, {"StandBy... "}},
        // Two held: each as its own operation, the second once the first is over.
        {Op::EraseBox, {capture, status}, plus(timeOutCalls, statusCalls), statusLog, 0, {}, false, {"StandBy... "}},
        {Op::EraseBox, {capture, erase}, plus(timeOutCalls, {"DeleteAllTemplates"}), timedOut, 0, {erased}, false,
         {"StandBy... ", "Time out na Leitura"}},
        // The start-up's reader report: held, then run.
        {Op::StartUp, {capture}, plus(identity, timeOutCalls), timedOut, 0, {}, false, {}},
        {Op::StartUp, {post}, identity, posted, 1, {}, false, {}},
        {Op::StartUp, {status}, plus(identity, statusCalls), statusLog, 0, {}, false, {}},
        {Op::StartUp, {erase}, plus(identity, {"DeleteAllTemplates"}), report, 0, {erased}, false, {"StandBy... "}},
        {Op::StartUp, {close}, identity, report, 0, {}, true, {}},
        // Its reader check in continuous capture: the close arms no capture.
        {Op::StartUpCheck, {close}, plus(identity, {"Init", "Terminate"}), report, 0, {}, true, {}},
        // The start-up's error box (a setting that does not convert): held, then run.
        {Op::StartUpError, {capture}, timeOutCalls, timedOut, 0, {}, false, {}},
        {Op::StartUpError, {post}, {}, posted, 1, {}, false, {}},
        {Op::StartUpError, {status}, statusCalls, statusLog, 0, {}, false, {}},
        {Op::StartUpError, {erase}, {"DeleteAllTemplates"}, unloaded, 0, {erased}, false, {"Aguarde ... iniciando."}},
        {Op::StartUpError, {close}, {}, unloaded, 0, {}, true, {}},
        // The error box of a command that failed: held, then run.
        {Op::StatusError, {capture}, plus(failedInit, timeOutCalls), timedOut, 0, {}, false, {}},
        {Op::StatusError, {status}, plus(failedInit, statusCalls), statusLog, 0, {}, false, {}},
        {Op::StatusError, {erase}, plus(failedInit, {"DeleteAllTemplates"}), report, 0, {erased}, false, {"StandBy... "}},
        {Op::StatusError, {close}, failedInit, report, 0, {}, true, {}},
    };
    RawHttpServer server;
    for (const Case& c : cases) {
        const std::string name = std::to_string(int(c.op)) + ": " + c.asked.join('+').toStdString();
        form.reset();
        const bool continuous = c.op == Op::StartUpCheck;
        writeFile("Config.cfg", "edServer: http://127.0.0.1\r\nedPorta: " + QByteArray::number(server.port())
                                    + (c.op == Op::StartUpError ? "\r\nchAutoPost: x\r\n" : "\r\nchAutoPost: 0\r\n")
                                    + (continuous ? "chAutoCaptura: 1\r\n" : ""));
        reader.calls.clear();
        reader.ids = {2};
        reader.templates = {{2, "A"}};
        reader.captures = {};
        dialogs = ScriptedDialogs();
        dialogs.answers = {c.op == Op::EraseBox ? platform::IDNO : platform::IDYES, platform::IDYES};
        const qsizetype postsBefore = server.requests().size();

        // Asked while the operation waits; delivered there, as its wait's loop would, so that the
        // reader's or the server's answer cannot come first.
        bool asked = false;
        const auto askMeanwhile = [&] {
            if (std::exchange(asked, true))
                return;
            for (const QString& caption : c.asked)
                ask(caption);
            QCoreApplication::sendPostedEvents(form.get(), QEvent::MetaCall);
        };
        QStringList boxLabels;
        dialogs.whileAsking = [&](const ScriptedDialogs::Box&) {
            boxLabels << child<QLabel>("lblstatus")->text();
            if (c.op == Op::EraseBox)
                askMeanwhile();
        };
        // Nothing asked meanwhile runs inside the error box's own loop.
        dialogs.whileShowingError = [&](const QString&) {
            const Calls callsBefore = reader.calls;
            const QStringList logBefore = logLines();
            const qsizetype requestsBefore = server.requests().size();
            askMeanwhile();
            EXPECT_EQ(reader.calls, callsBefore) << name << ": inside the error box";
            EXPECT_EQ(logLines(), logBefore) << name << ": inside the error box";
            EXPECT_EQ(server.requests().size(), requestsBefore) << name << ": inside the error box";
            EXPECT_TRUE(form->isVisible()) << name << ": closed inside the error box";
        };
        const auto arrange = [&] {
            switch (c.op) {
            case Op::Pass:
                reader.captures = {"A"};
                reader.duringCapture = [&] { askMeanwhile(); };
                break;
            case Op::Post:
                server.whileAnswering([&] {
                    QMetaObject::invokeMethod(form.get(), askMeanwhile, Qt::BlockingQueuedConnection);
                });
                break;
            case Op::Status:
            case Op::StartUp:
                reader.duringInit = [&] { askMeanwhile(); };
                break;
            case Op::StartUpCheck: // the reader check that follows the report
                reader.duringInit = [&] { reader.duringInit = [&] { askMeanwhile(); }; };
                break;
            case Op::StatusError:
                reader.insideInit = [&] {
                    reader.insideInit = nullptr;
                    throw std::runtime_error("sem resposta do leitor");
                };
                break;
            case Op::EraseBox:
            case Op::StartUpError:
                break;
            }
        };
        const std::map<Op, QString> startedBy{{Op::Pass, capture}, {Op::Post, post}, {Op::Status, status},
                                              {Op::EraseBox, erase}, {Op::StatusError, status}};
        if (!startedBy.count(c.op)) {
            arrange();
            start();
            // Once the start-up is over, a capture is armed only for a window that stays.
            EXPECT_EQ(form->Redigitalizar->enabled(), continuous && !c.closed) << name;
        } else {
            start();
            reader.calls.clear();
            arrange();
            ask(startedBy.at(c.op));
        }
        // Until its last effect; one that never comes fails, not a late one.
        const auto over = [&] {
            return asked && reader.calls.size() >= c.calls.size() && server.requests().size() - postsBefore >= c.posts
                   && form->isVisible() != c.closed && (c.closed || logLines() == c.log);
        };
        EXPECT_TRUE(QTest::qWaitFor(over, 60000)) << name;
        settle();
        reader.duringCapture = nullptr;
        reader.duringInit = nullptr;
        reader.insideInit = nullptr;
        server.whileAnswering(nullptr);
        EXPECT_EQ(reader.calls, c.calls) << name;
        EXPECT_EQ(logLines(), c.log) << name;
        EXPECT_EQ(server.requests().size() - postsBefore, c.posts) << name;
        EXPECT_EQ(dialogs.messages, c.messages) << name;
        EXPECT_EQ(form->isVisible(), !c.closed) << name;
        // Closed in its show, the window would be mapped all the same, with no close left to end it.
        EXPECT_EQ(form->windowHandle() && form->windowHandle()->isVisible(), !c.closed) << name;
        EXPECT_EQ(boxLabels, c.boxLabels) << name;
        if (c.closed) {
            // A setting that did not convert is repaired, and the loading's stop leaves the rest unwritten.
            const QByteArray saved = readFile("Config.cfg");
            EXPECT_TRUE(c.op == Op::StartUpError ? saved.endsWith("\r\nchAutoPost: 0\r\n")
                                                 : saved.contains(continuous ? "chAutoPost: 0\r\nchAutoCaptura: -1\r\n"
                                                                             : "chAutoPost: 0\r\nchAutoCaptura: 0\r\n"))
                << name << ": " << saved.toStdString();
        }
    }
}

// An action the accessibility layer invokes returns at once, as a screen reader waits for its
// answer; the command then runs from the event loop, as one pressed with the mouse does.
TEST_F(ReaderCommands, accessibilityAction_returnsBeforeItsCommandRuns)
{
    for (const QString caption : {"Capturar Digital", "Postar no Servidor", "Status do idBIO", "Apagar Digitais no idBIO",
                                   "Fechar"}) {
        RawHttpServer server;
        form.reset();
        writeFile("Config.cfg", "edServer: http://127.0.0.1\r\nedPorta: " + QByteArray::number(server.port()) + "\r\n");
        dialogs = ScriptedDialogs();
        start();
        reader.calls.clear();
        const std::map<QString, std::function<bool()>> ran{
            {"Capturar Digital", [&] { return child<QLabel>("lblstatus")->text() == "Time out na Leitura"; }},
            {"Postar no Servidor", [&] { return server.requests().size() == 1; }},
            {"Status do idBIO", [&] { return dialogs.beeps == 1; }},
            {"Apagar Digitais no idBIO", [&] { return dialogs.boxes.size() == 1; }},
            {"Fechar", [&] { return !form->isVisible(); }},
        };
        ask(caption);
        EXPECT_FALSE(ran.at(caption)()) << caption.toStdString();
        EXPECT_TRUE(reader.calls.empty()) << caption.toStdString();
        EXPECT_TRUE(server.requests().isEmpty()) << caption.toStdString();
        EXPECT_TRUE(QTest::qWaitFor(ran.at(caption), 60000)) << caption.toStdString();
    }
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
