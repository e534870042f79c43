// One whole pass of the capture cycle in the real window (offscreen), with N templates stored
// in the simulated reader: a finger is on the glass before each pass and nothing is posted.
// Beside it, the same library calls made directly (direct_us); the difference is the
// program's own work per pass (log, picture, widgets, binding, conversions).
#include "SilentDialogs.h"
#include "LinkedSimulator.h"
#include "RatioReporter.h"

#include "app/UFormPrincipal.h"
#include "sim/FingerTemplate.h"
#include "sim/SimDevice.h"

#include <QApplication>
#include <QCheckBox>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <random>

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
    for (auto _ : state) {
        state.PauseTiming();
        device().addTouch("stranger"); // known to none: every stored template is compared
        state.ResumeTiming();
        form.ReadFingerPrint();
        state.PauseTiming();
        device().addTouch("stranger");
        const auto start = Clock::now();
        libraryCallsOfAPass();
        direct += Clock::now() - start;
        state.ResumeTiming();
    }
    state.counters["direct_us"] = benchmark::Counter(
        std::chrono::duration<double, std::micro>(direct).count(), benchmark::Counter::kAvgIterations);
    if (form.mLeituras != int(state.iterations()))
        state.SkipWithError("a pass read no template");
}

// What each stored template adds to a pass beyond the library's own work for it, as a share of
// that work: (own(N) - own(0)) / (library(N) - library(0)), own being the pass less its library calls.
class PassReporter : public RatioReporter {
public:
    void Finalize() override
    {
        RatioReporter::Finalize();
        const auto libraryUs = [this](int n) { return counterOf(run(n), "direct_us"); };
        const auto ownUs = [&](int n) { return timeOf(run(n)) * 1000.0 - libraryUs(n); }; // the run's unit is ms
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
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("CIDBIO_SIM_HOME", (scratch().path() + "/home").toLocal8Bit().constData(), 1);
    QApplication application(argc, argv);
    PassReporter reporter;
    return runWithRatios(argc, argv, reporter);
}
