/*
 * Asks the system which file the running program was started from and derives its folder and its
 * title from that path; two small helpers fit file names and separators to the platform.
 */
#include "platform/ProgramInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace platform {

namespace {

QString executablePath()
{
#if defined(_WIN32)
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    return QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(length)));
#else
    // The kernel keeps this link pointed at the running program's file, whatever the working
    // directory is.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
#endif
}

} // namespace

QString executableDirectory()
{
    return QFileInfo(executablePath()).absolutePath() + QLatin1Char('/');
}

QString executableFileName(const QString& name)
{
#if defined(_WIN32)
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

QString nativePath(const QString& path) { return QDir::toNativeSeparators(path); }

QString applicationTitleFor(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    // Cuts at the first stop, not the last: `ABC.Def.exe` leaves `ABC`, which ends as `Abc`.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString applicationTitle() { return applicationTitleFor(executablePath()); }

} // namespace platform
