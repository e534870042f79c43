// Appending one reading to idbio.csv at growing file sizes, beside a plain append of the same
// bytes (open for append, write, flush to disk, close); keeping one more reading while idbio.csv
// refuses lines, with none or many kept already, and while it opens but cannot grow, with few or
// many kept; writing many kept readings back.
#include "RatioReporter.h"

#include "platform/DurableFile.h"
#include "platform/ProcessEnd.h"
#include "storage/CsvBacklog.h"
#include "storage/CsvStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString kTemplate(900, QLatin1Char('A'));

QString readingLine() { return csvLine({"2206071543", "12", kTemplate, "16/12/2026", "09:05:42"}); }

// A file of n readings, in the scratch folder beside the benchmark (on the disk, not in memory).
QString fileWith(QTemporaryDir& folder, int n)
{
    const QString path = folder.path() + "/idbio.csv";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray line = (readingLine() + "\r\n").toLatin1();
    file.write((csvHeaderLine() + "\r\n").toLatin1());
    for (int i = 0; i < n; ++i)
        file.write(line);
    return path;
}

void BM_AppendReading(benchmark::State& state)
{
    QTemporaryDir folder(QDir::currentPath() + "/csv-bench-XXXXXX");
    const QString path = fileWith(folder, int(state.range(0)));
    const QString line = readingLine();
    for (auto _ : state) {
        if (!appendCsvLine(path, line))
            state.SkipWithError("append failed");
    }
}

void BM_PlainAppend(benchmark::State& state)
{
    QTemporaryDir folder(QDir::currentPath() + "/csv-bench-XXXXXX");
    const QByteArray path = fileWith(folder, int(state.range(0))).toLocal8Bit();
    const QByteArray line = (readingLine() + "\r\n").toLatin1();
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND);
        const bool ok = ::write(fd, line.constData(), size_t(line.size())) == line.size() && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok)
            state.SkipWithError("plain append failed");
    }
}

// A folder holding `kept` kept readings, where idbio.csv refuses lines (a folder of that name
// refuses them as a spreadsheet's hold does) or holds only its header.
void keptReadingsIn(QTemporaryDir& folder, int kept, bool csvRefuses)
{
    QDir(folder.path() + "/idbio.csv").removeRecursively();
    QFile::remove(folder.path() + "/idbio.csv");
    if (csvRefuses)
        QDir(folder.path()).mkdir("idbio.csv");
    else
        fileWith(folder, 0);
    QFile file(folder.path() + "/" + pKeptCSVfilename);
    file.open(QIODevice::WriteOnly);
    const QByteArray line = (readingLine() + "\r\n").toLatin1();
    file.write((csvHeaderLine() + "\r\n").toLatin1());
    for (int i = 0; i < kept; ++i)
        file.write(line);
    // On the disk, as each reading was once it was kept: the write-back does not pay for it.
    platform::syncToDisk(file);
}

void BM_KeepReading(benchmark::State& state)
{
    QTemporaryDir folder(QDir::currentPath() + "/csv-bench-XXXXXX");
    keptReadingsIn(folder, int(state.range(0)), true);
    CsvBacklog backlog(folder.path() + "/");
    backlog.flush(); // the program has read what is kept since its start
    const QString line = readingLine();
    for (auto _ : state) {
        if (backlog.append(line).written)
            state.SkipWithError("the reading was not kept");
    }
}

// Keeping one more reading where idbio.csv opens but cannot grow, as on a full disk: a file-size
// limit at its size, far above the kept file's (idbio.csv is mostly a hole, which takes no disk).
void BM_KeepReadingWhileCsvCannotGrow(benchmark::State& state)
{
    QTemporaryDir folder(QDir::currentPath() + "/csv-bench-XXXXXX");
    keptReadingsIn(folder, int(state.range(0)), false);
    QFile csv(folder.path() + "/idbio.csv");
    csv.open(QIODevice::ReadWrite);
    csv.resize(qint64(1) << 26);
    csv.seek(csv.size());
    csv.write(("\r\n" + readingLine() + "\r\n").toLatin1());
    csv.close();
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const rlimit limit{rlim_t(QFileInfo(csv).size()), before.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    CsvBacklog backlog(folder.path() + "/");
    backlog.flush(); // the start has found that idbio.csv takes none
    const QString line = readingLine();
    for (auto _ : state) {
        if (backlog.append(line).written)
            state.SkipWithError("the reading was not kept");
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
}

void BM_WriteBackKept(benchmark::State& state)
{
    QTemporaryDir folder(QDir::currentPath() + "/csv-bench-XXXXXX");
    const int kept = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        keptReadingsIn(folder, kept, false);
        CsvBacklog backlog(folder.path() + "/");
        ::sync(); // what other runs left unwritten is not this one's flush to pay for
        state.ResumeTiming();
        if (backlog.flush().keptWritten != kept)
            state.SkipWithError("the kept readings were not written back");
    }
}

} // namespace

BENCHMARK(BM_KeepReading)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeepReadingWhileCsvCannotGrow)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteBackKept)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendReading)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAppend)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    platform::ignoreFileSizeLimitSignal(); // as the program does
    RatioReporter reporter;
    reporter.compare("BM_AppendReading/100000", "BM_AppendReading/1000");
    reporter.compare("BM_AppendReading/100000", "BM_PlainAppend/100000");
    reporter.compare("BM_AppendReading/1000", "BM_PlainAppend/1000");
    reporter.compare("BM_KeepReading/10000", "BM_KeepReading/0");
    reporter.compare("BM_KeepReadingWhileCsvCannotGrow/10000", "BM_KeepReadingWhileCsvCannotGrow/100");
    reporter.compare("BM_WriteBackKept/10000", "BM_WriteBackKept/1000", 10);
    return runWithRatios(argc, argv, reporter);
}
