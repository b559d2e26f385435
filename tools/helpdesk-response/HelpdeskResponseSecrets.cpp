#include "HelpdeskResponseSecrets.h"
#include "FileDescriptor.h"
#include "MemoryWipe.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace helpdesk {
namespace {

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The signal that stopped a terminal question. Its handler only notes it: the question is
// waiting in ppoll(2), the one place where these signals are let through, and returns.
volatile std::sig_atomic_t questionSignal = 0;
constexpr int kQuestionSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void noteQuestionSignal(int signal) {
    if (questionSignal == 0) questionSignal = signal;
}

}  // namespace

std::string_view SecretText::withoutLineEnd() const {
    std::size_t length = length_;
    if (length > 0 && bytes_[length - 1] == '\n') {
        --length;
        if (length > 0 && bytes_[length - 1] == '\r') --length;
    }
    return {bytes_.data(), length};
}

void SecretText::clear() noexcept {
    platform::zeroMemory(bytes_.data(), bytes_.size());
    length_ = 0;
}

bool readSecret(int fd, SecretText& out, std::string* error, bool oneLine,
                const sigset_t* waitMask) {
    out.clear();
    auto& bytes = out.bytes_;
    std::size_t length = 0;
    for (;;) {
        if (waitMask != nullptr) {
            pollfd wait{fd, POLLIN, 0};
            const int ready = ::ppoll(&wait, 1, nullptr, waitMask);
            if (questionSignal != 0) {
                out.clear();
                setError(error, "stopped by a signal");
                return false;
            }
            if (ready < 0) {
                if (errno == EINTR) continue;
                const int saved = errno;
                out.clear();
                setError(error, std::strerror(saved));
                return false;
            }
        }
        // One byte at a time for a line, so that nothing after it is taken from the input.
        const std::size_t room = oneLine ? 1 : bytes.size() - length;
        if (length == bytes.size()) {
            // Full: one more byte tells a text that fits exactly from one that is too long.
            char probe = 0;
            const ssize_t more = ::read(fd, &probe, 1);
            platform::zeroMemory(&probe, 1);
            if (more == 0) break;
            if (more < 0 && errno == EINTR) continue;
            out.clear();
            setError(error, more < 0 ? std::string(std::strerror(errno))
                                     : "longer than " + std::to_string(bytes.size()) + " bytes");
            return false;
        }
        const ssize_t got = ::read(fd, bytes.data() + length, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            out.clear();
            setError(error, std::strerror(saved));
            return false;
        }
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
        if (oneLine && bytes[length - 1] == '\n') break;
    }
    out.length_ = length;
    return true;
}

int openPrivateFile(const std::string& path, std::string_view what, std::string* error) {
    const std::string name = std::string(what) + " " + path;
    // O_NONBLOCK: a FIFO put in the file's place must not hang the open; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        setError(error, "cannot open the " + name + ": " + std::strerror(errno));
        return -1;
    }
    FileDescriptor file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        setError(error, "cannot read the state of the " + name + ": " + std::strerror(errno));
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        setError(error, "the " + name + " is not a regular file");
        return -1;
    }
    if (status.st_uid != ::getuid()) {
        setError(error, "the " + name + " belongs to another user (uid " +
                            std::to_string(status.st_uid) + "); it must be the user's own");
        return -1;
    }
    if ((status.st_mode & 077) != 0) {
        setError(error, "the " + name + " is open to other users (mode " + octal(status.st_mode) +
                            "); it must be readable by its owner only: chmod 600 " + path);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        setError(error, "cannot read the " + name + ": " + std::strerror(errno));
        return -1;
    }
    return file.release();
}

bool readTerminalSecret(std::string_view prompt, SecretText& out, std::string* error) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        setError(error, std::string("there is no terminal to ask on: ") + std::strerror(errno));
        return false;
    }
    FileDescriptor terminal(tty);
    termios saved{};
    if (tcgetattr(tty, &saved) != 0) {
        setError(error, std::string("cannot switch off the terminal's echo: ") + std::strerror(errno));
        return false;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // The ending signals are held back for the whole question and let through only while it
    // waits for input; their handler notes which came, and the question returns with the
    // echo back on. The caller's own handlers and mask are put back afterwards.
    questionSignal = 0;
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : kQuestionSignals) sigaddset(&ending, signal);
    sigset_t previousMask;
    ::pthread_sigmask(SIG_BLOCK, &ending, &previousMask);
    sigset_t waitMask = previousMask;
    for (const int signal : kQuestionSignals) sigdelset(&waitMask, signal);
    struct sigaction note {};
    note.sa_handler = noteQuestionSignal;
    sigemptyset(&note.sa_mask);
    note.sa_flags = 0;
    struct sigaction previous[std::size(kQuestionSignals)] {};
    for (std::size_t i = 0; i < std::size(kQuestionSignals); ++i) {
        ::sigaction(kQuestionSignals[i], nullptr, &previous[i]);
        // A signal the caller ignores (a job started in the background) stays ignored.
        if (previous[i].sa_handler != SIG_IGN) ::sigaction(kQuestionSignals[i], &note, nullptr);
    }
    bool ok = false;
    if (::write(tty, prompt.data(), prompt.size()) == static_cast<ssize_t>(prompt.size()) &&
        tcsetattr(tty, TCSAFLUSH, &quiet) == 0) {
        ok = readSecret(tty, out, error, true, &waitMask);
        tcsetattr(tty, TCSAFLUSH, &saved);
        // The line end that echo would have shown.
        if (!ok && questionSignal != 0 && ::write(tty, "\n", 1) < 0) {
            // Nothing more to do for a terminal that is gone.
        }
    } else {
        setError(error, std::string("cannot ask on the terminal: ") + std::strerror(errno));
    }
    // A signal that came after the last wait is still held back: it stops the question too,
    // rather than reaching the caller's handler (or ending the process) once let through.
    const timespec now{};
    if (const int late = ::sigtimedwait(&ending, nullptr, &now); late > 0) {
        if (questionSignal == 0) questionSignal = late;
        if (ok) {
            out.clear();
            setError(error, "stopped by a signal");
            ok = false;
        }
    }
    for (std::size_t i = 0; i < std::size(kQuestionSignals); ++i) {
        ::sigaction(kQuestionSignals[i], &previous[i], nullptr);
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return ok;
}

int questionStoppedBy() { return questionSignal; }

std::optional<AdminKey> readAdminKey(const std::string& path, std::string* error) {
    SecretText text;
    std::string reason;
    if (path == "-") {
        const bool ok = ::isatty(STDIN_FILENO) != 0
                            ? readTerminalSecret("Administrator key (48 hexadecimal digits): ",
                                                 text, &reason)
                            : readSecret(STDIN_FILENO, text, &reason);
        if (!ok) {
            setError(error, "cannot read the key from standard input: " + reason);
            return std::nullopt;
        }
    } else {
        const int fd = openPrivateFile(path, "key file", error);
        if (fd < 0) return std::nullopt;
        FileDescriptor file(fd);
        if (!readSecret(fd, text, &reason)) {
            setError(error, "cannot read the key file " + path + ": " + reason);
            return std::nullopt;
        }
    }
    auto key = parseAdminKey(text.view(), &reason);
    if (!key) setError(error, "the administrator key is not valid: " + reason);
    return key;
}

}  // namespace helpdesk
