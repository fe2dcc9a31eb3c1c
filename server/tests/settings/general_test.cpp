// The venue settings forms over HTTP: what lands in row 1, the cookie, the clamps, the blank
// venue name, the module switches and the refusals.
#include <fstream>
#include <iterator>

#include "db/settings.hpp"
#include "settings/settings_venue.hpp"

namespace korvel::testing {
namespace {

using GeneralForms = SettingsVenue;

// Saves the profile form over a row with guest Wi-Fi and happy hour values, which that form has no
// fields for, and checks that they survive the write.
TEST_F(GeneralForms, ProfileFormKeepsWhatItDoesNotCarryAndSetsTheLanguageCookie) {
    exec("UPDATE pos_settings SET wifi_ssid = 'Misafir', happy_hour_enabled = 1, "
         "happy_hour_percent = 35 WHERE id = 1");
    db::load_settings(db);  // fill the cache: the write must empty it

    auto r = form("/settings/system",
                  "venue_name=+Kafe+Mavi+&tax_rate_percent=150&currency_symbol=%E2%82%BA"
                  "&receipt_footer=Te%C5%9Fekk%C3%BCrler&language=en");
    // The tax rate is held to 0..100, and the page says what it stored (in English, the
    // language the form chose, from the next page on).
    ASSERT_TRUE(redirected(r, with_reason("/settings?tab=general",
                                          "KDV oranı 0 ile 100 arasında olmalı; 150 yerine 100 kaydedildi.")));
    EXPECT_EQ(r.set_cookie("korvel_lang").value_or(""), "en");
    // 31536000 seconds are 365 days. The whole header is compared, so a changed path or one more
    // attribute would fail here.
    EXPECT_EQ(r.header("Set-Cookie").value_or(""), "korvel_lang=en; Path=/; Max-Age=31536000");

    // Reads through the cache that was filled before the form, so old values here would mean the
    // write did not empty it.
    db::PosSettings s = db::load_settings(db);
    EXPECT_EQ(s.venue_name, "Kafe Mavi");
    EXPECT_EQ(s.tax_rate_percent, 100);
    EXPECT_EQ(s.language, "en");
    EXPECT_EQ(s.wifi_ssid, "Misafir");
    EXPECT_TRUE(s.happy_hour_enabled);
    EXPECT_EQ(s.happy_hour_percent, 35);
}

// "EN" is not "en" and gives Turkish. The blank venue name stops the whole save, yet the language
// cookie is still set and the redirect carries no reason, even for the tax rate of -5.
TEST_F(GeneralForms, LanguageOtherThanExactlyEnIsTurkishAndBlankVenueNameSavesNothing) {
    const std::string before = text("SELECT venue_name FROM pos_settings WHERE id = 1");
    auto r = form("/settings/system",
                  "venue_name=++&tax_rate_percent=-5&currency_symbol=TL&receipt_footer=x&language=EN");
    ASSERT_TRUE(redirected(r, "/settings?tab=general"));
    EXPECT_EQ(r.set_cookie("korvel_lang").value_or(""), "tr");
    EXPECT_EQ(text("SELECT venue_name FROM pos_settings WHERE id = 1"), before);

    // The same rate with a usable name is saved and raised to 0. The form has no language field
    // this time, which also means Turkish.
    form("/settings/system", "venue_name=A&tax_rate_percent=-5&currency_symbol=TL&receipt_footer=x");
    EXPECT_EQ(value("SELECT tax_rate_percent FROM pos_settings WHERE id = 1"), 0);
    EXPECT_EQ(text("SELECT language FROM pos_settings WHERE id = 1"), "tr");
}

// Posts four forms in a row to the same settings row. A missing field gets its default and not the
// value stored by the form before: the start is 15:00 after the first form and 14:00 again after
// the second.
TEST_F(GeneralForms, HappyHourClampsDefaultsAndUntickedBoxSwitchesOff) {
    struct Case {
        std::string body;
        std::int64_t enabled, percent;
        std::string start, end;
        std::string said;
    };
    // "on" and "1" switch happy hour on, "yes" or no field switches it off. The percentage is held
    // to 1..90 with a reason, 0 becoming 1 and 95 becoming 90, while a missing one is 20 without a
    // word. Times are trimmed and padded: "9:30" is stored as "09:30".
    const Case cases[] = {
        {"happy_hour_enabled=on&happy_hour_percent=0&happy_hour_start=+15:00", 1, 1, "15:00", "17:00",
         "Happy hour indirimi 1 ile 90 arasında olmalı; 0 yerine 1 kaydedildi."},
        {"happy_hour_enabled=1&happy_hour_percent=95&happy_hour_end=9:30", 1, 90, "14:00", "09:30",
         "Happy hour indirimi 1 ile 90 arasında olmalı; 95 yerine 90 kaydedildi."},
        {"happy_hour_enabled=yes", 0, 20, "14:00", "17:00", ""},
        {"happy_hour_category=Tatl%C4%B1lar", 0, 20, "14:00", "17:00", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string tab = "/settings?tab=general&sub=moduller";
        ASSERT_TRUE(redirected(form("/settings/happy-hour", c.body), c.said.empty() ? tab : with_reason(tab, c.said)));
        EXPECT_EQ(value("SELECT happy_hour_enabled FROM pos_settings WHERE id = 1"), c.enabled);
        EXPECT_EQ(value("SELECT happy_hour_percent FROM pos_settings WHERE id = 1"), c.percent);
        EXPECT_EQ(text("SELECT happy_hour_start FROM pos_settings WHERE id = 1"), c.start);
        EXPECT_EQ(text("SELECT happy_hour_end FROM pos_settings WHERE id = 1"), c.end);
    }
}

// The review address has a value beforehand and is not in the form, so it must come out empty:
// here a missing field clears what was stored.
TEST_F(GeneralForms, QrFormTrimsAndEmptiesAbsentFields) {
    exec("UPDATE pos_settings SET google_review_url = 'old' WHERE id = 1");
    // %09 is a tab and %0A a line break; both are trimmed from the password just as spaces are
    // from the network name.
    ASSERT_TRUE(redirected(form("/settings/qr", "wifi_ssid=+Cafe+&wifi_password=%09gizli%0A"),
                           "/settings?tab=tables&sub=qr"));
    EXPECT_EQ(text("SELECT wifi_ssid FROM pos_settings WHERE id = 1"), "Cafe");
    EXPECT_EQ(text("SELECT wifi_password FROM pos_settings WHERE id = 1"), "gizli");
    EXPECT_EQ(text("SELECT google_review_url FROM pos_settings WHERE id = 1"), "");
}

// Each post flips the stored switch, so two posts in a row end where they began. Module names are
// compared with their letter case: "KDS" gets the usual redirect but leaves the switch at 0.
TEST_F(GeneralForms, ModuleAndCustomSectionSwitchesFlipAndUnknownModulesChangeNothing) {
    // Starts from known values, so that each flip has one definite result.
    exec("UPDATE pos_settings SET kds_enabled = 0, okc_simulator_enabled = 0 WHERE id = 1");
    ASSERT_TRUE(redirected(form("/settings/modules/toggle", "module=kds"), "/settings?tab=general"));
    EXPECT_EQ(value("SELECT kds_enabled FROM pos_settings WHERE id = 1"), 1);
    form("/settings/modules/toggle", "module=kds");
    EXPECT_EQ(value("SELECT kds_enabled FROM pos_settings WHERE id = 1"), 0);
    ASSERT_TRUE(redirected(form("/settings/modules/toggle", "module=KDS"), "/settings?tab=general"));
    EXPECT_EQ(value("SELECT kds_enabled FROM pos_settings WHERE id = 1"), 0);
    form("/settings/modules/toggle", "module=okc_simulator");
    EXPECT_EQ(value("SELECT okc_simulator_enabled FROM pos_settings WHERE id = 1"), 1);

    // The starting value is taken from the row, so the checks below hold whichever way the venue
    // was set up.
    const auto before = value("SELECT custom_section_enabled FROM pos_settings WHERE id = 1");
    ASSERT_TRUE(redirected(post("/settings/custom-section/toggle"), "/settings?tab=tables"));
    EXPECT_EQ(value("SELECT custom_section_enabled FROM pos_settings WHERE id = 1"), before == 1 ? 0 : 1);
    // The second look goes through load_settings, which must agree with the row directly after the
    // write.
    EXPECT_EQ(db::load_settings(db).custom_section_enabled, before != 1);
}

// Tries each form as a waiter. The custom section switch refuses with an empty body, the others
// with a text, so it is checked on its own.
TEST_F(GeneralForms, WithoutTheSettingsRightNothingIsWritten) {
    const std::string staff = waiter();
    auto custom = post("/settings/custom-section/toggle", staff);
    EXPECT_EQ(custom.status, 403);
    EXPECT_EQ(custom.body, "");
    for (auto [target, body] : {std::pair{"/settings/qr", "wifi_ssid=x"},
                                std::pair{"/settings/system",
                                          "venue_name=X&tax_rate_percent=1&currency_symbol=X&receipt_footer=x"},
                                std::pair{"/settings/happy-hour", "happy_hour_enabled=on"},
                                std::pair{"/settings/modules/toggle", "module=kds"}}) {
        SCOPED_TRACE(target);
        auto r = form(target, body, staff);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "Manager access required");
        EXPECT_FALSE(r.header("Content-Type"));
        // The language cookie belongs to a saved form; a refused one must not change the language
        // of the browser.
        EXPECT_FALSE(r.set_cookie("korvel_lang"));
    }
    // The stored values must differ from the ones just sent, and kds_enabled must still be 1,
    // since a toggle that got through would have made it 0.
    EXPECT_NE(text("SELECT venue_name FROM pos_settings WHERE id = 1"), "X");
    EXPECT_NE(text("SELECT wifi_ssid FROM pos_settings WHERE id = 1"), "x");
    EXPECT_EQ(value("SELECT kds_enabled FROM pos_settings WHERE id = 1"), 1);
}

// Whether this till takes the storefront orders: switched on the account tab, refused without
// the settings right, and never pushed as a configuration change.
TEST_F(GeneralForms, TheStorefrontOrdersSwitchFlipsOnTheAccountTab) {
    // Loads the account tab and cuts out the part from the switch's id to the end of its form, so
    // that a label like "Açık" elsewhere on the page cannot satisfy the checks. It uses EXPECT
    // because ASSERT works only in functions that return nothing.
    auto intake = [&] {
        auto page = get("/settings?tab=account");
        EXPECT_EQ(page.status, 200);
        const auto at = page.body.find("id=\"storefront-intake\"");
        EXPECT_NE(at, std::string::npos);
        EXPECT_NE(page.body.find("Bu kasa online siparişleri alır", at), std::string::npos);
        return page.body.substr(at, page.body.find("</form>", at) - at);
    };
    // The switch starts on. After the first post the column and the label on the page must both
    // say off.
    EXPECT_NE(intake().find(">Açık<"), std::string::npos);
    EXPECT_TRUE(redirected(post("/settings/cloud/storefront-orders/toggle"), "/settings?tab=account"));
    EXPECT_EQ(value("SELECT storefront_pull FROM pos_settings WHERE id = 1"), 0);
    EXPECT_NE(intake().find(">Kapalı<"), std::string::npos);
    // Flipping the switch must leave no row in config_marks.
    EXPECT_EQ(value("SELECT COUNT(*) FROM config_marks"), 0);

    // Refused while the switch is off, so the value 0 afterwards shows that the waiter did not
    // flip it; the post after that brings it back to 1.
    auto refused = post("/settings/cloud/storefront-orders/toggle", waiter());
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(value("SELECT storefront_pull FROM pos_settings WHERE id = 1"), 0);
    EXPECT_TRUE(redirected(post("/settings/cloud/storefront-orders/toggle"), "/settings?tab=account"));
    EXPECT_EQ(value("SELECT storefront_pull FROM pos_settings WHERE id = 1"), 1);
}

// Makes the database itself refuse, then checks all five forms: the browser still gets its
// redirect and the reason is found only in the log.
TEST_F(GeneralForms, AFailedWriteStillRedirectsAndIsLogged) {
    // RAISE(ABORT) undoes the update and fails it with this message, the text the log lines below
    // have to end in.
    exec("CREATE TRIGGER refuse_settings BEFORE UPDATE ON pos_settings "
         "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    const std::pair<std::string, std::string> posts[] = {
        {"/settings/system", "venue_name=X&tax_rate_percent=1&currency_symbol=X&receipt_footer=x"},
        {"/settings/happy-hour", "happy_hour_enabled=on"},
        {"/settings/qr", "wifi_ssid=x"},
        {"/settings/modules/toggle", "module=kds"},
    };
    for (const auto& [target, body] : posts) EXPECT_EQ(form(target, body).status, 303) << target;
    EXPECT_EQ(post("/settings/custom-section/toggle").status, 303);
    exec("DROP TRIGGER refuse_settings");
    EXPECT_NE(text("SELECT venue_name FROM pos_settings WHERE id = 1"), "X");

    // Reads the whole log in one go; the empty braces are the end-of-stream iterator.
    std::ifstream in(server.base_dir() / "logs" / "korvel.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    // Each form has its own wording before the database message, so the log tells which save
    // failed. On a miss the whole log is printed with the line that was not found.
    for (const char* line : {"General settings not saved: disk says no", "Happy hour settings not saved: disk says no",
                             "Guest Wi-Fi settings not saved: disk says no", "Module switch not saved: disk says no",
                             "Custom section switch not saved: disk says no"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
}  // namespace korvel::testing
