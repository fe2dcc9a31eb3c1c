#pragma once
// Venue settings: row 1 of pos_settings, read through the Db's settings cache.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/db.hpp"

namespace korvel::db {

struct PosSettings {
    std::string venue_name;
    std::int64_t tax_rate_percent = 10;
    std::string currency_symbol;
    std::string receipt_footer;
    bool custom_section_enabled = false;
    std::string language;  // "tr" or "en"
    bool kds_enabled = true;
    bool cash_register_enabled = true;
    bool okc_simulator_enabled = false;
    std::string wifi_ssid;
    std::string wifi_password;
    std::string google_review_url;
    bool happy_hour_enabled = false;
    std::string happy_hour_start = "14:00";  // "%H:%M"
    std::string happy_hour_end = "17:00";    // "%H:%M"
    std::int64_t happy_hour_percent = 20;
    std::string happy_hour_category;
};

// The venue settings, from the cache when it holds them; otherwise read under the connection
// lock and stored in the cache before the lock is released. Takes the connection lock on a
// cache miss, so never call it while holding lock_conn. Throws DbError{no_row} when row 1 is
// missing and DbError{column_type} for a value of the wrong type; nothing is cached then.
PosSettings load_settings(const Db& db);

// Writes the general settings form: texts trimmed (the language becomes "en" only for exactly
// "en", else "tr"), tax rate limited to 0..100, happy hour percent to 1..90. Takes the
// connection lock; after a successful write empties the settings cache and the menu cache (the
// menu is ordered by the language). Throws DbError from the update and then leaves the caches
// alone.
void save_general_settings(const Db& db, std::string_view venue_name,
                           std::int64_t tax_rate_percent, std::string_view currency_symbol,
                           std::string_view receipt_footer, std::string_view language,
                           std::string_view wifi_ssid, std::string_view wifi_password,
                           std::string_view google_review_url, bool happy_hour_enabled,
                           std::string_view happy_hour_start, std::string_view happy_hour_end,
                           std::int64_t happy_hour_percent, std::string_view happy_hour_category);

}  // namespace korvel::db
