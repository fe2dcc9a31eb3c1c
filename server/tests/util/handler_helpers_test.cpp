/*
 * Checks that split_trimmed cuts text at line ends, strips blanks around each piece and drops
 * pieces left empty, so CRLF listings and blank lines add no entries.
 */
#include "util/handler_helpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace korvel::util {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SplitTrimmed, PrinterListing) {
    EXPECT_THAT(split_trimmed("Kitchen Printer\r\nBar Printer\r\n"),
                ElementsAre("Kitchen Printer", "Bar Printer"));
    EXPECT_THAT(split_trimmed("  one  "), ElementsAre("one"));
    EXPECT_THAT(split_trimmed("a\n\n  \n b \n"), ElementsAre("a", "b"));
    EXPECT_THAT(split_trimmed(""), IsEmpty());
    EXPECT_THAT(split_trimmed(" \r\n\t\n"), IsEmpty());
}

}  // namespace
}  // namespace korvel::util
