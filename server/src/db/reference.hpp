#pragma once
// The venue's reference lists: active staff, printers, payment methods and kitchen stations.
// Every function takes the connection lock for the whole call and reads with fixed SQL; only
// first_active_staff is cached. Writers of these tables live with their forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"

namespace korvel::db {

// One active staff member as the page headers need it. The PIN itself is never carried.
struct StaffMember {
    std::int64_t id = 0;
    std::string name;
    std::string role;
    bool has_pin = false;
    bool can_pos = false;
    bool can_online = false;
    bool can_kds = false;
    bool can_reports = false;
    bool can_settings = false;
};

// The role and module rights of one staff member.
struct StaffPermissions {
    std::string role;
    bool can_pos = false;
    bool can_online = false;
    bool can_kds = false;
    bool can_reports = false;
    bool can_settings = false;
};

struct PrinterEntry {
    std::int64_t id = 0;
    std::string name;  // print target: address, "tcp://" address or system printer name
    std::string role;  // "Receipt", "Kitchen" or a station name
    std::string paper_width;
    bool active = false;
};

struct PaymentMethod {
    std::int64_t id = 0;
    std::string name;
    bool active = false;
};

struct KitchenStation {
    std::int64_t id = 0;
    std::string name;
};

// Active staff (active = 1) by id. Throws DbError on the first unreadable row.
std::vector<StaffMember> list_active_staff(const Db& db);

// The active staff member with the lowest id, nothing when there is none: the member a session
// without a chosen member acts as, looked up by nearly every request. Served from the staff
// cache (db.hpp) when filled; otherwise takes the connection lock and fills it, the absence of
// a member included. Throws DbError; a failed read caches nothing.
std::optional<StaffMember> first_active_staff(const Db& db);

// Rights of the first active staff member whose name equals the trimmed argument exactly (case
// and accents count). Never fails: a missing member and every error give nothing.
std::optional<StaffPermissions> staff_permissions_by_name(const Db& db, std::string_view name);

// Every printer, active or not, by id. Throws DbError.
std::vector<PrinterEntry> list_printers(const Db& db);

// Names of the active printers whose role equals `role` exactly (no trimming), by id.
// Throws DbError.
std::vector<std::string> active_printer_names_by_role(const Db& db, std::string_view role);

// Every payment method, active or not, by id. Throws DbError.
std::vector<PaymentMethod> list_payment_methods(const Db& db);

// Every kitchen station by id. Unreadable rows are left out and a failure while stepping ends
// the list quietly; only a statement that cannot be prepared throws DbError.
std::vector<KitchenStation> list_kitchen_stations(const Db& db);

}  // namespace korvel::db
