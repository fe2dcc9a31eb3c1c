// The URL-encoded readers: form bodies, query strings, path integers.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "records/form.hpp"
#include "records/forms.hpp"
#include "records/requests.hpp"

using namespace korvel::records;

namespace {

// Names no charset, so a body sent with it is read as UTF-8.
constexpr const char* kForm = "application/x-www-form-urlencoded";

// Gives success and refusal as one text, so a table can list both: "(read)" when the form was
// read, otherwise the status, a space and the error text.
template <class R>
std::string refusal(const std::string& body, const char* ctype = kForm) {
    auto r = read_form<R>(body, ctype);
    if (r) return "(read)";
    return std::to_string(r.error.status) + " " + r.error.text;
}

TEST(FormReader, PairsAreSplitAndDecodedTheUrlStandardWay) {
    // The empty piece between && and the one after the last & give no pair, but "=skipped" is kept
    // with an empty name. Only the first = splits, so e gets "x=y". A plus is a space and %2B a
    // plus; %zz and %4 are not complete escapes and stay as typed. The lone byte from %ff is not
    // valid UTF-8 and becomes U+FFFD.
    auto pairs = parse_urlencoded("a=1&&b=2&=skipped&name&c=A+B%2Bc%zz%4&d=%C3%A7%ff&e=x=y&");
    std::vector<std::pair<std::string, std::string>> want{
        {"a", "1"}, {"b", "2"}, {"", "skipped"}, {"name", ""}, {"c", "A B+c%zz%4"},
        {"d", "ç\xEF\xBF\xBD"}, {"e", "x=y"}};
    EXPECT_EQ(pairs, want);

    auto r = read_form<NameForm>("name=A+B%2Bc%zz", kForm);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "A B+c%zz");
    // A name without = counts as present with an empty value, so it is not a missing field.
    auto bare = read_form<NameForm>("name", kForm);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, "");
}

