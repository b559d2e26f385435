#pragma once
// Where this user's instance of the program keeps its lock and local socket, and which log-on
// session it belongs to (POSIX only: the Qt front end keeps its lock there, and
// oskerin-diagnose looks for it there).
//
// The directory is the session's runtime directory ($XDG_RUNTIME_DIR) when that is a
// directory owned by the user and closed to everyone else. Without one (su and sudo shells,
// some startx and remote desktop sessions) it is "oskerin" in the user's cache directory,
// created with mode 0700 and checked the same way: a symbolic link or a directory open to
// others is refused, never used. It is never a fixed name in a directory that everybody can
// write to, such as /tmp, where another user could take the name first.

#include <string>

namespace platform {

// 0 and the directory's absolute path in `path`, or an errno value: EPERM for a directory
// that is not private to the user, ENOTDIR for a symbolic link or a file, ENOENT when there
// is no cache directory either. `runtimeDirectory` is used when private; otherwise
// `cacheDirectory` (created when missing) receives the private directory "oskerin". Either
// may be empty.
int privateRuntimeDirectory(const std::string& runtimeDirectory,
                            const std::string& cacheDirectory, std::string& path);

// The same for this process: $XDG_RUNTIME_DIR and userCacheDirectory().
int privateRuntimeDirectory(std::string& path);

// The user's cache directory: $XDG_CACHE_HOME when it is an absolute path to a directory of
// the user's or to nothing yet, else ".cache" in the home directory. The home directory is $HOME when that is
// an absolute path to a directory of the user's, else the one in the user database (so that
// `su` without a login shell, which keeps the other user's $HOME, does not leave a directory
// of the new user's in the other's home). Empty when none is known.
std::string userCacheDirectory();

// 0 when `path` is a directory (not a symbolic link) owned by the effective user with no
// access for group or others; otherwise an errno value.
int checkPrivateDirectory(const std::string& path);

// The log-on session this process belongs to, as a text that tells the user's sessions
// apart: the display its windows go to ($WAYLAND_DISPLAY, else $DISPLAY), else
// $XDG_SESSION_ID. Every program of one desktop session sees the same display, also those
// the desktop starts through the user's service manager, which do not get XDG_SESSION_ID.
// Empty when none is set.
std::string sessionIdentity();

}  // namespace platform
