#pragma once
// Changes to the process's environment that last as long as the object: each variable it
// sets or unsets gets back the value it had before (or stays unset) when the object goes,
// whichever way the test ends.
//
//   ScopedEnvironment env;
//   env.set("HOME", home);
//   env.unset("XDG_CACHE_HOME");

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ~ScopedEnvironment() {
        // Latest first, so that a variable changed twice gets its first value back.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                put(it->first.c_str(), it->second->c_str());
            } else {
                remove(it->first.c_str());
            }
        }
    }

    void set(const char* name, const std::string& value) {
        remember(name);
        put(name, value.c_str());
    }

    void unset(const char* name) {
        remember(name);
        remove(name);
    }

private:
    void remember(const char* name) {
        for (const auto& entry : saved_) {
            if (entry.first == name) return;
        }
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    static void put(const char* name, const char* value) {
#if defined(_WIN32)
        ::_putenv_s(name, value);
#else
        ::setenv(name, value, 1);
#endif
    }

    static void remove(const char* name) {
#if defined(_WIN32)
        ::_putenv_s(name, "");  // an empty value removes the variable
#else
        ::unsetenv(name);
#endif
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
