#include "storage/CsvBacklog.h"

#include "storage/CsvStore.h"

#include <QFile>

#include <algorithm>

namespace {

// Why the file takes no line: the system's own words, in the system's language.
QString refusalOf(const QString& fileName)
{
    QFile file(fileName);
    if (QFile::exists(fileName) && !file.open(QIODevice::ReadWrite))
        return file.errorString();
    return QStringLiteral("falha na gravação");
}

} // namespace

CsvBacklog::Outcome CsvBacklog::append(const QString& fileName, const QString& line)
{
    Outcome outcome;
    const int keptBefore = kept();
    mKept << line;
    const int left = flush(fileName);
    outcome.written = left == 0;
    outcome.keptWritten = std::min(keptBefore, keptBefore + 1 - left);
    if (!outcome.written) {
        outcome.startedKeeping = keptBefore == 0;
        outcome.reason = refusalOf(fileName);
    }
    return outcome;
}

int CsvBacklog::flush(const QString& fileName)
{
    while (!mKept.isEmpty() && appendCsvLine(fileName, mKept.front()))
        mKept.removeFirst();
    return kept();
}
