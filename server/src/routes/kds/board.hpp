#pragma once
// The parts of the kitchen display page that are decided on the server: the station filter
// and the link for remote kitchen tablets.

#include <optional>
#include <string>
#include <string_view>

#include "db/kitchen.hpp"

namespace korvel::routes::kds {

// The station chosen by the page's query: trimmed; absent, empty and "all" (any case) give
// "all", which means no filter.
std::string selected_station(const std::optional<std::string>& query_value);

// Keeps only the ticket's lines of the station (ASCII case ignored), in order; true when at
// least one line is left.
bool retain_station_lines(std::string_view station, db::KitchenTicket& ticket);

// This machine's address on the local network as the system would route outward, or nothing
// (no route, or only a loopback address). Sends no packet.
std::optional<std::string> lan_ipv4_address();

// The link for remote kitchen tablets: the cloud kitchen display of the business, told this
// server's LAN address unless in web mode or when it cannot be found.
std::string remote_kds_link(std::string_view slug, bool web_mode,
                            const std::optional<std::string>& lan_address);

}  // namespace korvel::routes::kds
