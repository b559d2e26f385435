// The private runtime directory the single instance keeps its lock in, and the session it
// belongs to: only a directory of the user's, closed to everyone else, is ever used.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RuntimeDirectory.h"

namespace {

using platform::checkPrivateDirectory;
using platform::privateRuntimeDirectory;
using platform::sessionIdentity;
using platform::userCacheDirectory;

// A directory of the test's own (mode 0700), removed with everything in it.
class TempDir {
public:
    // mkdtemp replaces the XXXXXX in the buffer and creates the directory with mode 0700. On
    // failure only a non-fatal failure is recorded and the test goes on.
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "oskerin-runtime-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary directory";
        path_ = pattern;
    }
    // Copying is deleted so only one object ever removes the directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets or unsets environment variables for one test and puts them back afterwards.
class Environment {
public:
    // Each value is copied before the name is unset, so every test starts with these variables
    // unset. saved_ keeps the name pointers, so names must outlive the object, as string literals
    // do.
    Environment(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value != nullptr ? std::optional<std::string>(value)
                                                     : std::nullopt});
            ::unsetenv(name);
        }
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    // Values were saved as copies because a pointer from getenv can be invalidated by later setenv
    // or unsetenv.
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    // set records nothing: only names given to the constructor are restored, so any other name set
    // here would outlast the test.
    static void set(const char* name, const std::string& value) {
        ::setenv(name, value.c_str(), 1);
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// lstat does not follow links, so a symbolic link counts as existing even when it dangles.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// checkPrivateDirectory returns 0 or an errno value: EPERM for mode 0755, ENOTDIR for a link even
// to a private directory, since links are not followed, and ENOENT for a missing path.
TEST(RuntimeDirectory, PrivateDirectoryMustBeOwnedAndClosed) {
    TempDir temp;
    const std::string base = temp.path();
    const std::string open = base + "/open";
    const std::string closed = base + "/closed";
    const std::string link = base + "/link";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(closed.c_str(), link.c_str()), 0);
    EXPECT_EQ(checkPrivateDirectory(closed), 0);
    EXPECT_EQ(checkPrivateDirectory(open), EPERM);
    EXPECT_EQ(checkPrivateDirectory(link), ENOTDIR);
    EXPECT_EQ(checkPrivateDirectory(base + "/missing"), ENOENT);
}

TEST(RuntimeDirectory, SessionRuntimeDirectoryIsUsedWhenPrivate) {
    TempDir runtime;  // created with mode 0700
    TempDir home;
    const std::string cache = home.path() + "/.cache";
    std::string path;
    // A private runtime directory is returned as given, and the cache directory is not created.
    ASSERT_EQ(privateRuntimeDirectory(runtime.path(), cache, path), 0);
    EXPECT_EQ(path, runtime.path());
    EXPECT_FALSE(exists(cache));

    // Open to others, missing or relative: never used; the private directory in the user's
    // cache directory instead, both created with mode 0700.
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0755), 0);
    // The first pass creates cache + "/oskerin"; the later passes find it there and accept it.
    // Clearing path each time shows the call itself sets it.
    for (const std::string& unusable : {runtime.path(), std::string(), std::string("run/user")}) {
        SCOPED_TRACE(unusable);
        path.clear();
        EXPECT_EQ(privateRuntimeDirectory(unusable, cache, path), 0);
        EXPECT_EQ(path, cache + "/oskerin");
        EXPECT_EQ(checkPrivateDirectory(path), 0);
    }
    // With neither directory usable the call gives ENOENT.
    EXPECT_EQ(privateRuntimeDirectory("", "", path), ENOENT);
}

// With no runtime directory, a directory someone planted where ours goes is refused, never
// used or followed; a later start refuses it the same way.
TEST(RuntimeDirectory, PlantedCacheDirectoryIsRefused) {
    TempDir home;
    const std::string cache = home.path();
    const std::string ours = cache + "/oskerin";
    const std::string elsewhere = cache + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);

    struct Planted {
        const char* what;
        std::function<int()> plant;
        int error;
    };
    const Planted cases[] = {
        {"symbolic link to a private directory",
         [&] { return ::symlink(elsewhere.c_str(), ours.c_str()); }, ENOTDIR},
        {"directory open to others",
         [&] { return ::mkdir(ours.c_str(), 0777) == 0 ? ::chmod(ours.c_str(), 0777) : -1; },
         EPERM},
        {"directory readable by the group", [&] { return ::mkdir(ours.c_str(), 0750); }, EPERM},
        {"file", [&] { return ::close(::creat(ours.c_str(), 0600)); }, ENOTDIR},
    };
    for (const Planted& planted : cases) {
        SCOPED_TRACE(planted.what);
        ASSERT_EQ(planted.plant(), 0);
        std::string path;
        // Each planted kind gives its own error and leaves path empty; it is removed before the
        // next kind is planted.
        EXPECT_EQ(privateRuntimeDirectory("", cache, path), planted.error);
        EXPECT_TRUE(path.empty());
        ASSERT_EQ(::remove(ours.c_str()), 0);
    }
    // The link target stays empty: nothing was created through the link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// XDG_CACHE_HOME is taken only when absolute; relative or unset, HOME + "/.cache" is used.
TEST(RuntimeDirectory, CacheDirectoryFollowsTheEnvironment) {
    TempDir home;
    const Environment environment{"HOME", "XDG_CACHE_HOME"};
    Environment::set("HOME", home.path());
    Environment::set("XDG_CACHE_HOME", home.path() + "/cache");
    EXPECT_EQ(userCacheDirectory(), home.path() + "/cache");
    Environment::set("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(userCacheDirectory(), home.path() + "/.cache");
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(userCacheDirectory(), home.path() + "/.cache");
}

// WAYLAND_DISPLAY comes before DISPLAY, which comes before XDG_SESSION_ID; with none set the
// identity is empty.
TEST(RuntimeDirectory, SessionsAreToldApartByDisplay) {
    const Environment environment{"WAYLAND_DISPLAY", "DISPLAY", "XDG_SESSION_ID"};
    EXPECT_EQ(sessionIdentity(), "");
    Environment::set("XDG_SESSION_ID", "7");
    EXPECT_EQ(sessionIdentity(), "7");
    Environment::set("DISPLAY", ":10.0");
    EXPECT_EQ(sessionIdentity(), ":10.0");
    Environment::set("WAYLAND_DISPLAY", "wayland-1");
    EXPECT_EQ(sessionIdentity(), "wayland-1");
    Environment::set("WAYLAND_DISPLAY", "");  // set but empty counts as unset
    EXPECT_EQ(sessionIdentity(), ":10.0");
}

}  // namespace
