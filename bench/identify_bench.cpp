// Identifying one template among N stored in the simulated reader: through the binding (the
// program's own scanidBIO) beside the same library calls made directly.
#include "LinkedSimulator.h"
#include "RatioReporter.h"

#include "reader/TactilumenLib.h"
#include "sim/FingerTemplate.h"
#include "sim/SimDevice.h"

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

void BM_IdentifyThroughBinding(benchmark::State& state)
{
    const QString probe = QString::fromStdString(storeFingers(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(scanidBIO(probe));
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
BENCHMARK(BM_IdentifyDirect)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    ::setenv("CIDBIO_SIM_HOME", home().path().toLocal8Bit().constData(), 1);
    static const CidbioFunctions library = linkedSimulator();
    CIDBio::useFunctions(&library);
    RatioReporter reporter;
    for (const char* n : {"100", "1000", "5000"})
        reporter.compare(std::string("BM_IdentifyThroughBinding/") + n, std::string("BM_IdentifyDirect/") + n);
    return runWithRatios(argc, argv, reporter);
}
