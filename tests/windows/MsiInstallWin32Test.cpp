// The installer, Oskerin.msi, run with msiexec under Wine as an administrator runs it
// (quiet, per machine): what it installs (the program and oskerin-diagnose.exe beside it),
// that the installed program starts and the installed diagnosis runs, what an
// installer of another version does with the installed one, and that removing it leaves
// nothing of it behind and the card maker's module and the smart card database as they were.
//
// The prefix is shared with the other Windows tests; while this one runs, none that uses the
// system directory's card module, the smart card database or Oskerin's windows runs with it
// (CTest resource locks), and it leaves all three as it found them.

#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MessageTable.h"
#include "OskerinWindows.h"

namespace {

using namespace oskerin_windows;

constexpr const wchar_t* kUpgradeCode = L"{0E6E925D-1BD0-4066-829A-F9CF09DCF972}";
constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const wchar_t* kCardDatabase =
    L"SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards";
constexpr UINT kInstallFailure = 1603;  // ERROR_INSTALL_FAILURE

std::wstring knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
    ::CoTaskMemFree(path);
    return result;
}

std::wstring installDir() { return knownFolder(FOLDERID_ProgramFiles) + L"\\Oskerin"; }
std::wstring installedExe() { return installDir() + L"\\Oskerin.exe"; }
std::wstring installedDiagnose() { return installDir() + L"\\oskerin-diagnose.exe"; }
// The Start-menu shortcut, named by text 1, in the Programs folder of all users. Wine's
// Windows Installer takes the installing user's Programs folder even for a per-machine
// installation; the shortcut is looked for there too.
std::vector<std::wstring> shortcutPaths() {
    const std::wstring name = L"\\" + wide(findMessageText(1)) + L".lnk";
    return {knownFolder(FOLDERID_CommonPrograms) + name, knownFolder(FOLDERID_Programs) + name};
}

bool exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string contents(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `commandLine` to its end; its exit status.
DWORD runToExit(std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &info)) {
        return static_cast<DWORD>(-1);
    }
    ::WaitForSingleObject(info.hProcess, 5 * 60 * 1000);
    DWORD status = STILL_ACTIVE;
    ::GetExitCodeProcess(info.hProcess, &status);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return status;
}

// msiexec with `arguments`, quiet; its exit status.
DWORD msiexec(const std::wstring& arguments) {
    return runToExit(L"msiexec.exe " + arguments + L" /qn");
}

DWORD install(const wchar_t* msi) { return msiexec(std::wstring(L"/i \"") + msi + L"\""); }

// A property of the installer's Property table, read from the file itself.
std::wstring msiProperty(const wchar_t* msi, const wchar_t* name) {
    MSIHANDLE database = 0;
    if (::MsiOpenDatabaseW(msi, reinterpret_cast<LPCWSTR>(MSIDBOPEN_READONLY), &database) != ERROR_SUCCESS) return L"";
    MSIHANDLE view = 0;
    MSIHANDLE row = 0;
    std::wstring value;
    const std::wstring query =
        std::wstring(L"SELECT `Value` FROM `Property` WHERE `Property` = '") + name + L"'";
    if (::MsiDatabaseOpenViewW(database, query.c_str(), &view) == ERROR_SUCCESS &&
        ::MsiViewExecute(view, 0) == ERROR_SUCCESS && ::MsiViewFetch(view, &row) == ERROR_SUCCESS) {
        wchar_t text[128] = {};
        DWORD size = 128;
        if (::MsiRecordGetStringW(row, 1, text, &size) == ERROR_SUCCESS) value = text;
    }
    if (row) ::MsiCloseHandle(row);
    if (view) ::MsiCloseHandle(view);
    ::MsiCloseHandle(database);
    return value;
}

// The products installed under Oskerin's upgrade code.
std::vector<std::wstring> installedProducts() {
    std::vector<std::wstring> products;
    wchar_t code[39] = {};
    for (DWORD i = 0; ::MsiEnumRelatedProductsW(kUpgradeCode, 0, i, code) == ERROR_SUCCESS; ++i) {
        products.emplace_back(code);
    }
    return products;
}

// A string value under HKLM (64-bit view); `missing` when the key or the value is not there.
std::wstring machineString(const std::wstring& key, const wchar_t* name,
                           const std::wstring& missing = L"<missing>") {
    wchar_t value[512] = {};
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY,
                       nullptr, value, &size) != ERROR_SUCCESS) {
        return missing;
    }
    return value;
}

