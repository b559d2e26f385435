#pragma once
// Takes the fuzzer's input apart: bytes, numbers and runs of bytes in order, zeros once
// the input is used up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>((byte() << 8) | byte()); }
    std::uint32_t u32() { return (std::uint32_t{u16()} << 16) | u16(); }
    std::vector<std::uint8_t> bytes(std::size_t count) {
        std::vector<std::uint8_t> out;
        while (out.size() < count && !empty()) out.push_back(byte());
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A directory of this run's own for files the target writes, in memory where a tmpfs is
// there for it (each input writes its files anew); removed when the fuzzer ends.
inline const std::string& fuzzScratchDirectory() {
    // Never destroyed: the removal at exit runs after the destructors of statics.
    static const std::string* const path = [] {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string pattern = std::string(base) + "/oskerin-fuzz-XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr) {
                std::atexit([] {
                    std::error_code ignored;
                    std::filesystem::remove_all(fuzzScratchDirectory(), ignored);
                });
                return new std::string(pattern);
            }
        }
        std::abort();
    }();
    return *path;
}
