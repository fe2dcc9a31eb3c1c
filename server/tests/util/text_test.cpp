// One URL path segment: "#", "/", "?" and every byte outside the unreserved set encoded.
#include <gtest/gtest.h>

#include "util/text.hpp"

namespace korvel::util {
namespace {

TEST(PercentEncodeSegment, KeepsUnreservedAndEncodesTheRest) {
    EXPECT_EQ(percent_encode_segment("demo-restoran_2.a~b"), "demo-restoran_2.a~b");
    EXPECT_EQ(percent_encode_segment("#1"), "%231");
    EXPECT_EQ(percent_encode_segment("a/b?c d&e%"), "a%2Fb%3Fc%20d%26e%25");
    EXPECT_EQ(percent_encode_segment("Kafe Çınar"), "Kafe%20%C3%87%C4%B1nar");
    EXPECT_EQ(percent_encode_segment(""), "");
}

}  // namespace
}  // namespace korvel::util
