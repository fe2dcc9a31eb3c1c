// The customer search and the QR image over real HTTP.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <nlohmann/json.hpp>
#include <qrcodegen.hpp>

#include "support/http_client.hpp"
#include "table_venue.hpp"

namespace korvel::testing {
namespace {

class CustomerSearch : public TableVenue {
protected:
    // Every row gets the same created_at, so the newest-first order the tests expect cannot come
    // from that column.
    std::int64_t customer(const std::string& name, const std::string& phone = "",
                          const std::string& address = "", std::int64_t stamps = 0) {
        return insert("INSERT INTO customers (name, phone, address, stamps, created_at) VALUES (?1, ?2, ?3, ?4, 'x')",
                      name, phone, address, stamps);
    }
    // The query is passed with its leading "?", so an empty string asks for the bare path. The
    // names keep the order of the response.
    std::vector<std::string> names(const std::string& query) {
        auto r = get("/api/customers/search" + query);
        EXPECT_EQ(r.status, 200) << query;
        std::vector<std::string> out;
        for (const auto& c : nlohmann::json::parse(r.body)) out.push_back(c["name"]);
        return out;
    }
};

TEST_F(CustomerSearch, MatchesNamePhoneAndAddress) {
    std::int64_t ayse = customer("ayşe yılmaz", "0555 123 4567", "Elm St 4", 3);
    customer("Mehmet");
    // A customer with all three fields empty separates the two wildcard cases below: "%" finds
    // this row, "_" does not.
    customer("", "", "");
    customer("şule");
    // A plus sign decodes to a space and the text is trimmed, so "+++" acts like no query at all.
    // Inner spaces stay: "123+45" looks for "123 45", which is inside "0555 123 4567". The decoded
    // "%25" and "_" act as SQL LIKE wildcards, where "_" needs at least one character.
    struct Case {
        std::string query;
        std::vector<std::string> want;
    } cases[] = {
        {"", {"şule", "", "Mehmet", "ayşe yılmaz"}},
        {"?q=", {"şule", "", "Mehmet", "ayşe yılmaz"}},
        {"?q=+++", {"şule", "", "Mehmet", "ayşe yılmaz"}},
        {"?q=%25", {"şule", "", "Mehmet", "ayşe yılmaz"}},
        {"?q=_", {"şule", "Mehmet", "ayşe yılmaz"}},
        {"?q=+AY%C5%9FE+", {"ayşe yılmaz"}},
        {"?q=%C5%9Eule", {"şule"}},  // Ş finds ş
        {"?q=123+45", {"ayşe yılmaz"}},
        {"?q=elm", {"ayşe yılmaz"}},
        {"?q=meh&other=1", {"Mehmet"}},
        {"?q=nobody", {}},
    };
    // Comparing vectors checks the order too, with the customer added last coming first.
    for (const auto& c : cases) EXPECT_EQ(names(c.query), c.want) << c.query;

    // An open tab does not show in the search figures.
    insert("INSERT INTO customer_tabs (customer_id, order_id, amount_cents, created_at) "
           "VALUES (?1, ?2, 900, 'x')",
           ayse, order(table("T1")));
    auto r = get("/api/customers/search?q=Elm");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The whole body is compared as text, which pins the field order and the spacing as well as
    // the values. The 900 cents of the order that is still open leave both open figures at zero.
    EXPECT_EQ(r.body, "[{\"id\":" + std::to_string(ayse) +
                          ",\"name\":\"ayşe yılmaz\",\"phone\":\"0555 123 4567\",\"address\":\"Elm St 4\","
                          "\"open_count\":0,\"open_balance_display\":\"0.00\",\"stamps\":3}]");

    // A repeated parameter is refused; neither value is picked.
    auto twice = get("/api/customers/search?q=a&q=b");
    EXPECT_EQ(twice.status, 400);
    // rfind with position 0 tests only for a prefix, so the rest of the reader's message may vary.
    EXPECT_EQ(twice.body.rfind("Query deserialize error: ", 0), 0u);
}

// Typed on a phone keyboard in any case, the Turkish letters find the guest: the four i's are
// one letter, and Ç Ğ Ö Ş Ü match their small forms, in name, phone and address alike.
TEST_F(CustomerSearch, FoldsTurkishLettersOnBothSides) {
    customer("İsmail Işık", "+90 555 111 22 33", "Çiçek Sok. 5");
    customer("ŞAHİN ÖZGÜR", "", "Güneş Mah.");
    customer("Irmak");
    // The single "i" must find all three guests: Irmak by its plain capital I, the other two by a
    // dotted capital İ. The stored text and the query are both folded, so either side may be in
    // capitals.
    struct Case {
        const char* query;
        std::vector<std::string> want;
    } cases[] = {
        {"?q=ismail", {"İsmail Işık"}},
        {"?q=%C4%B1%C5%9F%C4%B1k", {"İsmail Işık"}},  // ışık
        {"?q=I%C5%9EIK", {"İsmail Işık"}},            // IŞIK
        {"?q=%C5%9Fahin", {"ŞAHİN ÖZGÜR"}},           // şahin
        {"?q=%C3%B6zg%C3%BCr", {"ŞAHİN ÖZGÜR"}},      // özgür
        {"?q=%C3%A7i%C3%A7ek", {"İsmail Işık"}},      // çiçek, in the address
        {"?q=g%C3%BCne%C5%9F", {"ŞAHİN ÖZGÜR"}},      // güneş
        {"?q=%C4%B1rmak", {"Irmak"}},                 // ırmak
        {"?q=i", {"Irmak", "ŞAHİN ÖZGÜR", "İsmail Işık"}},
        {"?q=ahmet", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.query), c.want) << c.query;
}

// Fifteen guests are numbered 0 to 14, and a limit of twelve leaves 14 down to 3. The limit holds
// with and without a search text.
TEST_F(CustomerSearch, AtMostTheTwelveNewest) {
    for (int i = 0; i < 15; ++i) customer("guest " + std::to_string(i));
    std::vector<std::string> want;
    for (int i = 14; i >= 3; --i) want.push_back("guest " + std::to_string(i));
    EXPECT_EQ(names(""), want);
    EXPECT_EQ(names("?q=guest"), want);
}

using QrImages = TableVenue;

// The back-references force the height and both viewBox sizes to equal the width. Without a match
// the result is 0, so the caller's size check fails too instead of the conversion throwing.
int svg_width(const std::string& svg) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(svg, m, std::regex("<svg[^>]* width=\"(\\d+)\" height=\"\\1\" viewBox=\"0 0 \\1 \\1\"")))
        << svg.substr(0, 200);
    return m.empty() ? 0 : std::stoi(m[1]);
}

