/*
 * Judges names through ICU's character data: one check finds characters a reader cannot see, one
 * compares how two texts look, and one reduces a text to its other characters. The first and last
 * walk the text with each_code_point and treat a negative code point as bytes that are not UTF-8.
 * The comparison uses the checker held in a function-local static.
 */
#include "util/lookalike.hpp"

#include <unicode/uchar.h>
#include <unicode/uspoof.h>

#include <cstdint>
#include <memory>

#include "util/code_points.hpp"

namespace korvel::util {
namespace {

struct CheckerClose {
    void operator()(USpoofChecker* sc) const { uspoof_close(sc); }
};

// One checker for the process: once configured, ICU's check functions may be called on it from
// any number of threads at once. Nothing when ICU cannot make one (its data missing).
const USpoofChecker* checker() {
    // The static is initialised once even when threads arrive together. A failure is kept as null,
    // so later calls do not try again.
    static const std::unique_ptr<USpoofChecker, CheckerClose> sc = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<USpoofChecker, CheckerClose> out(uspoof_open(&status));
        if (U_FAILURE(status)) return std::unique_ptr<USpoofChecker, CheckerClose>();
        uspoof_setChecks(out.get(), USPOOF_CONFUSABLE, &status);
        if (U_FAILURE(status)) return std::unique_ptr<USpoofChecker, CheckerClose>();
        return out;
    }();
    return sc.get();
}

}  // namespace

bool has_invisible_chars(std::string_view s) {
    bool found = false;
    each_code_point(s, [&](UChar32 c, std::string_view) {
        // Keeps a later visible character from setting found back to false.
        if (found) return;
        found = c < 0 || u_charType(c) == U_FORMAT_CHAR || u_charType(c) == U_CONTROL_CHAR ||
                u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    });
    return found;
}

bool look_alike(std::string_view a, std::string_view b) {
    // Answered before the checker is needed, so equal texts match even when ICU has no data.
    if (a == b) return true;
    const USpoofChecker* sc = checker();
    if (!sc) return false;
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t result =
        uspoof_areConfusableUTF8(sc, a.data(), static_cast<std::int32_t>(a.size()), b.data(),
                                 static_cast<std::int32_t>(b.size()), &status);
    return U_SUCCESS(status) && result != 0;
}

std::string without_blanks_and_punctuation(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    each_code_point(s, [&](UChar32 c, std::string_view bytes) {
        // Bytes that are not UTF-8 skip both tests and are copied.
        if (c >= 0 && (u_isUWhiteSpace(c) || u_ispunct(c))) return;
        out.append(bytes);
    });
    return out;
}

}  // namespace korvel::util
