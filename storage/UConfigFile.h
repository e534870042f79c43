#pragma once

#include <QString>

namespace platform {
class Dialogs;
}

// The settings file beside the program: a banner and lines of a key ending in a colon, one
// space and the value, in the system code page with CR LF line ends. Every routine works the
// path out afresh from the program's directory (with its trailing separator).

inline const QString pConfigFileName = QStringLiteral("Config.cfg");

// The value of the first line with exactly this key; the default when there is none or no file.
// A file that another program holds is tried again for a while. A file that cannot be read
// shows "error: " and the reason, gives the empty text, and sets `failed` when it is given.
QString readConfigFile(const QString& directory, const QString& key, const QString& defaultText,
                       platform::Dialogs& dialogs, bool* failed = nullptr);

// Sets the key on every line that has it, or appends it; creates a missing file first.
// A failure leaves the old file as it was and reports nothing.
void writeConfigFile(const QString& directory, const QString& key, const QString& value);

// A new file holding only the banner, in place of any file of that name.
bool CreateConfigFile(const QString& directory, const QString& fileName);

// The key of a line: its text before the first space; empty when it has none.
QString configKeyOf(const QString& line);
