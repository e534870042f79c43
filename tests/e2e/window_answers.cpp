// Asks the window named TITLE whether it answers, as Windows does before it marks a window "not
// responding": window_answers TITLE SECONDS. Sends it WM_NULL every 250 ms for SECONDS, each
// waited for up to 2 s, and prints the slowest answer in milliseconds; exits 1 when the window
// is not found within 30 s, or did not answer within those 2 s.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) {
        std::fprintf(stderr, "usage: window_answers TITLE SECONDS\n");
        return 2;
    }
    HWND window = nullptr;
    for (int i = 0; i < 300 && !window; ++i) {
        window = FindWindowW(nullptr, argv[1]);
        if (!window)
            Sleep(100);
    }
    if (!window) {
        std::fprintf(stderr, "window_answers: no window named so\n");
        return 1;
    }
    std::printf("found\n");
    std::fflush(stdout);
    const ULONGLONG end = GetTickCount64() + ULONGLONG(std::wcstoul(argv[2], nullptr, 10)) * 1000;
    ULONGLONG worst = 0;
    while (GetTickCount64() < end) {
        const ULONGLONG started = GetTickCount64();
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &result)) {
            std::printf("no answer within 2000 ms\n");
            return 1;
        }
        const ULONGLONG took = GetTickCount64() - started;
        worst = took > worst ? took : worst;
        Sleep(250);
    }
    std::printf("%llu\n", worst);
    return 0;
}
