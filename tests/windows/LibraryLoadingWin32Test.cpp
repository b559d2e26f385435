// Loading the card module on Windows: its path in the system directory, the module taken
// from there and never from a copy in the current directory, and the loader's failures.
// The test runs in a directory holding a planted zrxcdm32.dll without the card-module entry;
// for the run, the system directory of the prefix holds the fault module, which has it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "PlatformPaths.h"
#include "QV_RVException.h"
#include "QV_WrapCM.h"
#include "TestModules.h"

namespace {
const std::string kModule = "zrxcdm32.dll";

void expectThrows(const std::function<void()>& call, const char* operation) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << operation;
    } catch (const QV_RVException& e) {
        EXPECT_STREQ(e.what(), operation);
        EXPECT_EQ(e.getReturnValue(), scard::F_INTERNAL_ERROR);
    }
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string systemDirectory() {
    char directory[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryA(directory, MAX_PATH);
    return std::string(directory, length < MAX_PATH ? length : 0);
}

// The file of the loaded module named zrxcdm32.dll, or "" when none is loaded.
std::string loadedModuleFile() {
    const HMODULE module = ::GetModuleHandleA(kModule.c_str());
    if (module == nullptr) return std::string();
    char file[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(module, file, MAX_PATH);
    return std::string(file, length);
}

// The prefix is shared with other tests: the fault module goes into the system directory
// when the run starts, and the file that was there before (or none) comes back at its end.
class SystemDirectoryModule : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_FALSE(systemDirectory().empty());
        installed_ = systemDirectory() + "\\" + kModule;
        std::ifstream before(installed_, std::ios::binary);
        if (before) {
            previous_.emplace(std::istreambuf_iterator<char>(before),
                              std::istreambuf_iterator<char>());
        }
        const std::string fault = testmodules::kFaultModuleDir + ("\\" + kModule);
        ASSERT_TRUE(::CopyFileA(fault.c_str(), installed_.c_str(), FALSE))
            << "cannot install " << fault << " as " << installed_ << ": " << ::GetLastError();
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

TEST(LibraryPath, JoinedWithExactlyOneBackslash) {
    ASSERT_EQ(std::string(platform::kCardModuleFileName), kModule);
    // "C:\" + directory + "\" + module + NUL = 260.
    const std::string longDirectory = "C:\\" + std::string(260 - 3 - 1 - kModule.size() - 1, 'd');
    struct Case {
        std::string directory;
        std::string expected;
    } cases[] = {
        {"C:\\Windows\\system32", "C:\\Windows\\system32\\zrxcdm32.dll"},
        {"C:\\", "C:\\zrxcdm32.dll"},
        {"D:\\Programs\\", "D:\\Programs\\zrxcdm32.dll"},
        {"", ""},                        // no system directory
        {"system32", ""},                // relative: the current directory's
        {"C:system32", ""},              // relative to the drive's current directory
        {longDirectory, longDirectory + "\\" + kModule},
        {longDirectory + "d", ""},       // one more does not fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        QV_WrapCM wrapper(c.directory);
        EXPECT_EQ(std::string(wrapper.getLibraryPath()), c.expected);
    }
}

TEST(LibraryPath, TheSystemDirectoryIsAskedOfWindows) {
    const std::string directory = systemDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(lower(directory), "c:\\windows\\system32");  // Wine's, inside the prefix
    QV_WrapCM wrapper;
    EXPECT_EQ(std::string(wrapper.getLibraryPath()), directory + "\\" + kModule);
}

TEST(LibraryLoading, TheModuleComesFromTheSystemDirectoryNotTheCurrentOne) {
    char current[MAX_PATH] = {};
    ASSERT_GT(::GetCurrentDirectoryA(MAX_PATH, current), 0u);
    const std::string planted = std::string(current) + "\\" + kModule;
    ASSERT_NE(::GetFileAttributesA(planted.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the planted copy is in the current directory";
    const std::string installed = systemDirectory() + "\\" + kModule;

    {
        QV_WrapCM wrapper;
        wrapper.openLibrary();  // the planted copy has no entry: loading it would throw
        EXPECT_NO_THROW(wrapper.checkLibrary());
        EXPECT_EQ(lower(loadedModuleFile()), lower(installed));

        wrapper.closeLibrary();
        EXPECT_EQ(loadedModuleFile(), "");
        expectThrows([&] { wrapper.checkLibrary(); }, "QV_LoadCM::checkLibrary");

        wrapper.openLibrary();
    }
    EXPECT_EQ(loadedModuleFile(), "") << "the destructor frees the module";
}

TEST(LibraryLoading, FailuresLeaveNothingLoaded) {
    struct Case {
        const char* what;
        std::string directory;
        const char* operation;
    } cases[] = {
        {"no module file", testmodules::kFaultModuleDir + std::string("\\no-such-dir"),
         "QV_LoadDll::loadLib"},
        {"no entry export", testmodules::kFaultModuleNoEntryDir, "QV_LoadDll::getProcAddress"},
        {"path too long", "C:\\" + std::string(300, 'd'), "QV_LoadDll::loadLib"},
        {"no system directory", "", "QV_LoadDll::loadLib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QV_WrapCM wrapper(c.directory);
        expectThrows([&] { wrapper.openLibrary(); }, c.operation);
        EXPECT_FALSE(wrapper.isLoaded());
        expectThrows([&] { wrapper.checkLibrary(); }, "QV_LoadCM::checkLibrary");
        EXPECT_EQ(loadedModuleFile(), "");
    }
}

TEST(LibraryLoading, ByFullPathFromANamedDirectory) {
    const std::string path = testmodules::kFaultModuleDir + ("\\" + kModule);
    QV_WrapCM wrapper(testmodules::kFaultModuleDir);
    expectThrows([&] { wrapper.getProcAddress(); }, "QV_LoadDll::getProcAddress");
    wrapper.openLibrary();
    EXPECT_EQ(lower(loadedModuleFile()), lower(path));
    wrapper.openLibrary();  // keeps the module it holds
    EXPECT_NO_THROW(wrapper.checkLibrary());
    wrapper.closeLibrary();
    EXPECT_EQ(loadedModuleFile(), "");
    wrapper.closeLibrary();  // on an unloaded object: nothing
    expectThrows([&] { wrapper.checkLibrary(); }, "QV_LoadCM::checkLibrary");
}

