#pragma once
// The directory where this user's session keeps the instance lock and the local socket: the
// session's runtime directory ($XDG_RUNTIME_DIR) when it is a directory owned by the user
// and closed to everyone else; otherwise a private directory of the user's own under /tmp,
// created with mode 0700 and checked the same way (a directory planted there by someone else
// is refused, never used).

#include <string>

// 0 and the directory's absolute path in `path`, or an errno value (EPERM for a directory
// that is not private to the user).
int privateRuntimeDirectory(std::string& path);

// 0 when `path` is a directory (not a symbolic link) owned by the effective user with no
// access for group or others; otherwise an errno value.
int checkPrivateDirectory(const std::string& path);
