// The simulated reader: its library through the binding in this program, and the reader's
// operations on it served by the helper program (on Windows its 32-bit builds, in each calling
// convention); its command, its matcher; and the helper's faults: a crash inside the library, a
// hang, a kill, a helper that breaks its pipe, the program ending under it.
#include "LinkedSimulator.h"
#include "OtherProcess.h"
#include "platform/ProgramInfo.h"
#include "platform/SharedLibrary.h"
#include "reader/ControliD.h"
#include "reader/ServedLibrary.h"
#include "reader/HelperProcess.h"
#include "reader/TactilumenLib.h"
#include "sim/FingerTemplate.h"
#include "sim/SimDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>


namespace {

struct CommandResult {
    int exitCode;
    QString out;
    QString err;
};

// The one simulator home of the whole run, set before anything (a helper included) starts.
QTemporaryDir& simulatorHome()
{
    static QTemporaryDir* home = [] {
        auto* dir = new QTemporaryDir;
        qputenv("CIDBIO_SIM_HOME", dir->path().toLocal8Bit());
        return dir;
    }();
    return *home;
}

// Where the binding finds the simulated reader: linked into this program, or served by a helper
// from a folder that holds it beside the simulator's library.
struct SimulatorWay {
    const char* name;
    const char* helperFolder; // relative to this program's; nullptr: linked in
};

const SimulatorWay kLinked{"Linked", nullptr};
#if defined(_WIN32)
// The 64-bit build of the helper is the tests' own; the 32-bit ones are the program's.
const SimulatorWay kHelperWays[] = {{"Helper64", "/helper64"},
                                    {"Helper32Cdecl", "/../thirty-two-bit/sim/cdecl"},
                                    {"Helper32Stdcall", "/../thirty-two-bit/sim/stdcall"},
                                    {"Helper32StdcallPlainNames", "/../thirty-two-bit/sim/stdcall-plain"}};
#else
const SimulatorWay kHelperWays[] = {{"Helper", "/../bin"}};
#endif

std::string wayName(const ::testing::TestParamInfo<SimulatorWay>& info) { return info.param.name; }

// Why a way cannot run on this machine: a 32-bit helper where Wine has no 32-bit half (the Windows
// test command says so, and why, in TACTILUMEN_NO_32BIT_WINE); empty when it can.
QString cannotRun(const SimulatorWay& way)
{
    const bool thirtyTwoBit = way.helperFolder && QByteArray(way.helperFolder).contains("thirty-two-bit");
    return thirtyTwoBit ? qEnvironmentVariable("TACTILUMEN_NO_32BIT_WINE") : QString();
}

// The helper in `folder`: a 32-bit one in the 32-bit parts' folders, else one of this program's bitness.
QString helperIn(const char* folder)
{
    const bool thirtyTwoBit = QByteArray(folder).contains("thirty-two-bit");
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + folder) + QLatin1Char('/')
           + platform::helperProgramFileName(QStringLiteral("cidbio-helper"), thirtyTwoBit);
}

// One helper per folder, kept for the whole run, as the program keeps its one.
HelperProcess& helperOf(const char* folder)
{
    static std::map<std::string, std::unique_ptr<HelperProcess>> helpers;
    auto& helper = helpers[folder];
    if (!helper)
        helper = std::make_unique<HelperProcess>(helperIn(folder));
    return *helper;
}


// cidbio-sim in build/bin, beside this test's folder.
QString command() { return QCoreApplication::applicationDirPath() + "/../bin/cidbio-sim"; }

