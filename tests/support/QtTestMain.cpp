#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Leaves out the cases that TACTILUMEN_SKIPPED names ("pattern=reason|..."), saying why.
void skipListedCases()
{
    const QString listed = qEnvironmentVariable("TACTILUMEN_SKIPPED");
    if (listed.isEmpty())
        return;
    QStringList patterns;
    for (const QString& entry : listed.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const QString pattern = entry.section(QLatin1Char('='), 0, 0);
        patterns << pattern;
        std::printf("[ SKIPPED  ] %s: %s\n", qPrintable(pattern), qPrintable(entry.section(QLatin1Char('='), 1)));
    }
    const std::string current = GTEST_FLAG_GET(filter);
    const bool hasNegative = current.find('-') != std::string::npos;
    GTEST_FLAG_SET(filter, current + (hasNegative ? ":" : "-") + patterns.join(QLatin1Char(':')).toStdString());
}

// A test that ended the program (as a signal does) leaves the application quitting, and every
// event loop started after that would return at once: each test starts as after a fresh start,
// by running the application's loop once.
class FreshLoopForEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    }
};

} // namespace

// One application object for every test of the binary; the platform is offscreen unless a test
// entry names another. Wine passes no QT_ variable on to a Windows program, hence the default.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FORCE_STDERR_LOGGING", "1"); // a fatal message is printed, never put in a box that waits
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    skipListedCases();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshLoopForEachTest);
    return RUN_ALL_TESTS();
}
