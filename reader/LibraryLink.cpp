/*
 * Turns the loader's findings into one text for the operator, going from a loaded library, whole
 * or incomplete, to one that is present but did not load, and last to one not found.
 */
#include "reader/LibraryLink.h"

#include "platform/ProgramInfo.h"

QString libraryProblem(const cidbio_wire::LibraryFound& found)
{
    const auto text = [](const std::string& utf8) { return QString::fromStdString(utf8); };
    const auto path = [&](const std::string& utf8) { return platform::nativePath(text(utf8)); };
    // A loaded path settles the matter first; the reasons for failed attempts matter only without
    // one.
    if (!found.loadedPath.empty()) {
        if (found.missingFunctions.empty())
            return {};
        return QStringLiteral("Biblioteca do leitor incompleta: %1 (faltam %2)")
            .arg(path(found.loadedPath), text(found.missingFunctions));
    }
    // There, but it would not load: the vendor's library or one it needs is broken or missing.
    if (found.besideExists)
        return QStringLiteral("Biblioteca do leitor não carregou: %1 (%2)").arg(path(found.besidePath), text(found.besideReason));
    // Names both places searched, each with its own reason.
    return QStringLiteral("Biblioteca do leitor não encontrada: %1 (%2); %3 no caminho do sistema (%4)")
        .arg(path(found.besidePath), text(found.besideReason), text(found.systemName), text(found.systemReason));
}
