#pragma once
// Direct print routes of the terminal (POST /api/orders/{order_id}/print-receipt and
// /print-kitchen). Both need `can_pos` (403, empty body, otherwise) and answer 200
// {"ok": true, "printed": n} when n jobs started, 200 {"message", "no_printer": true,
// "ok": false} when none did, 404 {"message", "ok": false} for a missing order (or, for the
// kitchen, an order without lines) and 500 with the error's text when the database fails.

#include <cstdint>
#include <optional>

#include "db/db.hpp"
#include "db/kitchen.hpp"
#include "http/types.hpp"

namespace korvel::routes::pos {

http::Response print_receipt_direct(http::Request& req);

// GET /receipt/{order_id}: the printable receipt page of an order in any status. Needs
// `can_pos` or `can_reports` (303 to the first permitted module otherwise); 404 "Receipt not
// found" without a content type for an unknown order.
http::Response receipt_page(http::Request& req);
http::Response print_kitchen_direct(http::Request& req);

// The order's kitchen ticket (table name, server, note, update time and every line) read under
// one hold of the connection lock; nothing when no order with that id joins a table row.
// Throws DbError.
std::optional<db::KitchenTicket> load_kitchen_ticket(const db::Db& db, std::int64_t order_id);

}  // namespace korvel::routes::pos
