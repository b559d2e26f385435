#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "PlatformPaths.h"
#include "SmartCardDatabase.h"

namespace platform {
namespace {
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name of a card type or value is one path component, never a way out of its directory.
bool isPlainName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}
}  // namespace

SmartCardDbKey::~SmartCardDbKey() { close(); }

bool SmartCardDbKey::openRoot(const char* root) {
    close();
    const std::string path = root != nullptr ? root : kSmartCardDatabaseRoot;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (isPlainName(entry->d_name)) names.emplace_back(entry->d_name);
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
    const std::string path = parent.path_ + "/" + name;
    if (!isDirectory(path)) return false;
    path_ = path;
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

void SmartCardDbKey::close() {
    path_.clear();
    cardTypes_.clear();
}

}  // namespace platform
