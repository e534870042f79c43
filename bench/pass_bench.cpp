// One whole pass of the capture cycle in the real window (offscreen), with N templates stored
// in the simulated reader and with none, in the same window one after the other: a finger is
// on the glass before each pass and nothing is posted. Beside each pass, the same library calls
// made directly; the pass less them is the program's own work (log, picture, widgets, binding,
// conversions, the hand-over to the reader's thread), in elapsed time and in the process's CPU
// time, which leaves out the moments other programs take the core.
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
#include <time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The CPU time of every thread of the process.
struct ProcessCpuClock {
    using duration = std::chrono::nanoseconds;
    static duration now()
    {
        timespec time{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
        return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    }
};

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

// The simulated reader reads its stored templates once after they change, as a reader holds
// them; neither the pass nor its direct calls should pay for that.
void readStoredTemplates()
{
    CIDBIO_Init();
    int64_t* ids = nullptr;
    uint32_t count = 0;
    CIDBIO_GetTemplateIDs(&ids, &count);
    CIDBIO_FreeIDArray(ids);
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

double microseconds(std::chrono::nanoseconds time) { return std::chrono::duration<double, std::micro>(time).count(); }

// The median: a pass that met a busy moment of the machine does not decide.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

sim::SimDevice& device()
{
    static sim::SimDevice instance((scratch().path() + "/home").toStdString());
    return instance;
}

std::map<std::int64_t, std::string> templatesOf(int count)
{
    std::mt19937_64 noise(3);
    std::map<std::int64_t, std::string> stored;
    for (int i = 0; i < count; ++i)
        stored[i] = sim::encodeTemplate(sim::captureOf(sim::fingerFromName("finger-" + std::to_string(i)), noise));
    return stored;
}

// One pass through the window and the same library calls made directly, each after the same
// other work, with a finger known to none of the stored templates, so that each is compared.
struct PassSample {
    double passUs;
    double ownUs;    // the pass less its library calls' time
    double ownCpuUs; // the same in the process's CPU time
    double libraryUs;
    double libraryCpuUs;
};

PassSample samplePass(TFormPrincipal& form, const std::map<std::int64_t, std::string>& stored)
{
    device().replaceTemplates(stored);
    readStoredTemplates();
    device().addTouch("stranger");
    otherWork();
    const auto passStart = Clock::now();
    const auto passCpuStart = ProcessCpuClock::now();
    form.ReadFingerPrint();
    // What the pass left to the event loop (its last labels' painting) is its own work too;
    // handling events can post more (a layout, then its paint).
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const auto passCpu = ProcessCpuClock::now() - passCpuStart;
    const auto pass = Clock::now() - passStart;
    // A second after a reading the window shows its first page again. Left to the clock, that
    // tick would land in whichever pass ran a second later, in more of them the longer an
    // iteration lasts; it runs here, outside the measured spans, as its timer would run it.
    if (form.timerlimpa->armed())
        emit form.timerlimpa->timeout();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    device().addTouch("stranger");
    otherWork();
    const auto start = Clock::now();
    const auto cpuStart = ProcessCpuClock::now();
    libraryCallsOfAPass();
    const auto callsCpu = ProcessCpuClock::now() - cpuStart;
    const auto calls = Clock::now() - start;
    return {microseconds(pass), microseconds(pass - calls), microseconds(passCpu - callsCpu), microseconds(calls),
            microseconds(callsCpu)};
}

// Each iteration samples a pass with none and with N stored templates in the same window, the
// empty one first in even iterations and second in odd ones, so that what the stored templates
// cost is a difference taken on the same machine at the same moment and a drift within the pair
// cancels; the benchmark's time is the pass with N. The console's CPU column is the whole
// iteration's on this thread, not the program's own work.
void BM_CapturePass(benchmark::State& state)
{
    const std::map<std::int64_t, std::string> none;
    const std::map<std::int64_t, std::string> stored = templatesOf(int(state.range(0)));

    static const CidbioFunctions library = linkedSimulator();
    static SilentDialogs dialogs;
    FormServices services;
    services.dialogs = &dialogs;
    services.programDirectory = scratch().path() + "/";
    services.readerLibrary = &library;
    TFormPrincipal form(services);
    form.show();
    form.findChild<QCheckBox*>("chAutoPost")->setChecked(false);
    // The window's first paint and a pair of passes nobody counts: the first use of anything
    // is no pass's cost.
    samplePass(form, none);
    samplePass(form, stored);
    const int warmUpReadings = form.mLeituras;

    int iteration = 0;
    std::vector<double> own;
    std::vector<double> ownAdded;
    std::vector<double> ownCpuAdded;
    std::vector<double> libraryAdded;
    std::vector<double> libraryCpuAdded;
    for (auto _ : state) {
        const bool emptyFirst = iteration++ % 2 == 0;
        const PassSample first = samplePass(form, emptyFirst ? none : stored);
        const PassSample second = samplePass(form, emptyFirst ? stored : none);
        const PassSample& empty = emptyFirst ? first : second;
        const PassSample& full = emptyFirst ? second : first;
        own.push_back(full.ownUs);
        ownAdded.push_back(full.ownUs - empty.ownUs);
        ownCpuAdded.push_back(full.ownCpuUs - empty.ownCpuUs);
        libraryAdded.push_back(full.libraryUs - empty.libraryUs);
        libraryCpuAdded.push_back(full.libraryCpuUs - empty.libraryCpuUs);
        state.SetIterationTime(full.passUs / 1e6);
    }
    state.counters["own_us"] = median(own);
    // Medians of the differences within each iteration.
    state.counters["own_added_us"] = median(ownAdded);
    state.counters["own_cpu_added_us"] = median(ownCpuAdded);
    state.counters["library_added_us"] = median(libraryAdded);
    state.counters["library_cpu_added_us"] = median(libraryCpuAdded);
    if (form.mLeituras - warmUpReadings != 2 * int(state.iterations()))
        state.SkipWithError("a pass read no template");
}

// What the stored templates add to a pass beyond the library's own work for them, as a share of
// that work, in elapsed time and in CPU time.
class PassReporter : public RatioReporter {
public:
    void Finalize() override
    {
        RatioReporter::Finalize();
        std::printf("\nthe program's own work per stored template, as a share of the library's (goal: under 2 %%):\n");
        for (const int n : {100, 1000}) {
            std::printf("  %5d templates: elapsed %s, CPU %s\n", n, share(n, "own_added_us", "library_added_us").c_str(),
                        share(n, "own_cpu_added_us", "library_cpu_added_us").c_str());
        }
    }

private:
    std::string share(int n, const char* own, const char* library) const
    {
        const std::string run = runNamed("BM_CapturePass/" + std::to_string(n) + "/");
        if (run.empty())
            return "(not run)";
        const double libraryWork = counterOf(run, library);
        if (libraryWork <= 0)
            return "(the library did no more work)";
        char text[32];
        std::snprintf(text, sizeof text, "%.1f %%", 100.0 * counterOf(run, own) / libraryWork);
        return text;
    }
};

} // namespace

BENCHMARK(BM_CapturePass)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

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
