#include "MessageTable.h"

#include <algorithm>
#include <iterator>

namespace {
struct MessageEntry {
    std::uint32_t number;
    const char16_t* text;
};

// Sorted by number, Japanese (0x0411), the only language of the tool. Generated from
// StringTable.json, as is the Windows program's STRINGTABLE.
#include "StringTable.inc"

static_assert(std::is_sorted(std::begin(kMessages), std::end(kMessages),
                             [](const MessageEntry& a, const MessageEntry& b) {
                                 return a.number < b.number;
                             }),
              "the look-up below needs the table sorted by number");
}  // namespace

const char16_t* findMessageText(std::uint32_t number) noexcept {
    const auto* end = std::end(kMessages);
    const auto* it = std::lower_bound(
        std::begin(kMessages), end, number,
        [](const MessageEntry& entry, std::uint32_t n) { return entry.number < n; });
    return it != end && it->number == number ? it->text : nullptr;
}
