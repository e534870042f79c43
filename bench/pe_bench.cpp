// Reading a library's headers from the disk: a crafted one whose import table names 200 000 and
// 800 000 libraries (4 and 16 MB of table), beside an ordinary one naming two. Judging what a
// library imports: a crafted one naming itself 1 024 times in as many spellings (`./libcidbio.dll`,
// `.//./libcidbio.dll`, ...), beside one that names one companion.
#include "PeFileBytes.h"
#include "RatioReporter.h"

#include "platform/LibraryImports.h"
#include "platform/PeFile.h"

#include <QTemporaryDir>

namespace {

void BM_ReadHeaders(benchmark::State& state)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath("libcidbio.dll");
    // Argument 0 does not mean an empty table: it selects the ordinary file with two names. Any
    // other argument is the number of entries, all repeating one name.
    const std::vector<std::string> imports =
        state.range(0) == 0 ? std::vector<std::string>{"libcompanion.dll", "KERNEL32.dll"}
                            : std::vector<std::string>(std::size_t(state.range(0)), "libcompanion.dll");
    if (!writePeFile(path, platform::kMachineI386, imports)) {
        state.SkipWithError("the library could not be written");
        return;
    }
    // The file is written once, before the timing; each iteration reads it again from its path.
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::readPeHeadersOfFile(path));
}

// The bits of i, lowest first, choose the pieces after the first "./": 0 adds "./", 1 adds ".//".
// So 0 gives "./", 1 gives "././/" and 2 gives "././/". The last piece added always stands for a 1
// bit, so no two numbers share a spelling, yet each path leads to the same file.
std::vector<std::string> spellingsOf(const std::string& name)
{
    std::vector<std::string> names;
    for (int i = 0; i < platform::kMostImports; ++i) {
        std::string prefix = "./";
        for (int bit = 0; (i >> bit) > 0; ++bit)
            prefix += (i >> bit) & 1 ? ".//" : "./";
        names.push_back(prefix + name);
    }
    return names;
}

void BM_JudgeImports(benchmark::State& state)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath("libcidbio.dll");
    const bool crafted = state.range(0) == 1;
    // The ordinary library needs its companion beside it, itself importing nothing; the crafted
    // one leads back to its own file.
    const bool written = crafted ? writePeFile(path, platform::kMachineI386, spellingsOf("libcidbio.dll"))
                                 : writePeFile(path, platform::kMachineI386, {"libcompanion.dll"})
                                       && writePeFile(folder.filePath("libcompanion.dll"), platform::kMachineI386, {});
    if (!written) {
        state.SkipWithError("the libraries could not be written");
        return;
    }
    // Read before the loop, so this call is not part of the measured time.
    const platform::PeHeaders headers = platform::readPeHeadersOfFile(path);
    platform::ImportSearch search;
    search.machine = platform::kMachineI386;
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::importProblemOf(path, headers, search));
}

} // namespace

// The argument is a switch here, not a size: 1 is the crafted library.
BENCHMARK(BM_JudgeImports)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadHeaders)->Arg(0)->Arg(200000)->Arg(800000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    RatioReporter reporter;
    // No factor is given, so the ratio is of whole times, not time per imported name.
    reporter.compare("BM_ReadHeaders/200000", "BM_ReadHeaders/0");
    reporter.compare("BM_ReadHeaders/800000", "BM_ReadHeaders/0");
    reporter.compare("BM_JudgeImports/1", "BM_JudgeImports/0");
    return runWithRatios(argc, argv, reporter);
}
