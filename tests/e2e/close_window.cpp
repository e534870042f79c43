// Asks the window named TITLE to close as a click on its close box does: close_window TITLE. The
// click reaches the window as WM_SYSCOMMAND with SC_CLOSE, whose default handling sends it
// WM_CLOSE; a WM_CLOSE posted instead (taskkill without /F) waits in the queue like the keyboard's
// input while the window holds its input back. Posts it and returns at once, without waiting for the
// window to handle it; exits 1 when the window is not found within 30 s.
#include <windows.h>

#include <cstdio>

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) {
        std::fprintf(stderr, "usage: close_window TITLE\n");
        return 2;
    }
    HWND window = nullptr;
    for (int i = 0; i < 300 && !window; ++i) {
        window = FindWindowW(nullptr, argv[1]);
        if (!window)
            Sleep(100);
    }
    if (!window) {
        std::fprintf(stderr, "close_window: no window named so\n");
        return 1;
    }
    if (!PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0)) {
        std::fprintf(stderr, "close_window: PostMessageW failed (%lu)\n", GetLastError());
        return 1;
    }
    std::printf("posted\n");
    return 0;
}
