#pragma once
// A smart card database under a temporary key of HKEY_LOCAL_MACHINE, removed again with the
// object: one subkey per card type, one binary value per value holding exactly its bytes.
// The same interface as the Linux TempDatabase (tests/support/helpers/TempDatabase.h); root() is
// the key's path, as the look-up takes it.

#include <windows.h>

#include <aclapi.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using Bytes = std::vector<std::uint8_t>;

class TempDatabase {
public:
    TempDatabase() {
        static std::atomic<unsigned> counter{0};
        root_ = "SOFTWARE\\OskerinTest\\db-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(counter++);
        HKEY key = create(root_);
        if (key == nullptr) ADD_FAILURE() << "no temporary registry key";
        else ::RegCloseKey(key);
    }
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;
    ~TempDatabase() {
        // Readable again first, so that the whole tree can go.
        for (const std::string& name : unopenable_) {
            HKEY key = nullptr;
            if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, (root_ + "\\" + name).c_str(), 0, WRITE_DAC,
                                &key) == ERROR_SUCCESS) {
                ::SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr);
                ::RegCloseKey(key);
            }
        }
        ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, root_.c_str());
        ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, root_.c_str());
    }

    const std::string& root() const { return root_; }

    void addCardType(const std::string& name) {
        HKEY key = create(root_ + "\\" + name);
        ASSERT_NE(key, nullptr) << name;
        ::RegCloseKey(key);
    }

    void setValue(const std::string& cardType, const std::string& value, const Bytes& bytes) {
        HKEY key = create(root_ + "\\" + cardType);
        ASSERT_NE(key, nullptr) << cardType;
        const LONG rc = ::RegSetValueExA(key, value.c_str(), 0, REG_BINARY, bytes.data(),
                                         static_cast<DWORD>(bytes.size()));
        ::RegCloseKey(key);
        ASSERT_EQ(rc, ERROR_SUCCESS) << value;
    }

    // A text value as the registry holds one (REG_SZ, UTF-16): `text` is UTF-8, written as
    // it is, NULs included, with no NUL added.
    void setText(const std::string& cardType, const std::string& value, const std::string& text) {
        std::wstring wide(text.size(), L'\0');
        const int units = text.empty() ? 0
                                       : ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                               static_cast<int>(text.size()),
                                                               wide.data(),
                                                               static_cast<int>(wide.size()));
        wide.resize(static_cast<std::size_t>(units));
        const std::wstring wideValue(value.begin(), value.end());  // ASCII value names
        HKEY key = create(root_ + "\\" + cardType);
        ASSERT_NE(key, nullptr) << cardType;
        const LONG rc = ::RegSetValueExW(key, wideValue.c_str(), 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(wide.data()),
                                         static_cast<DWORD>(wide.size() * sizeof(wchar_t)));
        ::RegCloseKey(key);
        ASSERT_EQ(rc, ERROR_SUCCESS) << value;
    }

    // A card type that is listed but cannot be opened for reading: its key denies every
    // access (an empty access list).
    void addUnopenableCardType(const std::string& name) {
        addCardType(name);
        HKEY key = nullptr;
        ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, (root_ + "\\" + name).c_str(), 0, WRITE_DAC,
                                  &key),
                  ERROR_SUCCESS);
        ACL empty;
        ASSERT_TRUE(::InitializeAcl(&empty, sizeof empty, ACL_REVISION));
        const DWORD rc = ::SetSecurityInfo(key, SE_REGISTRY_KEY,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, &empty, nullptr);
        ::RegCloseKey(key);
        ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
        unopenable_.push_back(name);
    }

private:
    static HKEY create(const std::string& path) {
        HKEY key = nullptr;
        if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return nullptr;
        }
        return key;
    }

    std::string root_;
    std::vector<std::string> unopenable_;
};
