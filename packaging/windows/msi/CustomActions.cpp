// The Windows Installer package's own actions: the roll-out's settings are checked before the
// installation changes anything, and written into Config.cfg once the program's files are in
// place, only where the folder has none yet. The property values come from the command line or
// a transform: they are read through the installer's own calls, never through a command line,
// and name no path.
#include "RollOutSettings.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

namespace {

const wchar_t kWriteAction[] = L"WriteRollOutSettings"; // the deferred action, named in the package

std::wstring property(MSIHANDLE install, const wchar_t* name)
{
    DWORD size = 0;
    wchar_t empty[1] = L"";
    if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA)
        return {};
    std::vector<wchar_t> value(size + 1);
    size = static_cast<DWORD>(value.size());
    if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS)
        return {};
    return std::wstring(value.data(), size);
}

// A line in the installation's log; as an error it also shows in a box when the installation
// has a user interface. Field 0 only names field 1, so that brackets in a value are not taken
// for the installer's own references.
void say(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text)
{
    const MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, L"[1]");
    MsiRecordSetStringW(record, 1, (L"Tactilumen: " + text).c_str());
    MsiProcessMessage(install, static_cast<INSTALLMESSAGE>(kind | (kind == INSTALLMESSAGE_ERROR ? MB_OK | MB_ICONERROR : 0)),
                      record);
    MsiCloseHandle(record);
}

std::wstring systemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : L"erro " + std::to_wstring(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message;
}

// The text in the system's code page, as the program writes its files; false when a character
// has no place in it (the conversion would change the value).
bool toAnsi(const std::wstring& text, std::string& bytes)
{
    bytes.clear();
    if (text.empty())
        return true;
    BOOL changed = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, &changed);
    if (size <= 0 || changed)
        return false;
    bytes.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, &changed);
    return !changed;
}

bool writeAll(HANDLE file, const std::string& bytes)
{
    DWORD written = 0;
    return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        && written == bytes.size() && FlushFileBuffers(file);
}

// A new file at `path` holding `bytes`, made beside it and moved in whole; an existing file is
// never replaced. 0 on success, else the system's code.
DWORD createWhole(const std::wstring& folder, const std::wstring& path, const std::string& bytes)
{
    wchar_t temporary[MAX_PATH + 1];
    if (!GetTempFileNameW(folder.c_str(), L"cfg", 0, temporary))
        return GetLastError();
    const HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (!error && !writeAll(file, bytes))
        error = GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!error && !MoveFileExW(temporary, path.c_str(), MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error)
        DeleteFileW(temporary);
    return error;
}

} // namespace

