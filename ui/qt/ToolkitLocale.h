#pragma once
// The locale the toolkit settles on when its application object starts: QCoreApplication
// applies the environment's locale and, from Qt 6.5 on, when its codeset is not UTF-8,
// switches LC_CTYPE to the same locale in UTF-8 (or to C.UTF-8). A thread that works while the
// application object starts takes this one as its own locale: what it converts comes out as
// it would once the toolkit runs, and the toolkit's setlocale calls in the main thread do
// not change the locale under it.

#include <locale.h>

class ToolkitLocale {
public:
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
