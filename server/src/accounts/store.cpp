/*
 * Keeps the businesses of this installation in one SQLite database, together with digests that
 * record where a staff PIN was accepted. open_accounts_db creates or upgrades the tables and comes
 * first; copies of the AccountsDb it returns share one connection, which the functions taking it
 * use under the slot's mutex. authenticate_business checks a sign-in against the stored row,
 * cache_cloud_business inserts or refreshes such a row, and later requests find the business by
 * slug. Password hashing is slow and runs outside the mutex. After opening, these functions catch
 * database errors and answer with an empty result, an error text or a log line.
 */
#include "accounts/store.hpp"

#include <sodium.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "accounts/password_lane.hpp"
#include "util/env.hpp"
#include "util/log.hpp"
#include "util/strings.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace korvel::accounts {

namespace {

// `branches_json` is not listed: open_accounts_db adds it afterwards, to a fresh table too. `slug`
// and `email` are each UNIQUE, which matters for the upsert in cache_cloud_business.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS businesses ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, "
    "slug TEXT NOT NULL UNIQUE, "
    "email TEXT NOT NULL UNIQUE, "
    "password TEXT NOT NULL, "
    "mode TEXT NOT NULL DEFAULT 'live', "
    "status TEXT NOT NULL DEFAULT 'active', "
    "db_path TEXT NOT NULL, "
    "sync_token TEXT NOT NULL DEFAULT '', "
    "created_at TEXT NOT NULL)";

// The index serves the deletion of old rows by `accepted_at`, which runs each time a PIN's address
// is stored.
constexpr const char* kTrustedPinAddresses =
    "CREATE TABLE IF NOT EXISTS trusted_pin_addresses ("
    "digest TEXT PRIMARY KEY, "
    "accepted_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_trusted_pin_addresses_accepted "
    "ON trusted_pin_addresses(accepted_at)";

// read_business reads these by position and authenticate_business expects the password right after
// them, at index 9. A column added here moves both.
constexpr const char* kBusinessColumns =
    "id, name, slug, email, status, db_path, sync_token, mode, branches_json";

// The static runs sodium_init once, even with several threads, and keeps the result, so after a
// failure every later call throws too.
void ensure_sodium() {
    static const int rc = sodium_init();
    if (rc < 0) throw std::runtime_error("libsodium could not be initialised");
}

// Columns in the order of kBusinessColumns.
Business read_business(const db::Statement& st, int first = 0) {
    Business b;
    b.id = st.int64(first + 0);
    b.name = st.text(first + 1);
    b.slug = st.text(first + 2);
    b.email = st.text(first + 3);
    b.status = st.text(first + 4);
    b.db_path = st.text(first + 5);
    b.sync_token = st.text(first + 6);
    b.mode = st.optional_text(first + 7).value_or("live");
    // A NULL list reads as empty, and a text that does not parse leaves `branches` empty while the
    // business itself still loads.
    auto list = records::parse_branch_list(st.optional_text(first + 8).value_or("[]"));
    if (list) b.branches = std::move(*list);
    return b;
}

// Take the lock before preparing a statement: locals end in reverse order, so the statement is
// then finished while the mutex is still held. The mutex is not recursive, so a holder must not
// call another function that locks.
std::unique_lock<std::mutex> lock(const AccountsDb& a) {
    return std::unique_lock<std::mutex>(a.slot->mutex);
}

// Folds ASCII letters only, as SQLite's LOWER does by default, so both sides of the e-mail
// comparison in authenticate_business fold alike.
std::string normalise_email(const std::string& email) {
    return util::ascii_lower(util::trim(email));
}

}  // namespace

// open_accounts_db reads this when the table is empty; changing the variable later does not alter
// the stored row.
std::string demo_email() {
    return util::env_var("KORVEL_DEMO_EMAIL").value_or("demo@korvel.local");
}
std::string demo_password() {
    return util::env_var("KORVEL_DEMO_PASSWORD").value_or("kelp908");
}

