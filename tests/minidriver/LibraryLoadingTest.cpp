// Loading the card module: its path in the system directory, the loader's failures, and that
// nothing stays loaded after them. One source for Linux and Windows: the paths differ (the
// tables and constants of each platform below), and so does how the system is asked what the
// process holds.
//
// On Windows the program runs in a directory holding a planted zrxcdm32.dll without the
// card-module entry; for the run, the system directory of the prefix holds the fault module,
// which has it (the last section).
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExpectThrows.h"
#include "PlatformPaths.h"
#include "QV_RVException.h"
#include "QV_WrapCM.h"
#include "TestModules.h"

#if defined(_WIN32)
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#endif

namespace {
const std::string kModule = platform::kCardModuleFileName;

// A system directory given to the wrapper, and the library path it must make of it.
struct PathCase {
    std::string directory;
    std::string expected;
};

#if defined(_WIN32)

const std::string kSeparator = "\\";
const std::string kRoot = "C:\\";
// Wine's system directory, inside the prefix.
const std::string kSystemDirectory = "C:\\windows\\system32";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A path as it is compared: Windows does not tell case apart in file names.
std::string comparable(const std::string& path) { return lower(path); }

// The file of the loaded module with the card module's file name, wherever it came from (a
// copy planted in the current directory too), or "" when none is loaded.
std::string heldCardModule(const std::string& /*path*/) {
    const HMODULE module = ::GetModuleHandleA(kModule.c_str());
    if (module == nullptr) return std::string();
    char file[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(module, file, MAX_PATH);
    return std::string(file, length);
}

std::vector<PathCase> libraryPathCases() {
    EXPECT_EQ(kModule, "zrxcdm32.dll");
    // "C:\" + directory + "\" + module + NUL = 260.
    const std::string longDirectory = "C:\\" + std::string(260 - 3 - 1 - kModule.size() - 1, 'd');
    return {
        {"C:\\Windows\\system32", "C:\\Windows\\system32\\zrxcdm32.dll"},
        {"C:\\", "C:\\zrxcdm32.dll"},
        {"D:\\Programs\\", "D:\\Programs\\zrxcdm32.dll"},
        {"C:/Programs/", "C:/Programs/zrxcdm32.dll"},  // '/' is a separator too
        {"\\\\server\\share", "\\\\server\\share\\zrxcdm32.dll"},  // UNC
        {"", ""},                        // no system directory
        {"system32", ""},                // relative: the current directory's
        {"C:system32", ""},              // relative to the drive's current directory
        {"\\Windows", ""},               // relative to the current drive
        {"1:\\Windows", ""},             // no drive letter
        {longDirectory, longDirectory + "\\" + kModule},
        {longDirectory + "d", ""},       // one more does not fit
    };
}

#else

const std::string kSeparator = "/";
const std::string kRoot = "/";
const std::string kSystemDirectory = platform::kSystemDirectory;  // the configured one

std::string comparable(const std::string& path) { return path; }

// `path` while the process holds the library at `path`, "" otherwise. The dynamic loader is
// asked without loading it.
std::string heldCardModule(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return std::string();
    ::dlclose(handle);
    return path;
}

std::vector<PathCase> libraryPathCases() {
    const std::string longDirectory =
        "/" + std::string(QV_WrapCM::kPathCapacity - 3 - kModule.size(), 'd');
    return {
        {"/usr/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu/" + kModule},
        {"/usr/lib/", "/usr/lib/" + kModule},
        {"/", "/" + kModule},
        {"", ""},                        // no system directory
        {"lib", ""},                     // relative: would be looked up from the current directory
        {"./lib", ""},
        {longDirectory, longDirectory + "/" + kModule},  // 259 characters and the NUL: fits
        {longDirectory + "x", ""},       // one more does not fit
        {"/" + std::string(300, 'd'), ""},
    };
}

#endif

// Every refusal of the loaders is an internal error.
template <typename Call>
void expectRefused(Call&& call) {
    expectThrows(call, scard::F_INTERNAL_ERROR);
}

const std::string kFaultModule = testmodules::kFaultModuleDir + kSeparator + kModule;
}  // namespace

TEST(LibraryPath, JoinedWithExactlyOneSeparator) {
    for (const PathCase& c : libraryPathCases()) {
        SCOPED_TRACE(c.directory);
        QV_WrapCM wrapper(c.directory);
        EXPECT_EQ(std::string(wrapper.getLibraryPath()), c.expected);
    }
}

TEST(LibraryPath, DefaultsToTheSystemDirectory) {
    QV_WrapCM wrapper;
    EXPECT_EQ(comparable(wrapper.getLibraryPath()),
              comparable(kSystemDirectory + kSeparator + kModule));
}

TEST(LibraryLoading, FailuresLeaveNothingLoaded) {
    struct Case {
        const char* what;
        std::string directory;
    } cases[] = {
        {"no module file", testmodules::kFaultModuleDir + kSeparator + "no-such-dir"},
        {"no entry export", testmodules::kFaultModuleNoEntryDir},
        {"path too long", kRoot + std::string(300, 'd')},
        {"no system directory", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QV_WrapCM wrapper(c.directory);
        expectRefused([&] { wrapper.openLibrary(); });
        EXPECT_FALSE(wrapper.isLoaded());
        expectRefused([&] { wrapper.checkLibrary(); });
        EXPECT_EQ(heldCardModule(c.directory + kSeparator + kModule), "");
    }
}

TEST(LibraryLoading, OpenAndCloseLibrary) {
    QV_WrapCM wrapper(testmodules::kFaultModuleDir);
    expectRefused([&] { wrapper.checkLibrary(); });  // fresh
    expectRefused([&] { wrapper.getProcAddress(); });

    wrapper.openLibrary();
    EXPECT_NO_THROW(wrapper.checkLibrary());
    EXPECT_EQ(comparable(heldCardModule(kFaultModule)), comparable(kFaultModule));
    wrapper.openLibrary();  // keeps the library it holds
    EXPECT_NO_THROW(wrapper.checkLibrary());

    wrapper.closeLibrary();
    expectRefused([&] { wrapper.checkLibrary(); });
    EXPECT_EQ(heldCardModule(kFaultModule), "");
    wrapper.closeLibrary();  // on an unloaded object: nothing
    expectRefused([&] { wrapper.checkLibrary(); });
}

TEST(LibraryLoading, DestructorFreesTheLibrary) {
    {
        QV_WrapCM wrapper(testmodules::kFaultModuleDir);
        wrapper.openLibrary();
        ASSERT_EQ(comparable(heldCardModule(kFaultModule)), comparable(kFaultModule));
    }
    EXPECT_EQ(heldCardModule(kFaultModule), "");
}

TEST(LibraryLoading, ForwardingCallsCheckTheLibraryFirst) {
    QV_WrapCM wrapper(testmodules::kFaultModuleDir);
    CARD_DATA record{};
    std::uint8_t* challenge = nullptr;
    CM_DWORD length = 8;
    expectRefused([&] { wrapper.CardAcquireContext(&record, 0); });
    expectRefused([&] { wrapper.CardDeleteContext(&record); });
    expectRefused([&] { wrapper.CardGetChallenge(&record, &challenge, &length); });
    expectRefused([&] { wrapper.CardUnblockPin(&record, kCardUserUser, nullptr, 0, nullptr, 0, 0, 1); });

    wrapper.openLibrary();
    expectRefused([&] { wrapper.CardDeleteContext(&record); });
    expectRefused([&] { wrapper.CardGetChallenge(&record, &challenge, &length); });
    expectRefused([&] { wrapper.CardUnblockPin(&record, kCardUserUser, nullptr, 0, nullptr, 0, 0, 1); });
}

#if defined(_WIN32)
// ---- What only Windows does: the module from the system directory, not the current one ----

namespace {
std::string windowsSystemDirectory() {
    char directory[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryA(directory, MAX_PATH);
    return std::string(directory, length < MAX_PATH ? length : 0);
}

// The prefix is shared with other tests: the fault module goes into the system directory
// when the run starts, and the file that was there before (or none) comes back at its end.
class SystemDirectoryModule : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_FALSE(windowsSystemDirectory().empty());
        installed_ = windowsSystemDirectory() + "\\" + kModule;
        std::ifstream before(installed_, std::ios::binary);
        if (before) {
            previous_.emplace(std::istreambuf_iterator<char>(before),
                              std::istreambuf_iterator<char>());
        }
        ASSERT_TRUE(::CopyFileA(kFaultModule.c_str(), installed_.c_str(), FALSE))
            << "cannot install " << kFaultModule << " as " << installed_ << ": "
            << ::GetLastError();
    }

    void TearDown() override {
        if (installed_.empty()) return;
        if (!previous_) {
            EXPECT_TRUE(::DeleteFileA(installed_.c_str())) << "cannot remove " << installed_;
            return;
        }
        std::ofstream after(installed_, std::ios::binary | std::ios::trunc);
        after << *previous_;
        EXPECT_TRUE(after.flush()) << "cannot put back " << installed_;
    }

private:
    std::string installed_;
    std::optional<std::string> previous_;
};

const auto* const systemDirectoryModule =
    ::testing::AddGlobalTestEnvironment(new SystemDirectoryModule);
}  // namespace

TEST(LibraryLoading, TheModuleComesFromTheSystemDirectoryNotTheCurrentOne) {
    char current[MAX_PATH] = {};
    ASSERT_GT(::GetCurrentDirectoryA(MAX_PATH, current), 0u);
    const std::string planted = std::string(current) + "\\" + kModule;
    ASSERT_NE(::GetFileAttributesA(planted.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the planted copy is in the current directory";
    const std::string installed = windowsSystemDirectory() + "\\" + kModule;

    {
        QV_WrapCM wrapper;
        wrapper.openLibrary();  // the planted copy has no entry: loading it would throw
        EXPECT_NO_THROW(wrapper.checkLibrary());
        EXPECT_EQ(comparable(heldCardModule(installed)), comparable(installed));

        wrapper.closeLibrary();
        EXPECT_EQ(heldCardModule(installed), "");
        expectRefused([&] { wrapper.checkLibrary(); });

        wrapper.openLibrary();
    }
    EXPECT_EQ(heldCardModule(installed), "") << "the destructor frees the module";
}
#endif
