// One whole pass of the capture cycle in the real window (offscreen), with N templates stored
// in the simulated reader: a finger is on the glass before each pass and nothing is posted.
// Beside it, the same library calls made directly (direct_us); the difference is the
// program's own work per pass (own_us: log, picture, widgets, binding, conversions, the
// hand-over to the reader's thread).
#include "SilentDialogs.h"
#include "LinkedSimulator.h"
#include "RatioReporter.h"

#include "app/UFormPrincipal.h"
#include "sim/FingerTemplate.h"
#include "sim/SimDevice.h"

#include <QApplication>
#include <QCheckBox>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <sched.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The library calls of one pass with an unknown finger, made directly: capture, then compare
// with every stored template.
// Kept out of line, so that a profile shows it apart from the pass.
[[gnu::noinline]] void libraryCallsOfAPass()
{
    CIDBIO_Init();
    char* captured = nullptr;
    uint8_t* image = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t quality = 0;
    CIDBIO_CaptureImageAndTemplate(&captured, &image, &width, &height, &quality);
    CIDBIO_FreeByteArray(image);
    CIDBIO_Terminate();
    CIDBIO_Init();
    int64_t* ids = nullptr;
    uint32_t count = 0;
    CIDBIO_GetTemplateIDs(&ids, &count);
    for (uint32_t i = 0; i < count; ++i) {
        char* stored = nullptr;
        CIDBIO_GetTemplate(ids[i], &stored);
        int32_t score = 0;
        CIDBIO_MatchTemplates(captured, stored, &score);
        CIDBIO_FreeString(stored);
    }
    CIDBIO_FreeIDArray(ids);
    CIDBIO_FreeString(captured);
    CIDBIO_Terminate();
}

QTemporaryDir& scratch()
{
    static QTemporaryDir folder;
    return folder;
}

// What the seconds between two readings leave behind, other programs' work among them: caches
// and branch predictors taken by other code. Each pass and each run of direct calls starts
// after it, so that a larger size's longer direct calls do not cool the window's code for
// that size alone.
void otherWork()
{
    static std::vector<unsigned> memory(16 << 20); // 64 MB, beyond the caches
    for (std::size_t i = 0; i < memory.size(); i += 16)
        ++memory[i];
    std::vector<unsigned> values(400000);
    std::mt19937 noise(7);
    for (unsigned& value : values)
        value = unsigned(noise());
    std::sort(values.begin(), values.end());
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
}

double microseconds(Clock::duration time) { return std::chrono::duration<double, std::micro>(time).count(); }

sim::SimDevice& device()
{
    static sim::SimDevice instance((scratch().path() + "/home").toStdString());
    return instance;
}

void BM_CapturePass(benchmark::State& state)
{
    std::mt19937_64 noise(3);
    std::map<std::int64_t, std::string> stored;
    for (int i = 0; i < state.range(0); ++i)
        stored[i] = sim::encodeTemplate(sim::captureOf(sim::fingerFromName("finger-" + std::to_string(i)), noise));
    device().replaceTemplates(stored);

    static const CidbioFunctions library = linkedSimulator();
    static SilentDialogs dialogs;
    FormServices services;
    services.dialogs = &dialogs;
    services.programDirectory = scratch().path() + "/";
    services.readerLibrary = &library;
    TFormPrincipal form(services);
    form.show();
    form.findChild<QCheckBox*>("chAutoPost")->setChecked(false);

    // Each iteration runs one pass through the window and then the same library calls
    // directly, so both meet the same machine; only the pass is the benchmark's time.
    Clock::duration direct{};
    std::vector<double> ownUs; // per pass: its time less its library calls' time
    for (auto _ : state) {
        state.PauseTiming();
        device().addTouch("stranger"); // known to none: every stored template is compared
        otherWork();
        const auto passStart = Clock::now();
        state.ResumeTiming();
        form.ReadFingerPrint();
        state.PauseTiming();
        const Clock::duration pass = Clock::now() - passStart;
        device().addTouch("stranger");
        otherWork();
        const auto start = Clock::now();
        libraryCallsOfAPass();
        const Clock::duration calls = Clock::now() - start;
        direct += calls;
        ownUs.push_back(microseconds(pass - calls));
        state.ResumeTiming();
    }
    // The median: a pass that met a busy moment of the machine does not decide.
    std::nth_element(ownUs.begin(), ownUs.begin() + std::ptrdiff_t(ownUs.size() / 2), ownUs.end());
    state.counters["own_us"] = ownUs.empty() ? 0 : ownUs[ownUs.size() / 2];
    state.counters["direct_us"] = benchmark::Counter(microseconds(direct), benchmark::Counter::kAvgIterations);
    if (form.mLeituras != int(state.iterations()))
        state.SkipWithError("a pass read no template");
}

// What each stored template adds to a pass beyond the library's own work for it, as a share of
// that work: (own(N) - own(0)) / (library(N) - library(0)), own being the pass less its library
// calls (the median of the passes).
class PassReporter : public RatioReporter {
public:
    void Finalize() override
    {
        RatioReporter::Finalize();
        const auto libraryUs = [this](int n) { return counterOf(run(n), "direct_us"); };
        const auto ownUs = [this](int n) { return counterOf(run(n), "own_us"); };
        std::printf("\nthe program's own work per stored template, as a share of the library's (goal: under 2 %%):\n");
        for (const int n : {100, 1000}) {
            const double library = libraryUs(n) - libraryUs(0);
            if (library > 0)
                std::printf("  %5d templates: %.1f %%\n", n, 100.0 * (ownUs(n) - ownUs(0)) / library);
        }
    }

private:
    static std::string run(int templates) { return "BM_CapturePass/" + std::to_string(templates); }
};

} // namespace

BENCHMARK(BM_CapturePass)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The window's thread and the reader's share one core, so that the pass's work on either
    // counts in full, and the other work before each run clears the caches of both.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("CIDBIO_SIM_HOME", (scratch().path() + "/home").toLocal8Bit().constData(), 1);
    QApplication application(argc, argv);
    PassReporter reporter;
    return runWithRatios(argc, argv, reporter);
}