// The slug becomes part of a file name in cache_cloud_business, so separators and a leading dot
// are refused: "cafe-1.a" passes, "a/b" and ".a" do not. Letters outside ASCII are refused as
// well.
bool valid_slug(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    auto alnum = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (!alnum(s[0])) return false;
    for (char c : s.substr(1))
        if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// An empty slug also takes the first branch and gives an empty text, while one such as "a.b" goes
// to percent_encode.
std::string slug_url_segment(std::string_view slug) {
    // "." and ".." would name the segment above; a slug of dots only is encoded whole.
    if (slug.find_first_not_of('.') == std::string_view::npos) {
        std::string out;
        for (std::size_t i = 0; i < slug.size(); ++i) out += "%2E";
        return out;
    }
    return util::percent_encode(slug);
}

// An Argon2id hash (same parameters as hash_password) of 32 random bytes that were thrown
// away: no password matches it.
constexpr const char* kUnmatchableHash =
    "$argon2id$v=19$m=65536,t=2,p=1$/JHHEKMyPpzOsHxREtPJpQ$"
    "bu5+QDQ8WArrH/faO4I4ypJpnYyMYY+xEssqhjQReDE";

// The result carries its own random salt and cost settings, so hashing one password twice gives
// two different texts and a check needs nothing but the stored text. Call it without the accounts
// lock, since it is slow.
std::string hash_password(const std::string& password) {
    ensure_sodium();
    char out[crypto_pwhash_STRBYTES];
    PasswordCheckTurn turn;
    if (crypto_pwhash_str(out, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("password hash could not be computed");
    return out;
}

// Stops before the variant letter, so "$argon2id$" and "$argon2i$" both count. A shorter text is
// just compared as it is.
bool is_password_hash(std::string_view stored) { return stored.substr(0, 8) == "$argon2i"; }

bool password_matches(const std::string& stored, const std::string& password) {
    // Without this an empty password would equal an empty stored one, which is how a business
    // without a local password is kept.
    if (password.empty() || stored.empty()) return false;
    if (is_password_hash(stored)) {
        ensure_sodium();
        PasswordCheckTurn turn;
        return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
    }
    // Clear text of an earlier installation: compared byte for byte, in constant time for
    // equal lengths.
    return stored.size() == password.size() &&
           sodium_memcmp(stored.data(), password.data(), stored.size()) == 0;
}

std::int64_t count_businesses(db::Connection& conn) {
    auto st = conn.prepare("SELECT COUNT(*) FROM businesses");
    // COUNT gives a row even for an empty table. A missing row is therefore an error and not a
    // zero, which would make open_accounts_db add the demo business.
    if (!st.step()) throw db::DbError(db::DbErrorKind::no_row, "Query returned no rows");
    return st.int64(0);
}

// The steps can be repeated at every start: create what is missing, add absent columns, then fill
// an empty table. Apart from marking the demo row, a failed step throws and no AccountsDb is
// returned.
AccountsDb open_accounts_db(const std::string& path) {
    const bool memory = path == ":memory:";
    // SQLite takes the file name as a UTF-8 C string, so a NUL inside would cut it short and open
    // another file.
    if (path.find('\0') != std::string::npos || !util::valid_utf8(path))
        throw db::DbError(db::DbErrorKind::bad_path, "Invalid path: " + path);
    // NOMUTEX turns off SQLite's own lock on the connection, so the slot's mutex has to cover
    // every use once it is shared.
    db::Connection conn(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                  SQLITE_OPEN_NOMUTEX);
    // WAL needs a file, so the in-memory database skips these. The busy timeout lets a statement
    // wait up to 5 s for another connection's lock before it fails.
    if (!memory)
        conn.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;");
    conn.exec(kCreateTable);

    std::vector<std::string> columns;
    {
        // Column 1 of table_info is the column name. The block finishes the statement before the
        // table is altered.
        auto st = conn.prepare("PRAGMA table_info(businesses)");
        while (st.step()) {
            if (auto name = st.optional_text(1)) columns.push_back(*name);
        }
    }
    auto has = [&](std::string_view name) {
        for (const auto& c : columns)
            if (c == name) return true;
        return false;
    };
    // SQLite adds a NOT NULL column only with a non-null default, which the existing rows then
    // show.
    if (!has("sync_token"))
        conn.exec("ALTER TABLE businesses ADD COLUMN sync_token TEXT NOT NULL DEFAULT ''");
    // The demo mark is set only when the column has just been added, so a mode stored later is not
    // overwritten at the next start.
    if (!has("mode")) {
        conn.exec("ALTER TABLE businesses ADD COLUMN mode TEXT NOT NULL DEFAULT 'live'");
        try {
            conn.exec("UPDATE businesses SET mode = 'demo' WHERE slug = 'demo-restoran'");
        } catch (const db::DbError&) {
            // Only marks the demo row; the table is usable without it.
        }
    }
    if (!has("branches_json"))
        conn.exec("ALTER TABLE businesses ADD COLUMN branches_json TEXT NOT NULL DEFAULT '[]'");
    conn.exec(kTrustedPinAddresses);

    if (count_businesses(conn) == 0) {
        std::string hashed;
        try {
            hashed = hash_password(demo_password());
        } catch (const std::runtime_error& e) {
            // Rethrown as DbError, so a caller can handle a failed hash like a failed SQLite step.
            throw db::DbError(db::DbErrorKind::engine, e.what());
        }
        // No `sync_token` is given, so the row gets the empty default and the sync queries below
        // pass over it.
        conn.execute(
            "INSERT INTO businesses (name, slug, email, password, mode, status, db_path, "
            "created_at) VALUES (?1, ?2, ?3, ?4, 'demo', 'active', 'korvel.db', ?5)",
            "Demo Restoran", "demo-restoran", normalise_email(demo_email()), hashed,
            util::now_utc_rfc3339());
    }
    return AccountsDb{std::make_shared<AccountsSlot>(std::move(conn))};
}

// Reads the row under the lock, checks the password without it, and locks again only to replace a
// clear text. The suspended message needs a right password first, so it does not reveal a business
// to someone who only knows the e-mail.
BusinessResult authenticate_business(const AccountsDb& accounts, const std::string& email,
                                     const std::string& password) {
    const std::string wanted = normalise_email(email);
    BusinessResult out;
    std::string stored;
    {
        auto lk = lock(accounts);
        auto& conn = accounts.slot->conn;
        try {
            auto st = conn.prepare(std::string("SELECT ") + kBusinessColumns +
                                   ", password FROM businesses WHERE LOWER(email) = ?1 LIMIT 1");
            st.bind_all(wanted);
            if (st.step()) {
                out.business = read_business(st);
                stored = st.text(9);
            }
        } catch (const db::DbError& e) {
            out.error = std::string("Database error: ") + e.what();
            return out;
        }
    }
    // An unknown e-mail (or a business that signs in only through the cloud) is checked
    // against a hash that nothing matches, so it takes as long as a wrong password and the
    // answer time does not tell which e-mails exist.
    if (!out.business || stored.empty()) {
        // For an empty password password_matches returns before hashing with a known e-mail too,
        // so skipping it here keeps both cases equally quick.
        if (!password.empty()) password_matches(kUnmatchableHash, password);
        out.business.reset();
        out.error = kInvalidSignIn;
        return out;
    }
    // The hash check is slow on purpose; it runs without the accounts lock.
    if (!password_matches(stored, password)) {
        // A clear text of an earlier installation compares at once: take the same time.
        if (!is_password_hash(stored)) password_matches(kUnmatchableHash, password);
        out.business.reset();
        out.error = kInvalidSignIn;
        return out;
    }
    if (!is_password_hash(stored)) {
        try {
            // Hashed before the lock is taken, so other requests do not wait for it.
            std::string hashed = hash_password(password);
            auto lk = lock(accounts);
            accounts.slot->conn.execute("UPDATE businesses SET password = ?1 WHERE id = ?2",
                                        hashed, out.business->id);
        } catch (const std::exception&) {
            // The sign-in goes on; the clear text is replaced at a later check.
        }
    }
    if (out.business->status != "active") {
        out.business.reset();
        out.error = "This business profile is suspended. Contact Korvel Admin.";
    }
    return out;
}

// Inserts the business or, for a known slug, updates its row. The returned Business holds the
// values given here: `branches` is not loaded, and an empty `sync_token` comes back empty although
// the row keeps its former token.
BusinessResult cache_cloud_business(const AccountsDb& accounts, const std::string& name,
                                    const std::string& slug, const std::string& email,
                                    const std::string& password, const std::string& mode,
                                    const std::string& status, const std::string& sync_token) {
    BusinessResult out;
    if (!valid_slug(slug)) {
        out.error = "Failed caching business locally: invalid business slug";
        return out;
    }
    const bool web = is_web_mode();
    Business b;
    b.name = name;
    b.slug = slug;
    b.email = normalise_email(email);
    b.status = status;
    b.sync_token = sync_token;
    // Slug "cafe-1" gives "data/biz_cafe-1.db", relative to the working directory. Web mode uses
    // no file, so the directory is not created there either.
    b.db_path = web ? ":memory:" : "data/biz_" + slug + ".db";
    // " Demo " is stored as "demo"; other texts, the empty one included, become "live".
    b.mode = util::iequals_ascii(util::trim(mode), "demo") ? "demo" : "live";
    if (!web) {
        std::error_code ec;
        std::filesystem::create_directories("data", ec);  // failure: the open reports it
    }
    std::string hashed;
    try {
        // With an empty password `hashed` stays empty, which the upsert takes as keeping the
        // stored one. On a new row it stays empty, and authenticate_business then refuses a local
        // sign-in.
        if (!password.empty()) hashed = hash_password(password);
    } catch (const std::runtime_error& e) {
        out.error = std::string("Failed caching business locally: ") + e.what();
        return out;
    }
    auto lk = lock(accounts);
    auto& conn = accounts.slot->conn;
    try {
        // Only a clash on the slug turns into an update. An e-mail that belongs to another slug
        // breaks its own UNIQUE rule and ends in the error below. An update leaves `id`,
        // `created_at` and `branches_json` alone.
        conn.execute(
            "INSERT INTO businesses (name, slug, email, password, mode, status, db_path, "
            "sync_token, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
            "ON CONFLICT(slug) DO UPDATE SET name = excluded.name, email = excluded.email, "
            "mode = excluded.mode, status = excluded.status, db_path = excluded.db_path, "
            "sync_token = CASE WHEN excluded.sync_token <> '' THEN excluded.sync_token "
            "ELSE businesses.sync_token END, "
            "password = CASE WHEN excluded.password <> '' THEN excluded.password "
            "ELSE businesses.password END",
            b.name, b.slug, b.email, hashed, b.mode, b.status, b.db_path, b.sync_token,
            util::now_utc_rfc3339());
    } catch (const db::DbError& e) {
        out.error = std::string("Failed caching business locally: ") + e.what();
        return out;
    }
    try {
        // Looked up by slug because an update inserts no row whose id could be taken. If this
        // fails the business is already stored, so the id becomes 0 and the call still succeeds.
        auto st = conn.prepare("SELECT id FROM businesses WHERE slug = ?1");
        st.bind_all(slug);
        b.id = st.step() ? st.int64(0) : 0;
    } catch (const db::DbError&) {
        b.id = 0;
    }
    out.business = std::move(b);
    return out;
}

// A slug without a row changes nothing, and after a failed write the former list stays.
void save_branches(const AccountsDb& accounts, const std::string& slug,
                   const std::vector<records::BranchItem>& branches) {
    const std::string text = records::branches_json(branches);
    auto lk = lock(accounts);
    try {
        accounts.slot->conn.execute("UPDATE businesses SET branches_json = ?1 WHERE slug = ?2",
                                    text, slug);
    } catch (const db::DbError&) {
    }
}

std::vector<SyncAccount> collect_sync_accounts(db::Statement& st) {
    std::vector<SyncAccount> out;
    while (true) {
        // Stepping and reading are caught apart. A failed step ends the list with the rows so far,
        // as trying again could fail forever, while an unreadable row costs only itself.
        try {
            if (!st.step()) break;
        } catch (const db::DbError&) {
            break;
        }
        try {
            out.emplace_back(st.text(0), st.text(1));
        } catch (const db::DbError&) {
            // A row that does not read as text is skipped.
        }
    }
    return out;
}

// The CASE puts the preferred slug first, then the highest id. With ids 3, 5 and 8 and the
// preferred slug at 3 the answer is 3; if that one is inactive or has no token, it is 8.
std::optional<SyncAccount> preferred_sync_account(const AccountsDb& accounts,
                                                  const std::string& preferred_slug) {
    auto lk = lock(accounts);
    try {
        auto st = accounts.slot->conn.prepare(
            "SELECT slug, sync_token FROM businesses WHERE status = 'active' AND sync_token <> '' "
            "ORDER BY CASE WHEN slug = ?1 THEN 0 ELSE 1 END, id DESC LIMIT 1");
        st.bind_all(preferred_slug);
        if (!st.step()) return std::nullopt;
        return SyncAccount{st.text(0), st.text(1)};
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

std::vector<SyncAccount> sync_accounts(const AccountsDb& accounts) {
    auto lk = lock(accounts);
    try {
        auto st = accounts.slot->conn.prepare(
            "SELECT slug, sync_token FROM businesses WHERE status = 'active' AND sync_token <> '' "
            "ORDER BY id ASC");
        return collect_sync_accounts(st);
    } catch (const db::DbError&) {
        return {};
    }
}

// Unknown, suspended and unreadable businesses all give nullopt, so a suspension takes effect at
// the next lookup.
std::optional<Business> active_business_by_slug(const AccountsDb& accounts,
                                                const std::string& slug) {
    auto lk = lock(accounts);
    try {
        // Every request of a business session looks its business up (gate, staff, database).
        auto st = accounts.slot->conn.prepare_cached(std::string("SELECT ") + kBusinessColumns +
                                              " FROM businesses WHERE slug = ?1 AND status = "
                                              "'active' LIMIT 1");
        st.bind_all(slug);
        if (!st.step()) return std::nullopt;
        return read_business(st);
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

// The environment is read at each call. Case is ignored but spaces are not: "WEB" counts, " web"
// does not.
bool is_web_mode() {
    auto v = util::env_var("KORVEL_APP_MODE");
    return v && util::iequals_ascii(*v, "web");
}

// Gives the stored Unix seconds whatever their age; the age is judged in PinLockout::check. A
// failed read looks like an address that was not stored.
std::optional<std::int64_t> pin_trust_time(const AccountsDb& accounts, const std::string& digest) {
    auto lk = lock(accounts);
    try {
        auto st = accounts.slot->conn.prepare(
            "SELECT accepted_at FROM trusted_pin_addresses WHERE digest = ?1");
        st.bind_all(digest);
        if (!st.step()) return std::nullopt;
        return st.int64(0);
    } catch (const db::DbError&) {
        return std::nullopt;
    }
}

// With 30 days of trust `forget_before` is `now` minus 2592000. The two statements share no
// transaction: if the insert fails, the old rows are gone all the same. A failure is only logged,
// because the PIN was already accepted in memory.
void remember_pin_trust(const AccountsDb& accounts, const std::string& digest, std::int64_t now,
                        std::int64_t forget_before) {
    auto lk = lock(accounts);
    auto& conn = accounts.slot->conn;
    try {
        conn.execute("DELETE FROM trusted_pin_addresses WHERE accepted_at < ?1", forget_before);
        conn.execute(
            "INSERT INTO trusted_pin_addresses (digest, accepted_at) VALUES (?1, ?2) "
            "ON CONFLICT(digest) DO UPDATE SET accepted_at = excluded.accepted_at",
            digest, now);
    } catch (const db::DbError& e) {
        util::logger(util::kLogMain)->warn("Could not keep a staff terminal's address: {}", e.what());
    }
}

}  // namespace korvel::accounts
