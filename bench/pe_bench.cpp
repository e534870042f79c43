// Reading a library's headers from the disk: a crafted one whose import table names 200 000 and
// 800 000 libraries (4 and 16 MB of table), beside an ordinary one naming two.
#include "PeFileBytes.h"
#include "RatioReporter.h"

#include "platform/PeFile.h"

#include <QTemporaryDir>

namespace {

void BM_ReadHeaders(benchmark::State& state)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath("libcidbio.dll");
    const std::vector<std::string> imports =
        state.range(0) == 0 ? std::vector<std::string>{"libcompanion.dll", "KERNEL32.dll"}
                            : std::vector<std::string>(std::size_t(state.range(0)), "libcompanion.dll");
    if (!writePeFile(path, platform::kMachineI386, imports)) {
        state.SkipWithError("the library could not be written");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::readPeHeadersOfFile(path));
}

} // namespace

BENCHMARK(BM_ReadHeaders)->Arg(0)->Arg(200000)->Arg(800000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    RatioReporter reporter;
    reporter.compare("BM_ReadHeaders/200000", "BM_ReadHeaders/0");
    reporter.compare("BM_ReadHeaders/800000", "BM_ReadHeaders/0");
    return runWithRatios(argc, argv, reporter);
}
