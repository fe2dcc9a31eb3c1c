#pragma once
// Which business database a request works on: the business session of the `korvel_biz`
// cookie, the registry of open business databases, and the request's database.
//
// Lock order: the accounts mutex and the registry lock are never held while another lock is
// taken; no registry lock is held while a database is opened.

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "accounts/store.hpp"
#include "db/db.hpp"
#include "http/types.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::accounts {

// Business slug -> open Db, behind one read-write lock; copies share the map. Entries are never
// removed. `default_db` and `default_file` let a business whose database is the default
// database's file share the default handle (one Db, one pair of caches per file).
struct RegistrySlot {
    std::shared_mutex mutex;
    std::unordered_map<std::string, db::Db> dbs;
    std::optional<db::Db> default_db;
    std::filesystem::path default_file;  // empty for an in-memory default database
};
struct BusinessDbRegistry {
    std::shared_ptr<RegistrySlot> slot = std::make_shared<RegistrySlot>();
};

// An empty registry that knows the default database and its location (":memory:" or a path).
BusinessDbRegistry make_registry(db::Db default_db, const std::string& default_path);

// Where a business's `db_path` lies: nullopt for ":memory:", an absolute path unchanged,
// anything else under the data directory (forward and backward slashes both separate).
std::optional<std::filesystem::path> resolve_db_path(const std::filesystem::path& data_dir,
                                                     const std::string& db_path);

// The Db of a business: the registry entry, else opened (its folder created first) and
// entered. When two opens race, the entry stored first wins and the later handle is dropped.
// Throws db::DbError when the open fails; nothing is stored then.
db::Db open_business_db(const BusinessDbRegistry& registry,
                        const std::filesystem::path& data_dir, const std::string& slug,
                        const std::string& db_path);

// The active business named by the request's verified `korvel_biz` cookie, or none.
std::optional<Business> session_business(const AccountsDb& accounts, const http::Request& req);

// The request's database: its session business's database, or the default database when the
// request has no business session. When a session business's database cannot be opened the
// error is logged and thrown as db::DbError (the HTTP layer answers 500 with its text): such a
// request must never write into the default database.
db::Db request_db(const app::AppState& state, const http::Request& req);

// For cloud tasks that know a business by slug: its database when it is an active business,
// else `default_db`. Throws db::DbError (logged) when an active business's database cannot be
// opened, for the same reason as request_db.
db::Db business_db_for_slug(const AccountsDb& accounts, const BusinessDbRegistry& registry,
                            const std::filesystem::path& data_dir, const std::string& slug,
                            const db::Db& default_db);

// The database and business identity (slug, sync token) of a LAN kitchen display request:
// the session business, else the oldest business with a sync token, else the default database
// without identity.
struct LanKdsTarget {
    db::Db db;
    std::optional<std::pair<std::string, std::string>> identity;
};
LanKdsTarget lan_kds_db(const app::AppState& state, const http::Request& req);

// Logs (error, main target) that a business's database could not be opened.
void log_open_failure(const std::string& slug, const db::DbError& e);

}  // namespace korvel::accounts
