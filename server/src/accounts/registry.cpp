#include "accounts/registry.hpp"

#include <mutex>
#include <system_error>

#include "accounts/cookies.hpp"
#include "app/state.hpp"
#include "util/log.hpp"

namespace korvel::accounts {

namespace fs = std::filesystem;

namespace {

// The file's identity when it exists, else its absolute, normalised path.
fs::path file_identity(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    if (ec) c = fs::absolute(p, ec).lexically_normal();
    return c;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    return file_identity(a) == file_identity(b);
}

std::optional<db::Db> lookup(RegistrySlot& slot, const std::string& slug) {
    std::shared_lock lk(slot.mutex);
    auto it = slot.dbs.find(slug);
    if (it == slot.dbs.end()) return std::nullopt;
    return it->second;
}

// Stores `db` unless another request stored one first; returns the handle in the registry.
db::Db store(RegistrySlot& slot, const std::string& slug, db::Db db) {
    std::unique_lock lk(slot.mutex);
    auto [it, inserted] = slot.dbs.emplace(slug, std::move(db));
    return it->second;
}

void log_open_failure(const std::string& slug, const db::DbError& e) {
    util::logger(util::kLogMain)
        ->error("Failed to open business database for {}: {}", slug, e.what());
}

}  // namespace

BusinessDbRegistry make_registry(db::Db default_db, const std::string& default_path) {
    BusinessDbRegistry r;
    r.slot->default_db = std::move(default_db);
    if (default_path != ":memory:") r.slot->default_file = file_identity(default_path);
    return r;
}

std::optional<fs::path> resolve_db_path(const fs::path& data_dir, const std::string& db_path) {
    if (db_path == ":memory:") return std::nullopt;
    std::string p = db_path;
    for (char& c : p)
        if (c == '\\') c = '/';
    fs::path path(p);
    if (path.is_absolute()) return path;
    return data_dir / path;
}

db::Db open_business_db(const BusinessDbRegistry& registry, const fs::path& data_dir,
                        const std::string& slug, const std::string& db_path) {
    RegistrySlot& slot = *registry.slot;
    if (auto hit = lookup(slot, slug)) return *hit;

    auto location = resolve_db_path(data_dir, db_path);
    if (location && slot.default_db && !slot.default_file.empty() &&
        same_file(*location, slot.default_file))
        return store(slot, slug, *slot.default_db);

    if (location && location->has_parent_path()) {
        std::error_code ec;
        fs::create_directories(location->parent_path(), ec);  // the open reports real problems
    }
    db::Db opened = db::open_database(location ? location->string() : ":memory:");
    return store(slot, slug, std::move(opened));
}

std::optional<Business> session_business(const AccountsDb& accounts, const http::Request& req) {
    auto raw = req.cookie("korvel_biz");
    if (!raw) return std::nullopt;
    auto slug = verify_cookie_value("korvel_biz", *raw);
    if (!slug || slug->empty()) return std::nullopt;
    return active_business_by_slug(accounts, *slug);
}

db::Db request_db(const app::AppState& state, const http::Request& req) {
    auto biz = session_business(state.accounts, req);
    if (!biz) return state.db;
    try {
        return open_business_db(state.business_dbs, state.data_dir, biz->slug, biz->db_path);
    } catch (const db::DbError& e) {
        log_open_failure(biz->slug, e);
        throw;
    }
}

db::Db business_db_for_slug(const AccountsDb& accounts, const BusinessDbRegistry& registry,
                            const fs::path& data_dir, const std::string& slug,
                            const db::Db& default_db) {
    auto biz = active_business_by_slug(accounts, slug);
    if (!biz) return default_db;
    try {
        return open_business_db(registry, data_dir, biz->slug, biz->db_path);
    } catch (const db::DbError& e) {
        log_open_failure(biz->slug, e);
        throw;
    }
}

LanKdsTarget lan_kds_db(const app::AppState& state, const http::Request& req) {
    if (auto biz = session_business(state.accounts, req)) {
        try {
            db::Db d = open_business_db(state.business_dbs, state.data_dir, biz->slug,
                                        biz->db_path);
            return {d, std::make_pair(biz->slug, biz->sync_token)};
        } catch (const db::DbError& e) {
            log_open_failure(biz->slug, e);
            throw;
        }
    }
    auto accounts = sync_accounts(state.accounts);
    if (!accounts.empty()) {
        if (auto biz = active_business_by_slug(state.accounts, accounts.front().first)) {
            try {
                db::Db d = open_business_db(state.business_dbs, state.data_dir, biz->slug,
                                            biz->db_path);
                return {d, accounts.front()};
            } catch (const db::DbError& e) {
                log_open_failure(biz->slug, e);
            }
        }
    }
    return {state.db, std::nullopt};
}

}  // namespace korvel::accounts
