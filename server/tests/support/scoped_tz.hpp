#pragma once
// Sets the process time zone (TZ) for one scope and restores the previous zone afterwards.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace korvel::testsupport {

struct ScopedTz {
    std::optional<std::string> old;
    explicit ScopedTz(const char* tz) {
        if (const char* o = std::getenv("TZ")) old = o;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTz() {
        if (old) ::setenv("TZ", old->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;
};

}  // namespace korvel::testsupport
