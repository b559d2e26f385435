/*
 * Tells whether an instance is running on Linux by matching the instance's lock files against the
 * kernel's lock table, rather than trying to lock them. lockDirectories picks the private
 * directories. collectLockFiles gathers the device and inode of each matching regular file.
 * findRunningInstance then reads /proc/locks and reports the first FLOCK entry that names one of
 * those files. Files and directories are only read here; no lock is taken and nothing is created.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "InstanceName.h"
#include "RunningInstance.h"
#include "RuntimeDirectory.h"

namespace {

// Device and inode identify the file the way /proc/locks names it, since the lock table holds no
// paths.
struct LockFile {
    std::string path;
    dev_t device;
    ino_t inode;
};

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The directories the program keeps its lock in, as RuntimeDirectory.h chooses them; only
// those that exist and are private to the user (nothing is created).
std::vector<std::string> lockDirectories() {
    std::vector<std::string> directories;
    // Only an absolute XDG_RUNTIME_DIR that checkPrivateDirectory accepts (returns 0) is searched;
    // an unset or relative value is ignored.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/' && platform::checkPrivateDirectory(runtime) == 0) {
        directories.emplace_back(runtime);
    }
    if (const std::string cache = platform::userCacheDirectory(); !cache.empty()) {
        const std::string own = cache + "/oskerin";
        if (platform::checkPrivateDirectory(own) == 0) directories.push_back(own);
    }
    return directories;
}

// The instance lock files of every session in `directory`: regular files, links not
// followed.
void collectLockFiles(const std::string& directory, std::vector<LockFile>& files) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return;
    const std::string prefix = kInstanceName;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        // A name must start with the instance name and end in ".lock", so the lock file of every
        // session matches whatever comes between.
        if (name.compare(0, prefix.size(), prefix) != 0 || !endsWith(name, ".lock")) continue;
        const std::string path = directory + "/" + name;
        struct stat info {};
        // lstat, not stat: a symbolic link is skipped rather than resolved to another file's
        // device and inode.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        files.push_back({path, info.st_dev, info.st_ino});
    }
    ::closedir(listing);
}

}  // namespace

RunningInstance findRunningInstance() {
    RunningInstance result;
    std::vector<LockFile> files;
    for (const std::string& directory : lockDirectories()) collectLockFiles(directory, files);
    // Without candidate files the lock table is not read at all.
    if (files.empty()) return result;

    // Each line: "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>",
    // the device numbers in hexadecimal. Blocked waiters ("->") hold nothing.
    std::ifstream table("/proc/locks");
    std::string line;
    // If /proc/locks cannot be opened, nothing is read and the result stays not found.
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, process, file;
        if (!(fields >> number >> kind)) continue;
        // A waiter line has "->" as its second field and its other fields shifted, so it is
        // dropped before they are parsed.
        if (kind == "->") continue;
        if (!(fields >> mode >> access >> process >> file) || kind != "FLOCK") continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // For example "08:02:131077" gives major 8 and minor 2 (read as hexadecimal) and inode
        // 131077 (decimal); a field of any other shape skips the line.
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        for (const LockFile& lock : files) {
            if (::major(lock.device) == major && ::minor(lock.device) == minor &&
                static_cast<unsigned long long>(lock.inode) == inode) {
                result.found = true;
                result.where = lock.path;
                // A process field that is not a number gives 0, the "not known" value.
                result.process = std::strtol(process.c_str(), nullptr, 10);
                return result;
            }
        }
    }
    return result;
}
