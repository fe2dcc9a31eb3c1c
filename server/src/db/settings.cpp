/*
 * Reads and writes the venue's single settings row. Reads go through the settings cache, and
 * read_settings runs only when the cache has to be filled. A save normalises the form's values,
 * updates the row under the connection lock and then empties the caches that depend on it, so the
 * next load_settings sees the new row.
 */
#include "db/settings.hpp"

#include <algorithm>

#include "util/trim.hpp"

namespace korvel::db {

namespace {

// The column order is a contract with read_settings, which picks the values by index 0 to 16: a
// new column belongs at the end, or every later index must move. COALESCE gives a NULL column its
// default; the first six columns have no such fallback.
constexpr const char* kLoadSettings =
    "SELECT venue_name, tax_rate_percent, currency_symbol, receipt_footer, "
    "custom_section_enabled, language, COALESCE(kds_enabled, 1), "
    "COALESCE(cash_register_enabled, 1), COALESCE(okc_simulator_enabled, 0), "
    "COALESCE(wifi_ssid, ''), COALESCE(wifi_password, ''), COALESCE(google_review_url, ''), "
    "COALESCE(happy_hour_enabled, 0), COALESCE(happy_hour_start, '14:00'), "
    "COALESCE(happy_hour_end, '17:00'), COALESCE(happy_hour_percent, 20), "
    "COALESCE(happy_hour_category, '') FROM pos_settings WHERE id = 1";

PosSettings read_settings(Connection& c) {
    Statement st = c.prepare(kLoadSettings);
    // Must come before the column reads, since it moves the statement onto the row; with no row it
    // throws, and no half-filled settings are returned.
    st.first_row();
    PosSettings s;
    s.venue_name = st.text(0);
    s.tax_rate_percent = st.int64(1);
    s.currency_symbol = st.text(2);
    s.receipt_footer = st.text(3);
    s.custom_section_enabled = st.flag(4);
    s.language = st.text(5);
    s.kds_enabled = st.flag(6);
    s.cash_register_enabled = st.flag(7);
    s.okc_simulator_enabled = st.flag(8);
    s.wifi_ssid = st.text(9);
    s.wifi_password = st.text(10);
    s.google_review_url = st.text(11);
    s.happy_hour_enabled = st.flag(12);
    s.happy_hour_start = st.text(13);
    s.happy_hour_end = st.text(14);
    s.happy_hour_percent = st.int64(15);
    s.happy_hour_category = st.text(16);
    return s;
}

}  // namespace

PosSettings load_settings(const Db& db) {
    // read_settings gets the connection that the cache helper has already locked, so it must not
    // take the lock itself.
    return cache_read_through<PosSettings>(db, *db.settings_cache, read_settings);
}

void save_general_settings(const Db& db, std::string_view venue_name,
                           std::int64_t tax_rate_percent, std::string_view currency_symbol,
                           std::string_view receipt_footer, std::string_view language,
                           std::string_view wifi_ssid, std::string_view wifi_password,
                           std::string_view google_review_url, bool happy_hour_enabled,
                           std::string_view happy_hour_start, std::string_view happy_hour_end,
                           std::int64_t happy_hour_percent, std::string_view happy_hour_category) {
    using util::trim;
    // Compared before any trimming, unlike the other texts: "en" stays "en", while "EN" or " en"
    // is stored as "tr".
    const std::string_view lang = language == "en" ? "en" : "tr";
    {
        ConnLock lk = lock_conn(db);
        // Leaves the kitchen display, cash register, simulator and custom section flags as they
        // are, since this form does not carry them. The numbers are clamped instead of refused: a
        // tax rate of 120 is stored as 100, and a happy hour percent of 0 as 1.
        lk->execute(
            "UPDATE pos_settings SET venue_name = ?1, tax_rate_percent = ?2, "
            "currency_symbol = ?3, receipt_footer = ?4, language = ?5, wifi_ssid = ?6, "
            "wifi_password = ?7, google_review_url = ?8, happy_hour_enabled = ?9, "
            "happy_hour_start = ?10, happy_hour_end = ?11, happy_hour_percent = ?12, "
            "happy_hour_category = ?13 WHERE id = 1",
            trim(venue_name), std::clamp<std::int64_t>(tax_rate_percent, 0, 100),
            trim(currency_symbol), trim(receipt_footer), lang, trim(wifi_ssid),
            trim(wifi_password), trim(google_review_url), happy_hour_enabled,
            trim(happy_hour_start), trim(happy_hour_end),
            std::clamp<std::int64_t>(happy_hour_percent, 1, 90), trim(happy_hour_category));
    }
    // Reached only when the update did not throw. It stands outside the block above, so the
    // connection lock is already free here.
    invalidate_settings_cache(db);
    invalidate_menu_cache(db);  // the menu's name order follows the language
}

}  // namespace korvel::db
