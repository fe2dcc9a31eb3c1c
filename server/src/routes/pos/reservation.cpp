// The reservation note of a table and the customer search of the order details dialog.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "db/terminal.hpp"
#include "records/customers.hpp"
#include "records/requests.hpp"
#include "routes/pos/answers.hpp"
#include "routes/pos/table_routes.hpp"

namespace korvel::routes::pos {

namespace {

// GET /api/customers/search?q=...; no text when absent.
struct CustomerSearchQuery {
    std::optional<std::string> q;

    static constexpr std::string_view record_name = "CustomerSearchQuery";
    static auto fields() { return std::tuple{records::field("q", &CustomerSearchQuery::q)}; }
};

}  // namespace

http::Response reserve_table(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto table_id = app::extract_path_i64(req, "table_id");
    if (!table_id) return table_id.failure;
    auto body = app::extract_json<records::ReserveTableReq>(req);
    if (!body) return body.failure;
    if (!accounts::staff_session(*state, req).can_pos) return pos_forbidden();
    db::Db db = accounts::request_db(*state, req);

    if (!db::set_table_reservation(db, *table_id, body->reserved_note))
        return error_answer(404, "Table not found");
    announce(*state, "order_updated");
    return ok_answer();
}

http::Response search_customers(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto query = app::extract_query<CustomerSearchQuery>(req);
    if (!query) return query.failure;
    if (!accounts::staff_session(*state, req).can_pos) return pos_forbidden();
    db::Db db = accounts::request_db(*state, req);

    http::Response resp;
    // Every customer is looked at: on a read connection, not under the terminals' lock.
    records::json_customer_list(resp, db::search_customers(db::reading_db(db), query->q.value_or("")));
    return resp;
}

}  // namespace korvel::routes::pos
