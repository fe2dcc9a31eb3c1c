#pragma once
// The kitchen flow of a table's order ('open' -> 'kitchen' -> 'ready') and moving an order, or
// some of its lines, to another table.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "db/orders.hpp"

namespace korvel::db {

struct KitchenTicket {
    std::int64_t order_id = 0;
    std::string table_name;
    std::string server_name;
    std::string note;
    std::string updated_at;       // normally the moment the order was sent
    std::vector<OrderLine> items;  // never empty
    bool addition = false;         // a later round of an order the kitchen already has
};

// Sends what the table's active orders hold for the kitchen and has not been sent, in one
// transaction, and returns the tickets to print (none when nothing was new). An 'open' order
// with lines goes to 'kitchen' and its ticket holds every line, as the first send always did.
// An order in 'kitchen' or 'ready' with units not sent yet goes (back) to 'kitchen' and its
// ticket holds only those units (`addition`), which the kitchen display then marks new. Every
// order sent is stamped with the UTC time and counts its lines as sent; an order with nothing
// new is left as it is. Takes the connection lock; throws DbError.
std::vector<KitchenTicket> send_table_to_kitchen(const Db& db, std::int64_t table_id);

// Every order in the kitchen with what it was sent of its lines (the quantities the kitchen
// has; lines of which nothing was sent yet are left out), longest waiting first (updated_at
// ascending). Orders without such lines or without a table row are left out. Takes the
// connection lock.
std::vector<KitchenTicket> list_kitchen_tickets(const Db& db);

// Moves the order from 'kitchen' to 'ready'. Returns its (table id, table name), nothing when
// the order was not in the kitchen (or its table row is gone). Takes the connection lock.
std::optional<std::pair<std::int64_t, std::string>> mark_order_ready(const Db& db,
                                                                     std::int64_t order_id);

// Moves the source table's active order to the target table. With chosen line ids (ids above 0)
// fewer than the order's lines, only those lines move, into the target's active order or a new
// one with the source's status and server, each joining an equal line there (same item, options
// and comp flag; see fold_into_equal_line, refused with kLinePricesDiffer at another price);
// that move runs in one transaction and leaves nothing behind when no line moves or a statement
// fails (the error is thrown). Otherwise the whole
// order moves, but never onto a table with an active order. True when something moved.
// A partial move is refused with OrderRefused (nothing moved) when a chosen line is already
// paid by item, when the source would keep less than it has been paid, or when the target's
// total would leave kMaxAmountCents. A target table that does not exist throws NotFound
// (nothing moved). Takes the connection lock; throws DbError.
bool move_table_order(const Db& db, std::int64_t from_table_id, std::int64_t to_table_id,
                      const std::optional<std::vector<std::int64_t>>& order_item_ids);

}  // namespace korvel::db
