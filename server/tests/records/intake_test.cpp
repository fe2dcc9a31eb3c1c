// The cleaning of texts taken in: what a note keeps and what a name loses.
#include <gtest/gtest.h>

#include "records/intake.hpp"

namespace korvel::records {
namespace {

TEST(IntakeText, NotesKeepTheirLinesNamesBecomeOneLine) {
    struct Case {
        std::string in, text, name;
    } cases[] = {
        {"Çay", "Çay", "Çay"},
        {std::string("a\0b\x1B[1m\x07\x7F", 8), "ab[1m", "ab[1m"},
        {"a\xC2\x85" "b\xC2\x9B" "c", "abc", "abc"},  // NEL and CSI are C1 controls
        {"Az\r\npişmiş\tsıcak\n", "Az\r\npişmiş\tsıcak\n", "Az pişmiş sıcak "},
        {"A\xE2\x80\xA8" "B", "A\xE2\x80\xA8" "B", "A B"},  // a line separator
        // Invisible format characters: soft hyphen, zero-width blank, direction marks, BOM.
        {"Ka\xC2\xAD" "fe\xE2\x80\x8B \xE2\x80\x8EM\xEF\xBB\xBF" "avi",
         "Ka\xC2\xAD" "fe\xE2\x80\x8B \xE2\x80\x8EM\xEF\xBB\xBF" "avi", "Kafe Mavi"},
        {"a\xFF" "b", "a\xFF" "b", "a\xFF" "b"},  // bytes that are not UTF-8 are the readers' to judge
    };
    for (const auto& c : cases) {
        EXPECT_EQ(intake_text(c.in), c.text) << c.in;
        EXPECT_EQ(intake_name(c.in), c.name) << c.in;
    }
    EXPECT_EQ(intake_field("item_note", "a\nb\x1B"), "a\nb");
    EXPECT_EQ(intake_field("customer_name", "a\nb\x1B"), "a b");
    EXPECT_EQ(intake_field("payment_method", "Card\x1B"), "Card\x1B");  // refused by the payment
    EXPECT_EQ(code_point_count("Şiş\xFF"), 4u);
}

}  // namespace
}  // namespace korvel::records
