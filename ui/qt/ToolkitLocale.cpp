#include "ToolkitLocale.h"

#include <langinfo.h>
#include <strings.h>

#include <cstdlib>
#include <string>

namespace {
bool isUtf8(const char* codeset) {
    return codeset != nullptr &&
           (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "utf8") == 0);
}
}  // namespace

bool ToolkitLocale::switchesToUtf8(const char* version) noexcept {
    // Qt 6.5 and later switch; earlier ones keep the environment's locale, which main has
    // applied already.
    if (version == nullptr) return false;
    char* end = nullptr;
    const long major = std::strtol(version, &end, 10);
    const long minor = *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
    return major > 6 || (major == 6 && minor >= 5);
}

ToolkitLocale::ToolkitLocale() noexcept {
    locale_ = ::duplocale(LC_GLOBAL_LOCALE);
    if (locale_ == static_cast<locale_t>(0) || !kBuiltSwitchesToUtf8 ||
        isUtf8(::nl_langinfo_l(CODESET, locale_))) {
        return;
    }
    // The toolkit's rule: the LC_CTYPE locale's name without its codeset and variant, in
    // UTF-8; failing that C.UTF-8, then C.utf8.
    try {
        const char* current = ::setlocale(LC_CTYPE, nullptr);  // a query: changes nothing
        std::string name = current != nullptr ? current : "C";
        name = name.substr(0, name.find_first_of(".@")) + ".UTF-8";
        for (const char* candidate : {name.c_str(), "C.UTF-8", "C.utf8"}) {
            // On success the new locale takes the old one's place; on failure it stays.
            if (const locale_t switched = ::newlocale(LC_CTYPE_MASK, candidate, locale_);
                switched != static_cast<locale_t>(0)) {
                locale_ = switched;
                return;
            }
        }
    } catch (...) {  // std::bad_alloc: the process's locale then
    }
}

ToolkitLocale::~ToolkitLocale() {
    if (locale_ != static_cast<locale_t>(0)) ::freelocale(locale_);
}

void ToolkitLocale::useOnThisThread() const noexcept {
    if (locale_ != static_cast<locale_t>(0)) ::uselocale(locale_);
}
