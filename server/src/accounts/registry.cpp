/*
 * Keeps one open database handle per business slug and hands it to every request that asks for
 * that slug. open_business_db first looks the slug up under a shared lock, then resolves the path,
 * reuses the default handle when the path is the default database's file, and otherwise opens the
 * database. The slow open runs without a lock, so two requests may open the same database at once;
 * store settles that race. make_registry has to supply the default handle and file beforehand for
 * the sharing to work.
 */
#include "accounts/registry.hpp"

#include <mutex>
#include <system_error>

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

// equivalent() also recognises hard links, whose paths differ, but it fails when a file does not
// exist yet; the comparison of normalised paths covers that case.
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
    // emplace leaves an existing entry untouched, so the loser of a race gets the winner's handle
    // from `it`.
    auto [it, inserted] = slot.dbs.emplace(slug, std::move(db));
    return it->second;
}

}  // namespace

void log_open_failure(const std::string& slug, const db::DbError& e) {
    util::logger(util::kLogMain)
        ->error("Failed to open business database for {}: {}", slug, e.what());
}

BusinessDbRegistry make_registry(db::Db default_db, const std::string& default_path) {
    BusinessDbRegistry r;
    r.slot->default_db = std::move(default_db);
    if (default_path != ":memory:") r.slot->default_file = file_identity(default_path);
    return r;
}

std::optional<fs::path> resolve_db_path(const fs::path& data_dir, const std::string& db_path) {
    if (db_path == ":memory:") return std::nullopt;
    std::string p = db_path;
    // Outside Windows a backslash is an ordinary file name character. With the data directory
    // /srv/k, "shops\a.db" becomes /srv/k/shops/a.db instead of one oddly named file.
    for (char& c : p)
        if (c == '\\') c = '/';
    fs::path path(p);
    if (path.is_absolute()) return path;
    return data_dir / path;
}

db::Db open_business_db(const BusinessDbRegistry& registry, const fs::path& data_dir,
                        const std::string& slug, const std::string& db_path) {
    RegistrySlot& slot = *registry.slot;
    // A hit ignores `db_path`: once a slug is entered, a changed path has no effect for the life
    // of this registry.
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

}  // namespace korvel::accounts
