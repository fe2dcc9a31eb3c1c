#pragma once
// View models of the two regions the terminal page draws at load and later replaces with
// fragments: the floor (custom strip and table cards) and the cart of one table. The page and
// the fragment use the same builder and the same partial, so both give the same markup.

#include <cstdint>
#include <string>
#include <vector>

#include "app/render.hpp"
#include "db/floor.hpp"
#include "db/orders.hpp"
#include "db/tabs.hpp"

namespace korvel::routes::pos {

// Values of partials/tables_grid: the custom strip (only when the section is enabled and
// there is a custom table) and one card per regular table; `selected_id` marks one card.
app::View floor_view(const std::vector<db::FloorTable>& custom,
                     const std::vector<db::FloorTable>& regular, bool custom_section_enabled,
                     std::int64_t selected_id);

// Values of partials/cart for one table's order; `contact` is the phone and address recorded
// for the order's guest (db::guest_contact).
app::View cart_view(const std::string& table_name, const db::TableOrder& order, bool kds_enabled,
                    const db::GuestContact& contact);

// db::guest_contact of the order's guest, or empty texts when it cannot be read (the cart is
// drawn either way).
db::GuestContact cart_guest_contact(const db::Db& db, const db::TableOrder& order);

// The colour of an occupied table's elapsed label by its minutes.
const char* elapsed_colour(std::int64_t minutes);

}  // namespace korvel::routes::pos
