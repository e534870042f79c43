// Holds a file open as another program would, then lets it go: hold_file PATH MILLISECONDS
// [exclusive]. By default others may read it but not write, replace or delete it, as a
// spreadsheet or a virus scanner holds a file; "exclusive" shares nothing. Prints "held" once
// the file is held, and exits 1 when it cannot hold it.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) {
        std::fprintf(stderr, "usage: hold_file PATH MILLISECONDS [exclusive]\n");
        return 2;
    }
    const DWORD share = argc > 3 && std::wcscmp(argv[3], L"exclusive") == 0 ? 0 : FILE_SHARE_READ;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_file: cannot open the file (error %lu)\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(DWORD(std::wcstoul(argv[2], nullptr, 10)));
    CloseHandle(file);
    return 0;
}
