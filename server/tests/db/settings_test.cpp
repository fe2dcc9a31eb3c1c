// Venue settings through the settings cache.

#include <gtest/gtest.h>

#include <string>

#include "db/db.hpp"
#include "db/settings.hpp"
#include "db_core_fixture.hpp"

namespace korvel::db {
namespace {

using testing::raw_connection;
using testing::TempDir;

// Varies only the four values the tests care about. The remaining texts are fixed and padded with
// spaces or a tab, so any load after this call also shows whether the save trimmed them.
void save(const Db& db, std::string_view venue, std::int64_t tax, std::string_view language,
          std::int64_t hh_percent) {
    save_general_settings(db, venue, tax, " ₺ ", "  Bye  ", language, "\tGuestNet ", " pw ",
                          " https://r.example/x ", true, " 15:00", "18:30 ", hh_percent,
                          " Drinks ");
}

// Nothing is saved first, so these values come from the row that opening a new database creates. A
// changed default has to be changed here as well.
TEST(Settings, NewDatabaseDefaults) {
    Db db = open_database(":memory:");
    const PosSettings s = load_settings(db);
    EXPECT_EQ(s.venue_name, "Korvel");
    EXPECT_EQ(s.tax_rate_percent, 10);
    EXPECT_EQ(s.currency_symbol, "₺");
    EXPECT_EQ(s.receipt_footer, "Thank you for your visit!");
    EXPECT_EQ(s.language, "tr");
    EXPECT_FALSE(s.custom_section_enabled);
    EXPECT_TRUE(s.kds_enabled);
    EXPECT_TRUE(s.cash_register_enabled);
    EXPECT_FALSE(s.okc_simulator_enabled);
    EXPECT_FALSE(s.happy_hour_enabled);
    EXPECT_EQ(s.happy_hour_start, "14:00");
    EXPECT_EQ(s.happy_hour_end, "17:00");
    EXPECT_EQ(s.happy_hour_percent, 20);
    EXPECT_EQ(s.wifi_ssid, "");
}

// Saves the cases one after another into the same row. Each save writes every field that is
// checked, so no case leans on what the one before it left behind.
TEST(Settings, SaveTrimsAndLimits) {
    struct Case {
        const char* venue;
        std::int64_t tax, hh;
        const char* language;
        const char* want_venue;
        std::int64_t want_tax, want_hh;
        const char* want_language;
    };
    // Tax is held to 0..100 (150 becomes 100, -5 becomes 0) and the happy hour percent to 1..90 (0
    // becomes 1, 95 becomes 90). Trimming covers the no-break and ideographic spaces but keeps the
    // double space inside the venue name. Language is compared exactly and not trimmed: "EN", "de"
    // and " en" all fall back to "tr".
    const Case cases[] = {
        {"  My  Cafe \n", 150, 0, "en", "My  Cafe", 100, 1, "en"},
        {"\u00a0Kafe\u3000", -5, 95, "EN", "Kafe", 0, 90, "tr"},
        {"X", 0, 1, "de", "X", 0, 1, "tr"},
        {"", 100, 90, "", "", 100, 90, "tr"},
        {" en ", 18, 50, " en", "en", 18, 50, "tr"},
    };
    Db db = open_database(":memory:");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.venue);
        save(db, c.venue, c.tax, c.language, c.hh);
        const PosSettings s = load_settings(db);
        EXPECT_EQ(s.venue_name, c.want_venue);
        EXPECT_EQ(s.tax_rate_percent, c.want_tax);
        EXPECT_EQ(s.happy_hour_percent, c.want_hh);
        EXPECT_EQ(s.language, c.want_language);
        EXPECT_EQ(s.currency_symbol, "₺");
        EXPECT_EQ(s.receipt_footer, "Bye");
        EXPECT_EQ(s.wifi_ssid, "GuestNet");
        EXPECT_EQ(s.wifi_password, "pw");
        EXPECT_EQ(s.google_review_url, "https://r.example/x");
        EXPECT_TRUE(s.happy_hour_enabled);
        EXPECT_EQ(s.happy_hour_start, "15:00");
        EXPECT_EQ(s.happy_hour_end, "18:30");
        EXPECT_EQ(s.happy_hour_category, "Drinks");
    }
}

