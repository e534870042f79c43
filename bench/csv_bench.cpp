// Appending one reading to idbio.csv at growing file sizes, beside a plain append of the same
// bytes (open for append, write, flush to disk, close).
#include "RatioReporter.h"

#include "storage/CsvStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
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

} // namespace

BENCHMARK(BM_AppendReading)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAppend)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    RatioReporter reporter;
    reporter.compare("BM_AppendReading/100000", "BM_AppendReading/1000");
    reporter.compare("BM_AppendReading/100000", "BM_PlainAppend/100000");
    reporter.compare("BM_AppendReading/1000", "BM_PlainAppend/1000");
    return runWithRatios(argc, argv, reporter);
}
