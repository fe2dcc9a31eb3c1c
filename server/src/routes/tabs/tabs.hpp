#pragma once
// Customer tabs: settling what a customer owes on an open-account order, the customer list and
// customer creation of the terminal's open-account dialog, and loyalty stamps.
//
// All four need `can_pos` or `can_reports` (the cash register module need not be on). The
// settle and stamp form posts answer 303 to "/cash-register?tab=tabs" in every case but the
// readers' refusals, and 303 to the first permitted module when refused; the two JSON endpoints
// answer 401 with an empty body when refused.

#include <cstdint>
#include <string_view>

#include "db/db.hpp"
#include "http/types.hpp"

namespace korvel::routes::tabs {

// Applies one payment to an open tab under one hold of the connection lock: `entered_cents`
// when it is at least 1 and no more than what is still open, else the whole remainder. The tab
// row (paid amount, status, settlement time, a uid when it had none), the order's open-account
// payment (lowered or deleted), the new payment row of `method`, the order's rebuilt payment
// method text and the "tab_settled" outbox row are written in one transaction: all or none.
// The payment is taken off the order's open-account rows oldest first, across as many as it
// covers. Returns false, changing nothing, when the tab (or its customer) does not exist, has
// nothing left to pay, or belongs to a refunded or voided order. Times are the UTC clock. Throws DbError (the transaction is rolled back).
bool settle_customer_tab(const db::Db& db, std::int64_t tab_id, std::string_view method,
                         std::int64_t entered_cents);

// GET /tabs: a fixed redirect to the cash register's tabs view.
http::Response tabs_page(http::Request& req);
// POST /tabs/{id}/settle, form `method` (blank: "Cash") and `amount`. An amount that is not
// finite or lies beyond 10^15 cents, and the open-account method itself, change nothing (the
// same redirect); a failed settlement is logged as a warning.
http::Response settle_tab(http::Request& req);
// POST /customers/{id}/stamp: one stamp more, or ten less (never below 0) for `action`
// exactly "redeem".
http::Response stamp_customer(http::Request& req);
// GET /api/tabs/customers: every customer with open tabs and stamps; [] when unreadable.
http::Response list_tab_customers_api(http::Request& req);
// POST /api/tabs/customers {"name", "phone"}: the customer of that name (ASCII letter case
// ignored) or a new one; 400 for a blank name, 500 {"message","ok":false} on database errors.
http::Response create_tab_customer_api(http::Request& req);

}  // namespace korvel::routes::tabs
