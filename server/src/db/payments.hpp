#pragma once
// The latest payments taken at the venue, for the terminal and the backup download.

#include <cstdint>
#include <string>
#include <vector>

#include "db/db.hpp"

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
};

// The 25 newest payments (by payment id) whose order and table still exist, newest first.
// Takes the connection lock; throws DbError.
std::vector<RecentPayment> list_recent_payments(const Db& db);

}  // namespace korvel::db
