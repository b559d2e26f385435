#pragma once
// Traces of a secret in memory. Not only the whole secret in one run: any run of
// kTraceCharacters consecutive characters of it counts, and so does such a run with its
// characters at a fixed distance from each other (a stride): an array of records that hold one
// character each, or the text in UTF-16 or UTF-32. For a secret of ASCII characters, a
// byte-wise stride covers its UTF-8 (stride 1), UTF-16 (2) and UTF-32 (4) forms as well.
// Allocates nothing, so that it can run inside free().

#include <cstddef>

namespace secret_traces {

inline constexpr std::size_t kTraceCharacters = 5;
inline constexpr std::size_t kMaxStride = 64;

struct Trace {
    std::size_t offset = 0;  // of the first character
    std::size_t stride = 0;  // 0: none found
    std::size_t from = 0;    // index in the secret of the first character found
};

// The first trace in `data` of `secret`, an ASCII text of `length` characters (at least
// `run` of them): `run` consecutive characters of it, kTraceCharacters unless told. Strides of
// an odd number of bytes above one are looked at unless `oddStrides` is false: the text a Qt
// program keeps is UTF-16 or records aligned to two bytes at least, and a search through a
// whole heap for short runs finds chance matches in other text at odd strides.
inline Trace find(const void* data, std::size_t size, const char* secret, std::size_t length,
                  std::size_t run = kTraceCharacters, bool oddStrides = true) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    bool inSecret[256] = {};
    for (std::size_t i = 0; i + run <= length; ++i) {
        inSecret[static_cast<unsigned char>(secret[i])] = true;
    }
    for (std::size_t p = 0; p < size; ++p) {
        if (!inSecret[bytes[p]]) continue;
        for (std::size_t from = 0; from + run <= length; ++from) {
            if (static_cast<unsigned char>(secret[from]) != bytes[p]) continue;
            for (std::size_t stride = 1; stride <= kMaxStride; ++stride) {
                if (p + (run - 1) * stride >= size) break;
                if (!oddStrides && stride > 1 && stride % 2 != 0) continue;
                std::size_t k = 1;
                while (k < run &&
                       bytes[p + k * stride] == static_cast<unsigned char>(secret[from + k])) {
                    ++k;
                }
                if (k == run) return Trace{p, stride, from};
            }
        }
    }
    return Trace{};
}

}  // namespace secret_traces
