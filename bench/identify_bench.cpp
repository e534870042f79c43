// Identifying one template among N stored in the simulated reader: the program's own scanidBIO
// on the library in this process beside the same library calls made directly; handed whole to the
// reader's thread, as the window does, beside the calls made directly; and among 1 000 and 5 000
// through the helper program (the way the program reaches every library), one whole operation
// across its pipe, beside the calls made directly in this process.
#include "LinkedSimulator.h"
#include "RatioReporter.h"

#include "platform/ProgramInfo.h"
#include "reader/HelperProcess.h"
#include "reader/ServedLibrary.h"
#include "reader/ReaderThread.h"
#include "reader/TactilumenLib.h"
#include "sim/FingerTemplate.h"
#include "sim/SimDevice.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

QTemporaryDir& home()
{
    static QTemporaryDir folder;
    return folder;
}

// N distinct fingers in the reader, and a finger that is none of them (so every ID is read).
std::string storeFingers(int n)
{
    std::mt19937_64 noise(1);
    std::map<std::int64_t, std::string> stored;
    for (int i = 0; i < n; ++i)
        stored[i] = sim::encodeTemplate(sim::captureOf(sim::fingerFromName("finger-" + std::to_string(i)), noise));
    sim::SimDevice(home().path().toStdString()).replaceTemplates(stored);
    return sim::encodeTemplate(sim::captureOf(sim::fingerFromName("stranger"), noise));
}

const CidbioFunctions& linkedLibrary()
{
    static const CidbioFunctions library = linkedSimulator();
    return library;
}

void BM_IdentifyThroughBinding(benchmark::State& state)
{
    const QString probe = QString::fromStdString(storeFingers(int(state.range(0))));
    CIDBio::useFunctions(&linkedLibrary());
    for (auto _ : state)
        benchmark::DoNotOptimize(scanidBIO(probe));
}

// The window's way: the whole scan handed to the reader's thread, its answer waited for.
void BM_IdentifyOnReaderThread(benchmark::State& state)
{
    const QString probe = QString::fromStdString(storeFingers(int(state.range(0))));
    ReaderThread reader;
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.run([probe] { return scanidBIO(probe); }));
}

// The same, the whole identification run by the helper in build/bin next to the simulator's library.
void BM_IdentifyThroughHelper(benchmark::State& state)
{
    const QString probe = QString::fromStdString(storeFingers(int(state.range(0))));
    static HelperProcess helper(QCoreApplication::applicationDirPath() + "/../bin/" + platform::executableFileName("cidbio-helper"));
    static ServedLibrary served(helper);
    cidbio_wire::LibraryFound found;
    QString why;
    if (!helper.running() && (!helper.start(found, why, QDeadlineTimer(30000)) || !libraryProblem(found).isEmpty())) {
        state.SkipWithError(qPrintable(why + libraryProblem(found)));
        return;
    }
    CIDBio::useServer(&served);
    for (auto _ : state)
        benchmark::DoNotOptimize(scanidBIO(probe));
    CIDBio::useFunctions(&linkedLibrary());
}

void BM_IdentifyDirect(benchmark::State& state)
{
    const std::string probe = storeFingers(int(state.range(0)));
    for (auto _ : state) {
        int found = -1;
        CIDBIO_Init();
        int64_t* ids = nullptr;
        uint32_t count = 0;
        CIDBIO_GetTemplateIDs(&ids, &count);
        for (uint32_t i = 0; i < count && found < 0; ++i) {
            char* stored = nullptr;
            CIDBIO_GetTemplate(ids[i], &stored);
            int32_t score = 0;
            if (CIDBIO_MatchTemplates(probe.c_str(), stored ? stored : "", &score) == 0)
                found = int(ids[i]);
            CIDBIO_FreeString(stored);
        }
        CIDBIO_FreeIDArray(ids);
        CIDBIO_Terminate();
        benchmark::DoNotOptimize(found);
    }
}

} // namespace

BENCHMARK(BM_IdentifyThroughBinding)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyOnReaderThread)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyDirect)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyThroughHelper)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv); // the helper's process handling needs one
    ::setenv("CIDBIO_SIM_HOME", home().path().toLocal8Bit().constData(), 1);
    CIDBio::useFunctions(&linkedLibrary());
    RatioReporter reporter;
    for (const char* n : {"100", "1000", "5000"})
        reporter.compare(std::string("BM_IdentifyThroughBinding/") + n, std::string("BM_IdentifyDirect/") + n);
    // The goal: at most 1.05.
    for (const char* n : {"100", "1000"})
        reporter.compare(std::string("BM_IdentifyOnReaderThread/") + n, std::string("BM_IdentifyDirect/") + n);
    // The goal: at most 1.10.
    for (const char* n : {"1000", "5000"})
        reporter.compare(std::string("BM_IdentifyThroughHelper/") + n, std::string("BM_IdentifyDirect/") + n);
    return runWithRatios(argc, argv, reporter);
}
