/* libpcsc-timeline.so: preloaded into a measured program (LD_PRELOAD) by bench/run. It passes
 * every PC/SC call of the program on to libpcsclite unchanged and writes one line per call
 * start and end with a CLOCK_MONOTONIC time to the file named by BENCH_TIMELINE_FILE, so that
 * the bench sees from inside the process when each call happened. It also marks the moment
 * the shared libraries are loaded, QApplication's constructor, each entry into QDialog::exec
 * (the main dialog and every message box), and two calls of Oskerin's own start-up that the
 * floor does not make: listen (the single-instance socket) and the QIcon made from a file
 * (the window icon); and the D-Bus calls of Qt's accessibility bridge.
 *
 * Only command headers (CLA INS P1 P2) and status words are written: the data of an unblock
 * command holds a response and a PIN and never leaves the process.
 *
 * Line format: "<ns> <tid> <cpu ns> <event> [details]": the tid tells the keep-alive thread
 * apart; the CPU time is the calling thread's own, which a loaded machine does not inflate. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <winscard.h>

static int timelineFd = -1;

static long long nowNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* One write(2) per line on an O_APPEND descriptor: lines of two threads never interleave,
 * and a killed process loses nothing it has already written. */
static void mark(long long ns, const char* format, ...) {
    if (timelineFd < 0) return;
    struct timespec cpu;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    char line[256];
    int used = snprintf(line, sizeof line, "%lld %ld %lld ", ns, (long)gettid(),
                        (long long)cpu.tv_sec * 1000000000LL + cpu.tv_nsec);
    va_list args;
    va_start(args, format);
    used += vsnprintf(line + used, sizeof line - (size_t)used - 1, format, args);
    va_end(args);
    if (used > (int)sizeof line - 2) used = (int)sizeof line - 2;
    line[used++] = '\n';
    ssize_t ignored = write(timelineFd, line, (size_t)used);
    (void)ignored;
}

__attribute__((constructor)) static void openTimeline(void) {
    const long long loaded = nowNs();
    const char* path = getenv("BENCH_TIMELINE_FILE");
    if (path == NULL || *path == '\0') return;
    timelineFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    mark(loaded, "loaded");
}

static void* next(const char* name, const char* version) {
    void* found = version ? dlvsym(RTLD_NEXT, name, version) : NULL;
    if (found == NULL) found = dlsym(RTLD_NEXT, name);
    if (found == NULL) {
        fprintf(stderr, "pcsc-timeline: %s not found\n", name);
        abort();
    }
    return found;
}

/* A data pointer from dlsym becomes a function pointer by copying its bits (ISO C has no cast
 * between the two). The PC/SC functions are looked up once, when the library is loaded
 * (resolvePcsc): a lookup on the first call would take the dynamic loader's lock, which the
 * main thread holds while QApplication loads its plugins, and hold back a program's first
 * PC/SC call on another thread for as long: the bench's own delay, not the program's. */
