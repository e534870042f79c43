// Any bytes as an existing idbio.csv (marked encodings with broken sequences included): adding a
// reading neither crashes nor hangs, and the file then ends with the new line.
#include "storage/CsvStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.path() + "/" + pCSVfilename;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)readCsvLines(bytes);
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    const QString line = csvLine({"S", "1", "T", "D", "H"});
    if (!appendCsvLine(path, line))
        std::abort();
    QFile written(path);
    written.open(QIODevice::ReadOnly);
    const QStringList lines = readCsvLines(written.readAll());
    if (lines.isEmpty() || lines.last() != line)
        std::abort();
    return 0;
}