bool machineKeyExists(const std::wstring& key) {
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                        &handle) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(handle);
    return true;
}

struct Shortcut {
    bool loaded = false;
    std::wstring target, workingDirectory, icon;
};

Shortcut readShortcut(const std::wstring& path) {
    Shortcut shortcut;
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link)))) {
        return shortcut;
    }
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
            wchar_t text[MAX_PATH] = {};
            int iconIndex = 0;
            shortcut.loaded = true;
            if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0))) shortcut.target = text;
            if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) {
                shortcut.workingDirectory = text;
            }
            if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &iconIndex))) shortcut.icon = text;
        }
        file->Release();
    }
    link->Release();
    return shortcut;
}

// Paths compared as Windows compares them.
bool samePath(const std::wstring& a, const std::wstring& b) {
    std::wstring x = a, y = b;
    while (!x.empty() && x.back() == L'\\') x.pop_back();
    while (!y.empty() && y.back() == L'\\') y.pop_back();
    return ::CompareStringOrdinal(x.c_str(), -1, y.c_str(), -1, TRUE) == CSTR_EQUAL;
}

constexpr const wchar_t* kInstallers[] = {OSKERIN_MSI, OSKERIN_MSI_1_0_0_3, OSKERIN_MSI_1_0_1_0};

// The installer's entry in Programs and Features.
std::wstring uninstallEntry(const wchar_t* msi) {
    return kUninstallKey + msiProperty(msi, L"ProductCode");
}

// The card maker's module in the system directory and a card type of the smart card
// database, set up as an administrator would before installing; the destructor puts back
// the module file that was there (or none) and removes the keys it made.
class CardSetup {
public:
    CardSetup()
        : module_(knownFolder(FOLDERID_System) + L"\\zrxcdm32.dll"),
          cardType_(std::wstring(kCardDatabase) + L"\\ZRX Card Type A") {
        if (exists(module_)) previousModule_ = contents(module_);
        std::ofstream(module_.c_str(), std::ios::binary) << moduleBytes();
        // Innermost first, so that the destructor removes the card type before its parents.
        for (const std::wstring& key :
             {cardType_, std::wstring(kCardDatabase),
              std::wstring(L"SOFTWARE\\Microsoft\\Cryptography\\Calais")}) {
            if (!machineKeyExists(key)) madeKeys_.push_back(key);
        }
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, cardType_.c_str(), 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return;
        }
        const wchar_t moduleName[] = L"zrxcdm32.dll";
        registered_ = ::RegSetValueExW(key, L"80000001", 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(moduleName),
                                       sizeof moduleName) == ERROR_SUCCESS;
        ::RegCloseKey(key);
    }
    CardSetup(const CardSetup&) = delete;
    CardSetup& operator=(const CardSetup&) = delete;
    ~CardSetup() {
        if (previousModule_) {
            std::ofstream(module_.c_str(), std::ios::binary | std::ios::trunc) << *previousModule_;
        } else {
            ::DeleteFileW(module_.c_str());
        }
        for (const std::wstring& key : madeKeys_) {
            ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
        }
    }

    static std::string moduleBytes() { return "card maker's module"; }
    bool registered() const { return registered_; }
    const std::wstring& module() const { return module_; }
    const std::wstring& cardType() const { return cardType_; }

private:
    std::wstring module_;
    std::wstring cardType_;
    std::optional<std::string> previousModule_;
    std::vector<std::wstring> madeKeys_;
    bool registered_ = false;
};

