// oskerin-msi-finish.exe MSI: completes the installer database that wixl wrote, through
// Windows Installer's own API (run under Wine in the cross build).
//
// wixl cannot write the Japanese texts: it drops table strings in Japanese and crashes on one
// that starts in ASCII and goes on in Japanese, and it ignores the database code page. It also
// drops IncludeMaximum of an UpgradeVersion. So the .wxs carries ASCII placeholders, and this
// program
//   - sets the database's code page to 932 (Japanese), so the strings below are stored as
//     every Windows reads them, whatever its own ANSI code page;
//   - writes the Start-menu shortcut's name (text 1 of the string table, the title of the
//     program's own windows) and description, and the text of the launch condition;
//   - makes the upgrade search for older products include the current version, so that an
//     installer of the same first three version fields replaces the installed one;
//   - writes the summary information's code page, Japanese texts and languages.
// Every value is read back from the committed file; any failure ends with status 1 (the
// build then drops the file).

#include <windows.h>
#include <msi.h>
#include <msidefs.h>
#include <msiquery.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "MessageTable.h"

namespace {

// The open modes are small integers in the place of a path.
const LPCWSTR kTransact = reinterpret_cast<LPCWSTR>(MSIDBOPEN_TRANSACT);
const LPCWSTR kReadOnly = reinterpret_cast<LPCWSTR>(MSIDBOPEN_READONLY);

constexpr const wchar_t* kShortcutId = L"OskerinShortcut";
constexpr const wchar_t* kOlderFoundProperty = L"OSKERIN_OLDER_FOUND";
constexpr UINT kCodePage = 932;
constexpr const wchar_t* kTemplate = L"x64;1041";
// The short name beside the long one, for file systems without long names.
constexpr const wchar_t* kShortcutShortName = L"Oskerin";
constexpr const wchar_t* kShortcutDescription =
    L"ヘルプデスクとのチャレンジ・レスポンスでスマートカードのPINブロックを解除します";
constexpr const wchar_t* kNewerInstalledMessage =
    L"新しいバージョンのOskerinがすでにインストールされています。";
constexpr const wchar_t* kSubject = L"PINブロック解除ツール";
constexpr const wchar_t* kComments =
    L"スマートカードのPINブロックをヘルプデスクとのチャレンジ・レスポンスで解除します";

class Failure {
public:
    Failure(std::wstring what, UINT status) : what_(std::move(what)), status_(status) {}
    const std::wstring& what() const { return what_; }
    UINT status() const { return status_; }

private:
    std::wstring what_;
    UINT status_;
};

void check(UINT status, const std::wstring& what) {
    if (status != ERROR_SUCCESS) throw Failure(what, status);
}

class Handle {
public:
    Handle() = default;
    explicit Handle(MSIHANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Handle() {
        if (handle_ != 0) ::MsiCloseHandle(handle_);
    }
    MSIHANDLE* out() { return &handle_; }
    MSIHANDLE get() const { return handle_; }

private:
    MSIHANDLE handle_ = 0;
};

std::wstring recordString(MSIHANDLE record, UINT field) {
    DWORD size = 0;
    wchar_t empty[1] = {};
    UINT status = ::MsiRecordGetStringW(record, field, empty, &size);
    if (status != ERROR_MORE_DATA && status != ERROR_SUCCESS) {
        throw Failure(L"reading a field", status);
    }
    std::vector<wchar_t> text(size + 1);
    size = static_cast<DWORD>(text.size());
    check(::MsiRecordGetStringW(record, field, text.data(), &size), L"reading a field");
    return std::wstring(text.data(), size);
}

// Runs `query` with the string and integer parameters in order (a field per ?).
struct Parameter {
    const wchar_t* text = nullptr;
    int number = 0;
};

Handle execute(MSIHANDLE database, const wchar_t* query, std::vector<Parameter> parameters) {
    Handle view;
    check(::MsiDatabaseOpenViewW(database, query, view.out()), query);
    Handle record;
    if (!parameters.empty()) {
        record = Handle(::MsiCreateRecord(static_cast<UINT>(parameters.size())));
        for (UINT i = 0; i < parameters.size(); ++i) {
            const Parameter& p = parameters[i];
            check(p.text != nullptr ? ::MsiRecordSetStringW(record.get(), i + 1, p.text)
                                    : ::MsiRecordSetInteger(record.get(), i + 1, p.number),
                  query);
        }
    }
    check(::MsiViewExecute(view.get(), record.get()), query);
    return view;
}

// The single row a SELECT returns; fails on none or more than one.
std::vector<std::wstring> singleRow(MSIHANDLE database, const wchar_t* query,
                                    std::vector<Parameter> parameters, UINT fields) {
    Handle view = execute(database, query, std::move(parameters));
    Handle row;
    check(::MsiViewFetch(view.get(), row.out()), std::wstring(L"no row: ") + query);
    std::vector<std::wstring> values;
    for (UINT field = 1; field <= fields; ++field) values.push_back(recordString(row.get(), field));
    Handle extra;
    if (::MsiViewFetch(view.get(), extra.out()) == ERROR_SUCCESS) {
        throw Failure(std::wstring(L"more than one row: ") + query, ERROR_INVALID_DATA);
    }
    return values;
}

void expectEqual(const std::wstring& actual, const std::wstring& expected, const wchar_t* what) {
    if (actual != expected) throw Failure(std::wstring(what) + L" not stored", ERROR_INVALID_DATA);
}

// Windows Installer sets a database's code page by importing the _ForceCodepage table, which
// exists only as an import file: written to a folder of its own beside the database.
void setCodePage(MSIHANDLE database, const std::wstring& msiPath) {
    const std::wstring folder = msiPath + L".codepage";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\_ForceCodepage.idt";
    {
        std::ofstream out(file.c_str(), std::ios::binary | std::ios::trunc);
        out << "\r\n\r\n" << kCodePage << "\t_ForceCodepage\r\n";
        if (!out.flush()) throw Failure(L"cannot write " + file, ERROR_WRITE_FAULT);
    }
    const UINT status = ::MsiDatabaseImportW(database, folder.c_str(), L"_ForceCodepage.idt");
    ::DeleteFileW(file.c_str());
    ::RemoveDirectoryW(folder.c_str());
    check(status, L"setting the code page");
}

std::wstring shortcutName() {
    const std::wstring title = reinterpret_cast<const wchar_t*>(findMessageText(1));
    if (title.empty()) throw Failure(L"text 1 missing", ERROR_INVALID_DATA);
    return std::wstring(kShortcutShortName) + L"|" + title;
}

constexpr int kInclusive =
    msidbUpgradeAttributesVersionMinInclusive | msidbUpgradeAttributesVersionMaxInclusive;

void writeTables(MSIHANDLE database) {
    const std::wstring name = shortcutName();
    execute(database,
            L"UPDATE `Shortcut` SET `Name` = ?, `Description` = ? WHERE `Shortcut` = ?",
            {{name.c_str()}, {kShortcutDescription}, {kShortcutId}});

    // The one launch condition: no newer product of this upgrade code installed.
    const auto condition = singleRow(database, L"SELECT `Condition` FROM `LaunchCondition`", {}, 1);
    execute(database, L"UPDATE `LaunchCondition` SET `Description` = ? WHERE `Condition` = ?",
            {{kNewerInstalledMessage}, {condition[0].c_str()}});

    // Attributes belongs to the Upgrade table's key, so the row is replaced as a whole.
    const auto upgrade = singleRow(
        database,
        L"SELECT `UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Remove` "
        L"FROM `Upgrade` WHERE `ActionProperty` = ?",
        {{kOlderFoundProperty}}, 5);
    if (upgrade[2].empty()) throw Failure(L"no upper version of older products", ERROR_INVALID_DATA);
    execute(database, L"DELETE FROM `Upgrade` WHERE `ActionProperty` = ?", {{kOlderFoundProperty}});
    execute(database,
            L"INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, "
            L"`Attributes`, `Remove`, `ActionProperty`) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {{upgrade[0].c_str()},
             {upgrade[1].c_str()},
             {upgrade[2].c_str()},
             {upgrade[3].c_str()},
             {nullptr, kInclusive},
             {upgrade[4].c_str()},
             {kOlderFoundProperty}});
}

const struct {
    UINT property;
    const wchar_t* value;
} kSummaryTexts[] = {{PID_SUBJECT, kSubject}, {PID_COMMENTS, kComments}, {PID_TEMPLATE, kTemplate}};

void writeSummary(MSIHANDLE database) {
    Handle summary;
    check(::MsiGetSummaryInformationW(database, nullptr, 8, summary.out()),
          L"opening the summary information");
    // The code page first: the texts after it are stored in it.
    check(::MsiSummaryInfoSetPropertyW(summary.get(), PID_CODEPAGE, VT_I2, kCodePage, nullptr,
                                       nullptr),
          L"summary code page");
    for (const auto& text : kSummaryTexts) {
        check(::MsiSummaryInfoSetPropertyW(summary.get(), text.property, VT_LPSTR, 0, nullptr,
                                           text.value),
              L"summary text");
    }
    check(::MsiSummaryInfoPersist(summary.get()), L"writing the summary information");
}

// Reads the values back from the file as written, so that a text that did not survive the
// code page (Wine converts summary texts with the process's ANSI code page) fails the build.
void verify(const std::wstring& path) {
    Handle database;
    check(::MsiOpenDatabaseW(path.c_str(), kReadOnly, database.out()), L"reopening " + path);
    const MSIHANDLE db = database.get();

    const auto shortcut = singleRow(
        db, L"SELECT `Name`, `Description` FROM `Shortcut` WHERE `Shortcut` = ?", {{kShortcutId}}, 2);
    expectEqual(shortcut[0], shortcutName(), L"shortcut name");
    expectEqual(shortcut[1], kShortcutDescription, L"shortcut description");
    expectEqual(singleRow(db, L"SELECT `Description` FROM `LaunchCondition`", {}, 1)[0],
                kNewerInstalledMessage, L"launch condition text");
    expectEqual(singleRow(db, L"SELECT `Attributes` FROM `Upgrade` WHERE `ActionProperty` = ?",
                          {{kOlderFoundProperty}}, 1)[0],
                std::to_wstring(kInclusive), L"upgrade attributes");

    Handle summary;
    check(::MsiGetSummaryInformationW(db, nullptr, 0, summary.out()),
          L"reading the summary information");
    UINT type = 0;
    INT codePage = 0;
    check(::MsiSummaryInfoGetPropertyW(summary.get(), PID_CODEPAGE, &type, &codePage, nullptr,
                                       nullptr, nullptr),
          L"reading the summary code page");
    if (codePage != static_cast<INT>(kCodePage)) {
        throw Failure(L"summary code page not stored", ERROR_INVALID_DATA);
    }
    for (const auto& text : kSummaryTexts) {
        wchar_t value[256] = {};
        DWORD size = 256;
        check(::MsiSummaryInfoGetPropertyW(summary.get(), text.property, &type, nullptr, nullptr,
                                           value, &size),
              L"reading a summary text");
        expectEqual(value, text.value, L"summary text");
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: oskerin-msi-finish MSI\n", stderr);
        return 2;
    }
    const std::wstring path = argv[1];
    try {
        {
            Handle database;
            check(::MsiOpenDatabaseW(path.c_str(), kTransact, database.out()),
                  L"opening " + path);
            setCodePage(database.get(), path);
            writeTables(database.get());
            writeSummary(database.get());
            check(::MsiDatabaseCommit(database.get()), L"committing");
        }
        verify(path);
    } catch (const Failure& failure) {
        std::fwprintf(stderr, L"oskerin-msi-finish: %ls failed (%u)\n", failure.what().c_str(),
                      failure.status());
        return 1;
    }
    return 0;
}