CommandResult runSim(const QStringList& args)
{
    QProcess process;
    process.start(command(), QStringList{"--home", simulatorHome().path()} + args);
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The next `count` calls of `function` answer `code` (or crash: sim::DeviceState::kCrash).
void fail(const char* function, int code, int count = 1)
{
    sim::SimDevice(simulatorHome().path().toStdString()).changeState([&](sim::DeviceState& s) {
        s.faults.push_back({function, code, count});
    });
}

QString capture(RetCode expected = RetCode::SUCCESS)
{
    CIDBio bio;
    QString t;
    QByteArray image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t quality = 0;
    EXPECT_EQ(bio.CaptureImageAndTemplate(t, image, width, height, quality), expected);
    if (expected == RetCode::SUCCESS) {
        EXPECT_EQ(qsizetype(width) * height, image.size());
        EXPECT_GT(image.size(), 0);
        EXPECT_GT(quality, 0);
    }
    return t;
}

// The binding over the simulator, the way the test's parameter names.
class Simulator : public ::testing::TestWithParam<SimulatorWay> {
protected:
    void SetUp() override { useWay(GetParam()); }
    void TearDown() override { CIDBio::useFunctions(nullptr); }

    void useWay(const SimulatorWay& way)
    {
        if (const QString why = cannotRun(way); !why.isEmpty())
            GTEST_SKIP() << "Wine's 32-bit half cannot run here: " << why.toStdString();
        ASSERT_EQ(runSim({"reset"}).exitCode, 0);
        if (!way.helperFolder) {
            static const CidbioFunctions linked = linkedSimulator();
            CIDBio::useFunctions(&linked);
            return;
        }
        helper = &helperOf(way.helperFolder);
        if (!helper->running()) {
            cidbio_wire::LibraryFound found;
            QString why;
            ASSERT_TRUE(helper->start(found, why, QDeadlineTimer(30000))) << why.toStdString();
            ASSERT_EQ(libraryProblem(found), QString());
        }
        served = std::make_unique<ServedLibrary>(*helper);
        CIDBio::useServer(served.get());
    }

    HelperProcess* helper = nullptr;
    std::unique_ptr<ServedLibrary> served;
};

// The command and the home that processes share, with the simulator linked in.
class SimulatorCommand : public Simulator {
protected:
    void SetUp() override { useWay(kLinked); }
};

// The library's own calls, linked in.
INSTANTIATE_TEST_SUITE_P(Ways, Simulator, ::testing::Values(kLinked), wayName);

// The reader's operations, on the linked library and served by each helper.
class SimulatorOperations : public Simulator {};
INSTANTIATE_TEST_SUITE_P(Ways, SimulatorOperations, ::testing::ValuesIn([] {
                             std::vector<SimulatorWay> ways{kLinked};
                             ways.insert(ways.end(), std::begin(kHelperWays), std::end(kHelperWays));
                             return ways;
                         }()),
                         wayName);

QString captureOperation(RetCode expected = RetCode::SUCCESS)
{
    RetCode code = RetCode::SUCCESS;
    QString message;
    const QString t = RetornarDigital(code, message);
    EXPECT_EQ(code, expected) << message.toStdString();
    return t;
}

} // namespace

TEST_P(Simulator, identity_defaultsAndSetVerbs)
{
    CIDBio bio;
    QString version, serial, model;
    EXPECT_EQ(bio.GetDeviceInfo(version, serial, model), RetCode::SUCCESS);
    EXPECT_FALSE(serial.isEmpty());
    EXPECT_TRUE(std::all_of(serial.begin(), serial.end(), [](QChar c) { return c.isDigit(); }));
    EXPECT_EQ(model, "iDBio (simulado)");
    ASSERT_EQ(runSim({"set", "serial", "0042"}).exitCode, 0);
    ASSERT_EQ(runSim({"set", "model", u"iDBio Ação"_qs}).exitCode, 0);
    ASSERT_EQ(runSim({"set", "firmware", "9.9"}).exitCode, 0);
    EXPECT_EQ(bio.GetDeviceInfo(version, serial, model), RetCode::SUCCESS);
    EXPECT_EQ(serial, "0042");
    EXPECT_EQ(model, u"iDBio Ação"_qs);
    EXPECT_EQ(version, "9.9");
    EXPECT_EQ(runSim({"info"}).out, "serial: 0042\nmodel: iDBio Ação\nfirmware: 9.9\ncapture-timeout: 10\nconnected: yes\nqueued: 0\n");
}

TEST_P(Simulator, initBracket_warnsWhenAlreadyInitialised)
{
    EXPECT_EQ(CIDBio::Init(), RetCode::SUCCESS);
    EXPECT_EQ(CIDBio::Init(), RetCode::WARNING_ALREADY_INIT);
    EXPECT_EQ(CIDBio::Terminate(), RetCode::SUCCESS);
    EXPECT_EQ(CIDBio::Init(), RetCode::SUCCESS);
    CIDBio::Terminate();
}

TEST_P(Simulator, enrolIdentifyAndStore_surviveAReload)
{
    CIDBio bio;
    std::vector<std::int64_t> ids;
    EXPECT_EQ(bio.GetTemplateIDs(ids), RetCode::WARNING_NO_IDS_ON_DEVICE);
    EXPECT_TRUE(ids.empty());
    runSim({"touch", "ana-right-index"});
    runSim({"touch", "bruno-left-thumb"});
    EXPECT_EQ(runSim({"info"}).out.split('\n').value(5), "queued: 2");
    const QString ana = capture();
    const QString bruno = capture();
    EXPECT_TRUE(ana.contains('=') || ana.contains('+') || ana.contains('/'));
    EXPECT_GT(ana.size(), 200);
    EXPECT_EQ(bio.SaveTemplate(0, ana), RetCode::SUCCESS);
    EXPECT_EQ(bio.SaveTemplate(2, bruno), RetCode::SUCCESS);
    EXPECT_EQ(bio.SaveTemplate(2, bruno), RetCode::WARNING_OVERWRITING_TEMPLATE);
    EXPECT_EQ(runSim({"list"}).out, "0\n2\n");

    // Another process's view of the same home is what this one stored.
    QString stored;
    EXPECT_EQ(bio.GetTemplate(2, stored), RetCode::SUCCESS);
    EXPECT_EQ(stored, bruno);
    EXPECT_EQ(bio.GetTemplate(5, stored), RetCode::ERROR_NO_TEMPLATE_WITH_ID);

    runSim({"touch", "ana-right-index"});
    const QString anaAgain = capture();
    EXPECT_NE(anaAgain, ana);
    std::int32_t score = 0;
    EXPECT_EQ(bio.MatchTemplates(anaAgain, ana, score), RetCode::SUCCESS);
    EXPECT_EQ(bio.MatchTemplates(anaAgain, bruno, score), RetCode::ERROR_NOT_IDENTIFIED);
    EXPECT_EQ(bio.MatchTemplates("not a template", bruno, score), RetCode::ERROR_INVALID_ARGUMENT);

    EXPECT_EQ(bio.DeleteAllTemplates(), RetCode::SUCCESS);
    EXPECT_EQ(runSim({"list"}).out, "");
}

