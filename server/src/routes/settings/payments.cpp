// The payments tab's forms: add, delete and switch a payment method.
#include <algorithm>
#include <string>
#include <utility>

#include "db/order_payment.hpp"
#include "db/reference.hpp"
#include "db/tabs.hpp"
#include "records/forms.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"
#include "util/lookalike.hpp"
#include "util/strings.hpp"
#include "util/trim.hpp"
#include "util/turkish_text.hpp"

namespace korvel::routes::settings {

namespace {

const char* const kPaymentsTab = "/settings?tab=payments";

// The two routes on a method id: path, right, the one statement, push, redirect.
http::Response method_route(http::Request& req, std::string_view sql) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto pm_id = app::extract_path_i64(req, "pm_id");
    if (!pm_id) return pm_id.failure;
    if (!can_settings(*state, req)) return manager_required();
    db::Db db = accounts::request_db(*state, req);
    execute_quietly(db, sql, *pm_id);
    sync::spawn_config_push(*state, req, db, "payments");
    return http::Response::see_other(kPaymentsTab);
}

}  // namespace

http::Response payment_method_add(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::PaymentMethodForm>(req);
    if (!form) return form.failure;
    if (!can_settings(*state, req)) return manager_required();
    const std::string name = util::trimmed(form->name);
    if (auto why = name_refusal(name, {"Ödeme yöntemi adı", "The payment method name"}))
        return back_with_reason(req, kPaymentsTab, *why);
    db::Db db = accounts::request_db(*state, req);
    // Refused with the reason on the tab: a name staff would take for another method or for
    // the open account (paid with it, the money lands where nobody expects it), or one that
    // holds characters nobody sees.
    std::vector<std::string> existing;
    for (const db::PaymentMethod& m : db::list_payment_methods(db)) existing.push_back(m.name);
    if (auto why = db::payment_method_name_refusal(name, existing))
        return back_with_reason(req, kPaymentsTab, why->tr, why->en);
    // The Turkish pages show Cash and Card as "Nakit" and "Kart": a new name that reads as one
    // of those sits beside it in the list and on the pay buttons just the same.
    static const std::pair<std::string_view, std::string_view> kShown[] = {{"Nakit", "Cash"}, {"Kart", "Card"}};
    if (std::find(existing.begin(), existing.end(), name) == existing.end()) {
        for (const auto& [tr, en] : kShown) {
            if (name != en && util::look_alike(name, tr))
                return back_with_reason(
                    req, kPaymentsTab, "\"" + name + "\" mevcut \"" + std::string(tr) + "\" yöntemiyle karışır; başka bir ad seçin.",
                    "\"" + name + "\" reads as the existing method \"" + std::string(en) + "\"; choose another name.");
        }
    }
    // An existing name (active or not) stays as it is.
    execute_quietly(db, "INSERT OR IGNORE INTO payment_methods (name, active) VALUES (?1, 1)", name);
    sync::spawn_config_push(*state, req, db, "payments");
    return http::Response::see_other(kPaymentsTab);
}

http::Response payment_method_delete(http::Request& req) {
    // Payments keep the method's name as text, so no history changes.
    return method_route(req, "DELETE FROM payment_methods WHERE id = ?1");
}

http::Response payment_method_toggle(http::Request& req) {
    return method_route(req,
                        "UPDATE payment_methods SET active = CASE WHEN active = 1 THEN 0 ELSE 1 END "
                        "WHERE id = ?1");
}

}  // namespace korvel::routes::settings
