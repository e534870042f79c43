#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The console report, followed by each measured run as a ratio to its baseline of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    // Run names as Google Benchmark prints them, e.g. "BM_Append/100000". A factor compares the run
    // with that many times the baseline: ten times the work, say.
    void compare(std::string run, std::string baseline, double factor = 1)
    {
        mPairs.push_back({std::move(run), std::move(baseline), factor});
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The median of the repetitions, so that one disturbed repetition does not decide.
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && !mTimes.count(run.run_name.str()))) {
                mTimes[run.run_name.str()] = run.GetAdjustedRealTime();
                for (const auto& [name, counter] : run.counters)
                    mCounters[run.run_name.str()][name] = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nratios (median time per iteration, same run):\n");
        for (const auto& [run, baseline, factor] : mPairs) {
            const auto a = mTimes.find(run);
            const auto b = mTimes.find(baseline);
            const std::string times = factor == 1 ? baseline : std::to_string(int(factor)) + " x " + baseline;
            if (a != mTimes.end() && b != mTimes.end() && b->second > 0)
                std::printf("  %-45s / %-35s = %.2f\n", run.c_str(), times.c_str(), a->second / (factor * b->second));
            // Counters both runs report (a peak memory, say) are compared the same way.
            for (const auto& [name, value] : mCounters[run]) {
                const double base = mCounters[baseline].count(name) ? mCounters[baseline][name] : 0;
                if (base > 0)
                    std::printf("  %-45s / %-35s = %.2f\n", (run + " " + name).c_str(), baseline.c_str(), value / base);
            }
        }
    }

protected:
    // The median time of a run, in its unit, and a counter's value; 0 when the run did not report.
    double timeOf(const std::string& run) const { return mTimes.count(run) ? mTimes.at(run) : 0; }
    double counterOf(const std::string& run, const std::string& name) const
    {
        return mCounters.count(run) && mCounters.at(run).count(name) ? mCounters.at(run).at(name) : 0;
    }
    // The first run whose name begins so, e.g. "BM_Pass/100/" for "BM_Pass/100/iterations:200/manual_time".
    std::string runNamed(const std::string& beginning) const
    {
        const auto found = mTimes.lower_bound(beginning);
        return found != mTimes.end() && found->first.compare(0, beginning.size(), beginning) == 0 ? found->first : "";
    }

private:
    struct Pair {
        std::string run;
        std::string baseline;
        double factor;
    };
    std::vector<Pair> mPairs;
    std::map<std::string, double> mTimes;
    std::map<std::string, std::map<std::string, double>> mCounters;
};

// Runs the registered benchmarks (five repetitions unless told otherwise) and prints the ratios.
inline int runWithRatios(int argc, char** argv, RatioReporter& reporter)
{
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    // Repetitions of all benchmarks in random order, so that none pays alone for a warming machine.
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, aggregatesOnly, interleaved});
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
