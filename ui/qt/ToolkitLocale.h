#pragma once
// The locale the toolkit settles on when its application object starts: QCoreApplication
// applies the environment's locale and, from Qt 6.5 on, when its codeset is not UTF-8,
// switches LC_CTYPE to the same locale in UTF-8 (or to C.UTF-8). A thread that works while the
// application object starts takes this one as its own locale: what it converts comes out as
// it would once the toolkit runs, and the toolkit's setlocale calls in the main thread do
// not change the locale under it.
//
// It is made before the toolkit is loaded, so it knows the toolkit's rule from the Qt version
// the front end was built with (OSKERIN_TOOLKIT_SWITCHES_TO_UTF8); the package runs only with
// that version, and the front end checks it against the loaded one (switchesToUtf8).

#include <locale.h>

class ToolkitLocale {
public:
    // Whether the toolkit, at `version` ("6.4.2"), switches a locale whose codeset is not
    // UTF-8 to UTF-8 (Qt 6.5 and later).
    static bool switchesToUtf8(const char* version) noexcept;
    // The rule of the Qt the front end was built with, which this locale follows.
    static constexpr bool kBuiltSwitchesToUtf8 = OSKERIN_TOOLKIT_SWITCHES_TO_UTF8 != 0;

    // Built in the main thread before the toolkit starts and before any other thread, after
    // setlocale(LC_ALL, "").
    ToolkitLocale() noexcept;
    ToolkitLocale(const ToolkitLocale&) = delete;
    ToolkitLocale& operator=(const ToolkitLocale&) = delete;
    // Only once no thread uses it any more.
    virtual ~ToolkitLocale();

    // Makes the calling thread use it until the thread ends; nothing when it could not be
    // made (the thread then uses the process's locale).
    void useOnThisThread() const noexcept;

private:
    locale_t locale_ = static_cast<locale_t>(0);
};
