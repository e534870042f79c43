#include "platform/LibraryImports.h"

#include <QFileInfo>
#include <QSet>

#include <utility>
#include <vector>

namespace platform {

namespace {

// The libraries beside it, theirs and theirs in turn: the vendor's, its USB helper, that one's runtime.
constexpr int kDeepest = 3;

} // namespace

ImportProblem importProblemOf(const QString& library, const PeHeaders& headers, const ImportSearch& search)
{
    const QString folder = QFileInfo(library).absolutePath() + QLatin1Char('/');
    const QString systemFolder = search.systemFolder.isEmpty() ? QString() : search.systemFolder + QLatin1Char('/');
    // A name stands for the same file whoever imports it: each is looked for once (Windows' names
    // differ in case alone).
    QSet<QString> lookedFor{QFileInfo(library).fileName().toLower()};
    // Level by level, so that a file is read where it is nearest the library.
    std::vector<PeHeaders> level{headers};
    for (int depth = 0; depth < kDeepest && !level.empty(); ++depth) {
        std::vector<PeHeaders> next;
        for (const PeHeaders& importing : level) {
            for (const QString& name : importing.imports) {
                if (lookedFor.contains(name.toLower()))
                    continue;
                lookedFor.insert(name.toLower());
                if (search.takenElsewhere(name))
                    continue;
                const bool beside = QFileInfo::exists(folder + name);
                const QString path = beside ? folder + name : systemFolder + name;
                if (!beside && (systemFolder.isEmpty() || !QFileInfo::exists(path))) {
                    if (!search.foundElsewhere(name))
                        return {ImportProblem::Missing, name, {}, false};
                    continue;
                }
                PeHeaders imported = search.read(path);
                if (!imported.valid || imported.machine != search.machine)
                    return {ImportProblem::Damaged, name, path, beside};
                if (beside) // the system's own are the system's to mend
                    next.push_back(std::move(imported));
            }
        }
        level = std::move(next);
    }
    return {};
}

} // namespace platform
