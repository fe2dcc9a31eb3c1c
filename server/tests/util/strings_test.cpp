#include "util/strings.hpp"

#include <gtest/gtest.h>

using korvel::util::percent_encode;

TEST(PercentEncode, EveryByteButTheUnreservedOnes) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"Mevcut şifre hatalı.", "Mevcut%20%C5%9Fifre%20hatal%C4%B1."},
        // What would cut a query value short, or start another one.
        {"a&b=c#d%e+f", "a%26b%3Dc%23d%25e%2Bf"},
        {"\n\x7F\xFF/?", "%0A%7F%FF%2F%3F"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.want) << c.in;
}
