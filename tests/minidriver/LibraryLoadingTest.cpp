#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <string>

#include "ExpectThrows.h"
#include "PlatformPaths.h"
#include "QV_RVException.h"
#include "QV_WrapCM.h"
#include "TestModules.h"

namespace {
const std::string kModule = platform::kCardModuleFileName;

// Every refusal of the loaders is an internal error.
void expectRefused(const std::function<void()>& call, const char* operation) {
    expectThrows(call, operation, scard::F_INTERNAL_ERROR);
}

// Whether the process has the library at `path` loaded, without loading it.
bool processHolds(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}
}  // namespace

TEST(LibraryPath, JoinedWithExactlyOneSeparator) {
    const std::string longDirectory = "/" + std::string(QV_WrapCM::kPathCapacity - 3 - kModule.size(), 'd');
    struct Case {
        std::string directory;
        std::string expected;
    } cases[] = {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        QV_WrapCM wrapper(c.directory);
        EXPECT_EQ(std::string(wrapper.getLibraryPath()), c.expected);
    }
}

TEST(LibraryPath, DefaultsToTheConfiguredSystemDirectory) {
    QV_WrapCM wrapper;
    EXPECT_EQ(std::string(wrapper.getLibraryPath()),
              std::string(platform::kSystemDirectory) + "/" + kModule);
}

TEST(LibraryLoading, FailuresLeaveNothingLoaded) {
    const std::string missing = testmodules::kFaultModuleDir + std::string("/no-such-dir");
    struct Case {
        const char* what;
        std::string directory;
        const char* operation;
    } cases[] = {
        {"no module file", missing, "QV_LoadDll::loadLib"},
        {"no entry export", testmodules::kFaultModuleNoEntryDir, "QV_LoadDll::getProcAddress"},
        {"path too long", "/" + std::string(300, 'd'), "QV_LoadDll::loadLib"},
        {"no system directory", "", "QV_LoadDll::loadLib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QV_WrapCM wrapper(c.directory);
        expectRefused([&] { wrapper.openLibrary(); }, c.operation);
        EXPECT_FALSE(wrapper.isLoaded());
        expectRefused([&] { wrapper.checkLibrary(); }, "QV_LoadCM::checkLibrary");
        EXPECT_FALSE(processHolds(c.directory + "/" + kModule));
    }
}

TEST(LibraryLoading, OpenAndCloseLibrary) {
    const std::string path = testmodules::kFaultModuleDir + ("/" + kModule);
    QV_WrapCM wrapper(testmodules::kFaultModuleDir);
    expectRefused([&] { wrapper.checkLibrary(); }, "QV_LoadCM::checkLibrary");  // fresh
    expectRefused([&] { wrapper.getProcAddress(); }, "QV_LoadDll::getProcAddress");

    wrapper.openLibrary();
    EXPECT_NO_THROW(wrapper.checkLibrary());
    EXPECT_TRUE(processHolds(path));
    wrapper.openLibrary();  // keeps the library it holds
    EXPECT_NO_THROW(wrapper.checkLibrary());

    wrapper.closeLibrary();
    expectRefused([&] { wrapper.checkLibrary(); }, "QV_LoadCM::checkLibrary");
    EXPECT_FALSE(processHolds(path));
    wrapper.closeLibrary();  // on an unloaded object: nothing
    expectRefused([&] { wrapper.checkLibrary(); }, "QV_LoadCM::checkLibrary");
}

TEST(LibraryLoading, DestructorFreesTheLibrary) {
    const std::string path = testmodules::kFaultModuleDir + ("/" + kModule);
    {
        QV_WrapCM wrapper(testmodules::kFaultModuleDir);
        wrapper.openLibrary();
        ASSERT_TRUE(processHolds(path));
    }
    EXPECT_FALSE(processHolds(path));
}

TEST(LibraryLoading, ForwardingCallsCheckTheLibraryFirst) {
    QV_WrapCM wrapper(testmodules::kFaultModuleDir);
    CARD_DATA record{};
    std::uint8_t* challenge = nullptr;
    CM_DWORD length = 8;
    expectRefused([&] { wrapper.CardAcquireContext(&record, 0); }, "QV_LoadCM::checkLibrary");
    expectRefused([&] { wrapper.CardDeleteContext(&record); }, "QV_LoadCM::checkLibrary");
    expectRefused([&] { wrapper.CardGetChallenge(&record, &challenge, &length); },
                 "QV_LoadCM::checkLibrary");
    expectRefused([&] { wrapper.CardUnblockPin(&record, kCardUserUser, nullptr, 0, nullptr, 0, 0, 1); },
                 "QV_LoadCM::checkLibrary");

    wrapper.openLibrary();
    expectRefused([&] { wrapper.CardDeleteContext(&record); }, "QV_WrapCM::CardDeleteContext");
    expectRefused([&] { wrapper.CardGetChallenge(&record, &challenge, &length); },
                 "QV_WrapCM::CardGetChallenge");
    expectRefused([&] { wrapper.CardUnblockPin(&record, kCardUserUser, nullptr, 0, nullptr, 0, 0, 1); },
                 "QV_WrapCM::CardUnblockPin");
}
