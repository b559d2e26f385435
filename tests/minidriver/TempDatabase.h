#pragma once
// A smart card database in a temporary directory, removed again with the object: one
// directory per card type, one file per value holding exactly the value's bytes.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using Bytes = std::vector<std::uint8_t>;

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

    // A card type whose entry in the database is a plain file: it is listed but cannot be
    // opened.
    void addUnopenableCardType(const std::string& name) {
        std::ofstream(root_ + "/" + name) << "not a card type";
    }

private:
    std::string root_;
};
