/* bench-xdriver: the bench's hands and eyes on the X server, started once and kept running so
 * that no process start lies in a measured path.
 *
 * It watches the root window for MapNotify (every top-level window that appears) and writes
 *     map <ns> <window> <pid>
 * to standard output as soon as the event is read (<ns> CLOCK_MONOTONIC, <pid> from
 * _NET_WM_PID, 0 when the window has none). Commands come one a line on standard input:
 *     focus WINDOW     give WINDOW the input focus (what a window manager does on a click);
 *                      answers "ok" or "error ..."
 *     type TEXT        type TEXT (ASCII letters, digits and spaces) with XTest; "ok"
 *     key NAME         press and release the key NAME (an X keysym name such as Tab or
 *                      Return) with XTest; answers "key <ns>", the time taken just before
 *                      the events are flushed to the server
 *     sync             answers "ok" once the server has handled everything sent so far
 * Xvfb runs no window manager, so the windows are the root's children. */

#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

static long long nowNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int lastError;

static int onError(Display* display, XErrorEvent* error) {
    (void)display;
    lastError = error->error_code;
    return 0;
}

static unsigned long windowPid(Display* display, Window window, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = NULL;
    unsigned long pid = 0;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1) {
        pid = *(unsigned long*)data;
    }
    if (data != NULL) XFree(data);
    return pid;
}

/* Reports the map events already read from the connection. */
static void drainEvents(Display* display, Atom pidAtom) {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify) continue;
        const long long seen = nowNs();
        const Window window = event.xmap.window;
        printf("map %lld %lu %lu\n", seen, (unsigned long)window,
               windowPid(display, window, pidAtom));
        fflush(stdout);
    }
}

static int pressKey(Display* display, KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) return 0;
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    return 1;
}

static void command(Display* display, Atom pidAtom, char* line) {
    line[strcspn(line, "\n")] = '\0';
    char* argument = strchr(line, ' ');
    if (argument != NULL) *argument++ = '\0';
    if (strcmp(line, "focus") == 0 && argument != NULL) {
        lastError = 0;
        XSetInputFocus(display, (Window)strtoul(argument, NULL, 0), RevertToParent, CurrentTime);
        XSync(display, False);
        if (lastError != 0) {
            printf("error focus failed (X error %d)\n", lastError);
        } else {
            printf("ok\n");
        }
    } else if (strcmp(line, "type") == 0 && argument != NULL) {
        int typed = 1;
        for (const char* c = argument; *c != '\0' && typed; ++c) {
            const unsigned char ch = (unsigned char)*c;
            /* Latin-1 keysyms are the characters themselves (space too); capitals would need Shift. */
            typed = ch >= 0x20 && ch < 0x7F && !(ch >= 'A' && ch <= 'Z') &&
                    pressKey(display, (KeySym)ch);
        }
        XSync(display, False);
        printf(typed ? "ok\n" : "error cannot type %s\n", argument);
    } else if (strcmp(line, "key") == 0 && argument != NULL) {
        const KeySym keysym = XStringToKeysym(argument);
        const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
        if (code == 0) {
            printf("error no key %s\n", argument);
        } else {
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            const long long sent = nowNs();
            XFlush(display);
            printf("key %lld\n", sent);
        }
    } else if (strcmp(line, "sync") == 0) {
        XSync(display, False);
        printf("ok\n");
    } else {
        printf("error unknown command %s\n", line);
    }
    fflush(stdout);
    drainEvents(display, pidAtom);
}

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "bench-xdriver: cannot open the display\n");
        return 1;
    }
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        fprintf(stderr, "bench-xdriver: the X server has no XTest\n");
        return 1;
    }
    XSetErrorHandler(onError);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    /* Unbuffered: a line read ahead into stdio's buffer would wait there while poll() sleeps. */
    setvbuf(stdin, NULL, _IONBF, 0);
    printf("ready\n");
    fflush(stdout);

    char line[4096];
    for (;;) {
        drainEvents(display, pidAtom);
        struct pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            perror("bench-xdriver: poll");
            return 1;
        }
        if (fds[1].revents != 0) {
            if (fgets(line, sizeof line, stdin) == NULL) return 0;
            command(display, pidAtom, line);
        }
    }
}