TEST_P(Simulator, capture_timesOutAndUnpluggedReaderIsAbsent)
{
    ASSERT_EQ(runSim({"set", "capture-timeout", "0.2"}).exitCode, 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(capture(RetCode::ERROR_CAPTURE_TIMEOUT).isEmpty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(190));
    runSim({"unplug"});
    EXPECT_EQ(CIDBio::Init(), RetCode::ERROR_NO_DEVICE);
    CIDBio::Terminate();
    EXPECT_EQ(runSim({"info"}).out.split('\n').value(4), "connected: no");
    runSim({"plug"});
    EXPECT_EQ(CIDBio::Init(), RetCode::SUCCESS);
    CIDBio::Terminate();
    EXPECT_EQ(CIDBio::GetErrorMessage(RetCode::ERROR_CAPTURE_TIMEOUT), "Tempo esgotado aguardando a digital");
}

TEST_P(Simulator, fail_answersTheCodeForCountCallsThenRecovers)
{
    ASSERT_EQ(runSim({"fail", "Init", "ERROR_BUSY", "2"}).exitCode, 0);
    ASSERT_EQ(runSim({"fail", "GetDeviceInfo", "-7"}).exitCode, 0);
    EXPECT_EQ(CIDBio::Init(), RetCode::ERROR_BUSY);
    EXPECT_EQ(CIDBio::Init(), RetCode::ERROR_BUSY);
    EXPECT_EQ(CIDBio::Init(), RetCode::SUCCESS);
    CIDBio::Terminate();
    CIDBio bio;
    QString version, serial, model;
    EXPECT_EQ(bio.GetDeviceInfo(version, serial, model), RetCode::ERROR_COMM_USB);
    EXPECT_TRUE(serial.isEmpty());
    EXPECT_EQ(bio.GetDeviceInfo(version, serial, model), RetCode::SUCCESS);
}

TEST_F(SimulatorCommand, usageErrorsExitTwoWithOneLine)
{
    const QStringList bad[] = {{},
                               {"dance"},
                               {"touch"},
                               {"touch", "a", "b"},
                               {"fail", "Nope", "-1"},
                               {"fail", "GetErrorMessage", "ERROR_BUSY"}, // answers no code
                               {"fail", "Init", "ERROR_NOPE"},
                               {"fail", "Init", "-1", "0"},
                               {"set", "colour", "red"},
                               {"set", "capture-timeout", "soon"},
                               {"list", "extra"}};
    for (const QStringList& args : bad) {
        const CommandResult r = runSim(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    }
}

TEST_F(SimulatorCommand, concurrentTouches_noneLostNoneTakenTwice)
{
    QList<QProcess*> touches;
    for (int i = 0; i < 8; ++i) {
        auto* p = new QProcess;
        p->start(command(),
                 {"--home", simulatorHome().path(), "touch", QStringLiteral("finger-%1").arg(i)});
        touches << p;
    }
    int captured = 0;
    for (QProcess* p : touches) {
        p->waitForFinished(60000);
        delete p;
    }
    runSim({"set", "capture-timeout", "0"});
    for (int i = 0; i < 9; ++i)
        captured += capture(i < 8 ? RetCode::SUCCESS : RetCode::ERROR_CAPTURE_TIMEOUT).isEmpty() ? 0 : 1;
    EXPECT_EQ(captured, 8);
}

TEST(Matcher, genuinePairsMatchAndImpostorsDoNot)
{
    std::mt19937_64 noise(7);
    int genuineMatched = 0;
    int impostorMatched = 0;
    constexpr int kFingers = 60;
    for (int i = 0; i < kFingers; ++i) {
        const sim::FingerRecord finger = sim::fingerFromName("finger-" + std::to_string(i));
        const sim::FingerRecord other = sim::fingerFromName("finger-" + std::to_string(i + 1000));
        for (int k = 0; k < 5; ++k) {
            const auto a = sim::decodeTemplate(sim::encodeTemplate(sim::captureOf(finger, noise)));
            const auto b = sim::decodeTemplate(sim::encodeTemplate(sim::captureOf(finger, noise)));
            const auto c = sim::decodeTemplate(sim::encodeTemplate(sim::captureOf(other, noise)));
            ASSERT_TRUE(a && b && c);
            genuineMatched += sim::similarity(*a, *b) >= sim::kMatchThreshold;
            impostorMatched += sim::similarity(*a, *c) >= sim::kMatchThreshold;
        }
    }
    std::cout << "genuine pairs matched: " << genuineMatched << "/" << kFingers * 5
              << ", impostor pairs matched: " << impostorMatched << "/" << kFingers * 5 << "\n";
    EXPECT_EQ(genuineMatched, kFingers * 5);
    EXPECT_EQ(impostorMatched, 0);
}

TEST(Matcher, fingerFromName_isDeterministic)
{
    EXPECT_EQ(sim::encodeTemplate(sim::fingerFromName("ana")), sim::encodeTemplate(sim::fingerFromName("ana")));
    EXPECT_NE(sim::encodeTemplate(sim::fingerFromName("ana")), sim::encodeTemplate(sim::fingerFromName("ana2")));
    const auto record = sim::fingerFromName("ana");
    EXPECT_GE(record.minutiae.size(), 20u);
    EXPECT_LE(record.minutiae.size(), 60u);
}

// A capture waits for its finger as long as the reader does, through the helper too: a finger
// placed well after the helper's own looks at its pipe still arrives.
TEST_P(SimulatorOperations, capture_waitsForALateFingerUpToTheReadersTimeOut)
{
    ASSERT_EQ(runSim({"set", "capture-timeout", "50"}).exitCode, 0);
    std::thread touch([] {
        QThread::msleep(1500);
        runSim({"touch", "ana-right-index"});
    });
    EXPECT_FALSE(captureOperation().isEmpty());
    touch.join();
}

// Every operation on the simulated reader, as the window runs them: the identity, a capture that
// times out and one that reads, an enrolment and the identification that finds it, the probe of
// a reader unplugged and plugged again, the erase.
TEST_P(SimulatorOperations, everyOperation_answersAsTheReaderIs)
{
    ASSERT_EQ(runSim({"set", "serial", "0042"}).exitCode, 0);
    ASSERT_EQ(runSim({"set", "model", u"iDBio Ação"_qs}).exitCode, 0);
    ASSERT_EQ(runSim({"set", "firmware", "9.9"}).exitCode, 0);
    const DeviceIdentity identity = readDeviceIdentity();
    EXPECT_EQ(identity.code, RetCode::SUCCESS);
    EXPECT_EQ(identity.serialNumber + " " + identity.model + " " + identity.version, u"0042 iDBio Ação 9.9"_qs);
    ASSERT_EQ(runSim({"set", "capture-timeout", "0.2"}).exitCode, 0);
    RetCode code = RetCode::SUCCESS;
    QString message;
    EXPECT_EQ(RetornarDigital(code, message), QString());
    EXPECT_EQ(code, RetCode::ERROR_CAPTURE_TIMEOUT);
    EXPECT_EQ(message, "Erro no leitor: Tempo esgotado aguardando a digital");
    runSim({"touch", "ana-right-index"});
    const QString ana = captureOperation();
    EXPECT_GT(ana.size(), 200);
    EXPECT_EQ(scanidBIO(ana), -1);
    EXPECT_EQ(SaveNewTemplate(ana), 0);
    EXPECT_EQ(SaveNewTemplate(ana), 2);
    runSim({"touch", "ana-right-index"});
    EXPECT_EQ(scanidBIO(captureOperation()), 0);
    EXPECT_EQ(runSim({"list"}).out, "0\n2\n");
    runSim({"unplug"});
    EXPECT_EQ(VerificaLeitor(), RetCode::ERROR_NO_DEVICE);
    EXPECT_FALSE(errorMessageOf(RetCode::ERROR_NO_DEVICE).isEmpty());
    runSim({"plug"});
    EXPECT_EQ(VerificaLeitor(), RetCode::SUCCESS);
    EXPECT_EQ(EraseAllTemplates(), RetCode::SUCCESS);
    EXPECT_EQ(runSim({"list"}).out, "");
}

// Every return code into every call that answers one, as the simulator answers it.
TEST_P(Simulator, faultMatrix_everyCodeIntoEveryCall)
{
    struct Call {
        const char* function;
        std::function<RetCode()> call;
    };
    CIDBio bio;
    QString t, version, serial, model;
    std::vector<std::int64_t> ids;
    std::int32_t score = 0;
    const Call calls[] = {
        {"Init", [] { return CIDBio::Init(); }},
        {"Terminate", [] { return CIDBio::Terminate(); }},
        {"CaptureImageAndTemplate",
         [&] {
             QByteArray image;
             std::uint32_t width = 0, height = 0;
             std::int32_t quality = 0;
             return bio.CaptureImageAndTemplate(t, image, width, height, quality);
         }},
        {"GetTemplateIDs", [&] { return bio.GetTemplateIDs(ids); }},
        {"GetTemplate", [&] { return bio.GetTemplate(0, t); }},
        {"MatchTemplates", [&] { return bio.MatchTemplates("a", "b", score); }},
        {"SaveTemplate", [&] { return bio.SaveTemplate(0, "x"); }},
        {"DeleteAllTemplates", [&] { return bio.DeleteAllTemplates(); }},
        {"GetDeviceInfo", [&] { return bio.GetDeviceInfo(version, serial, model); }},
    };
    int answered = 0;
    for (const Call& call : calls) {
        // The function's 25 faults queued at once, taken in order.
        sim::SimDevice(simulatorHome().path().toStdString()).changeState([&](sim::DeviceState& s) {
            for (int code = -21; code <= 3; ++code)
                s.faults.push_back({call.function, code, 1});
        });
        for (int code = -21; code <= 3; ++code) {
            EXPECT_EQ(toInt(call.call()), code) << call.function;
            ++answered;
        }
    }
    EXPECT_EQ(answered, 9 * 25);
    EXPECT_TRUE(t.isEmpty() && ids.empty() && version.isEmpty() && serial.isEmpty() && model.isEmpty());
}

// The real helper ending under an operation: a crash inside the library, a kill, a hang. The
// operation answers as after ERROR_IO_ON_HOST, the program says so once, and the next operation
// has a new helper.
class HelperFaults : public Simulator {
protected:
    void SetUp() override
    {
        Simulator::SetUp();
        if (IsSkipped())
            return;
        CIDBio::onLibraryStopped([this](const QString& notice) { notices << notice; });
    }
    void TearDown() override
    {
        CIDBio::onLibraryStopped({});
        Simulator::TearDown();
    }
    QStringList notices;
};

INSTANTIATE_TEST_SUITE_P(Ways, HelperFaults, ::testing::ValuesIn(kHelperWays), wayName);

TEST_P(HelperFaults, crashInsideTheLibrary_failsThatOperationAndTheNextHasANewHelper)
{
    const qint64 before = helper->processId();
    fail("CaptureImageAndTemplate", sim::DeviceState::kCrash);
    RetCode code = RetCode::SUCCESS;
    QString message;
    EXPECT_EQ(RetornarDigital(code, message), QString());
    ASSERT_EQ(notices.size(), 1);
#if defined(_WIN32)
    const QString crash = "0xC0000005"; // the access violation
#else
    const QString crash = "6"; // SIGABRT
#endif
    EXPECT_EQ(notices[0], u"A biblioteca do leitor parou durante a captura (o programa auxiliar "_qs
                              + QFileInfo(helperIn(GetParam().helperFolder)).fileName() + " terminou de forma anormal, código " + crash
                              + u"). Ela será carregada de novo na próxima operação do leitor."_qs);
    EXPECT_EQ(message, "Erro no leitor: " + notices[0]);
    EXPECT_TRUE(processGone(before));
    EXPECT_EQ(VerificaLeitor(), RetCode::SUCCESS);
    EXPECT_NE(helper->processId(), before);
    runSim({"touch", "ana-right-index"});
    EXPECT_FALSE(captureOperation().isEmpty());
    EXPECT_EQ(notices.size(), 1);
}

// A crash in any call an operation makes: that operation answers as after ERROR_IO_ON_HOST (an
// identification is unfinished, not "no match", so nothing is enrolled again), and the next one,
// on a new helper, works.
TEST_P(HelperFaults, crashInEachCallOfEachOperation_isThatOperationsAloneAndTheNextWorks)
{
    runSim({"touch", "ana-right-index"});
    const QString ana = captureOperation();
    ASSERT_EQ(SaveNewTemplate(ana), 0);
    struct Case {
        const char* function;
        std::function<bool()> cut;  // the operation, cut: true when it answered as it should
        std::function<bool()> next; // the same, whole
    };
    const auto identifies = [&] { return scanidBIO(ana) == 0; };
    const Case cases[] = {
        {"GetTemplateIDs", [&] { return scanidBIO(ana) == kIdentifyUnfinished; }, identifies},
        {"GetTemplate", [&] { return scanidBIO(ana) == kIdentifyUnfinished; }, identifies},
        {"MatchTemplates", [&] { return scanidBIO(ana) == kIdentifyUnfinished; }, identifies},
        {"Init", [] { return VerificaLeitor() == RetCode::ERROR_IO_ON_HOST; }, [] { return VerificaLeitor() == RetCode::SUCCESS; }},
        {"GetDeviceInfo", [] { return !readDeviceIdentity().asked; }, [] { return readDeviceIdentity().code == RetCode::SUCCESS; }},
        // Not known to be stored: the crash could have come after the reader stored it.
        {"SaveTemplate", [&] { return SaveNewTemplate(ana) == kEnrolUnfinished; }, [&] { return SaveNewTemplate(ana) == 2; }},
        {"DeleteAllTemplates", [] { return EraseAllTemplates() == RetCode::ERROR_IO_ON_HOST; },
         [] { return EraseAllTemplates() == RetCode::SUCCESS; }},
    };
    int crashes = 0;
    for (const Case& c : cases) {
        const qint64 before = helper->processId();
        fail(c.function, sim::DeviceState::kCrash);
        EXPECT_TRUE(c.cut()) << c.function;
        ASSERT_EQ(notices.size(), ++crashes) << c.function;
        EXPECT_TRUE(notices.last().startsWith(u"A biblioteca do leitor parou durante "_qs)) << notices.last().toStdString();
        EXPECT_TRUE(processGone(before)) << c.function;
        EXPECT_TRUE(c.next()) << c.function;
        EXPECT_NE(helper->processId(), before) << c.function;
    }
    EXPECT_EQ(runSim({"list"}).out, "") << "the erase ran last";
}

TEST_P(HelperFaults, killedDuringACapture_thatCaptureAnswersAtOnceNotAtTheTimeOut)
{
    ASSERT_EQ(runSim({"set", "capture-timeout", "50"}).exitCode, 0);
    const qint64 pid = helper->processId();
    std::atomic<bool> calling{false};
    std::thread killer([&] {
        while (!calling)
            QThread::msleep(10);
        QThread::msleep(300); // well inside the capture's wait
        killProcess(pid);
    });
    calling = true;
    RetCode code = RetCode::SUCCESS;
    QString message;
    const QString captured = RetornarDigital(code, message);
    killer.join();
    EXPECT_TRUE(captured.isEmpty());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(u"A biblioteca do leitor parou durante a captura (o programa auxiliar "_qs))
        << notices[0].toStdString();
    EXPECT_EQ(readDeviceIdentity().model, "iDBio (simulado)");
}

// A library that hangs: here the reader waits for a finger far longer than the capture's limit,
// shortened for the test. The operation fails past its limit as it does when the helper
// crashes, the helper is ended, and the next operation has a new one.
TEST_P(HelperFaults, silentPastTheOperationsLimit_failsThatOperationAndEndsTheHelper)
{
    ASSERT_EQ(runSim({"set", "capture-timeout", "30"}).exitCode, 0);
    served->setLimits({std::chrono::seconds(1), std::chrono::seconds(20)});
    const qint64 pid = helper->processId();
    EXPECT_TRUE(captureOperation(RetCode::SUCCESS).isEmpty());
    EXPECT_EQ(notices, QStringList{u"A biblioteca do leitor parou durante a captura (não respondeu em 1 s). Ela será "_qs
                                   u"carregada de novo na próxima operação do leitor."_qs});
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(VerificaLeitor(), RetCode::SUCCESS);
    EXPECT_NE(helper->processId(), pid);
}

// An identification longer than its limit on silence but never silent that long (a reader reading
// each stored template slowly): its signs of life carry it to its answer. A MatchTemplates that
// itself hangs still ends at that limit, and a lively one at the identification's limit in all.
// Through the helper of this program's bitness only: through Wine's 32-bit half, which QEMU runs
// here, it passes alone but went silent past even a 10 s limit on a busy machine, for a reason
// not yet found.
class HelperSignsOfLife : public HelperFaults {};
INSTANTIATE_TEST_SUITE_P(OwnBitness, HelperSignsOfLife, ::testing::Values(kHelperWays[0]), wayName);

TEST_P(HelperSignsOfLife, identificationLongerThanItsLimit_goesOnWhileItGivesSignsOfLife)
{
    using std::chrono::seconds;
    const int silence = 5; // each slow match takes a second
    const int templates = silence + 2;
    std::mt19937_64 noise(1);
    std::map<std::int64_t, std::string> stored;
    for (int i = 0; i < templates; ++i)
        stored[i] = sim::encodeTemplate(sim::captureOf(sim::fingerFromName("finger-" + std::to_string(i)), noise));
    sim::SimDevice(simulatorHome().path().toStdString()).replaceTemplates(stored);
    const QString stranger = QString::fromStdString(sim::encodeTemplate(sim::captureOf(sim::fingerFromName("stranger"), noise)));
    const auto stoppedNotice = [](const QString& why) {
        return QStringList{u"A biblioteca do leitor parou durante a identificação ("_qs + why
                           + u"). Ela será carregada de novo na próxima operação do leitor."_qs};
    };
    served->setLimits({seconds(60), seconds(silence), seconds(60), seconds(300)});
    const qint64 first = helper->processId();
    fail("MatchTemplates", sim::DeviceState::kSlow, templates);
    EXPECT_EQ(scanidBIO(stranger), -1);
    EXPECT_EQ(notices, QStringList());
    EXPECT_EQ(helper->processId(), first);

    fail("MatchTemplates", sim::DeviceState::kSlow, 2);
    fail("MatchTemplates", sim::DeviceState::kHang);
    EXPECT_EQ(scanidBIO(stranger), kIdentifyUnfinished);
    EXPECT_EQ(notices, stoppedNotice(QStringLiteral("não respondeu em %1 s").arg(silence)));
    EXPECT_TRUE(processGone(first));

    // Lively, but past its limit in all.
    notices.clear();
    served->setLimits({seconds(60), seconds(silence), seconds(60), seconds(3)});
    ASSERT_EQ(VerificaLeitor(), RetCode::SUCCESS);
    const qint64 second = helper->processId();
    sim::SimDevice(simulatorHome().path().toStdString()).changeState([](sim::DeviceState& s) { s.faults.clear(); });
    fail("MatchTemplates", sim::DeviceState::kSlow, templates);
    EXPECT_EQ(scanidBIO(stranger), kIdentifyUnfinished);
    EXPECT_EQ(notices, stoppedNotice(QStringLiteral("não terminou em 3 s")));
    EXPECT_TRUE(processGone(second));
}

// A copy of this program that starts a helper and waits in a capture through it, as the program
// does while it waits for a finger: the test kills it, and the helper, busy in the library and so
// not reading its pipe, must end with it all the same.
TEST(HelperOfAKilledProgram, child)
{
    const QByteArray folder = qgetenv("TACTILUMEN_START_HELPER_IN");
    if (folder.isEmpty())
        GTEST_SKIP() << "only run as the child of HelperOfAKilledProgram.endsWithIt";
    HelperProcess helper(helperIn(folder.constData()));
    cidbio_wire::LibraryFound found;
    QString why;
    ASSERT_TRUE(helper.start(found, why, QDeadlineTimer(30000))) << why.toStdString();
    ServedLibrary served(helper);
    CIDBio::useServer(&served);
    std::printf("helper=%lld\n", static_cast<long long>(helper.processId()));
    std::fflush(stdout);
    captureOperation(RetCode::ERROR_CAPTURE_TIMEOUT); // until killed
}

TEST(HelperOfAKilledProgram, endsWithIt)
{
    simulatorHome();
    ASSERT_EQ(runSim({"reset"}).exitCode, 0);
    ASSERT_EQ(runSim({"set", "capture-timeout", "120"}).exitCode, 0);
    for (const SimulatorWay& way : kHelperWays) {
        if (const QString why = cannotRun(way); !why.isEmpty()) {
            std::printf("[ SKIPPED  ] %s: Wine's 32-bit half cannot run here: %s\n", way.name, qPrintable(why));
            continue;
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TACTILUMEN_START_HELPER_IN", way.helperFolder);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=HelperOfAKilledProgram.child"});
        const QRegularExpression said("helper=(\\d+)\r?\n");
        QByteArray output;
        while (!said.match(QString::fromLatin1(output)).hasMatch() && child.waitForReadyRead(60000))
            output += child.readAllStandardOutput();
        const qint64 pid = said.match(QString::fromLatin1(output)).captured(1).toLongLong();
        ASSERT_GT(pid, 0) << way.name << ": " << output.toStdString();
        QThread::msleep(500); // the child into its capture
        EXPECT_FALSE(processGone(pid)) << way.name;
        child.kill(); // SIGKILL, TerminateProcess: nothing of the child's own runs
        child.waitForFinished(30000);
        for (int i = 0; i < 300 && !processGone(pid); ++i)
            QThread::msleep(100);
        EXPECT_TRUE(processGone(pid)) << way.name << ": the helper outlived its program";
        if (!processGone(pid))
            killProcess(pid);
    }
    runSim({"reset"});
}

