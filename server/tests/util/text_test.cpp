// One URL path segment: "#", "/", "?" and every byte outside the unreserved set encoded.
#include <gtest/gtest.h>

#include "util/strings.hpp"
#include "util/text.hpp"

namespace korvel::util {
namespace {

TEST(PercentEncode, KeepsUnreservedAndEncodesTheRest) {
    EXPECT_EQ(percent_encode("demo-restoran_2.a~b"), "demo-restoran_2.a~b");
    EXPECT_EQ(percent_encode("#1"), "%231");
    EXPECT_EQ(percent_encode("a/b?c d&e%"), "a%2Fb%3Fc%20d%26e%25");
    EXPECT_EQ(percent_encode("Kafe Çınar"), "Kafe%20%C3%87%C4%B1nar");
    EXPECT_EQ(percent_encode(""), "");
}

TEST(SearchFold, OneFormForEveryCaseOfTheTurkishLetters) {
    EXPECT_EQ(search_fold("İsmail IŞIK ışık"), "ismail işik işik");
    EXPECT_EQ(search_fold("ÇĞÖŞÜ çğöşü"), "çğöşü çğöşü");
    EXPECT_EQ(search_fold("ÀÉÑ Ÿ ŁŹŽ ß ×"), "àéñ ÿ łźž ß ×");
    EXPECT_EQ(search_fold("+90 555 / Café"), "+90 555 / café");
    // Bytes that are no two-byte letter are kept as they are, broken ones too.
    EXPECT_EQ(search_fold("€ \xC4 Ω"), "€ \xC4 Ω");
    EXPECT_EQ(search_fold(""), "");
}

}  // namespace
}  // namespace korvel::util
