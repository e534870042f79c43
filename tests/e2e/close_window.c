/* Asks an X11 window to close as a window manager's close box does: the WM_DELETE_WINDOW message
 * of the WM_PROTOCOLS the window takes part in. The displays of the tests have no window manager.
 *
 *     close_window WINDOW
 *
 * WINDOW is the window's id (decimal or 0x hexadecimal, as xdotool and xwininfo print it). Exits
 * 0 once the display server has the message, 1 when the window does not take part in
 * WM_DELETE_WINDOW (a window manager would then kill its client) or cannot be reached. */
#include <X11/Xlib.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

static int gFailed = 0;

static int noteError(Display* display, XErrorEvent* error)
{
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    fprintf(stderr, "close_window: %s\n", text);
    gFailed = 1;
    return 0;
}

static int takesDeleteWindow(Display* display, Window window, Atom deleteWindow)
{
    Atom* protocols = NULL;
    int count = 0;
    int found = 0;
    if (XGetWMProtocols(display, window, &protocols, &count)) {
        for (int i = 0; i < count; ++i)
            found = found || protocols[i] == deleteWindow;
        XFree(protocols);
    }
    return found;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: close_window WINDOW\n");
        return 2;
    }
    char* end = NULL;
    errno = 0;
    const unsigned long id = strtoul(argv[1], &end, 0);
    if (errno != 0 || end == argv[1] || *end != '\0' || id == 0) {
        fprintf(stderr, "close_window: not a window id: %s\n", argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "close_window: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(noteError);
    const Window window = (Window)id;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    if (!takesDeleteWindow(display, window, deleteWindow)) {
        if (!gFailed)
            fprintf(stderr, "close_window: window 0x%lx does not take WM_DELETE_WINDOW\n", id);
        XCloseDisplay(display);
        return 1;
    }
    XEvent message = {0};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = protocols;
    message.xclient.format = 32;
    message.xclient.data.l[0] = (long)deleteWindow;
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &message);
    /* The round trip makes any error of the send known before the answer. */
    XSync(display, False);
    XCloseDisplay(display);
    return gFailed;
}
