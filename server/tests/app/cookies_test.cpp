/*
 * Checks that a value protected under a cookie name comes back unchanged, and that altered, cut or
 * foreign values verify as absent. protect_cookie_value and verify_cookie_value take no key
 * argument: they work with whatever install_cookie_key last put in place, state shared by the
 * whole process. The key test therefore ends by reinstalling the key it began with.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "accounts/cookies.hpp"

namespace fs = std::filesystem;
using namespace korvel::accounts;

TEST(ProtectedCookies, RoundTripOfAwkwardValues) {
    for (std::string v : {"demo-restoran", "Yönetici", "a.b.c", "x;y, \"z\" 100%", "Ali Veli"}) {
        // Several of these inputs hold spaces, quotes, a semicolon, a percent sign or non-ASCII
        // letters, so they must be escaped to pass the octet check below, and verifying must undo
        // that escaping exactly.
        auto p = protect_cookie_value("korvel_staff", v);
        for (unsigned char c : p)  // a cookie-octet everywhere
            EXPECT_TRUE(c > 0x20 && c < 0x7F && c != ';' && c != ',' && c != '"' && c != '\\')
                << p;
        EXPECT_EQ(verify_cookie_value("korvel_staff", p), v);
    }
}

TEST(ProtectedCookies, ForgedTamperedTruncatedAndForeignValuesCountAsAbsent) {
    const std::string good = protect_cookie_value("korvel_biz", "cafe");
    std::string flipped = good;
    // Choosing between 'A' and 'B' guarantees a real change whatever character the code ends in.
    flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
    // The value "cafe" has no dot of its own, so the first '.' in good is the separator, and
    // substr from it keeps the dot plus the whole code.
    const std::string cases[] = {
        "cafe",                                       // plain slug, no code
        "",                                           //
        "other" + good.substr(good.find('.')),        // value swapped under the code
        good.substr(0, good.size() - 1),              // truncated code
        good.substr(0, good.find('.') + 1),           // no code at all
        flipped,                                      // one character of the code changed
        good + "A",                                   // code too long
        "%zz" + good.substr(good.find('.')),          // broken escape
    };
    for (const auto& c : cases) EXPECT_FALSE(verify_cookie_value("korvel_biz", c)) << c;
    // The code binds the cookie's name: a staff cookie cannot pass as a business cookie.
    EXPECT_FALSE(verify_cookie_value("korvel_biz", protect_cookie_value("korvel_staff", "cafe")));
    // The untouched cookie still verifies, so the refusals above come from the alterations.
    EXPECT_EQ(verify_cookie_value("korvel_biz", good), "cafe");
}

TEST(ProtectedCookies, KeyFileIsPrivateStableAndChangingItVoidsCookies) {
    char tmpl[] = "/tmp/korvel_key_XXXXXX";
    // mkdtemp overwrites the X's in place, which is why tmpl is a writable array.
    fs::path dir = ::mkdtemp(tmpl);
    auto k1 = load_or_create_cookie_key(dir);
    struct stat st {};
    ASSERT_EQ(::stat((dir / kCookieKeyFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(load_or_create_cookie_key(dir), k1);  // survives a restart

    install_cookie_key(k1);
    auto cookie = protect_cookie_value("korvel_biz", "cafe");
    CookieKey other = k1;
    // A single flipped bit is enough to make a different key.
    other[0] ^= 1;
    install_cookie_key(other);
    EXPECT_FALSE(verify_cookie_value("korvel_biz", cookie));
    install_cookie_key(k1);
    EXPECT_EQ(verify_cookie_value("korvel_biz", cookie), "cafe");

    // A damaged key file is replaced by a whole new key.
    std::ofstream(dir / kCookieKeyFile, std::ios::trunc) << "short";
    // Five bytes are not a 32-byte key, so the loader writes a fresh one, which the next load must
    // return again.
    auto k2 = load_or_create_cookie_key(dir);
    EXPECT_NE(k2, k1);
    EXPECT_EQ(fs::file_size(dir / kCookieKeyFile), 32u);
    EXPECT_EQ(load_or_create_cookie_key(dir), k2);
    fs::remove_all(dir);
}

TEST(ProtectedCookies, SetCookieTexts) {
    auto s = session_cookie("korvel_staff", "Ali");
    // rfind with position 0 is a prefix test; "Ali" needs no escaping, so it stands as is before
    // the dot.
    EXPECT_EQ(s.rfind("korvel_staff=Ali.", 0), 0u);
    // 31536000 seconds is 365 days.
    EXPECT_NE(s.find("; Path=/; Max-Age=31536000"), std::string::npos);
    auto r = removal_cookie("korvel_biz");
    EXPECT_EQ(r.rfind("korvel_biz=; Path=/; Max-Age=0; Expires=", 0), 0u);
    EXPECT_NE(r.find(" GMT"), std::string::npos);
}
