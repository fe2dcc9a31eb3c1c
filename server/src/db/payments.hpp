#pragma once
// The latest payments taken at the venue, for the terminal and the backup download.

#include <cstdint>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/outbox.hpp"

namespace korvel::db {

struct RecentPayment {
    std::int64_t id = 0;
    std::int64_t order_id = 0;
    std::string table_name;
    std::string server_name;
    std::string payment_method;  // the method of this payment row
    std::string amount_display;
    std::string order_status;  // the order's status now
    std::string created_at;
    // The order's stored total (what a closed order came to; 0 while it is open), and for a
    // closed order what its refund would hand back now (per method, as refund_hand_back lists
    // it after the refund; empty for any other status): the terminal names both before it asks
    // for a refund.
    std::int64_t order_total_cents = 0;
    std::vector<PaymentPair> refund_hand_back;
};

// The 25 newest payments (by payment id) whose order and table still exist, newest first.
// Takes the connection lock; throws DbError.
std::vector<RecentPayment> list_recent_payments(const Db& db);

}  // namespace korvel::db
