// Printer target classification and the ESC/POS byte stream.
#include <arpa/inet.h>

#include <cstdint>
#include <optional>

#include "printer/print_job.hpp"
#include "util/trim.hpp"

namespace korvel::printer {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four decimal numbers 0..255 separated by points, none written with a leading zero.
bool parse_ipv4(std::string_view s) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        // Stops after four digits, so value cannot pass 9999; a fourth digit is enough for the
        // length test below to refuse the number.
        unsigned value = 0;
        while (i < s.size() && is_digit(s[i]) && i - start < 4) value = value * 10 + (s[i++] - '0');
        std::size_t len = i - start;
        // A lone "0" passes; "01", "256" and an empty part, as in "1..2.3", do not.
        if (len == 0 || len > 3 || value > 255 || (len > 1 && s[start] == '0')) return false;
        if (++parts == 4) return i == s.size();
        if (i >= s.size() || s[i] != '.') return false;
        ++i;
    }
}

std::optional<unsigned> parse_port(std::string_view s) {
    // Five digits at most keep the sum at 99999 or less, well inside unsigned; leading zeros pass,
    // so "09100" is port 9100.
    if (s.empty() || s.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return v;
}

// "a.b.c.d:port" or "[v6]:port" in canonical form, or nothing.
std::optional<std::string> parse_socket_address(std::string_view s) {
    if (!s.empty() && s.front() == '[') {
        auto close = s.find(']');
        if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':')
            return std::nullopt;
        auto port = parse_port(s.substr(close + 2));
        if (!port) return std::nullopt;
        // inet_pton needs a terminated string, hence the copy; writing the parsed bytes back gives
        // one spelling, so "[0:0:0:0:0:0:0:1]:9100" becomes "[::1]:9100".
        std::string host(s.substr(1, close - 1));
        in6_addr a6{};
        if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return std::nullopt;
        char buf[INET6_ADDRSTRLEN];
        if (!inet_ntop(AF_INET6, &a6, buf, sizeof buf)) return std::nullopt;
        return "[" + std::string(buf) + "]:" + std::to_string(*port);
    }
    // An IPv6 address without brackets fails here: "::1" splits into host ":" and port 1, and ":"
    // is no IPv4 address.
    auto colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parse_port(s.substr(colon + 1));
    if (!port || !parse_ipv4(s.substr(0, colon))) return std::nullopt;
    return std::string(s.substr(0, colon)) + ":" + std::to_string(*port);
}

}  // namespace

PrintTarget classify_target(std::string_view printer) {
    std::string_view rest = util::trim(printer);
    if (rest.size() >= 6 && (rest.substr(0, 6) == "tcp://" || rest.substr(0, 6) == "TCP://"))
        rest.remove_prefix(6);
    if (auto addr = parse_socket_address(rest)) return PrintTarget{true, *addr};
    if (rest.size() <= 15 && parse_ipv4(rest)) return PrintTarget{true, std::string(rest) + ":9100"};
    return PrintTarget{};
}

std::string escpos_stream(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    out += "\x1B\x40";      // ESC @: initialise
    out += "\x1B\x74\x0D";  // ESC t 13: code page 857 (Turkish)
    out += to_cp857(text);
    out += "\n\n\n\n";
    // The length is given because the last byte is zero: built from the bare literal, the string
    // would end after three bytes.
    out += std::string("\x1D\x56\x42\x00", 4);  // GS V 66 0: feed and cut
    return out;
}

}  // namespace korvel::printer
