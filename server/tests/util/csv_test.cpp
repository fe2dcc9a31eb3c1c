#include "util/csv.hpp"

#include <gtest/gtest.h>

using korvel::util::csv_field;
using korvel::util::write_csv;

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
    };
    for (const auto& c : cases) EXPECT_EQ(csv_field(c.in), c.want) << c.in;
}

TEST(WriteCsv, MarkHeaderAndCrLfLines) {
    EXPECT_EQ(write_csv({"id", "name"}, {}), "\xEF\xBB\xBFid,name\r\n");
    EXPECT_EQ(write_csv({"id", "note"}, {{"1", "a,b"}, {}, {"2", "x\"y"}}),
              "\xEF\xBB\xBFid,note\r\n1,\"a,b\"\r\n\r\n2,\"x\"\"y\"\r\n");
}
