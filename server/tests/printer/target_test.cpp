// Which targets are network printers, and the exact bytes a network printer receives.
#include <gtest/gtest.h>

#include "printer/print_job.hpp"

namespace korvel::printer {
namespace {

TEST(ClassifyTarget, NetworkAndSystemForms) {
    struct Case {
        const char* target;
        bool network;
        const char* address;
    };
    const Case cases[] = {
        {"tcp://192.168.1.50:9100", true, "192.168.1.50:9100"},
        {"TCP://192.168.1.50:9100", true, "192.168.1.50:9100"},
        {"192.168.1.50:9100", true, "192.168.1.50:9100"},
        {"192.168.1.50", true, "192.168.1.50:9100"},
        {"  192.168.1.50\t", true, "192.168.1.50:9100"},
        {"\xC2\xA0" "192.168.1.50\xE2\x80\x83", true, "192.168.1.50:9100"},  // Unicode blanks
        {"tcp://10.0.0.7", true, "10.0.0.7:9100"},
        {"10.0.0.7:515", true, "10.0.0.7:515"},
        {"[::1]:9100", true, "[::1]:9100"},
        {"tcp://[fe80:0:0::10]:9100", true, "[fe80::10]:9100"},
        {"0.0.0.0", true, "0.0.0.0:9100"},
        {"Tcp://192.168.1.50", false, ""},
        {"tcp:/192.168.1.50", false, ""},
        {"192.168.001.050", false, ""},
        {"192.168.1.050:9100", false, ""},
        {"192.168.1", false, ""},
        {"192.168.1.256", false, ""},
        {"192.168.1.50:", false, ""},
        {"192.168.1.50:65536", false, ""},
        {"192.168.1.50:91a0", false, ""},
        {"1.2.3.4.5", false, ""},
        {"printer.local:9100", false, ""},
        {"localhost", false, ""},
        {"::1", false, ""},
        {"[::1]", false, ""},
        {"[nonsense]:9100", false, ""},
        {"", false, ""},
        {"   ", false, ""},
        {"EPSON TM-T20", false, ""},
        {"tcp://", false, ""},
    };
    for (const auto& c : cases) {
        PrintTarget t = classify_target(c.target);
        EXPECT_EQ(t.network, c.network) << "target '" << c.target << "'";
        EXPECT_EQ(t.address, c.address) << "target '" << c.target << "'";
    }
}

TEST(Cp857, EveryMappedCharacterAndTheFallbacks) {
    EXPECT_EQ(to_cp857("ÇüéâäàçêëèïîıÄöİÖÜŞşĞğ"),
              "\x80\x81\x82\x83\x84\x85\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x94\x98\x99\x9A\x9E\x9F"
              "\xA6\xA7");
    EXPECT_EQ(to_cp857("₺"), "T");
    // The code page's other characters print as themselves; what it lacks prints as the
    // closest thing it has, and "?" only when there is none.
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"Ñáí·×", "\xA5\xA0\xA1\xFA\xE8"},
        {"Menü • Kola", "Men\x81 \xFA Kola"},
        {"‘a’ “b” „c‟", "'a' \"b\" \"c\""},
        {"10–12 — son", "10-12 - son"},
        {"Bekleyin…", "Bekleyin..."},
        {"a\u00A0b\u2009c\u3000d", "a\xFF" "b c d"},
        {"a\u200Bb\u200Dc\uFEFFd\u2066e", "abcde"},
        {"Łódź Őz Œuf", "L\xA2" "dz Oz OEuf"},
        {"€5 ™", "EUR5 TM"},
        {"😀 Ω ب", "? ? ?"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_cp857(c.text), c.bytes) << c.text;
    // Printable ASCII and LF pass unchanged; a tab is a blank; every other control, NUL,
    // ESC, GS, DEL and C1 (U+0080-U+009F) included, never reaches the printer.
    EXPECT_EQ(to_cp857(std::string("a\x01\t\n\x7F\0\x1B" "p0\x1DV\r\xC2\x80\xC2\x9F" "z", 17)),
              "a \np0Vz");
    // A stray byte that is not UTF-8 is one unknown character.
    EXPECT_EQ(to_cp857("a\xFF" "b\xC3"), "a?b?");
}

TEST(EscposStream, HeaderConvertedTextTrailer) {
    const std::string expected("\x1B\x40\x1B\x74\x0D"
                               "\x80\x61\x79\x20\x54\x35\x2E\x30\x30"
                               "\x0A\x0A\x0A\x0A\x1D\x56\x42\x00",
                               22);
    EXPECT_EQ(escpos_stream("Çay ₺5.00"), expected);
    EXPECT_EQ(escpos_stream(""), std::string("\x1B\x40\x1B\x74\x0D\n\n\n\n\x1D\x56\x42\x00", 13));
}

}  // namespace
}  // namespace korvel::printer
