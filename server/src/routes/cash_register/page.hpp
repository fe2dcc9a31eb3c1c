#pragma once
// GET /cash-register (`cash_register_page`): the cash drawer shift with its figures, the drawer
// count and the Z report button, the cash put in and taken out, the shift history, and (with
// `tab=tabs`) the open-account customers, stamps and tabs. Needs (`can_pos` or `can_reports`)
// and the cash register module, else 303 to the first permitted module. Every failed read shows
// as empty; only a template failure answers 500.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/render.hpp"
#include "db/db.hpp"
#include "db/reference.hpp"
#include "db/shifts.hpp"
#include "db/tabs.hpp"
#include "http/types.hpp"

namespace korvel::routes::cash_register {

struct CashRegisterData {
    std::string currency = "\u20BA";
    std::optional<db::ShiftSummary> shift;
    std::vector<db::CashMovement> movements;  // of the open shift, newest first
    std::vector<db::ShiftRecord> recent_shifts;
    std::vector<db::CustomerBalance> customers;
    std::int64_t open_tab_count = 0;
    std::string open_balance = "0.00";
    std::vector<db::CustomerTab> tabs;
    std::vector<db::StaffMember> staff;  // the open form's choices: the frame's active staff
};

// What the chosen view shows but the staff (read with the frame): the shift, its movements and
// the recent shifts for the register view, the customers and the tabs for the tabs view, the
// open tabs' count and balance for both. Each failed read leaves its empty value.
CashRegisterData load_cash_register_data(const db::Db& db, bool tabs_view);

// One row of a shift history: id, opened_by, is_open, opening, closing ("—" alone until the
// shift is closed), opened_at, closed_at ("—" when empty), the times as a page of `lang` shows
// them (util::shown_time).
// Appends a customer's name, phone (a dash when none) and open tab count cells and the
// opening of the balance cell, `balance_cell` ("<td>" with any attributes), up to the balance
// written in the currency: the start of a customer row of the tabs view and of the reports.
void append_customer_cells(std::string& rows, const db::CustomerBalance& c, std::string_view balance_cell,
                           const std::string& currency);

app::View shift_record_view(const db::ShiftRecord& s, const std::string& currency,
                            std::string_view lang);

// The page's own part of the view (the frame adds its own keys); times shown for a page of
// `lang`.
app::View cash_register_view(const CashRegisterData& d, bool tabs_view, std::string_view lang);

http::Response cash_register_page(http::Request& req);

}  // namespace korvel::routes::cash_register