#if !defined(_WIN32)
// A folder holding a copy of the helper program, named `name`, with `library` beside it as the
// reader library.
QString helperCopyIn(const QTemporaryDir& folder, const QString& library, const QString& name = "cidbio-helper")
{
    const QString program = folder.filePath(name);
    EXPECT_TRUE(QFile::copy(helperIn("/../bin"), program));
    EXPECT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/planted/" + library, folder.filePath("libcidbio.so")));
    return program;
}

// The libraries that the reader library needs are never taken from the working directory, not
// even where this program's LD_LIBRARY_PATH has an empty or relative entry: the helper starts
// without them. Given in full, the folder is one the system was told of, and searched.
TEST(HelperProcess, librariesTheLibraryNeeds_neverComeFromTheWorkingDirectory)
{
    QTemporaryDir programFolder;
    QTemporaryDir working;
    const QString program = helperCopyIn(programFolder, "libneeds_planted.so");
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/planted/libplanted.so", working.filePath("libplanted.so")));
    ASSERT_TRUE(QDir(working.path()).mkdir("lib")); // "lib/.." is the working directory too
    const QString marker = working.filePath("planted-library-was-loaded");
    const QByteArray searchPathBefore = qgetenv("LD_LIBRARY_PATH");
    const QString currentBefore = QDir::currentPath();
    const std::pair<QString, bool> cases[] = {
        {":", false}, {"/nonexistent:", false}, {":/nonexistent", false}, {"/nonexistent::/usr/lib", false},
        {".", false}, {"lib/..", false}, {"/nonexistent;.", false}, {working.path(), true},
    };
    for (const auto& [searchPath, loads] : cases) {
        QFile::remove(marker);
        qputenv("LD_LIBRARY_PATH", searchPath.toLocal8Bit());
        ASSERT_TRUE(QDir::setCurrent(working.path()));
        HelperProcess helper(program);
        cidbio_wire::LibraryFound found;
        QString why;
        const bool started = helper.start(found, why, QDeadlineTimer(30000));
        QDir::setCurrent(currentBefore);
        qputenv("LD_LIBRARY_PATH", searchPathBefore);
        ASSERT_TRUE(started) << why.toStdString();
        EXPECT_EQ(QFile::exists(marker), loads) << searchPath.toStdString();
        EXPECT_EQ(found.loadedPath.empty(), !loads) << searchPath.toStdString() << ": " << found.besideReason;
        if (!loads) {
            EXPECT_EQ(found.besideReason, "libplanted.so: cannot open shared object file: No such file or directory")
                << searchPath.toStdString();
        }
    }
}

