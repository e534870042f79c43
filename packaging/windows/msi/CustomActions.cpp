// The Windows Installer package's own actions: the roll-out's settings are checked before the
// installation changes anything, and written into Config.cfg once the program's files are in
// place, only where the folder has none yet. The property values come from the command line or
// a transform: they are read through the installer's own calls, never through a command line,
// and name no path.
#include "RollOutSettings.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <random>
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

// The text in the system's code page, converted as the program converts its files
// (platform/AnsiCodePage.cpp): a character the code page has no place for becomes its own
// substitute. No flags and no default-character arguments: those fail the call where the code
// page is UTF-8, as Windows' "Beta: UTF-8" option makes it, and on a few others.
std::string toAnsi(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(std::max(size, 0)), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::wstring fromAnsi(const std::string& bytes)
{
    if (bytes.empty())
        return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(std::max(size, 0)), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

// A substitute, a close letter or a broken character does not read back as the text.
bool codePageHolds(const std::wstring& text) { return fromAnsi(toAnsi(text)) == text; }

bool writeAll(HANDLE file, const std::string& bytes)
{
    DWORD written = 0;
    return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        && written == bytes.size() && FlushFileBuffers(file);
}

// A new file at `path` holding `bytes`, made beside it and moved in whole; an existing file is
// never replaced. The copy is named as the program names a copy it is still writing, so that
// one left by an installer stopped midway goes at the program's next start. 0 on success, else
// the system's code.
DWORD createWhole(const std::wstring& path, const std::string& bytes)
{
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::wstring temporary = path + L".";
        for (unsigned bits = random(), digit = 0; digit < 8; ++digit, bits >>= 4)
            temporary += L"0123456789abcdef"[bits & 0xf];
        temporary += L".tmp";
        const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS)
                continue; // taken by chance: another name
            return error;
        }
        DWORD error = writeAll(file, bytes) ? 0 : GetLastError();
        CloseHandle(file);
        if (!error && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH))
            error = GetLastError();
        if (error)
            DeleteFileW(temporary.c_str());
        return error;
    }
    return ERROR_FILE_EXISTS;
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
    if (const auto problem = rollout::problemInCodePage(properties, GetACP(), codePageHolds)) {
        say(install, INSTALLMESSAGE_ERROR, *problem + L" Nada foi instalado nem alterado.");
        return ERROR_INSTALL_FAILURE;
    }
    const std::wstring text = rollout::configFileText(properties);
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
    // The code page took the text when it was checked; a conversion that fails all the same
    // leaves no empty file.
    const std::string bytes = toAnsi(data.substr(end + 1));
    if (const DWORD error = bytes.empty() ? ERROR_NO_UNICODE_TRANSLATION : createWhole(path, bytes)) {
        say(install, INSTALLMESSAGE_ERROR, path + L" n\u00e3o p\u00f4de ser gravado: " + systemMessage(error));
        return ERROR_INSTALL_FAILURE;
    }
    say(install, INSTALLMESSAGE_INFO, path + L" gravado com as configura\u00e7\u00f5es da instala\u00e7\u00e3o.");
    return ERROR_SUCCESS;
}
