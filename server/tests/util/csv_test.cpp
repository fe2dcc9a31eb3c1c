/*
 * Pins down the CSV writer's text output byte for byte: when a field is quoted, when a leading
 * apostrophe is added, and how lines are joined. The field cases come first, then the variant that
 * quotes regardless, then whole files built from a header and rows.
 */
#include "util/csv.hpp"

#include <gtest/gtest.h>

using korvel::util::csv_field;
using korvel::util::csv_quoted;
using korvel::util::write_csv;

// Two rules meet here. A comma, quote or line break calls for quoting, with inner quotes doubled;
// a leading =, +, -, @, tab or carriage return also adds an apostrophe unless the rest reads as a
// number or phone. So "-5" stays bare, while "-2+3" becomes "'-2+3" inside quotes.
TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line1\nline2", "\"line1\nline2\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"plain", "plain"},
        {"", ""},
        {"  blanks  ", "  blanks  "},
        {"Açık; Hesap", "Açık; Hesap"},
        // What a spreadsheet would run is quoted and made text by an apostrophe.
        {"=cmd|' /C calc'!A0", "\"'=cmd|' /C calc'!A0\""},
        {"+1+1", "\"'+1+1\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\t=1", "\"'\t=1\""},
        {"\r=1", "\"'\r=1\""},
        {"=\"x\",1", "\"'=\"\"x\"\",1\""},
        {"-20.00 (B) | +50.00 (A)", "\"'-20.00 (B) | +50.00 (A)\""},
        {"a=b", "a=b"},
        // Plain numbers, as the system writes them, stay numbers.
        {"-12.50", "-12.50"},
        {"-5", "-5"},
        {"42", "42"},
        {"-", "\"'-\""},
        {"-.5", "\"'-.5\""},
        // Phones and numbers made of digits, blanks, parentheses and dashes stay as typed.
        {"+905551112233", "+905551112233"},
        {"+90 (555) 111-22-33", "+90 (555) 111-22-33"},
        {"-555 11 22", "-555 11 22"},
        {"+", "\"'+\""},
        {"+ ( ) -", "\"'+ ( ) -\""},
        {"+90+1", "\"'+90+1\""},
        {"+90 555*2", "\"'+90 555*2\""},
        {"+90,555", "\"'+90,555\""},
        {"+90.5e3", "\"'+90.5e3\""},
        {"+1 SUM(A1)", "\"'+1 SUM(A1)\""},
        {"\t555", "\"'\t555\""},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_field(c.in), c.want) << c.in;
}

// The number exception holds here too: "-5" gains quotes but no apostrophe.
TEST(CsvQuoted, AlwaysQuotesAndNeutralisesFormulas) {
    EXPECT_EQ(csv_quoted(""), "\"\"");
    EXPECT_EQ(csv_quoted("Ece \"A\""), "\"Ece \"\"A\"\"\"");
    EXPECT_EQ(csv_quoted("=HYPERLINK(1)"), "\"'=HYPERLINK(1)\"");
    EXPECT_EQ(csv_quoted("-5"), "\"-5\"");
}

// The file opens with the UTF-8 byte order mark, even with no rows, and an empty row still
// produces its own CRLF.
TEST(WriteCsv, MarkHeaderAndCrLfLines) {
    EXPECT_EQ(write_csv({"id", "name"}, {}), "\xEF\xBB\xBFid,name\r\n");
    EXPECT_EQ(write_csv({"id", "note"}, {{"1", "a,b"}, {}, {"2", "x\"y"}}),
              "\xEF\xBB\xBFid,note\r\n1,\"a,b\"\r\n\r\n2,\"x\"\"y\"\r\n");
}
