// The print buttons of the terminal: a table order's customer receipt and its kitchen tickets,
// printed on demand. Nothing is marked as printed; two clicks print twice.
#include "routes/pos/printing/print_direct.hpp"

#include <nlohmann/json.hpp>

#include "db/kitchen.hpp"
#include "db/orders.hpp"
#include "printer/tickets.hpp"
#include "routes/pos/printing/print_answers.hpp"

namespace korvel::routes::pos {

namespace {

using print_routes::print_request;
using print_routes::printed_answer;

http::Response not_found(const char* message) {
    nlohmann::json body = {{"message", message}, {"ok", false}};
    return http::Response::json_text(body.dump(), 404);
}

}  // namespace

// Database failures are left to the HTTP layer: 500 with the error's text.
http::Response print_receipt_direct(http::Request& req) {
    auto r = print_request(req);
    if (!r) return r.failure;
    // Any status prints: the receipt text does not show it.
    auto order = db::load_receipt_order(r->db, r->order_id);
    if (!order) return not_found("Receipt not found");
    return printed_answer(printer::print_payment_receipt(r->db, *order),
                      "No active Receipt printer connected! Please add and activate a Windows "
                      "printer in Settings -> Printers.");
}

std::optional<db::KitchenTicket> load_kitchen_ticket(const db::Db& db, std::int64_t order_id) {
    auto conn = db::lock_conn(db);
    db::KitchenTicket t;
    t.order_id = order_id;
    {
        auto st = conn->prepare(
            "SELECT t.name, o.server_name, o.note, o.updated_at FROM orders o "
            "JOIN tables_rooms t ON t.id = o.table_id WHERE o.id = ?1");
        st.bind_all(order_id);
        if (!st.step()) return std::nullopt;
        t.table_name = st.optional_text(0).value_or("");
        t.server_name = st.optional_text(1).value_or("");
        t.note = st.optional_text(2).value_or("");
        t.updated_at = st.optional_text(3).value_or("");
    }
    t.items = db::load_order_lines(*conn, order_id);
    return t;
}

http::Response print_kitchen_direct(http::Request& req) {
    auto r = print_request(req);
    if (!r) return r.failure;
    auto ticket = load_kitchen_ticket(r->db, r->order_id);
    if (!ticket || ticket->items.empty()) return not_found("Sipariş veya ürün bulunamadı.");
    return printed_answer(printer::print_kitchen_tickets(r->db, *ticket),
                      "Aktif mutfak yazıcısı bulunamadı! Ayarlar -> Yazıcılar bölümünden mutfak "
                      "yazıcısı ekleyin.");
}

}  // namespace korvel::routes::pos