TEST(Settings, CacheIsEmptiedByWritesAndBlindToBypassingWrites) {
    TempDir dir;
    const std::string path = dir.file("k.db");
    Db db = open_database(path);
    Db copy = db;  // copies share the cache
    // This first load fills the cache; without it the stale reads below would have nothing to be
    // stale against.
    EXPECT_EQ(load_settings(db).venue_name, "Korvel");

    // Another program writes the file: this process keeps its cached copy.
    raw_connection(path).exec("UPDATE pos_settings SET venue_name = 'Outside'");
    EXPECT_EQ(load_settings(copy).venue_name, "Korvel");
    // So does a write through the connection that forgets to empty the cache.
    lock_conn(db)->exec("UPDATE pos_settings SET tax_rate_percent = 25");
    EXPECT_EQ(load_settings(db).tax_rate_percent, 10);

    // Invalidating through the copy must empty the cache for the original handle too. The next
    // load then picks up both bypassing writes at once, the venue name and the tax rate.
    invalidate_settings_cache(copy);
    const PosSettings fresh = load_settings(db);
    EXPECT_EQ(fresh.venue_name, "Outside");
    EXPECT_EQ(fresh.tax_rate_percent, 25);

    // No explicit invalidation follows: the save has to drop the cached row itself, and the other
    // handle must see the result.
    save(db, "Saved", 8, "en", 20);
    EXPECT_EQ(load_settings(copy).venue_name, "Saved");
    EXPECT_EQ(load_settings(copy).tax_rate_percent, 8);
}

TEST(Settings, MissingRowAndBadValues) {
    Db db = open_database(":memory:");
    lock_conn(db)->exec("DELETE FROM pos_settings");
    try {
        load_settings(db);
        // Reached only if nothing was thrown. Without it a load that quietly succeeded would pass
        // the test.
        ADD_FAILURE() << "loaded a missing row";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.is_no_row());
        EXPECT_STREQ(e.what(), "Query returned no rows");
    }
    // The insert below can still use id 1, which shows that this save did not create the missing
    // row.
    EXPECT_NO_THROW(save(db, "Nobody", 10, "tr", 20));  // changes nothing, fails nothing

    // SQLite keeps 'ten' as text even in an INTEGER column because it cannot be converted, so the
    // wrong type is met only when the row is read.
    lock_conn(db)->exec(
        "INSERT INTO pos_settings (id, tax_rate_percent) VALUES (1, 'ten')");
    try {
        load_settings(db);
        ADD_FAILURE() << "loaded a text tax rate";
    } catch (const DbError& e) {
        EXPECT_EQ(e.kind, DbErrorKind::column_type);
        // The column index in the message counts from zero, so tax_rate_percent at index 1 is the
        // second column of the query.
        EXPECT_STREQ(e.what(), "Invalid column type Text at index: 1, name: tax_rate_percent");
    }
    // A failed load cached nothing: once the value is repaired the next load sees it.
    lock_conn(db)->exec("UPDATE pos_settings SET tax_rate_percent = 12");
    EXPECT_EQ(load_settings(db).tax_rate_percent, 12);
}

TEST(Settings, NullModuleColumnsReadAsTheirDefaults) {
    // Written by a tool that made the module columns nullable.
    TempDir dir;
    const std::string path = dir.file("n.db");
    // The table is made before open_database runs, so its looser columns are already in place. The
    // inserted row leaves the last four of them NULL, as they have no default.
    raw_connection(path).exec(R"sql(
        CREATE TABLE pos_settings (id INTEGER PRIMARY KEY CHECK (id = 1),
            venue_name TEXT NOT NULL DEFAULT 'Korvel', tax_rate_percent INTEGER NOT NULL DEFAULT 10,
            currency_symbol TEXT NOT NULL DEFAULT '₺', receipt_footer TEXT NOT NULL DEFAULT '',
            kds_enabled INTEGER, cash_register_enabled INTEGER, happy_hour_start TEXT,
            happy_hour_percent INTEGER);
        INSERT INTO pos_settings (id) VALUES (1);
    )sql");
    Db db = open_database(path);
    const PosSettings s = load_settings(db);
    // SQLite hands back NULL as 0 when it is read as an integer, which would switch these modules
    // off. The expected true shows that NULL is treated as "not set" and takes the default.
    EXPECT_TRUE(s.kds_enabled);
    EXPECT_TRUE(s.cash_register_enabled);
    EXPECT_EQ(s.happy_hour_start, "14:00");
    EXPECT_EQ(s.happy_hour_percent, 20);
}

}  // namespace
}  // namespace korvel::db
