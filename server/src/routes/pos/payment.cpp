// POST /api/orders/{table_id}/pay: a full, partial, per-item or open-account payment of the
// table's active order, with the receipt, the fiscal simulator and the kitchen display push of
// an order it closes.
#include "routes/pos/money_handlers.hpp"

#include <optional>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/money.hpp"
#include "db/order_payment.hpp"
#include "db/orders.hpp"
#include "db/printer_settings.hpp"
#include "db/settings.hpp"
#include "fiscal/simulator.hpp"
#include "printer/tickets.hpp"
#include "records/json_write.hpp"
#include "records/requests.hpp"
#include "routes/pos/answers.hpp"
#include "sync/kds_push.hpp"
#include "util/log.hpp"
#include "util/time.hpp"
#include "util/turkish_text.hpp"

namespace korvel::routes::pos {
namespace {

struct ReceiptOutcome {
    std::int64_t printed = 0;
    bool no_printer = false;
};

// Prints the closed order's receipt; a receipt that cannot be loaded counts as no printer.
ReceiptOutcome print_receipt(const db::Db& db, std::int64_t order_id) {
    ReceiptOutcome out;
    try {
        if (auto receipt = db::load_receipt_order(db, order_id))
            out.printed = static_cast<std::int64_t>(printer::print_payment_receipt(db, *receipt));
    } catch (const db::DbError& e) {
        util::logger(util::kLogMain)->warn("Receipt of order #{} not printed: {}", order_id, e.what());
    }
    out.no_printer = out.printed == 0;
    return out;
}

// The simulator's approval, at the rate the order was charged, when it is switched on; nothing
// when it is off or the settings cannot be read.
std::optional<fiscal::FiscalApproval> fiscal_approval(const db::Db& db, std::int64_t order_id,
                                                      const std::string& method,
                                                      std::int64_t requested_cents,
                                                      std::int64_t tax_rate_percent) {
    try {
        if (!db::load_settings(db).okc_simulator_enabled) return std::nullopt;
    } catch (const db::DbError&) {
        return std::nullopt;
    }
    return fiscal::approve_simulated(order_id, method, requested_cents, tax_rate_percent);
}

}  // namespace

http::Response pay_order(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto table_id = app::extract_path_i64(req, "table_id");
    if (!table_id) return table_id.failure;
    auto body = app::extract_json<records::PayOrderReq>(req);
    if (!body) return body.failure;

    if (!accounts::staff_session(*state, req).can_pos)
        return pos_forbidden();
    db::Db db = accounts::request_db(*state, req);
    db::PosSettings settings = db::load_settings(db);
    db::PrinterSettings printers = db::load_printer_settings(db);

    // A line break or escape in the method would print as lines of its own on the Z report.
    if (util::has_control_chars(body->payment_method)) return error_answer(400, "Invalid payment method");
    // Only the venue's own methods and the open account are taken, stored as the list spells
    // them: a look-alike ("Cash " or a reversed "hsaC") would pass for cash on screen and stay
    // out of the drawer's count.
    const std::optional<std::string> resolved = db::resolve_payment_method(db, body->payment_method);
    if (!resolved) return error_answer(400, "Invalid payment method");
    const std::string& method = *resolved;
    // An amount no till could hold is refused, not recorded at the 64-bit limit.
    std::optional<std::int64_t> amount;
    if (body->amount) {
        amount = db::entered_cents(*body->amount);
        if (!amount) return error_answer(400, "The payment amount is out of range");
    }
    db::PaymentRequest request;
    request.method = method;
    request.amount_cents = amount;
    if (body->item_payments)
        for (const auto& it : *body->item_payments) request.items.push_back({it.order_item_id, it.qty});
    request.customer_name = body->customer_name.value_or("");
    request.customer_phone = body->customer_phone.value_or("");
    request.shown = db::ShownBill{body->expected_total_cents, body->expected_remaining_cents};
    // The payment, the close, the paid quantities and the tab land together or not at all.
    std::optional<db::PaymentResult> paid;
    try {
        paid = db::pay_table_order(db, *table_id, request, settings.tax_rate_percent,
                                   util::now_local_rfc3339(), util::now_utc_rfc3339());
    } catch (const db::OrderChanged& e) {
        return error_answer(409, e.what());
    } catch (const db::OrderRefused& e) {
        return error_answer(400, e.what());
    }
    if (!paid) return error_answer(400, "No open order");

    ReceiptOutcome receipt;
    nlohmann::json fiscal = nullptr;
    if (paid->closed) {
        if (printers.auto_print) receipt = print_receipt(db, paid->order_id);
        if (auto approval = fiscal_approval(db, paid->order_id, method, amount.value_or(0),
                                            paid->tax_rate_percent))
            fiscal = fiscal::to_json(*approval);
    }

    announce(*state, paid->closed ? "order_closed" : "order_updated");
    if (paid->closed) sync::spawn_kds_push(*state, req, db);

    nlohmann::json answer = {{"auto_print", paid->closed && printers.auto_print},
                        {"closed", paid->closed},
                        {"fiscal", fiscal},
                        {"no_printer", receipt.no_printer},
                        {"ok", true},
                        {"order_id", paid->order_id},
                        {"printed", receipt.printed},
                        {"remaining_cents", paid->remaining_cents}};
    return http::Response::json_text(records::dump_compact(answer));
}

}  // namespace korvel::routes::pos
