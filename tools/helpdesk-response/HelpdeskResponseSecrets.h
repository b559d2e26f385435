#pragma once
// Reading the help desk's secrets (the administrator key, a token PIN) from a file, standard
// input or the terminal without leaving copies behind: plain read(2) into one fixed area that
// is wiped when it goes, and files that only their owner can read.

#include "HelpdeskResponse.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace helpdesk {

// A fixed area for secret text; its bytes are wiped on clear() and on destruction.
class SecretText {
public:
    static constexpr std::size_t kCapacity = 1024;

    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { clear(); }

    std::string_view view() const { return {bytes_.data(), length_}; }
    // The text without the one line end ("\n" or "\r\n") that ends it, if any: blanks are
    // part of a PIN and stay.
    std::string_view withoutLineEnd() const;
    void clear() noexcept;

private:
    friend bool readSecret(int, SecretText&, std::string*, bool, const sigset_t*);
    std::array<char, kCapacity> bytes_{};
    std::size_t length_ = 0;
};

// Reads from `fd` with read(2) into `out`: up to the end of input, or only the first line when
// `oneLine` is set (the rest is left unread). Refuses text that does not fit the area and
// failed reads; `out` is then empty and wiped. With `waitMask`, each read waits in ppoll(2)
// with that signal mask and gives up, as a failed read, once a terminal question has been
// stopped by a signal (questionStoppedBy).
bool readSecret(int fd, SecretText& out, std::string* error, bool oneLine = false,
                const sigset_t* waitMask = nullptr);

// Opens a file that holds a secret for reading. A symbolic link is followed, and the file
// reached is checked on the open descriptor: it must be a regular file that belongs to the
// user and that neither the group nor others may read, write or run. Otherwise gives -1
// and a message that names `what` ("key file"), the path and the fix.
int openPrivateFile(const std::string& path, std::string_view what, std::string* error);

// Asks for a secret on the controlling terminal (/dev/tty) without echo, one line. SIGINT,
// SIGTERM and SIGHUP during the question stop it: the echo is restored and it returns false,
// so that the caller closes what it opened (a token's session and module) and then ends the
// process by that signal (questionStoppedBy).
bool readTerminalSecret(std::string_view prompt, SecretText& out, std::string* error);

// The signal that stopped the last terminal question, or 0.
int questionStoppedBy();

// The administrator key from a private key file, or from standard input when `path` is
// "-" (from a terminal: asked for without echo). Every buffer that held key text is wiped.
std::optional<AdminKey> readAdminKey(const std::string& path, std::string* error);

}  // namespace helpdesk
