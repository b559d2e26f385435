#pragma once
#if defined(_WIN32)
// The same interface over a temporary registry key (tests/windows).
#include "TempRegistryDatabase.h"
// Registry keys are denied by their own access lists, whoever runs the test.
struct PermissionsEnforced {
    PermissionsEnforced() {}
    ~PermissionsEnforced() {}
};
#else
// A smart card database in a temporary directory, removed again with the object: one
// directory per card type, one file per value holding exactly the value's bytes.

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using Bytes = std::vector<std::uint8_t>;

// While it lives, the calling thread gives up the capabilities that let root read any file
// or directory, so that permissions hold for it as for any user; restored afterwards. Does
// nothing for a thread that has no such capability.
class PermissionsEnforced {
public:
    PermissionsEnforced() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed_ = lowered[0].effective != saved_[0].effective &&
                   ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    PermissionsEnforced(const PermissionsEnforced&) = delete;
    PermissionsEnforced& operator=(const PermissionsEnforced&) = delete;
    ~PermissionsEnforced() {
        if (changed_) ::syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

class TempDatabase {
public:
    TempDatabase() {
        std::string pattern = (std::filesystem::temp_directory_path() / "oskerin-db-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary directory";
        root_ = pattern;
    }
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;
    ~TempDatabase() {
        for (const std::string& name : unopenable_) ::chmod((root_ + "/" + name).c_str(), 0700);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::string& root() const { return root_; }

    void addCardType(const std::string& name) { std::filesystem::create_directory(root_ + "/" + name); }

    void setValue(const std::string& cardType, const std::string& value, const Bytes& bytes) {
        addCardType(cardType);
        std::ofstream out(root_ + "/" + cardType + "/" + value, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }

    void setText(const std::string& cardType, const std::string& value, const std::string& text) {
        setValue(cardType, value, Bytes(text.begin(), text.end()));
    }

    // A card type that is listed but cannot be opened: its directory grants nobody anything.
    // Root passes by that unless the look-up runs under PermissionsEnforced.
    void addUnopenableCardType(const std::string& name) {
        addCardType(name);
        ASSERT_EQ(::chmod((root_ + "/" + name).c_str(), 0), 0);
        unopenable_.push_back(name);
    }

    // Something else than a card type in the root: a file, a FIFO, a link to a file or to
    // nothing. Only directories are card types.
    enum class Stray { File, Fifo, LinkToFile, DanglingLink };
    void addStray(const std::string& name, Stray kind) {
        const std::string path = root_ + "/" + name;
        switch (kind) {
            case Stray::File:
                std::ofstream(path) << "notes of the administrator";
                break;
            case Stray::Fifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                break;
            case Stray::LinkToFile:
                std::ofstream(path + ".target") << "a file";
                std::filesystem::create_symlink(path + ".target", path);
                break;
            case Stray::DanglingLink:
                std::filesystem::create_symlink(path + ".nowhere", path);
                break;
        }
    }

private:
    std::string root_;
    std::vector<std::string> unopenable_;
};
#endif
