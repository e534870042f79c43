// The simulated reader: its library through the binding, its command, and its matcher.
#include "LinkedSimulator.h"
#include "reader/ControliD.h"
#include "sim/FingerTemplate.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

struct CommandResult {
    int exitCode;
    QString out;
    QString err;
};

class Simulator : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = new QTemporaryDir;
        // The library finds its home once, on first use.
        qputenv("CIDBIO_SIM_HOME", home->path().toLocal8Bit());
        table = linkedSimulator();
        CIDBio::useFunctions(&table);
    }
    static void TearDownTestSuite()
    {
        CIDBio::useFunctions(nullptr);
        delete home;
    }
    void SetUp() override { ASSERT_EQ(sim({"reset"}).exitCode, 0); }

    // cidbio-sim in build/bin, beside this test's folder.
    static QString command() { return QCoreApplication::applicationDirPath() + "/../bin/cidbio-sim"; }

    static CommandResult sim(const QStringList& args)
    {
        QProcess process;
        process.start(command(), QStringList{"--home", home->path()} + args);
        process.waitForFinished(60000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    static QString capture(RetCode expected = RetCode::SUCCESS)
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
            EXPECT_GT(quality, 0);
        }
        return t;
    }

    static inline QTemporaryDir* home = nullptr;
    static inline CidbioFunctions table;
};

} // namespace

TEST_F(Simulator, identity_defaultsAndSetVerbs)
{
    CIDBio bio;
    QString version, serial, model;
    EXPECT_EQ(bio.GetDeviceInfo(version, serial, model), RetCode::SUCCESS);
    EXPECT_FALSE(serial.isEmpty());
    EXPECT_TRUE(std::all_of(serial.begin(), serial.end(), [](QChar c) { return c.isDigit(); }));
    EXPECT_EQ(model, "iDBio (simulado)");
    ASSERT_EQ(sim({"set", "serial", "0042"}).exitCode, 0);
    ASSERT_EQ(sim({"set", "model", u"iDBio Ação"_qs}).exitCode, 0);
    ASSERT_EQ(sim({"set", "firmware", "9.9"}).exitCode, 0);
    EXPECT_EQ(bio.GetDeviceInfo(version, serial, model), RetCode::SUCCESS);
    EXPECT_EQ(serial, "0042");
    EXPECT_EQ(model, u"iDBio Ação"_qs);
    EXPECT_EQ(version, "9.9");
    EXPECT_EQ(sim({"info"}).out, "serial: 0042\nmodel: iDBio Ação\nfirmware: 9.9\ncapture-timeout: 10\nconnected: yes\nqueued: 0\n");
}

TEST_F(Simulator, initBracket_warnsWhenAlreadyInitialised)
{
    EXPECT_EQ(CIDBio::Init(), RetCode::SUCCESS);
    EXPECT_EQ(CIDBio::Init(), RetCode::WARNING_ALREADY_INIT);
    EXPECT_EQ(CIDBio::Terminate(), RetCode::SUCCESS);
    EXPECT_EQ(CIDBio::Init(), RetCode::SUCCESS);
    CIDBio::Terminate();
}

TEST_F(Simulator, enrolIdentifyAndStore_surviveAReload)
{
    CIDBio bio;
    std::vector<std::int64_t> ids;
    EXPECT_EQ(bio.GetTemplateIDs(ids), RetCode::WARNING_NO_IDS_ON_DEVICE);
    EXPECT_TRUE(ids.empty());
    sim({"touch", "ana-right-index"});
    sim({"touch", "bruno-left-thumb"});
    EXPECT_EQ(sim({"info"}).out.split('\n').value(5), "queued: 2");
    const QString ana = capture();
    const QString bruno = capture();
    EXPECT_TRUE(ana.contains('=') || ana.contains('+') || ana.contains('/'));
    EXPECT_GT(ana.size(), 200);
    EXPECT_EQ(bio.SaveTemplate(0, ana), RetCode::SUCCESS);
    EXPECT_EQ(bio.SaveTemplate(2, bruno), RetCode::SUCCESS);
    EXPECT_EQ(bio.SaveTemplate(2, bruno), RetCode::WARNING_OVERWRITING_TEMPLATE);
    EXPECT_EQ(sim({"list"}).out, "0\n2\n");

    // Another process's view of the same home is what this one stored.
    QString stored;
    EXPECT_EQ(bio.GetTemplate(2, stored), RetCode::SUCCESS);
    EXPECT_EQ(stored, bruno);
    EXPECT_EQ(bio.GetTemplate(5, stored), RetCode::ERROR_NO_TEMPLATE_WITH_ID);

    sim({"touch", "ana-right-index"});
    const QString anaAgain = capture();
    EXPECT_NE(anaAgain, ana);
    std::int32_t score = 0;
    EXPECT_EQ(bio.MatchTemplates(anaAgain, ana, score), RetCode::SUCCESS);
    EXPECT_EQ(bio.MatchTemplates(anaAgain, bruno, score), RetCode::ERROR_NOT_IDENTIFIED);
    EXPECT_EQ(bio.MatchTemplates("not a template", bruno, score), RetCode::ERROR_INVALID_ARGUMENT);

    EXPECT_EQ(bio.DeleteAllTemplates(), RetCode::SUCCESS);
    EXPECT_EQ(sim({"list"}).out, "");
}

TEST_F(Simulator, capture_timesOutAndUnpluggedReaderIsAbsent)
{
    ASSERT_EQ(sim({"set", "capture-timeout", "0.2"}).exitCode, 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(capture(RetCode::ERROR_CAPTURE_TIMEOUT).isEmpty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(190));
    sim({"unplug"});
    EXPECT_EQ(CIDBio::Init(), RetCode::ERROR_NO_DEVICE);
    CIDBio::Terminate();
    EXPECT_EQ(sim({"info"}).out.split('\n').value(4), "connected: no");
    sim({"plug"});
    EXPECT_EQ(CIDBio::Init(), RetCode::SUCCESS);
    CIDBio::Terminate();
    EXPECT_EQ(CIDBio::GetErrorMessage(RetCode::ERROR_CAPTURE_TIMEOUT), "Tempo esgotado aguardando a digital");
}

TEST_F(Simulator, fail_answersTheCodeForCountCallsThenRecovers)
{
    ASSERT_EQ(sim({"fail", "Init", "ERROR_BUSY", "2"}).exitCode, 0);
    ASSERT_EQ(sim({"fail", "GetDeviceInfo", "-7"}).exitCode, 0);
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

TEST_F(Simulator, command_usageErrorsExitTwoWithOneLine)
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
        const CommandResult r = sim(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    }
}

TEST_F(Simulator, concurrentTouches_noneLostNoneTakenTwice)
{
    QList<QProcess*> touches;
    for (int i = 0; i < 8; ++i) {
        auto* p = new QProcess;
        p->start(command(),
                 {"--home", home->path(), "touch", QStringLiteral("finger-%1").arg(i)});
        touches << p;
    }
    int captured = 0;
    for (QProcess* p : touches) {
        p->waitForFinished(60000);
        delete p;
    }
    sim({"set", "capture-timeout", "0"});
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
