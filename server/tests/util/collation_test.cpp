#include "util/collation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvel::util {
namespace {

TEST(TurkishCollation, SortsInTheTurkishAlphabet) {
    struct Case {
        std::vector<std::string> shuffled;
        std::vector<std::string> sorted;
    } cases[] = {
        {{"Tatlılar", "İçecekler", "Çorbalar", "Ana Yemekler", "Izgaralar", "Dondurma", "Cacık"},
         {"Ana Yemekler", "Cacık", "Çorbalar", "Dondurma", "Izgaralar", "İçecekler", "Tatlılar"}},
        // ğ after g, ö after o, ş after s, ü after u; q w x in their Latin places.
        {{"Ğ", "Hamsi", "Gözleme", "Pide", "Ördek", "Omlet", "Quesadilla", "Rakı"},
         {"Gözleme", "Ğ", "Hamsi", "Omlet", "Ördek", "Pide", "Quesadilla", "Rakı"}},
        {{"Şiş", "Tavuk", "Sütlaç", "Vişne", "Üzüm", "Un", "Waffle", "Yoğurt", "Xtra", "Zeytin"},
         {"Sütlaç", "Şiş", "Tavuk", "Un", "Üzüm", "Vişne", "Waffle", "Xtra", "Yoğurt", "Zeytin"}},
        // Case folds the Turkish way: I is ı and İ is i; â counts as a.
        {{"ilik", "ILIK", "İnce", "ırmak", "Kâse", "Kasa", "Katmer"},
         {"ILIK", "ırmak", "ilik", "İnce", "Kasa", "Kâse", "Katmer"}},
        // Blanks, digits and punctuation before letters; a prefix first; other scripts last.
        {{"Çay 2", "Çay", "Çay Bardak", "Çaylar", "1 Numara", "Ωmega", "Zurna"},
         {"1 Numara", "Çay", "Çay 2", "Çay Bardak", "Çaylar", "Zurna", "Ωmega"}},
        // Digits in both texts at the same place compare as numbers; leading zeros apart, equal
        // numbers fall back to the bytes.
        {{"Günün Yemeği 10", "Günün Yemeği 2", "Günün Yemeği 11", "Günün Yemeği 1", "Günün Yemeği"},
         {"Günün Yemeği", "Günün Yemeği 1", "Günün Yemeği 2", "Günün Yemeği 10", "Günün Yemeği 11"}},
        {{"Kat 2 Oda 10", "Kat 10 Oda 1", "Kat 2 Oda 9", "Kat 02 Oda 9", "Kat 2a"},
         {"Kat 02 Oda 9", "Kat 2 Oda 9", "Kat 2 Oda 10", "Kat 2a", "Kat 10 Oda 1"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> v = c.shuffled;
        std::sort(v.begin(), v.end(), turkish_less);
        EXPECT_EQ(v, c.sorted);
    }
}

TEST(TurkishCollation, EqualOnlyForEqualTextsAndSafeOnBrokenUtf8) {
    EXPECT_EQ(turkish_compare("Çorba", "Çorba"), 0);
    EXPECT_EQ(turkish_compare("", ""), 0);
    // Case apart the texts are alike; the bytes decide, the same way both ways round.
    EXPECT_LT(turkish_compare("ÇORBA", "çorba"), 0);
    EXPECT_GT(turkish_compare("çorba", "ÇORBA"), 0);
    EXPECT_LT(turkish_compare("", "a"), 0);
    // A cut or stray byte weighs on its own and never reads past the text.
    const std::string cut = "Ka\xC3";
    const std::string stray = "Ka\x80z";
    EXPECT_NE(turkish_compare(cut, "Ka"), 0);
    EXPECT_EQ(turkish_compare(cut, cut), 0);
    EXPECT_GT(turkish_compare(stray, "Kaz"), 0);
    EXPECT_LT(turkish_compare("Kaz", stray), 0);
}

}  // namespace
}  // namespace korvel::util
