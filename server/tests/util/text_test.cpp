// One URL path segment: "#", "/", "?" and every byte outside the unreserved set encoded.
#include <gtest/gtest.h>

#include "util/strings.hpp"

namespace korvel::util {
namespace {

TEST(PercentEncode, KeepsUnreservedAndEncodesTheRest) {
    EXPECT_EQ(percent_encode("demo-restoran_2.a~b"), "demo-restoran_2.a~b");
    EXPECT_EQ(percent_encode("#1"), "%231");
    EXPECT_EQ(percent_encode("a/b?c d&e%"), "a%2Fb%3Fc%20d%26e%25");
    EXPECT_EQ(percent_encode("Kafe Çınar"), "Kafe%20%C3%87%C4%B1nar");
    EXPECT_EQ(percent_encode(""), "");
}

}  // namespace
}  // namespace korvel::util
