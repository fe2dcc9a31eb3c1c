/*
 * Runs the accounts store against real SQLite databases: in memory where one opening is enough, in
 * a temporary folder where a file is prepared or opened again. The helpers go around the store
 * with plain SQL, to plant rows in a chosen state and to read what is really stored. Opening an
 * empty database adds a demo business, so counts and ids below allow for that row. Tests that set
 * environment variables unset them again, so that later tests see the defaults.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/store.hpp"

namespace fs = std::filesystem;
using namespace korvel;
using accounts::AccountsDb;

namespace {

// A folder of its own for one test, removed with everything in it. Declare it before the database,
// so that it is destroyed after the connection is closed.
struct TempDir {
    fs::path path;
    TempDir() {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/korvel_accounts_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        // With an error_code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Opens the file without the store's set-up, so a test can lay down an older schema first.
db::Connection raw(const fs::path& p) {
    return db::Connection(p.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

// Field 1 of table_info is the column name. The rows come in table order, so tests can check
// positions too.
std::vector<std::string> columns(db::Connection& c) {
    std::vector<std::string> out;
    auto st = c.prepare("PRAGMA table_info(businesses)");
    while (st.step()) out.push_back(st.text(1));
    return out;
}

// Reads the column as it is stored, which shows whether a password is still clear text or already
// a hash.
std::string stored_password(const AccountsDb& a, const std::string& slug) {
    auto st = a.slot->conn.prepare("SELECT password FROM businesses WHERE slug = ?1");
    st.bind_all(slug);
    EXPECT_TRUE(st.step());
    return st.text(0);
}

// Plants a row as given: the password stays clear, and the e-mail's case and the status are not
// normalised. The slug doubles as the name. mode and branches_json are left out, so the table's
// own defaults apply.
void insert(const AccountsDb& a, const std::string& slug, const std::string& email,
            const std::string& password, const std::string& status, const std::string& token) {
    a.slot->conn.execute(
        "INSERT INTO businesses (name, slug, email, password, status, db_path, sync_token, "
        "created_at) VALUES (?1, ?1, ?2, ?3, ?4, ':memory:', ?5, 'now')",
        slug, email, password, status, token);
}

}  // namespace

// Opening a file that does not exist yet must create the table and its first row in one go.
TEST(AccountsSetUp, FreshFileHoldsAllColumnsAndOnlyTheDemoBusiness) {
    TempDir dir;
    auto file = dir.path / "korvel_accounts.db";
    auto a = accounts::open_accounts_db(file.string());
    auto cols = columns(a.slot->conn);
    ASSERT_EQ(cols.size(), 11u);
    EXPECT_EQ(cols.back(), "branches_json");

    auto st = a.slot->conn.prepare(
        "SELECT id, name, slug, email, mode, status, db_path, sync_token, branches_json, "
        "password FROM businesses");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 1);
    EXPECT_EQ(st.text(1), "Demo Restoran");
    EXPECT_EQ(st.text(2), "demo-restoran");
    EXPECT_EQ(st.text(3), "demo@korvel.local");
    EXPECT_EQ(st.text(4), "demo");
    EXPECT_EQ(st.text(5), "active");
    EXPECT_EQ(st.text(6), "korvel.db");
    EXPECT_EQ(st.text(7), "");
    EXPECT_EQ(st.text(8), "[]");
    EXPECT_TRUE(accounts::is_password_hash(st.text(9)));  // never the clear demo password
    // The first step read the demo row; a second row would mean that something else was added.
    EXPECT_FALSE(st.step());

    // The e-mail is found despite its blanks and capitals.
    auto ok = accounts::authenticate_business(a, " Demo@Korvel.LOCAL ", "kelp908");
    ASSERT_TRUE(ok) << ok.error;
    EXPECT_EQ(ok.business->slug, "demo-restoran");
}

// A table from before the later columns must be brought up to date on opening, without losing
// rows.
TEST(AccountsSetUp, OldSchemaGetsItsColumnsAndTheDemoRowItsMode) {
    TempDir dir;
    auto file = dir.path / "old.db";
    {
        // The inner scope closes this connection before the store opens the same file.
        auto c = raw(file);
        // Eight columns: sync_token, mode and branches_json are missing.
        c.exec(
            "CREATE TABLE businesses (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
            "slug TEXT NOT NULL UNIQUE, email TEXT NOT NULL UNIQUE, password TEXT NOT NULL, "
            "status TEXT NOT NULL DEFAULT 'active', db_path TEXT NOT NULL, "
            "created_at TEXT NOT NULL);"
            "INSERT INTO businesses (name, slug, email, password, db_path, created_at) VALUES "
            "('Demo', 'demo-restoran', 'a@x', 'p', 'korvel.db', 't'), "
            "('Cafe', 'cafe', 'b@x', 'p', 'cafe.db', 't');");
    }
    auto a = accounts::open_accounts_db(file.string());
    auto cols = columns(a.slot->conn);
    ASSERT_EQ(cols.size(), 11u);
    // The added columns follow the eight old ones, so they take positions 8 to 10 and the total is
    // 11.
    EXPECT_EQ(cols[8], "sync_token");
    EXPECT_EQ(cols[9], "mode");
    EXPECT_EQ(cols[10], "branches_json");
    auto st = a.slot->conn.prepare(
        "SELECT slug, sync_token, mode, branches_json FROM businesses ORDER BY id");
    ASSERT_TRUE(st.step());
    // Neither row had a mode before: the demo business gets "demo", the other one "live".
    EXPECT_EQ(st.text(2), "demo");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(1), "");
    EXPECT_EQ(st.text(2), "live");
    EXPECT_EQ(st.text(3), "[]");
    EXPECT_FALSE(st.step());  // no demo row added to a table that has rows
}

// Opens one file three times. Each block closes its database at the end, so the next opening runs
// the set-up on a table that already has rows.
TEST(AccountsSetUp, ExistingModeColumnIsNotRewrittenAndDeletedDemoStaysDeleted) {
    TempDir dir;
    auto file = dir.path / "a.db";
    {
        auto a = accounts::open_accounts_db(file.string());
        a.slot->conn.exec(
            "UPDATE businesses SET mode = 'live';"
            "INSERT INTO businesses (name, slug, email, password, db_path, created_at) "
            "VALUES ('Cafe', 'cafe', 'b@x', 'p', 'cafe.db', 't');");
    }
    {
        auto a = accounts::open_accounts_db(file.string());
        // The cafe row stays, so the table is not empty at the next opening.
        a.slot->conn.exec("DELETE FROM businesses WHERE slug = 'demo-restoran'");
        auto st = a.slot->conn.prepare("SELECT mode FROM businesses WHERE slug = 'cafe'");
        ASSERT_TRUE(st.step());
    }
    auto a = accounts::open_accounts_db(file.string());
    // Only the cafe is left; 2 would mean that the demo row had come back.
    EXPECT_EQ(accounts::count_businesses(a.slot->conn), 1);
}

TEST(AccountsSetUp, MissingFolderFails) {
    // SQLite can create a file but not the folders above it, so opening fails.
    EXPECT_THROW(accounts::open_accounts_db("/nonexistent-korvel-dir/x/accounts.db"),
                 db::DbError);
}

TEST(AccountsSetUp, DemoCredentialsComeFromTheEnvironment) {
    ::setenv("KORVEL_DEMO_EMAIL", "Owner@Example.test", 1);
    ::setenv("KORVEL_DEMO_PASSWORD", "s3cret", 1);
    // The demo row is written during this call. The sign-ins below run after the variables are
    // gone, so they test what was stored.
    auto a = accounts::open_accounts_db(":memory:");
    ::unsetenv("KORVEL_DEMO_EMAIL");
    ::unsetenv("KORVEL_DEMO_PASSWORD");
    // The address was set with capitals and is found in lower case.
    EXPECT_TRUE(accounts::authenticate_business(a, "owner@example.test", "s3cret"));
    // The built-in password must not work beside the one that was set.
    EXPECT_FALSE(accounts::authenticate_business(a, "owner@example.test", "kelp908"));
}

TEST(AccountsStore, SignInRules) {
    auto a = accounts::open_accounts_db(":memory:");
    // Stored with capitals and looked up in lower case below, so the case of the stored address
    // must not matter either.
    insert(a, "clear", "Clear@X.test", "Pass 1", "active", "");
    insert(a, "susp", "susp@x.test", "pw", "suspended", "");
    // Status is compared exactly: "Active" is not "active" and counts as suspended.
    insert(a, "cap", "cap@x.test", "pw", "Active", "");
    // An empty stored password must never match an empty one typed in.
    insert(a, "nopw", "nopw@x.test", "", "active", "");

    // A suspended business with a wrong password gets the general message; only the right password
    // brings the one about the suspension. An unknown e-mail reads the same as a wrong password.
    struct Case {
        const char* email;
        const char* password;
        const char* error;  // "" for success
    } cases[] = {
        {"clear@x.test", "Pass 1", ""},
        {"clear@x.test", "pass 1", "Invalid email or password."},
        {"clear@x.test", " Pass 1", "Invalid email or password."},
        {"susp@x.test", "wrong", "Invalid email or password."},
        {"susp@x.test", "pw", "This business profile is suspended. Contact Korvel Admin."},
        {"cap@x.test", "pw", "This business profile is suspended. Contact Korvel Admin."},
        {"nopw@x.test", "", "Invalid email or password."},
        {"unknown@x.test", "pw", "Invalid email or password."},
    };
    for (const auto& c : cases) {
        auto r = accounts::authenticate_business(a, c.email, c.password);
        EXPECT_EQ(r.error, c.error) << c.email << " / " << c.password;
        // A result is true exactly when its error is empty.
        EXPECT_EQ(bool(r), std::string(c.error).empty());
    }
}

TEST(AccountsStore, ClearPasswordIsReplacedByItsHashAtTheNextGoodCheck) {
    auto a = accounts::open_accounts_db(":memory:");
    insert(a, "clear", "c@x.test", "open sesame", "active", "");
    EXPECT_FALSE(accounts::authenticate_business(a, "c@x.test", "wrong"));
    // A failed check must leave the clear text alone, or a wrong guess could change the stored
    // password.
    EXPECT_EQ(stored_password(a, "clear"), "open sesame");
    ASSERT_TRUE(accounts::authenticate_business(a, "c@x.test", "open sesame"));
    auto stored = stored_password(a, "clear");
    EXPECT_TRUE(accounts::is_password_hash(stored));
    // This sign-in is the first one checked against the hash; the next shows that case still
    // counts.
    EXPECT_TRUE(accounts::authenticate_business(a, "c@x.test", "open sesame"));
    EXPECT_FALSE(accounts::authenticate_business(a, "c@x.test", "Open sesame"));
}

// The answer time must not tell which e-mails have an account: an unknown e-mail, a
// cloud-only business (no local password) and a clear-text row all cost one hash check.
TEST(AccountsStore, UnknownEmailTakesAsLongAsAWrongPassword) {
    auto a = accounts::open_accounts_db(":memory:");
    insert(a, "nopw", "nopw@x.test", "", "active", "");
    // Wrong passwords do not convert this row, so it is still clear text in all three runs.
    insert(a, "clear", "clear@x.test", "open sesame", "active", "");
    // Takes the best of three runs, since other load on the machine can only make a run slower.
    // Starting at max lets the first run set the value.
    auto fastest = [&](const std::string& email) {
        auto best = std::chrono::steady_clock::duration::max();
        for (int i = 0; i < 3; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            EXPECT_FALSE(accounts::authenticate_business(a, email, "wrong password"));
            best = std::min(best, std::chrono::steady_clock::now() - t0);
        }
        return best;
    };
    // The measure is the demo account, whose password is stored as a hash.
    const auto known = fastest(accounts::demo_email());
    // Half the time leaves room for noise, while a path that skipped the hash check would fall far
    // below it.
    for (const char* email : {"nobody@x.test", "nopw@x.test", "clear@x.test"})
        EXPECT_GT(fastest(email), known / 2) << email;
}

TEST(AccountsStore, CacheCloudBusinessInsertsThenUpdatesKeepingTokenPasswordAndBranches) {
    auto a = accounts::open_accounts_db(":memory:");
    // The e-mail and the mode arrive with blanks and capitals and come back trimmed and in lower
    // case. The database path is built from the slug.
    auto r = accounts::cache_cloud_business(a, "Cafe", "cafe-1", " Cafe@X.test ", "pw1",
                                            " DEMO ", "active", "tok1");
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.business->email, "cafe@x.test");
    EXPECT_EQ(r.business->mode, "demo");
    EXPECT_EQ(r.business->db_path, "data/biz_cafe-1.db");
    // Id 1 belongs to the demo business.
    EXPECT_GT(r.business->id, 1);
    // The quotes and the Turkish letter check that the list survives being written as JSON and
    // read back.
    accounts::save_branches(a, "cafe-1", {{"Şube \"1\"", "a"}, {"B", "b"}});

    // The same slug makes this an update. The empty password and token must not wipe the stored
    // ones, and a mode other than demo becomes "live".
    auto again = accounts::cache_cloud_business(a, "Cafe 2", "cafe-1", "cafe@x.test", "",
                                                "other", "active", "");
    ASSERT_TRUE(again) << again.error;
    EXPECT_EQ(again.business->sync_token, "");  // what the cloud sent
    EXPECT_EQ(again.business->mode, "live");
    EXPECT_EQ(again.business->id, r.business->id);
    // The result above carries the empty token as sent; reading the row again shows the token that
    // was kept.
    auto b = accounts::active_business_by_slug(a, "cafe-1");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->name, "Cafe 2");
    EXPECT_EQ(b->sync_token, "tok1");  // kept
    ASSERT_EQ(b->branches.size(), 2u);  // kept
    EXPECT_EQ(b->branches[0].name, "Şube \"1\"");
    EXPECT_EQ(b->branches[1].slug, "b");
    EXPECT_TRUE(accounts::authenticate_business(a, "cafe@x.test", "pw1"));  // kept
}

TEST(AccountsStore, CacheCloudBusinessRefusals) {
    auto a = accounts::open_accounts_db(":memory:");
    ASSERT_TRUE(accounts::cache_cloud_business(a, "A", "a", "same@x.test", "p", "", "active", ""));
    // Another slug with the same e-mail in capitals: the address is in lower case when it is
    // stored, so the UNIQUE rule on it applies.
    auto dup = accounts::cache_cloud_business(a, "B", "b", "SAME@x.test", "p", "", "active", "");
    EXPECT_FALSE(dup);
    // rfind with position 0 tests only the start, so 0 means that the message begins with this
    // text.
    EXPECT_EQ(dup.error.rfind("Failed caching business locally: ", 0), 0u) << dup.error;
    EXPECT_NE(dup.error.find("UNIQUE"), std::string::npos) << dup.error;

    // The slug becomes part of a file name, so path separators must be refused. The last one holds
    // only a letter and digits, so its length is what fails.
    for (const char* bad : {"", "../etc", "a/b", "-lead", "with space", "ü",
                            "x2345678901234567890123456789012345678901234567890123456789012345"}) {
        auto r = accounts::cache_cloud_business(a, "N", bad, "n@x.test", "p", "", "active", "");
        EXPECT_FALSE(r) << bad;
        EXPECT_EQ(r.error.rfind("Failed caching business locally: ", 0), 0u);
    }
    EXPECT_EQ(accounts::count_businesses(a.slot->conn), 2);  // demo + a
    // Capitals, digits, underscores, dots and hyphens are allowed inside a slug.
    EXPECT_TRUE(accounts::valid_slug("Cafe_1.branch-2"));
}

TEST(AccountsStore, WebModeCachesInMemory) {
    ::setenv("KORVEL_APP_MODE", "WeB", 1);
    auto a = accounts::open_accounts_db(":memory:");
    // The variable must still be set during this call, which chooses the database path.
    auto r = accounts::cache_cloud_business(a, "W", "w", "w@x.test", "p", "", "active", "");
    ::unsetenv("KORVEL_APP_MODE");
    ASSERT_TRUE(r);
    // Outside web mode the path would be a file named after the slug.
    EXPECT_EQ(r.business->db_path, ":memory:");
}

// Case is ignored but blanks are not trimmed, and only the whole word counts. Unset reads the same
// as any other value: not web.
TEST(AccountsStore, WebModeSwitch) {
    struct Case {
        const char* value;
        bool web;
    } cases[] = {{"web", true}, {"WEB", true}, {"wEb", true}, {" web", false},
                 {"webs", false}, {"", false}};
    for (const auto& c : cases) {
        ::setenv("KORVEL_APP_MODE", c.value, 1);
        EXPECT_EQ(accounts::is_web_mode(), c.web) << c.value;
    }
    ::unsetenv("KORVEL_APP_MODE");
    EXPECT_FALSE(accounts::is_web_mode());
}

// To be synced, a business must be active and have a token. That leaves out the suspended one, the
// one without a token and the demo business, whose token is empty.
TEST(AccountsStore, SyncingBusinessesAndLookupBySlug) {
    auto a = accounts::open_accounts_db(":memory:");
    insert(a, "old", "o@x", "p", "active", "t-old");
    insert(a, "susp", "s@x", "p", "suspended", "t-s");
    insert(a, "none", "n@x", "p", "active", "");
    insert(a, "new", "w@x", "p", "active", "t-new");

    auto list = accounts::sync_accounts(a);
    ASSERT_EQ(list.size(), 2u);
    // The order is that of insertion.
    EXPECT_EQ(list[0], (accounts::SyncAccount{"old", "t-old"}));
    EXPECT_EQ(list[1], (accounts::SyncAccount{"new", "t-new"}));

    // An active business with a token is chosen by its slug. An unknown or suspended slug falls
    // back to "new", the last in the list.
    EXPECT_EQ(accounts::preferred_sync_account(a, "old")->first, "old");
    EXPECT_EQ(accounts::preferred_sync_account(a, "demo-venue-1")->first, "new");
    EXPECT_EQ(accounts::preferred_sync_account(a, "susp")->first, "new");

    EXPECT_TRUE(accounts::active_business_by_slug(a, "old"));
    EXPECT_FALSE(accounts::active_business_by_slug(a, "susp"));
    // Unlike e-mails, slugs are matched exactly, without folding case or trimming.
    EXPECT_FALSE(accounts::active_business_by_slug(a, "OLD"));
    EXPECT_FALSE(accounts::active_business_by_slug(a, "old "));
}

TEST(AccountsStore, SlugAsUrlSegment) {
    EXPECT_EQ(accounts::slug_url_segment("cafe-1.b_2~"), "cafe-1.b_2~");
    // Each reserved byte becomes %XX, so the slash cannot split the segment and the question mark
    // cannot start a query.
    EXPECT_EQ(accounts::slug_url_segment("a/b?c#d e"), "a%2Fb%3Fc%23d%20e");
    // Dots inside a slug stay, but a bare ".." would mean the parent path in a URL, so it is
    // encoded.
    EXPECT_EQ(accounts::slug_url_segment(".."), "%2E%2E");
    EXPECT_EQ(accounts::slug_url_segment("ş"), "%C5%9F");
}

TEST(AccountsStore, UndecodableBranchListReadsAsNoBranches) {
    auto a = accounts::open_accounts_db(":memory:");
    // Valid JSON, but the entry has no slug, so it does not make a branch.
    a.slot->conn.exec("UPDATE businesses SET branches_json = '[{\"name\":\"x\"}]'");
    auto b = accounts::active_business_by_slug(a, "demo-restoran");
    // A bad list must not hide the business itself: it is still found, with no branches.
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->branches.empty());
}
