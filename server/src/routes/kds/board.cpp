/*
 * Helpers for the kitchen board: they settle which station a request asks for, cut a ticket down
 * to that station's lines, and build the link for a remote display, which can carry this machine's
 * LAN address. The word "all" from selected_station means no filter, but retain_station_lines
 * would compare it like any station name, so that case has to be handled before calling it.
 */
#include "routes/kds/board.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sync/storefront_pull.hpp"
#include "util/trim.hpp"

namespace korvel::routes::kds {

namespace {

// Folds only A to Z, so "BAR" matches "bar" while "Ç" and "ç" differ. The size check keeps b[i] in
// range.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A well-known public resolver: only used to let the system pick the outgoing interface.
constexpr const char* kProbeHost = "1.1.1.1";

}  // namespace

// A missing or blank value, or "ALL", becomes "all"; other names are only trimmed, so " Grill "
// gives "Grill".
std::string selected_station(const std::optional<std::string>& query_value) {
    std::string s = util::trimmed(query_value.value_or(""));
    if (s.empty() || iequals_ascii(s, "all")) return "all";
    return s;
}

bool retain_station_lines(std::string_view station, db::KitchenTicket& ticket) {
    std::erase_if(ticket.items,
                  [&](const db::OrderLine& l) { return !iequals_ascii(l.station, station); });
    return !ticket.items.empty();
}

// Connecting a UDP socket sends no packet; it only makes the system choose a route, and
// getsockname then reads the local address chosen.
std::optional<std::string> lan_ipv4_address() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(kProbeHost, "80", &hints, &found) != 0) return std::nullopt;
    std::optional<std::string> out;
    for (addrinfo* a = found; a && !out; a = a->ai_next) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) continue;
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
            connect(fd, a->ai_addr, a->ai_addrlen) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            char text[INET_ADDRSTRLEN] = {};
            std::uint32_t host = ntohl(local.sin_addr.s_addr);
            // The address is in host order here, so the shift yields its first byte: loopback
            // (127) and the unset address are passed over.
            if ((host >> 24) != 127 && host != 0 &&
                inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
                out = text;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return out;
}

std::string remote_kds_link(std::string_view slug, bool web_mode,
                            const std::optional<std::string>& lan_address) {
    std::string link = std::string(sync::kStorefrontWebAddress) + std::string(slug) + "/kds";
    // Web mode leaves the LAN address out even when one was found.
    if (!web_mode && lan_address) link += "?lan=http://" + *lan_address + ":47820";
    return link;
}

}  // namespace korvel::routes::kds
