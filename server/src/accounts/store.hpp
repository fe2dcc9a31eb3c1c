#pragma once
// The accounts store: table `businesses` of the accounts database, one row per business of this
// installation (sign-in data, state, where its database lies, its cloud sync token).
//
// Every operation takes the AccountsDb mutex for its whole run and takes no other lock while it
// holds it. Operations may be called from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "records/cloud.hpp"

namespace korvel::accounts {

// One connection to the accounts database behind its own mutex; copies share both.
struct AccountsSlot {
    std::mutex mutex;
    db::Connection conn;
    explicit AccountsSlot(db::Connection c) : conn(std::move(c)) {}
};
struct AccountsDb {
    std::shared_ptr<AccountsSlot> slot;
};

// A row of `businesses` as the store gives it out; the password never leaves the store.
struct Business {
    std::int64_t id = 0;
    std::string name;
    std::string slug;
    std::string email;
    std::string status;
    std::string db_path;
    std::string sync_token;
    std::string mode;
    std::vector<records::BranchItem> branches;  // none when the stored list does not decode
};

// Where the demo business signs in: KORVEL_DEMO_EMAIL (default "demo@korvel.local") and
// KORVEL_DEMO_PASSWORD (default "kelp908"), read when the accounts database is set up.
std::string demo_email();
std::string demo_password();

// Opens the accounts database at `path` (exactly ":memory:" gives a private in-memory one),
// sets the file pragmas, creates and migrates `businesses` and seeds the demo business into an
// empty table. Throws db::DbError for the first step that fails.
AccountsDb open_accounts_db(const std::string& path);

// Number of rows of `businesses`; the caller holds the connection. Throws db::DbError.
std::int64_t count_businesses(db::Connection& conn);

// Sign-in against the local table. On failure `error` holds "Invalid email or password.",
// "This business profile is suspended. Contact Korvel Admin." or "Database error: " + text.
// A password stored in the clear by an earlier installation is accepted and replaced by its
// hash.
inline constexpr const char* kInvalidSignIn = "Invalid email or password.";
struct BusinessResult {
    std::optional<Business> business;
    std::string error;
    explicit operator bool() const { return business.has_value(); }
};
BusinessResult authenticate_business(const AccountsDb& accounts, const std::string& email,
                                     const std::string& password);

// Keeps a business that the cloud signed in, registered or switched to (insert, or update of
// the row with the same slug). A slug that is not a safe identifier (see valid_slug) is
// refused. On failure `error` is "Failed caching business locally: " + the cause.
BusinessResult cache_cloud_business(const AccountsDb& accounts, const std::string& name,
                                    const std::string& slug, const std::string& email,
                                    const std::string& password, const std::string& mode,
                                    const std::string& status, const std::string& sync_token);

// Stores the branch list of the business with that slug ("[]" for none). Best effort:
// failures and unknown slugs change nothing.
void save_branches(const AccountsDb& accounts, const std::string& slug,
                   const std::vector<records::BranchItem>& branches);

// (slug, sync token) of an active business with a non-empty token.
using SyncAccount = std::pair<std::string, std::string>;

// The syncing business with this slug, else the newest syncing business; none on failure.
std::optional<SyncAccount> preferred_sync_account(const AccountsDb& accounts,
                                                  const std::string& preferred_slug);
// Every syncing business, oldest first; empty on failure.
std::vector<SyncAccount> sync_accounts(const AccountsDb& accounts);
// Gathers (slug, sync_token) from the rows of a stepped statement; rows that do not read as
// text are skipped, a failing step ends the list.
std::vector<SyncAccount> collect_sync_accounts(db::Statement& st);

// The active business with exactly this slug; none when unknown, not active or on failure.
std::optional<Business> active_business_by_slug(const AccountsDb& accounts,
                                                const std::string& slug);

// Table `trusted_pin_addresses`: where a staff member's right PIN was given, so that the
// member's own terminals stay known across restarts. A row holds only a keyed digest of the
// business, the member and the address (accounts::installation_digest) and the Unix time of
// the latest right PIN there.
//
// The Unix time of the latest right PIN under `digest`, if one is kept; none on failure.
std::optional<std::int64_t> pin_trust_time(const AccountsDb& accounts, const std::string& digest);
// Records a right PIN under `digest` at `now` (Unix seconds) and forgets the rows older than
// `forget_before`. Best effort: a failure changes nothing.
void remember_pin_trust(const AccountsDb& accounts, const std::string& digest, std::int64_t now,
                        std::int64_t forget_before);

// KORVEL_APP_MODE is "web" in any letter case (exactly three characters). Read at each call.
bool is_web_mode();
// Mode of a cloud business whose record leaves it out.
inline constexpr const char* default_business_mode = "live";

// A slug that may go into a file path or a cloud URL: [A-Za-z0-9][A-Za-z0-9._-]{0,63}.
bool valid_slug(std::string_view slug);
// A slug as one path segment of a URL (cloud paths such as "/v1/venues/{slug}/config"): every
// byte but the unreserved A-Z a-z 0-9 - . _ ~ percent-encoded; a slug of dots only ("." or
// "..") is encoded whole, so it can never step out of its segment.
std::string slug_url_segment(std::string_view slug);

// Stored password form: an Argon2id string ("$argon2id$..."). hash_password throws
// std::runtime_error when the hash cannot be computed (out of memory).
std::string hash_password(const std::string& password);
bool is_password_hash(std::string_view stored);
// Checks a password against its stored form (hash, or clear text of an earlier installation).
// An empty password or stored value never matches.
bool password_matches(const std::string& stored, const std::string& password);

}  // namespace korvel::accounts