#define REAL_POINTER(name) static __typeof__(name)* real_##name;
#define REAL(name) \
    __typeof__(name)* real = real_##name; \
    if (real == NULL) { \
        void* found = next(#name, NULL); \
        memcpy(&real, &found, sizeof found); \
    }
#define RESOLVE(name) \
    do { \
        void* found = next(#name, NULL); \
        memcpy(&real_##name, &found, sizeof found); \
    } while (0)

REAL_POINTER(SCardEstablishContext)
REAL_POINTER(SCardReleaseContext)
REAL_POINTER(SCardListReaders)
REAL_POINTER(SCardGetStatusChange)
REAL_POINTER(SCardConnect)
REAL_POINTER(SCardReconnect)
REAL_POINTER(SCardDisconnect)
REAL_POINTER(SCardBeginTransaction)
REAL_POINTER(SCardEndTransaction)
REAL_POINTER(SCardStatus)
REAL_POINTER(SCardTransmit)

__attribute__((constructor)) static void resolvePcsc(void) {
    RESOLVE(SCardEstablishContext);
    RESOLVE(SCardReleaseContext);
    RESOLVE(SCardListReaders);
    RESOLVE(SCardGetStatusChange);
    RESOLVE(SCardConnect);
    RESOLVE(SCardReconnect);
    RESOLVE(SCardDisconnect);
    RESOLVE(SCardBeginTransaction);
    RESOLVE(SCardEndTransaction);
    RESOLVE(SCardStatus);
    RESOLVE(SCardTransmit);
}

LONG SCardEstablishContext(DWORD scope, LPCVOID r1, LPCVOID r2, LPSCARDCONTEXT context) {
    REAL(SCardEstablishContext);
    mark(nowNs(), "SCardEstablishContext begin");
    const LONG rv = real(scope, r1, r2, context);
    mark(nowNs(), "SCardEstablishContext end %08lx", (unsigned long)rv);
    return rv;
}

LONG SCardReleaseContext(SCARDCONTEXT context) {
    REAL(SCardReleaseContext);
    mark(nowNs(), "SCardReleaseContext begin");
    const LONG rv = real(context);
    mark(nowNs(), "SCardReleaseContext end %08lx", (unsigned long)rv);
    return rv;
}

LONG SCardListReaders(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length) {
    REAL(SCardListReaders);
    mark(nowNs(), "SCardListReaders begin");
    const LONG rv = real(context, groups, readers, length);
    mark(nowNs(), "SCardListReaders end %08lx", (unsigned long)rv);
    return rv;
}

LONG SCardGetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                          DWORD count) {
    REAL(SCardGetStatusChange);
    mark(nowNs(), "SCardGetStatusChange begin");
    const LONG rv = real(context, timeout, states, count);
    mark(nowNs(), "SCardGetStatusChange end %08lx", (unsigned long)rv);
    return rv;
}

LONG SCardConnect(SCARDCONTEXT context, LPCSTR reader, DWORD share, DWORD protocols,
                  LPSCARDHANDLE card, LPDWORD active) {
    REAL(SCardConnect);
    mark(nowNs(), "SCardConnect begin");
    const LONG rv = real(context, reader, share, protocols, card, active);
    mark(nowNs(), "SCardConnect end %08lx", (unsigned long)rv);
    return rv;
}

LONG SCardReconnect(SCARDHANDLE card, DWORD share, DWORD protocols, DWORD init, LPDWORD active) {
    REAL(SCardReconnect);
    mark(nowNs(), "SCardReconnect begin");
    const LONG rv = real(card, share, protocols, init, active);
    mark(nowNs(), "SCardReconnect end %08lx", (unsigned long)rv);
    return rv;
}

LONG SCardDisconnect(SCARDHANDLE card, DWORD disposition) {
    REAL(SCardDisconnect);
    mark(nowNs(), "SCardDisconnect begin");
    const LONG rv = real(card, disposition);
    mark(nowNs(), "SCardDisconnect end %08lx", (unsigned long)rv);
    return rv;
}

LONG SCardBeginTransaction(SCARDHANDLE card) {
    REAL(SCardBeginTransaction);
    mark(nowNs(), "SCardBeginTransaction begin");
    const LONG rv = real(card);
    mark(nowNs(), "SCardBeginTransaction end %08lx", (unsigned long)rv);
    return rv;
}

LONG SCardEndTransaction(SCARDHANDLE card, DWORD disposition) {
    REAL(SCardEndTransaction);
    mark(nowNs(), "SCardEndTransaction begin");
    const LONG rv = real(card, disposition);
    mark(nowNs(), "SCardEndTransaction end %08lx", (unsigned long)rv);
    return rv;
}

LONG SCardStatus(SCARDHANDLE card, LPSTR names, LPDWORD namesLength, LPDWORD state,
                 LPDWORD protocol, LPBYTE atr, LPDWORD atrLength) {
    REAL(SCardStatus);
    mark(nowNs(), "SCardStatus begin");
    const LONG rv = real(card, names, namesLength, state, protocol, atr, atrLength);
    mark(nowNs(), "SCardStatus end %08lx", (unsigned long)rv);
    return rv;
}

LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE send,
                   DWORD sendLength, SCARD_IO_REQUEST* receivePci, LPBYTE received,
                   LPDWORD receivedLength) {
    REAL(SCardTransmit);
    /* The command header only; never the data. */
    unsigned char header[4] = {0, 0, 0, 0};
    if (send != NULL) memcpy(header, send, sendLength < 4 ? sendLength : 4);
    mark(nowNs(), "SCardTransmit begin %02X%02X%02X%02X", header[0], header[1], header[2],
         header[3]);
    const LONG rv = real(card, sendPci, send, sendLength, receivePci, received, receivedLength);
    const long long ended = nowNs();
    unsigned sw = 0;
    if (rv == SCARD_S_SUCCESS && received != NULL && receivedLength != NULL &&
        *receivedLength >= 2) {
        sw = (unsigned)received[*receivedLength - 2] << 8 | received[*receivedLength - 1];
    }
    mark(ended, "SCardTransmit end %08lx %04X", (unsigned long)rv, sw);
    return rv;
}

/* Qt 6 (Itanium C++ ABI): QApplication::QApplication(int&, char**, int) and QDialog::exec().
 * The program calls both through its PLT, so the definitions here come first. */

/* The complete-object constructor (a QApplication of its own) and the base-object one (a
 * class derived from QApplication). */
static void constructApplication(const char* name, void* self, int* argc, char** argv,
                                 int flags) {
    void (*real)(void*, int*, char**, int);
    void* found = next(name, "Qt_6");
    memcpy(&real, &found, sizeof found);
    mark(nowNs(), "QApplication begin");
    real(self, argc, argv, flags);
    mark(nowNs(), "QApplication end");
}

void _ZN12QApplicationC1ERiPPci(void* self, int* argc, char** argv, int flags) {
    constructApplication("_ZN12QApplicationC1ERiPPci", self, argc, argv, flags);
}

void _ZN12QApplicationC2ERiPPci(void* self, int* argc, char** argv, int flags) {
    constructApplication("_ZN12QApplicationC2ERiPPci", self, argc, argv, flags);
}

int _ZN7QDialog4execEv(void* self) {
    static int (*real)(void*);
    if (real == NULL) {
        void* found = next("_ZN7QDialog4execEv", "Qt_6");
        memcpy(&real, &found, sizeof found);
    }
    mark(nowNs(), "QDialog::exec");
    return real(self);
}

/* listen(2) (the single-instance socket) and QIcon::QIcon(const QString&). */
int listen(int fd, int backlog) {
    static int (*real)(int, int);
    if (real == NULL) {
        void* found = next("listen", NULL);
        memcpy(&real, &found, sizeof found);
    }
    mark(nowNs(), "listen begin");
    const int listening = real(fd, backlog);
    mark(nowNs(), "listen end");
    return listening;
}

static void constructIcon(const char* name, void* self, const void* fileName) {
    void (*real)(void*, const void*);
    void* found = next(name, "Qt_6");
    memcpy(&real, &found, sizeof found);
    mark(nowNs(), "QIcon(file) begin");
    real(self, fileName);
    mark(nowNs(), "QIcon(file) end");
}

void _ZN5QIconC1ERK7QString(void* self, const void* fileName) {
    constructIcon("_ZN5QIconC1ERK7QString", self, fileName);
}

void _ZN5QIconC2ERK7QString(void* self, const void* fileName) {
    constructIcon("_ZN5QIconC2ERK7QString", self, fileName);
}

/* Qt's accessibility bridge, set up by every Qt program before its first window: the session
 * bus connection (QDBusConnection::sessionBus()) and its synchronous question whether the
 * accessibility bus runs (QDBusConnectionInterface::isServiceRegistered). Both return a class
 * object, so the caller passes where it goes first. */
void* _ZN15QDBusConnection10sessionBusEv(void* result) {
    static void* (*real)(void*);
    if (real == NULL) {
        void* found = next("_ZN15QDBusConnection10sessionBusEv", "Qt_6");
        memcpy(&real, &found, sizeof found);
    }
    mark(nowNs(), "sessionBus begin");
    void* returned = real(result);
    mark(nowNs(), "sessionBus end");
    return returned;
}

void* _ZNK24QDBusConnectionInterface19isServiceRegisteredERK7QString(void* result,
                                                                      const void* self,
                                                                      const void* name) {
    static void* (*real)(void*, const void*, const void*);
    if (real == NULL) {
        void* found = next("_ZNK24QDBusConnectionInterface19isServiceRegisteredERK7QString",
                           "Qt_6");
        memcpy(&real, &found, sizeof found);
    }
    mark(nowNs(), "isServiceRegistered begin");
    void* returned = real(result, self, name);
    mark(nowNs(), "isServiceRegistered end");
    return returned;
}
