/*
 * Reads the reference lists, each function running one fixed select and mapping its columns by
 * position. Both staff member readers share a select and a row reader, but only the first active
 * member is kept in a cache. Error handling differs: most functions let DbError through, the
 * permission lookup turns it into no result, and the kitchen station list keeps what it could
 * read.
 */
#include "db/reference.hpp"

#include "util/trim.hpp"

namespace korvel::db {

namespace {

// The column order must match the indexes in read_staff_member. The id order also decides which
// member first_active_staff returns, since it takes just the first row.
constexpr const char* kActiveStaffSql =
    "SELECT id, name, role, pin, can_pos, can_online, can_kds, can_reports, can_settings "
    "FROM staff_members WHERE active = 1 ORDER BY id ASC";

StaffMember read_staff_member(const Statement& st) {
    StaffMember m;
    m.id = st.int64(0);
    m.name = st.text(1);
    m.role = st.text(2);
    // Only whether a PIN is set leaves this function; the text itself is dropped here.
    m.has_pin = !st.text(3).empty();
    m.can_pos = st.flag(4);
    m.can_online = st.flag(5);
    m.can_kds = st.flag(6);
    m.can_reports = st.flag(7);
    m.can_settings = st.flag(8);
    return m;
}

}  // namespace

std::vector<StaffMember> list_active_staff(const Db& db) {
    auto conn = lock_conn(db);
    Statement st = conn->prepare(kActiveStaffSql);
    std::vector<StaffMember> out;
    while (st.step()) out.push_back(read_staff_member(st));
    return out;
}

std::optional<StaffMember> first_active_staff(const Db& db) {
    // The cached type is itself optional, so "no active staff" is a value that can be stored,
    // distinct from a cache not yet filled.
    return cache_read_through<std::optional<StaffMember>>(
        db, *db.staff_cache, [](Connection& c) -> std::optional<StaffMember> {
            Statement st = c.prepare(kActiveStaffSql);
            if (!st.step()) return std::nullopt;
            return read_staff_member(st);
        });
}

std::optional<StaffPermissions> staff_permissions_by_name(const Db& db, std::string_view name) {
    // Covers taking the lock, preparing, binding and reading columns, so a DbError from any of
    // them looks to the caller like an unknown name.
    try {
        auto conn = lock_conn(db);
        Statement st = conn->prepare(
            "SELECT role, can_pos, can_online, can_kds, can_reports, can_settings "
            "FROM staff_members WHERE name = ?1 AND active = 1 LIMIT 1");
        // Only the argument is trimmed, not the stored name: " Ana " is looked up as "Ana".
        st.bind_all(util::trim(name));
        if (!st.step()) return std::nullopt;
        StaffPermissions p;
        p.role = st.text(0);
        p.can_pos = st.flag(1);
        p.can_online = st.flag(2);
        p.can_kds = st.flag(3);
        p.can_reports = st.flag(4);
        p.can_settings = st.flag(5);
        return p;
    } catch (const DbError&) {
        return std::nullopt;
    }
}

std::vector<PrinterEntry> list_printers(const Db& db) {
    auto conn = lock_conn(db);
    Statement st =
        conn->prepare("SELECT id, name, role, paper_width, active FROM printers ORDER BY id ASC");
    std::vector<PrinterEntry> out;
    while (st.step()) {
        PrinterEntry p;
        p.id = st.int64(0);
        p.name = st.text(1);
        p.role = st.text(2);
        p.paper_width = st.text(3);
        p.active = st.flag(4);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::string> active_printer_names_by_role(const Db& db, std::string_view role) {
    auto conn = lock_conn(db);
    Statement st = conn->prepare(
        "SELECT name FROM printers WHERE active = 1 AND role = ?1 ORDER BY id ASC");
    st.bind_all(role);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.text(0));
    return out;
}

std::vector<PaymentMethod> list_payment_methods(const Db& db) {
    auto conn = lock_conn(db);
    Statement st = conn->prepare("SELECT id, name, active FROM payment_methods ORDER BY id ASC");
    std::vector<PaymentMethod> out;
    while (st.step()) out.push_back({st.int64(0), st.text(1), st.flag(2)});
    return out;
}

std::vector<KitchenStation> list_kitchen_stations(const Db& db) {
    auto conn = lock_conn(db);
    Statement st = conn->prepare("SELECT id, name FROM kitchen_stations ORDER BY id ASC");
    std::vector<KitchenStation> out;
    // The select is prepared outside this block, so a failure there still reaches the caller.
    try {
        while (st.step()) {
            // The inner block guards the column reads alone. If the second of three rows is
            // unreadable, the first and third are returned; if the step to the third fails
            // instead, the outer block ends the loop and the rows before it are returned.
            try {
                out.push_back({st.int64(0), st.text(1)});
            } catch (const DbError&) {
                // An unreadable row is left out; the rest of the list still counts.
            }
        }
    } catch (const DbError&) {
        // A failed step ends the list with what was read.
    }
    return out;
}

}  // namespace korvel::db
