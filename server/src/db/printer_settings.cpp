/*
 * Reads the venue's printer settings and ticket routing rules into plain structs. Settings go
 * through the printer cache, while a routing rule is queried afresh under the connection lock on
 * each call. Single and multi-row rule reads share one row reader, which also turns the stored
 * matrix text into a map.
 */
#include "db/printer_settings.hpp"

#include <nlohmann/json.hpp>

namespace korvel::db {
namespace {

// Reads by position, so a select passed through here must keep the column order ticket_type,
// target_printer, layout_style, split_by_category, print_other_items, category_matrix_json.
ReceiptRoutingRule read_rule(const Statement& st) {
    ReceiptRoutingRule r;
    r.split_by_category = st.flag(3);
    r.print_other_items = st.flag(4);
    r.category_matrix = parse_category_matrix(st.text(5));
    r.ticket_type = st.text(0);
    r.target_printer = st.text(1);
    r.layout_style = st.text(2);
    return r;
}

}  // namespace

std::map<std::string, bool> parse_category_matrix(std::string_view text) {
    // With exceptions off, bad syntax yields a discarded value, which is not an object and so ends
    // in the same empty result.
    auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return {};
    std::map<std::string, bool> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        // One non-boolean member drops the whole matrix, entries already collected included:
        // {"a::1": false, "b::2": 1} gives an empty map, so "a::1" counts as true again.
        if (!it.value().is_boolean()) return {};
        out.emplace(it.key(), it.value().get<bool>());
    }
    return out;
}

PrinterSettings load_printer_settings(const Db& db) {
    return cache_read_through<PrinterSettings>(db, *db.printer_cache, [](Connection& c) {
        Statement st = c.prepare(
            "SELECT receipt_printer_name, paper_width, kitchen_printer_ip, auto_print, "
            "auto_print_kitchen, auto_print_online FROM printer_settings WHERE id = 1");
        // Throws when row 1 is missing, so the struct's defaults are not returned or cached as if
        // they were stored settings.
        st.first_row();
        PrinterSettings s;
        s.receipt_printer_name = st.text(0);
        s.paper_width = st.text(1);
        s.kitchen_printer_ip = st.text(2);
        s.auto_print = st.flag(3);
        s.auto_print_kitchen = st.flag(4);
        s.auto_print_online = st.flag(5);
        return s;
    });
}

std::optional<ReceiptRoutingRule> load_routing_rule(const Db& db, std::string_view ticket_type) {
    auto conn = lock_conn(db);
    Statement st = conn->prepare(
        "SELECT ticket_type, target_printer, layout_style, split_by_category, print_other_items, "
        "category_matrix_json FROM receipt_routing_rules WHERE ticket_type = ?1");
    st.bind_all(ticket_type);
    if (!st.step()) return std::nullopt;
    return read_rule(st);
}

std::vector<ReceiptRoutingRule> map_routing_rule_rows(Statement& rows) {
    std::vector<ReceiptRoutingRule> out;
    while (rows.step()) out.push_back(read_rule(rows));
    return out;
}

}  // namespace korvel::db