TEST(FormReader, RefusalTexts) {
    // Field names are matched exactly, so "Name" leaves `name` missing, while unknown names are
    // ignored and may repeat. Values are decoded before they are parsed: %2B4 becomes "+4", which
    // is a valid number, and 12%2C5%2C0 becomes "12,5,0", which has one comma too many. An
    // optional number may be absent, as in the empty HappyHourForm, but a present empty value is
    // still parsed and refused.
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {refusal<NameForm>("Name=x"), "400 Parse error: missing field `name`"},
        {refusal<NameForm>("=x"), "400 Parse error: missing field `name`"},
        {refusal<NameForm>("name=a&name=b"), "400 Parse error: duplicate field `name`"},
        {refusal<RegisterForm>("phone=1&password=x"), "400 Parse error: missing field `name`"},
        {refusal<TableForm>("name=T&zone=Z&seats="), "400 Parse error: cannot parse integer from empty string"},
        {refusal<TableForm>("name=T&zone=Z&seats=%2B4"), "(read)"},
        // A raw "+" is a space by then.
        {refusal<TableForm>("name=T&zone=Z&seats=+4"), "400 Parse error: invalid digit found in string"},
        {refusal<TableForm>("name=T&zone=Z&seats=%204"), "400 Parse error: invalid digit found in string"},
        // A bad number is found before the missing fields are looked for.
        {refusal<TableForm>("seats=x"), "400 Parse error: invalid digit found in string"},
        // The duplicate is refused before its value is parsed.
        {refusal<TableForm>("seats=1&seats=x"), "400 Parse error: duplicate field `seats`"},
        {refusal<TableForm>("other=1&other=2&name=T&zone=Z&seats=1"), "(read)"},
        {refusal<MenuItemForm>("name=a&category=b&price=12,50"), "(read)"},
        {refusal<MenuItemForm>("name=a&category=b&price=12%2C5%2C0"), "400 Parse error: invalid float literal"},
        {refusal<MenuItemForm>("name=a&category=b&price="), "400 Parse error: cannot parse float from empty string"},
        {refusal<HappyHourForm>("happy_hour_percent="), "400 Parse error: cannot parse integer from empty string"},
        {refusal<HappyHourForm>(""), "(read)"},
        {refusal<StampForm>(""), "(read)"},
        {refusal<GeneralSettingsForm>("venue_name=V&currency_symbol=%E2%82%BA&receipt_footer=&tax_rate_percent=18"),
         "(read)"},
        {refusal<GeneralSettingsForm>("venue_name=V&currency_symbol=x&receipt_footer="),
         "400 Parse error: missing field `tax_rate_percent`"},
        {refusal<OptionItemForm>("group_id=1&name=n&extra_price=1e2&group_id=2"),
         "400 Parse error: duplicate field `group_id`"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormReader, OptionalTextsAndCheckboxes) {
    auto r = read_form<StaffPermissionsForm>("role=Waiter&can_online=&can_kds=on&pin=", kForm);
    ASSERT_TRUE(r);
    // can_pos was not sent and holds no value, while can_online was sent empty and holds an empty
    // text. Code that reads these fields can tell the two apart.
    EXPECT_FALSE(r->can_pos);
    EXPECT_EQ(r->can_online, "");
    EXPECT_EQ(r->can_kds, "on");
    EXPECT_EQ(r->pin, "");
    EXPECT_FALSE(r->can_settings);
}

TEST(FormReader, IntegerGrammar) {
    // One sign at most, then ASCII digits only; leading zeros are fine. The text is read from the
    // left and the first problem decides the message: in "99999999999999999999x" the number
    // overflows before the x is reached, while "1x99999999999999999999" stops at the x. Overflow
    // has its own message for each direction.
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads `value`
        std::int64_t value;
    } cases[] = {
        {"0", nullptr, 0},
        {"+4", nullptr, 4},
        {"-0", nullptr, 0},
        {"007", nullptr, 7},
        {"9223372036854775807", nullptr, INT64_MAX},
        {"-9223372036854775808", nullptr, INT64_MIN},
        {"9223372036854775808", "number too large to fit in target type", 0},
        {"99999999999999999999x", "number too large to fit in target type", 0},
        {"-9223372036854775809", "number too small to fit in target type", 0},
        {"", "cannot parse integer from empty string", 0},
        {"-", "invalid digit found in string", 0},
        {"+", "invalid digit found in string", 0},
        {" 4", "invalid digit found in string", 0},
        {"4 ", "invalid digit found in string", 0},
        {"1.0", "invalid digit found in string", 0},
        {"1_000", "invalid digit found in string", 0},
        {"1x99999999999999999999", "invalid digit found in string", 0},
        {"\xD9\xA3", "invalid digit found in string", 0},
        {"+-1", "invalid digit found in string", 0},
    };
    for (const auto& c : cases) {
        // No case expects -1, so a parser that reports success without storing a value is caught.
        std::int64_t v = -1;
        auto err = parse_i64_text(c.text, v);
        if (c.error) {
            // If a bad text is accepted, the failure shows "(read)" in place of the expected
            // message.
            EXPECT_EQ(err.value_or("(read)"), c.error) << c.text;
        } else {
            EXPECT_FALSE(err) << c.text;
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(FormReader, DecimalGrammar) {
    // Infinity on platforms with IEEE doubles; the overflow cases below expect it.
    const double inf = HUGE_VAL;
    // At least one digit is needed, before or after the point, and an exponent needs digits of its
    // own. The words inf, infinity and nan are taken in either case and with a sign. Overflow is
    // not an error: 1e400 reads as infinity and 1e-400 as 0, so a caller that needs a finite
    // number has to check for it. One comma may stand for the point, but "1.234,50" then has two
    // points and fails just as "1.2.3" does.
    struct Case {
        const char* text;
        const char* error;
        double value;  // NAN: expect NaN
    } cases[] = {
        {"12.5", nullptr, 12.5},   {"1e2", nullptr, 100},     {"-3", nullptr, -3},
        {"5.", nullptr, 5},        {".5", nullptr, 0.5},      {"+.5e-3", nullptr, 0.0005},
        {"1E+2", nullptr, 100},    {"inf", nullptr, inf},     {"-Infinity", nullptr, -inf},
        {"+INF", nullptr, inf},    {"NaN", nullptr, NAN},     {"-nan", nullptr, NAN},
        {"1e400", nullptr, inf},   {"-1e400", nullptr, -inf}, {"1e-400", nullptr, 0},
        {"0.1", nullptr, 0.1},
        // A decimal comma is a decimal point.
        {"12,50", nullptr, 12.5},  {",5", nullptr, 0.5},     {"-1,25e1", nullptr, -12.5},
        {"", "cannot parse float from empty string", 0},
        {",", "invalid float literal", 0},
        {"1.234,50", "invalid float literal", 0},
        {"1,234.50", "invalid float literal", 0},
        {"1,2,3", "invalid float literal", 0},
        {".", "invalid float literal", 0},
        {"+", "invalid float literal", 0},
        {"e5", "invalid float literal", 0},
        {"1e", "invalid float literal", 0},
        {"1e+", "invalid float literal", 0},
        {" 1", "invalid float literal", 0},
        {"1 ", "invalid float literal", 0},
        {"0x10", "invalid float literal", 0},
        {"1_0", "invalid float literal", 0},
        {"nan(1)", "invalid float literal", 0},
        {"infin", "invalid float literal", 0},
        {"1.2.3", "invalid float literal", 0},
    };
    for (const auto& c : cases) {
        // Not among the expected values, so a result that was never stored shows up.
        double v = -42;
        auto err = parse_f64_text(c.text, v);
        if (c.error) {
            EXPECT_EQ(err.value_or("(read)"), c.error) << c.text;
        } else if (std::isnan(c.value)) {
            EXPECT_FALSE(err) << c.text;
            // NaN is not equal to itself, so it needs its own branch; EXPECT_EQ would fail on a
            // correct result.
            EXPECT_TRUE(std::isnan(v)) << c.text;
        } else {
            EXPECT_FALSE(err) << c.text;
            // Compared exactly, without a tolerance: "0.1" has to give the same double as the
            // literal in the table.
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(FormCharset, LabelsOfTheEncodingStandard) {
    // Case and blanks around the label do not matter. Known means only that the label is
    // recognised: "replacement" passes here, yet a body sent with it is refused in the next test.
    for (const char* known : {"utf-8", "UTF-8", " utf8 ", "unicode-1-1-utf-8", "latin1", "ISO-8859-1",
                              "us-ascii", "iso-8859-9", "windows-1254", "Shift_JIS", "gb2312",
                              "utf-16", "x-user-defined", "replacement", "iso-2022-kr", "koi8-ru"})
        EXPECT_TRUE(form_charset_known(known)) << known;
    // Near misses are not guessed at. The quoted label fails too, so quotes around a charset have
    // to be removed before this call, as happens for the quoted ISO-8859-9 header below.
    for (const char* unknown : {"", "utf-7", "utf8x", "latin-1", "iso-8859-12", "cp-1254", "utf-32",
                                "\"utf-8\""})
        EXPECT_FALSE(form_charset_known(unknown)) << unknown;
}

TEST(FormCharset, BodiesInOtherCharsetsAreConvertedStrictly) {
    // The raw body is converted before it is split into pairs, which UTF-16 needs because its &
    // and = take two bytes each. Percent escapes are decoded afterwards and always as UTF-8. Bytes
    // that do not fit the charset give 400: a lone 0x82 in shift_jis, or 11 bytes of UTF-16, which
    // leave half a character. UTF-8 is the exception and replaces them. A label that is not known
    // gives 415. The UTF-16 bodies pass their length because they contain zero bytes, and literals
    // such as "\xC7" "ay" are split so that the hex escape does not swallow the a.
    struct Case {
        std::string body;
        const char* ctype;
        const char* want;  // the name read, or the refusal
    } cases[] = {
        {"name=\xC7" "ay \xDE" "i\xFE", "application/x-www-form-urlencoded; charset=windows-1254", "Çay Şiş"},
        {"name=\xC7" "ay", "Application/X-WWW-Form-Urlencoded; Charset=\"ISO-8859-9\"", "Çay"},
        // 81 has no character in windows-1252 and is read as the C1 control U+0081, which the
        // reader then drops with every other control.
        {"name=\x80\x81", "application/x-www-form-urlencoded;charset=latin1", "€"},
        // Escapes give bytes that are read as UTF-8, whatever the charset.
        {"name=%C7", "application/x-www-form-urlencoded; charset=windows-1254", "\xEF\xBF\xBD"},
        {"name=%C3%87", "application/x-www-form-urlencoded; charset=windows-1254", "Ç"},
        {std::string("n\0a\0m\0e\0=\0\xE7\0", 12), "application/x-www-form-urlencoded; charset=utf-16le", "ç"},
        {"name=\x82\xA0", "application/x-www-form-urlencoded; charset=shift_jis", "あ"},
        {"name=\xF7\x80", "application/x-www-form-urlencoded; charset=x-user-defined", "\xEF\x9F\xB7\xEF\x9E\x80"},
        // Raw invalid UTF-8 in a UTF-8 body is replaced, not refused.
        {"name=\xFF", "application/x-www-form-urlencoded; charset=utf-8", "\xEF\xBF\xBD"},
        {"name=\xFF", "application/x-www-form-urlencoded", "\xEF\xBF\xBD"},
        {"name=\x82", "application/x-www-form-urlencoded; charset=shift_jis", "400 Encoding error"},
        {std::string("n\0a\0m\0e\0=\0x", 11), "application/x-www-form-urlencoded; charset=utf-16le",
         "400 Encoding error"},
        {"name=\xAA", "application/x-www-form-urlencoded; charset=windows-1253", "400 Encoding error"},
        {"name=x", "application/x-www-form-urlencoded; charset=replacement", "400 Encoding error"},
        {"name=x", "application/x-www-form-urlencoded; charset=klingon", "415 Content type error"},
    };
    for (const auto& c : cases) {
        auto r = read_form<NameForm>(c.body, c.ctype);
        // Success gives the decoded name itself, so a refusal text in the table can only match a
        // real refusal.
        std::string got = r ? r->name : std::to_string(r.error.status) + " " + r.error.text;
        EXPECT_EQ(got, c.want) << c.ctype;
    }
}

TEST(QueryReader, MenuItemQuery) {
    // The parameter is optional, but once its name is there the value must be a number, so both
    // "menu_item_id=" and the bare name are refused. Names are decoded before they are matched:
    // %5F is an underscore and %37 the digit 7, so the last query reads as menu_item_id=7. Number
    // errors have the same wording as in forms, after a different prefix.
    struct Case {
        const char* query;
        const char* want;  // the value, "none", or the refusal
    } cases[] = {
        {"", "none"},
        {"other=1&other=2", "none"},
        {"menu_item_id=5", "5"},
        {"menu_item_id=-5&x=y", "-5"},
        {"menu_item_id=x", "400 Query deserialize error: invalid digit found in string"},
        {"menu_item_id=", "400 Query deserialize error: cannot parse integer from empty string"},
        {"menu_item_id", "400 Query deserialize error: cannot parse integer from empty string"},
        {"menu_item_id=1&menu_item_id=2", "400 Query deserialize error: duplicate field `menu_item_id`"},
        {"menu_item_id=99999999999999999999",
         "400 Query deserialize error: number too large to fit in target type"},
        {"menu%5Fitem%5Fid=%37", "7"},
    };
    for (const auto& c : cases) {
        auto r = extract_menu_item_query(c.query);
        // The error has to be tested first, because r-> may be used only on a successful read;
        // after that an empty optional gives "none".
        std::string got = !r                    ? std::to_string(r.error.status) + " " + r.error.text
                          : r->menu_item_id ? std::to_string(*r->menu_item_id)
                                            : "none";
        EXPECT_EQ(got, c.want) << c.query;
    }
}

TEST(PathReader, IntegerSegments) {
    struct Case {
        const char* segment;
        const char* want;
    } cases[] = {
        {"12", "12"},
        {"+12", "12"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"abc", "404 can not parse \"abc\" to a i64"},
        {"", "404 can not parse \"\" to a i64"},
        {"9223372036854775808", "404 can not parse \"9223372036854775808\" to a i64"},
        {"a\"b\\c\nd\x01", "404 can not parse \"a\\\"b\\\\c\\nd\\u{1}\" to a i64"},
        {"çay", "404 can not parse \"çay\" to a i64"},
        {"1\xC2\xA0\xE2\x80\x8B\x7F", "404 can not parse \"1\\u{a0}\\u{200b}\\u{7f}\" to a i64"},
        {"\xFF", "404 can not parse \"\xEF\xBF\xBD\" to a i64"},
    };
    for (const auto& c : cases) {
        auto r = read_path_i64(c.segment);
        std::string got = r ? std::to_string(*r) : std::to_string(r.error.status) + " " + r.error.text;
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
