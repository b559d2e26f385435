#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "PlatformPaths.h"
#include "SmartCardDatabase.h"
#include "TextConversion.h"

namespace platform {
namespace {
// A name of a card type or value is one path component, never a way out of its directory.
bool isPlainName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Whether the root's entry is a card type. Only directories are card types: a file left in
// the root is no more a card type than a registry value is a subkey. A symbolic link counts
// as what it points to; one that points to nothing is nothing. An entry whose kind cannot be
// learnt otherwise is kept, so that opening it fails as a card type that cannot be opened,
// as a subkey denied to us would.
bool isCardTypeEntry(int rootFd, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
    struct stat st {};
    if (::fstatat(rootFd, entry.d_name, &st, 0) != 0) return errno != ENOENT;
    return S_ISDIR(st.st_mode);
}
}  // namespace

SmartCardDbKey::~SmartCardDbKey() { close(); }

bool SmartCardDbKey::openRoot(const char* root) {
    close();
    const std::string path = root != nullptr ? root : kSmartCardDatabaseRoot;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    try {
        while (const dirent* entry = ::readdir(dir)) {
            if (isPlainName(entry->d_name) && isCardTypeEntry(fd, *entry)) {
                names.emplace_back(entry->d_name);
            }
        }
    } catch (...) {
        ::closedir(dir);  // closes fd as well
        throw;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());  // byte-wise: std::string compares as unsigned char
    path_ = path;
    cardTypes_ = std::move(names);
    return true;
}

bool SmartCardDbKey::openCardType(const SmartCardDbKey& parent, const char* name) {
    close();
    if (parent.path_.empty() || !isPlainName(name)) return false;
    std::string path = parent.path_ + "/" + name;
    // Opened for real, not only looked at: a card type we may not read fails here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    path_ = std::move(path);
    return true;
}

bool SmartCardDbKey::enumCardType(std::uint32_t index, char* name, std::uint32_t capacity) const {
    if (path_.empty() || name == nullptr || index >= cardTypes_.size()) return false;
    const std::string& found = cardTypes_[index];
    if (found.size() + 1 > capacity) return false;
    std::memcpy(name, found.c_str(), found.size() + 1);
    return true;
}

bool SmartCardDbKey::queryValue(const char* valueName, std::uint8_t* data,
                                std::uint32_t* size) const {
    if (path_.empty() || !isPlainName(valueName) || data == nullptr || size == nullptr) {
        return false;
    }
    const std::string path = path_ + "/" + valueName;
    // O_NONBLOCK: a FIFO or a device in place of a value must not hold the tool in open();
    // fstat then turns away everything but a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<unsigned long long>(st.st_size) <= *size;
    std::uint32_t total = 0;
    while (ok) {
        // One byte more than the area holds tells a value that grew since fstat.
        const ssize_t n = ::read(fd, data + total, *size - total);
        if (n < 0) {
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            total += static_cast<std::uint32_t>(n);
            if (total == *size) {
                std::uint8_t extra = 0;
                ok = ::read(fd, &extra, 1) == 0;
                break;
            }
        }
    }
    ::close(fd);
    if (ok) *size = total;
    return ok;
}

bool SmartCardDbKey::queryText(const char* valueName, char* text, std::uint32_t capacity) const {
    if (text == nullptr || capacity == 0) return false;
    // The file's bytes as they are, one byte kept for the NUL that ends them.
    std::memset(text, 0, capacity);
    std::uint32_t size = capacity - 1;
    return queryValue(valueName, reinterpret_cast<std::uint8_t*>(text), &size);
}

void SmartCardDbKey::close() {
    path_.clear();
    cardTypes_.clear();
}

bool cardTypeNameToWide(const char* name, std::u16string& out) {
    return narrowToWide(name, out);
}

}  // namespace platform
