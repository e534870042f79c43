// Appending one reading to idbio.csv at growing file sizes, beside a plain append of the same
// bytes (open for append, write, flush to disk, close); keeping one more reading while idbio.csv
// refuses lines, with none or many kept already, and while it opens but cannot grow, with few or
// many kept, and on a really full disk (a small file system filled up), with many or ten times as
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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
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
void keptReadingsIn(const QString& folder, int kept, bool csvRefuses)
{
    QDir(folder + "/idbio.csv").removeRecursively();
    QFile::remove(folder + "/idbio.csv");
    if (csvRefuses) {
        QDir(folder).mkdir("idbio.csv");
    } else {
        QFile csv(folder + "/idbio.csv");
        csv.open(QIODevice::WriteOnly);
        csv.write((csvHeaderLine() + "\r\n").toLatin1());
    }
    QFile file(folder + "/" + pKeptCSVfilename);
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
    keptReadingsIn(folder.path(), int(state.range(0)), true);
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
    keptReadingsIn(folder.path(), int(state.range(0)), false);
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

// Whether this process has mounts of its own, which vanish with it (root, or CAP_SYS_ADMIN).
bool gOwnMounts = false;
std::string gNoMountsReason;

// Mounts of its own, made before any thread starts, so that a file system mounted for a
// benchmark is no one else's to see and goes with the process however it ends.
void takeOwnMounts()
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        gNoMountsReason = std::strerror(errno);
        return;
    }
    gOwnMounts = true;
}

// Keeping one more reading on a really full disk: a small file system of its own, filled up, so
// that neither idbio.csv nor the kept file can grow, the receipt cannot be written and every
// refused append is cut back. A fixed number of readings, so that the readings held in memory
// meanwhile are as many at either size.
void BM_KeepReadingOnAFullDisk(benchmark::State& state)
{
    if (!gOwnMounts) {
        state.SkipWithError(("no full file system to measure on: mounting one needs root (" + gNoMountsReason + ")").c_str());
        return;
    }
    const int kept = int(state.range(0));
    QTemporaryDir mountPoint(QDir::tempPath() + "/csv-bench-full-XXXXXX");
    const QByteArray where = QFile::encodeName(mountPoint.path());
    const qint64 room = qint64(kept + 1) * (readingLine().size() + 2) + (qint64(1) << 20);
    const std::string options = "size=" + std::to_string(room / 1024 + 1) + "k";
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        state.SkipWithError(("cannot mount a small file system: " + std::string(std::strerror(errno))).c_str());
        return;
    }
    keptReadingsIn(mountPoint.path(), kept, false);
    // Filled up to the last byte a new file can take.
    QFile filler(mountPoint.path() + "/filler");
    filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (const qint64 chunk : {qint64(1) << 16, qint64(4096), qint64(1)}) {
        const QByteArray bytes(chunk, 'f');
        while (filler.write(bytes) == chunk) {
        }
    }
    filler.close();
    {
        CsvBacklog backlog(mountPoint.path() + "/");
        backlog.flush(); // the start has found that the disk takes nothing
        const QString line = readingLine();
        for (auto _ : state) {
            if (backlog.append(line).written)
                state.SkipWithError("the full disk took the reading");
        }
    }
    ::umount2(where.constData(), MNT_DETACH);
}

void BM_WriteBackKept(benchmark::State& state)
{
    QTemporaryDir folder(QDir::currentPath() + "/csv-bench-XXXXXX");
    const int kept = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        keptReadingsIn(folder.path(), kept, false);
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
BENCHMARK(BM_KeepReadingOnAFullDisk)->Arg(1000)->Arg(10000)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteBackKept)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendReading)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAppend)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    platform::ignoreFileSizeLimitSignal(); // as the program does
    takeOwnMounts();
    if (!gOwnMounts)
        std::fprintf(stderr, "csv_bench: BM_KeepReadingOnAFullDisk is skipped: mounting a small file system needs root (%s)\n",
                     gNoMountsReason.c_str());
    RatioReporter reporter;
    reporter.compare("BM_AppendReading/100000", "BM_AppendReading/1000");
    reporter.compare("BM_AppendReading/100000", "BM_PlainAppend/100000");
    reporter.compare("BM_AppendReading/1000", "BM_PlainAppend/1000");
    reporter.compare("BM_KeepReading/10000", "BM_KeepReading/0");
    reporter.compare("BM_KeepReadingWhileCsvCannotGrow/10000", "BM_KeepReadingWhileCsvCannotGrow/100");
    reporter.compare("BM_KeepReadingOnAFullDisk/10000/iterations:200", "BM_KeepReadingOnAFullDisk/1000/iterations:200");
    reporter.compare("BM_WriteBackKept/10000", "BM_WriteBackKept/1000", 10);
    return runWithRatios(argc, argv, reporter);
}
