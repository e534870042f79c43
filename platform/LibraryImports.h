#pragma once

#include "platform/PeFile.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace platform {

// Where the loader looks for what a Windows library of one machine imports: the library's own
// folder, then the system's folder for that machine.
struct ImportSearch {
    std::uint16_t machine = 0;
    QString systemFolder;
    // Names the loader takes without looking in either folder (loaded already, an API set).
    std::function<bool(const QString& name)> takenElsewhere = [](const QString&) { return false; };
    // Whether the loader finds a name that is in neither folder.
    std::function<bool(const QString& name)> foundElsewhere = [](const QString&) { return false; };
    std::function<PeHeaders(const QString& path)> read = readPeHeadersOfFile;
};

struct ImportProblem {
    enum Kind {
        None,
        Damaged, // not a library, or one of another machine
        Missing, // found nowhere the loader looks
    };
    Kind kind = None;
    QString name;       // as an import table names it
    QString path;       // where a damaged one is
    bool beside = true; // found in the library's folder, not the system's
};

// The first library that `library` imports, or that those beside it import in turn, that the
// loader would refuse, read from the import tables alone. Each name is looked for once and each
// file read once, however many names spell it (`a.dll`, `./a.dll`), the library's own headers
// (`headers`) not again.
ImportProblem importProblemOf(const QString& library, const PeHeaders& headers, const ImportSearch& search);

} // namespace platform
