#pragma once
// The venue-wide printer settings (row 1 of printer_settings) and the ticket routing rules
// (one row per ticket kind in receipt_routing_rules). Read-only here; the printer settings form
// and the routing editor write them. Nothing is cached.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace korvel::db {

struct PrinterSettings {
    std::string receipt_printer_name;
    std::string paper_width;  // "58mm", "80mm" or "A4"
    std::string kitchen_printer_ip;
    bool auto_print = false;          // customer receipt when a payment closes an order
    bool auto_print_kitchen = false;  // kitchen tickets when an order goes to the kitchen
    bool auto_print_online = false;   // online order tickets when they arrive
};

struct ReceiptRoutingRule {
    std::string ticket_type;     // "payment", "kitchen", "online", "general_z"
    std::string target_printer;  // blank: the active printers of the kind's role
    std::string layout_style;    // "classic" or "table"
    bool split_by_category = false;
    bool print_other_items = false;
    // Keys "category::printer id"; false switches the category off for that printer, a missing
    // key counts as true.
    std::map<std::string, bool> category_matrix;
};

// Row 1 of printer_settings. Read by every payment, so served from the printer cache (db.hpp)
// when filled; otherwise takes the connection lock and fills it. Throws DbError (no_row when
// row 1 is missing); a failed read caches nothing. Callers that go on to lock the connection
// read this first. Every write of printer_settings ends with invalidate_printer_cache.
PrinterSettings load_printer_settings(const Db& db);

// The rule whose ticket_type equals the argument exactly (case-sensitive, no trimming);
// nothing when there is none. Takes the connection lock; throws DbError for unreadable rows.
std::optional<ReceiptRoutingRule> load_routing_rule(const Db& db, std::string_view ticket_type);

// Row reader for a statement selecting ticket_type, target_printer, layout_style,
// split_by_category, print_other_items, category_matrix_json. Throws the DbError of the first
// unreadable row. A matrix text that is not an object of true/false members reads as empty.
std::vector<ReceiptRoutingRule> map_routing_rule_rows(Statement& rows);

// The matrix text parsed as above; empty on any shape or syntax error.
std::map<std::string, bool> parse_category_matrix(std::string_view text);

}  // namespace korvel::db