// Immediate, before costing: an upgrade keeps the start with Windows where it starts this
// folder's program (ThisFolderStart, as the package writes it), whoever set it.
extern "C" __declspec(dllexport) UINT __stdcall FindStartWithWindows(MSIHANDLE install)
{
    const std::wstring expected = property(install, L"ThisFolderStart");
    DWORD size = 0;
    const wchar_t key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    if (expected.empty() || RegGetValueW(HKEY_CURRENT_USER, key, L"Tactilumen", RRF_RT_REG_SZ, nullptr, nullptr, &size)
        || size == 0)
        return ERROR_SUCCESS;
    std::vector<wchar_t> value(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, key, L"Tactilumen", RRF_RT_REG_SZ, nullptr, value.data(), &size))
        return ERROR_SUCCESS;
    // Windows' paths are compared without regard to case.
    if (CompareStringOrdinal(value.data(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL)
        MsiSetPropertyW(install, L"StartsThisFolder", L"1");
    return ERROR_SUCCESS;
}

// Immediate, before the installation changes anything: a copy of the .exe installer's, or a bad
// value, fails it here. Good values are handed to the deferred write with the program's folder.
extern "C" __declspec(dllexport) UINT __stdcall CheckBeforeInstalling(MSIHANDLE install)
{
    // Two installers over one folder would leave two entries in the installed programs, each
    // removing what the other put there. NSIS_FOLDER: the .exe installer's entry's folder.
    const std::wstring nsisFolder = property(install, L"NSIS_FOLDER");
    if (!nsisFolder.empty()) {
        say(install, INSTALLMESSAGE_ERROR,
            L"o Tactilumen j\u00e1 est\u00e1 instalado em " + nsisFolder
                + L" pelo instalador .exe. Desinstale essa c\u00f3pia antes (Configura\u00e7\u00f5es, Aplicativos, "
                  L"Tactilumen; ou \"" + nsisFolder + L"\\Desinstalar.exe\" /S): as configura\u00e7\u00f5es (Config.cfg) "
                  L"e as leituras (idbio.csv) ficam na pasta. Nada foi instalado nem alterado.");
        return ERROR_INSTALL_FAILURE;
    }
    const rollout::Properties properties{property(install, L"SERVIDOR"), property(install, L"PORTA"),
                                         property(install, L"AUTOPOST"), property(install, L"CAPTURA"),
                                         property(install, L"INICIAR")};
    if (const auto problem = rollout::problemWith(properties)) {
        say(install, INSTALLMESSAGE_ERROR, *problem + L" Nada foi instalado nem alterado.");
        return ERROR_INSTALL_FAILURE;
    }
    const std::wstring text = rollout::configFileText(properties);
    std::string bytes;
    if (!toAnsi(text, bytes)) {
        say(install, INSTALLMESSAGE_ERROR,
            L"SERVIDOR=\"" + properties.server + L"\": tem caracteres que a p\u00e1gina de c\u00f3digo deste Windows ("
                + std::to_wstring(GetACP()) + L") n\u00e3o grava no Config.cfg. Nada foi instalado nem alterado.");
        return ERROR_INSTALL_FAILURE;
    }
    if (text.empty())
        return ERROR_SUCCESS;
    const std::wstring folder = property(install, L"InstallFolder");
    if (folder.empty()) {
        say(install, INSTALLMESSAGE_ERROR, L"a pasta do programa n\u00e3o foi definida.");
        return ERROR_INSTALL_FAILURE;
    }
    // A folder name holds no line break, so the first one ends it.
    MsiSetPropertyW(install, kWriteAction, (folder + L"\n" + text).c_str());
    return ERROR_SUCCESS;
}

// Deferred, once the program's files are in place: Config.cfg with the roll-out's settings,
// only where the folder has none (an operator's settings are never written over).
extern "C" __declspec(dllexport) UINT __stdcall WriteRollOutSettings(MSIHANDLE install)
{
    const std::wstring data = property(install, L"CustomActionData");
    const size_t end = data.find(L'\n');
    if (end == std::wstring::npos)
        return ERROR_SUCCESS;
    const std::wstring folder = data.substr(0, end);
    const std::wstring path = folder + L"Config.cfg";
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        say(install, INSTALLMESSAGE_INFO,
            path + L" j\u00e1 existe: ficam as configura\u00e7\u00f5es que ele tem, e as da instala\u00e7\u00e3o n\u00e3o s\u00e3o gravadas.");
        return ERROR_SUCCESS;
    }
    // A crash during the program's save can leave the whole new copy alone, which the program
    // takes for Config.cfg at its next start.
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((path + L".*.new").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        say(install, INSTALLMESSAGE_INFO,
            folder + found.cFileName + L" guarda as configura\u00e7\u00f5es do operador, que o programa restaura: as da "
                L"instala\u00e7\u00e3o n\u00e3o s\u00e3o gravadas.");
        return ERROR_SUCCESS;
    }
    std::string bytes;
    toAnsi(data.substr(end + 1), bytes); // checked before the installation began
    if (const DWORD error = createWhole(folder, path, bytes)) {
        say(install, INSTALLMESSAGE_ERROR, path + L" n\u00e3o p\u00f4de ser gravado: " + systemMessage(error));
        return ERROR_INSTALL_FAILURE;
    }
    say(install, INSTALLMESSAGE_INFO, path + L" gravado com as configura\u00e7\u00f5es da instala\u00e7\u00e3o.");
    return ERROR_SUCCESS;
}