class Msi : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitialize(nullptr))); }
    void TearDown() override {
        // Nothing of one test stays for the next.
        for (const std::wstring& product : installedProducts()) msiexec(L"/x " + product);
        ::CoUninitialize();
    }

    // What an installed Oskerin of `version` consists of.
    void expectInstalled(const wchar_t* msi, const std::wstring& version) {
        // Compared whole, not printed: a failure names the file instead of dumping it.
        EXPECT_TRUE(contents(installedExe()) == contents(OSKERIN_EXE))
            << "Oskerin.exe not installed";
        EXPECT_TRUE(contents(installedDiagnose()) == contents(OSKERIN_DIAGNOSE_EXE))
            << "oskerin-diagnose.exe not installed beside Oskerin.exe";

        Shortcut shortcut;
        for (const std::wstring& path : shortcutPaths()) {
            if (!shortcut.loaded) shortcut = readShortcut(path);
        }
        ASSERT_TRUE(shortcut.loaded) << "no Start-menu shortcut named by text 1";
        EXPECT_TRUE(samePath(shortcut.target, installedExe()));
        EXPECT_TRUE(samePath(shortcut.workingDirectory, installDir()));
        EXPECT_TRUE(exists(shortcut.icon)) << "shortcut icon missing";

        const std::wstring productCode = msiProperty(msi, L"ProductCode");
        ASSERT_FALSE(productCode.empty());
        EXPECT_EQ(installedProducts(), std::vector<std::wstring>{productCode});
        for (const wchar_t* other : kInstallers) {
            const std::wstring entry = uninstallEntry(other);
            if (std::wstring(other) == msi) {
                EXPECT_EQ(machineString(entry, L"DisplayVersion"), version);
                EXPECT_EQ(machineString(entry, L"DisplayName"), L"Oskerin");
            } else {
                EXPECT_FALSE(machineKeyExists(entry)) << "entry of a replaced version left";
            }
        }
    }

    void expectNothingInstalled() {
        EXPECT_TRUE(installedProducts().empty());
        for (const wchar_t* msi : kInstallers) EXPECT_FALSE(machineKeyExists(uninstallEntry(msi)));
        EXPECT_FALSE(exists(installedExe()));
        EXPECT_FALSE(exists(installedDiagnose()));
        EXPECT_FALSE(exists(installDir()));
        for (const std::wstring& path : shortcutPaths()) EXPECT_FALSE(exists(path));
        EXPECT_FALSE(machineKeyExists(L"Software\\Oskerin"));
    }
};

TEST_F(Msi, InstallsTheProgramThatStartsAndRemovesItAgainLeavingTheCardSetupAlone) {
    // The card maker's module and a registered card type, there before and after.
    const CardSetup cards;
    ASSERT_TRUE(cards.registered());

    ASSERT_EQ(install(OSKERIN_MSI), 0u);
    expectInstalled(OSKERIN_MSI, L"1.0.0.2");

    // The installed program starts as from the shortcut and reports Wine's stub service.
    {
        Program program(installedExe());
        ASSERT_TRUE(program.started());
        const HWND box = waitForWindowTitledText1(program.id());
        ASSERT_NE(box, nullptr) << "no window titled text 1";
        EXPECT_TRUE(isMessage40ForWineStub(boxText(box))) << "not message 40";
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        EXPECT_EQ(program.waitForExit(), 0u);
    }
    // The diagnosis runs from where it is installed (nothing it needs is missing there).
    EXPECT_EQ(runToExit(L"\"" + installedDiagnose() + L"\" --help"), 0u);

    EXPECT_EQ(msiexec(std::wstring(L"/x \"") + OSKERIN_MSI + L"\""), 0u);
    expectNothingInstalled();
    EXPECT_EQ(contents(cards.module()), CardSetup::moduleBytes());
    EXPECT_EQ(machineString(cards.cardType(), L"80000001"), L"zrxcdm32.dll");
}

// Windows Installer finds related products by the first three version fields only: an
// installer of the same three replaces the installed product (either way round); one of
// newer three fields replaces it too, and an older one refuses to install over a newer.
TEST_F(Msi, ANewerInstallerReplacesTheInstalledProductAndAnOlderOneIsRefused) {
    ASSERT_EQ(install(OSKERIN_MSI), 0u);
    expectInstalled(OSKERIN_MSI, L"1.0.0.2");

    ASSERT_EQ(install(OSKERIN_MSI_1_0_0_3), 0u);
    expectInstalled(OSKERIN_MSI_1_0_0_3, L"1.0.0.3");

    ASSERT_EQ(install(OSKERIN_MSI_1_0_1_0), 0u);
    expectInstalled(OSKERIN_MSI_1_0_1_0, L"1.0.1.0");

    EXPECT_EQ(install(OSKERIN_MSI), kInstallFailure);
    expectInstalled(OSKERIN_MSI_1_0_1_0, L"1.0.1.0");

    EXPECT_EQ(msiexec(L"/x " + msiProperty(OSKERIN_MSI_1_0_1_0, L"ProductCode")), 0u);
    expectNothingInstalled();
}

}  // namespace