// The width is the module count plus 8 for the quiet zone, times the pixels per module: (21 + 8) *
// 9 = 261, (25 + 8) * 8 = 264, (33 + 8) * 6 = 246 and (89 + 8) * 3 = 291. Larger codes get smaller
// modules, so the image stays near one size.
TEST_F(QrImages, SizesFollowTheModuleCount) {
    struct Case {
        std::string text;
        int width;
    } cases[] = {
        {"hello", 261},             // version 1: 21 modules, 9 px each
        {std::string(20, 'a'), 264},  // version 2: 25 modules, 8 px
        {std::string(50, 'a'), 246},  // version 4: 33 modules, 6 px
        {std::string(512, 'a'), 291},  // version 18: 89 modules, 3 px
    };
    for (const auto& c : cases) {
        auto r = get("/api/qr-svg?text=" + c.text);
        ASSERT_EQ(r.status, 200) << c.text.size();
        EXPECT_EQ(svg_width(r.body), c.width) << c.text.size();
    }
}

TEST_F(QrImages, DrawsTheLevelMCodeOfTheTrimmedText) {
    // The text decodes to "hello" with spaces around it. The size parameter has no effect, as the
    // comparison with the plain request shows.
    auto r = get("/api/qr-svg?text=+%20hello+&size=9");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/svg+xml");
    EXPECT_EQ(r.header("Cache-Control"), "public, max-age=3600");
    EXPECT_EQ(r.body, get("/api/qr-svg?text=hello").body);
    EXPECT_EQ(r.body.rfind("<?xml", 0), 0u);
    EXPECT_NE(r.body.find("fill=\"#ffffff\""), std::string::npos);
    EXPECT_NE(r.body.find("fill=\"#0f172a\""), std::string::npos);
    EXPECT_NE(r.body.find("shape-rendering=\"crispEdges\""), std::string::npos);

    // Every dark module of the level M code, 9 px squares behind a 4-module quiet zone.
    using qrcodegen::QrCode;
    // The last argument turns off the library's error level boost, which would otherwise raise the
    // level above MEDIUM whenever the text still fits the same version. The -1 lets the library
    // choose the mask.
    auto code = QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments("hello"), QrCode::Ecc::MEDIUM,
                                       1, 40, -1, false);
    // Sets make the comparison independent of the order in which the squares are drawn.
    std::set<std::pair<int, int>> want, got;
    // The module at (0, 0) lands at pixel (36, 36), after four quiet modules of 9 px.
    for (int y = 0; y < code.getSize(); ++y)
        for (int x = 0; x < code.getSize(); ++x)
            if (code.getModule(x, y)) want.insert({(x + 4) * 9, (y + 4) * 9});
    std::regex square("M(\\d+),(\\d+)h9v9h-9z");
    for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), square); it != std::sregex_iterator(); ++it)
        got.insert({std::stoi((*it)[1]), std::stoi((*it)[2])});
    // Equality works both ways: a missing square fails, and so does an extra one.
    EXPECT_EQ(got, want);
}

TEST_F(QrImages, RefusedTexts) {
    // The limit counts bytes, not characters: 256 two-byte letters make exactly 512 and pass,
    // while one more letter makes 514 and is refused below, as are 513 plain ones.
    std::string twobyte;
    for (int i = 0; i < 256; ++i) twobyte += "%C3%A7";  // ç: 512 bytes
    EXPECT_EQ(get("/api/qr-svg?text=" + twobyte).status, 200);
    struct Case {
        std::string query;
        bool reader_text;  // the query reader's message rather than an empty body
    } cases[] = {
        {"?text=", false},
        {"?text=+++", false},
        {"?text=" + std::string(513, 'a'), false},
        {"?text=" + twobyte + "%C3%A7", false},
        {"", true},
        {"?other=1", true},
        {"?text=a&text=b", true},
    };
    for (const auto& c : cases) {
        auto r = get("/api/qr-svg" + c.query);
        // The message is cut to 40 characters because some of these queries are hundreds of bytes
        // long.
        EXPECT_EQ(r.status, 400) << c.query.substr(0, 40);
        if (c.reader_text)
            EXPECT_EQ(r.body.rfind("Query deserialize error: ", 0), 0u) << r.body;
        else
            EXPECT_EQ(r.body, "") << c.query.substr(0, 40);
    }
    // The same kind of request without a session is refused, although its text is valid.
    EXPECT_EQ(testsupport::http_get(server.base_url(), "/api/qr-svg?text=a").status, 401);
}

}  // namespace
}  // namespace korvel::testing
