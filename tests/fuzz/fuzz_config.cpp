// Any bytes as the settings file: reading every key and writing one neither crashes nor hangs,
// and the written file keeps every line ended by CR LF.
#include "SilentDialogs.h"
#include "storage/UConfigFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir folder;
    static SilentDialogs dialogs;
    const QString directory = folder.path() + "/";
    {
        QFile file(directory + pConfigFileName);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    for (const char* key : {"edServer:", "edPorta:", "chAutoPost:", "spTemporizador:", ""})
        (void)readConfigFile(directory, QString::fromLatin1(key), QStringLiteral("default"), dialogs);
    writeConfigFile(directory, QStringLiteral("edPorta:"), QStringLiteral("8077"));
    QFile written(directory + pConfigFileName);
    written.open(QIODevice::ReadOnly);
    const QByteArray content = written.readAll();
    if (!content.endsWith("\r\n") || content.count('\n') != content.count("\r\n"))
        std::abort();
    return 0;
}