// A library that prints on its standard output when it starts, in a helper whose standard error
// is closed (the program was started with `2>&-`): what it prints goes nowhere, not into the wire.
TEST(HelperProcess, libraryThatPrints_staysOffTheWireAlsoWithStandardErrorClosed)
{
    for (const char* redirection : {"2>&-", ""}) {
        QTemporaryDir folder;
        const QString real = helperCopyIn(folder, "libprints_in_init.so", "cidbio-helper-itself");
        const QString program = folder.filePath("cidbio-helper");
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec '" + real.toLocal8Bit() + "' " + redirection + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        HelperProcess helper(program);
        cidbio_wire::LibraryFound found;
        QString why;
        ASSERT_TRUE(helper.start(found, why, QDeadlineTimer(30000))) << why.toStdString();
        ASSERT_EQ(libraryProblem(found), QString());
        ServedLibrary served(helper);
        CIDBio::useServer(&served);
        EXPECT_EQ(VerificaLeitor(), RetCode::SUCCESS) << redirection;
        EXPECT_EQ(SaveNewTemplate("x"), 0) << redirection; // an empty reader: stored under 0
        EXPECT_TRUE(helper.running()) << redirection;
        CIDBio::useFunctions(nullptr);
    }
}

// Programs in the helper's place that break the wire, or end without a word: the start says how
// and leaves none running.
TEST(HelperProcess, brokenHelpers_sayHowAndAreNotLeftRunning)
{
    struct Case {
        const char* name;
        const char* script;
        QString why;
    };
    const Case cases[] = {
        {"answersOutsideTheWire", "printf 'xxxxxxxx'\nexec sleep 60\n", "o programa auxiliar respondeu fora do protocolo"},
        {"endsWithoutAWord", "exit 3\n", "o programa auxiliar cidbio-helper terminou com o código 3"},
        {"isKilled", "kill -9 $$\n", "o programa auxiliar cidbio-helper terminou de forma anormal, código 9"},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        const QString program = folder.filePath("cidbio-helper");
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray("#!/bin/sh\n") + c.script);
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        HelperProcess helper(program);
        cidbio_wire::LibraryFound found;
        QString why;
        EXPECT_FALSE(helper.start(found, why, QDeadlineTimer(30000))) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        EXPECT_FALSE(helper.running()) << c.name;
        EXPECT_EQ(helper.processId(), 0) << c.name;
    }
    HelperProcess missing("/nonexistent/cidbio-helper");
    cidbio_wire::LibraryFound found;
    QString why;
    EXPECT_FALSE(missing.start(found, why, QDeadlineTimer(30000)));
    EXPECT_EQ(why, "falta o programa auxiliar /nonexistent/cidbio-helper");
}
#endif
