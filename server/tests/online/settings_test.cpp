// The storefront settings save and the marketplace settings and sample order of the settings
// page, over HTTP.
#include <chrono>

#include "online_venue.hpp"
#include "util/secret_hash.hpp"

namespace korvel::online_test {
namespace {

// Posts the storefront form as JSON and the marketplace form as URL-encoded fields, then reads the
// rows back by SQL and checks which announcements went out. The marketplace tests go one step
// further and call the webhook itself, so a save is judged by what it lets in. events() has to be
// drained before a step that expects silence, as an earlier accepted save leaves its own
// announcement behind.
class OnlineSettings : public OnlineVenue {
protected:
    // `note` is pasted in as raw JSON, so callers pass it with its quotes: R"("")" is an empty
    // note. The unknown field "extra" goes along in each body, so the accepted saves also show
    // that it is ignored.
    std::string storefront(std::int64_t eta, std::int64_t min_order, const std::string& note) {
        return R"({"enabled":false,"auto_accept":true,"eta_minutes":)" + std::to_string(eta) +
               R"(,"min_order_cents":)" + std::to_string(min_order) +
               R"(,"delivery_fee_cents":0,"allow_delivery":true,"allow_pickup":false,"banner_note":)" +
               note + R"(,"extra":1})";
    }
    // Column names cannot be bound as SQL parameters, so `col` is joined into the statement and
    // must be a literal from the test.
    std::int64_t setting(const std::string& col) {
        return value("SELECT " + col + " FROM pos_settings WHERE id = 1");
    }
    // `cols` may be an SQL expression; the tests join several columns with '|' to compare them in
    // one go.
    std::string integration(const std::string& provider, const std::string& cols) {
        return text("SELECT " + cols + " FROM marketplace_integrations WHERE provider = ?1", provider);
    }
};

TEST_F(OnlineSettings, StorefrontValuesAreNormalisedAndAnnounced) {
    struct Case {
        // Values below the floor are raised to it: an ETA of 0 or 3 becomes 5 and a minimum order
        // of -100 becomes 0. 5 and 6 stay as sent, which pins the edge.
        std::int64_t eta, min_order, want_eta, want_min;
    } cases[] = {{0, -100, 5, 0}, {3, 0, 5, 0}, {5, 250, 5, 250}, {6, 1, 6, 1}, {500, 0, 500, 0}};
    for (const Case& c : cases) {
        // Inside the raw string \n and \t are JSON escapes, so the server receives a real newline
        // and tab around the note and has to trim them as well as the blanks.
        auto r = post_json("/api/online/storefront-settings",
                           storefront(c.eta, c.min_order, R"(" \n Bugün açığız \t")"));
        ASSERT_EQ(r.status, 200) << c.eta;
        EXPECT_EQ(r.body, R"({"ok":true})");
        EXPECT_EQ(setting("storefront_eta_min"), c.want_eta);
        EXPECT_EQ(setting("storefront_min_order_cents"), c.want_min);
        // Exactly one announcement per save; a second one, or one left from the pass before, would
        // fail the comparison.
        EXPECT_EQ(events(), std::vector<std::string>{"config_updated"});
    }
    EXPECT_EQ(text("SELECT storefront_banner_note FROM pos_settings"), "Bugün açığız");
    // The helper sends a mix of true and false, so a flag written to the wrong column can show up
    // here.
    EXPECT_EQ(setting("storefront_enabled"), 0);
    EXPECT_EQ(setting("storefront_allow_pickup"), 0);
    EXPECT_EQ(setting("storefront_auto_accept"), 1);
}

TEST_F(OnlineSettings, StorefrontRefusals) {
    // Stores 40 as a known value, so that a refused save of 90 can be told from an accepted one.
    ASSERT_EQ(post_json("/api/online/storefront-settings", storefront(40, 0, R"("")")).status, 200);
    events();
    // Each of the two bodies has a single defect, a fraction in a whole-number field or a missing
    // note, so the 400 can be put down to it.
    const std::string fraction = R"({"enabled":true,"auto_accept":true,"eta_minutes":30.5,"min_order_cents":0,)"
                                 R"("delivery_fee_cents":0,"allow_delivery":true,"allow_pickup":true,"banner_note":""})";
    const std::string no_note = R"({"enabled":true,"auto_accept":true,"eta_minutes":30,"min_order_cents":0,)"
                                R"("delivery_fee_cents":0,"allow_delivery":true,"allow_pickup":true})";
    for (const std::string& body : {fraction, no_note})
        EXPECT_EQ(post_json("/api/online/storefront-settings", body).status, 400) << body;

    // The last flag decides: Kasa holds three of the others and is refused, Ayar holds only the
    // last and may save.
    staff("Kasa", true, false, true, true, false);
    staff("Ayar", false, false, false, false, true);
    auto r = post_json("/api/online/storefront-settings", storefront(90, 0, R"("")"), "Kasa");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(setting("storefront_eta_min"), 40);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(post_json("/api/online/storefront-settings", storefront(90, 0, R"("")"), "Ayar").status, 200);
    EXPECT_EQ(setting("storefront_eta_min"), 90);
}

TEST_F(OnlineSettings, BlankCredentialsNeverClearStoredOnes) {
    // A named member is expected to be refused with 403; without a name the save must succeed and
    // redirect to the system tab.
    auto save = [&](const std::string& form, const std::string& who = "") {
        auto r = post_form("/settings/integrations/marketplace", form, who);
        EXPECT_EQ(r.status, who.empty() ? 303 : 403);
        if (who.empty()) {
            EXPECT_EQ(r.header("Location"), "/settings?tab=system");
        }
    };
    // %20 decodes to a blank: the provider is trimmed and lower-cased into the key "getir", and
    // the API key is trimmed to "k1".
    save("provider=%20Getir%20&enabled=1&store_id=S1&api_key=%20k1%20&api_secret=a1&webhook_secret=w1");
    // The API credentials are kept as entered (they are sent on to the provider); the webhook
    // secret, only ever compared, as a salted digest.
    EXPECT_EQ(integration("getir", "enabled || '|' || store_id || '|' || api_key || '|' || api_secret"),
              "1|S1|k1|a1");
    const std::string first = integration("getir", "webhook_secret");
    EXPECT_TRUE(util::shared_secret_matches(first, "w1")) << first;
    EXPECT_EQ(first.find("w1"), std::string::npos);
    // Only the credentials survive a blank field. The empty store id is stored as empty, and
    // leaving out `enabled` switches the integration off.
    save("provider=getir&store_id=&api_key=&api_secret=&webhook_secret=w2");
    EXPECT_EQ(integration("getir", "enabled || '|' || store_id || '|' || api_key || '|' || api_secret"),
              "0||k1|a1");
    EXPECT_TRUE(util::shared_secret_matches(integration("getir", "webhook_secret"), "w2"));
    // A new provider gets a row of its own.
    save("provider=Glovo&enabled=&store_id=G&api_key=&api_secret=&webhook_secret=");
    // `enabled=` is present but empty and still counts as on: presence of the field decides, not
    // its value.
    EXPECT_EQ(integration("glovo", "enabled || '|' || store_id || '|' || api_key"), "1|G|");

    staff("Kasa", true, true, true, true, false);
    save("provider=getir&enabled=1&store_id=X&api_key=&api_secret=&webhook_secret=", "Kasa");
    // Still the empty value from the second save, not the X of the refused one.
    EXPECT_EQ(integration("getir", "store_id"), "");
    // Saving with the webhook secret set, the secret and only the secret opens the webhook.
    save("provider=getir&enabled=1&store_id=&api_key=&api_secret=&webhook_secret=w3");
    // k1 is still the stored API key and w2 the secret just replaced; neither may open the webhook
    // once w3 is set.
    const std::pair<const char*, int> tries[] = {{"w3", 202}, {"k1", 401}, {"w2", 401}};
    for (const auto& [secret, status] : tries)
        EXPECT_EQ(testsupport::http_post_json(url(), "/api/webhooks/marketplace/getir", "{}",
                                              {{"x-webhook-secret", secret}})
                      .status,
                  status)
            << secret;
    // A required field missing is the reader's refusal.
    EXPECT_EQ(post_form("/settings/integrations/marketplace", "provider=getir").status, 400);
}

TEST_F(OnlineSettings, DisabledIntegrationRefusesTheWebhookAfterSave) {
    // No webhook secret is given, so the API key is what the webhook checks.
    post_form("/settings/integrations/marketplace",
              "provider=trendyol&enabled=1&store_id=&api_key=key&api_secret=&webhook_secret=");
    const HeaderList key = {{"x-api-key", "key"}};
    EXPECT_EQ(testsupport::http_post_json(url(), "/api/webhooks/marketplace/trendyol", "{}", key).status, 202);
    // The blank api_key keeps "key" stored, so the same header still matches and the 403 comes
    // from the missing `enabled` alone; a wrong credential would give 401.
    post_form("/settings/integrations/marketplace",
              "provider=trendyol&store_id=&api_key=&api_secret=&webhook_secret=");
    EXPECT_EQ(testsupport::http_post_json(url(), "/api/webhooks/marketplace/trendyol", "{}", key).status, 403);
}

TEST_F(OnlineSettings, SampleOrderIsStoredOncePerId) {
    auto r = post_form("/settings/integrations/marketplace/test", "provider=GETIR");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/online");
    ASSERT_EQ(value("SELECT COUNT(*) FROM online_orders"), 1);
    EXPECT_EQ(events(), std::vector<std::string>{"online_order_new"});
    std::string ext = text("SELECT external_order_id FROM online_orders");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(ext.rfind("TEST-", 0), 0u);
    EXPECT_EQ(text("SELECT external_source FROM online_orders"), "getir");
    EXPECT_EQ(value("SELECT total_cents FROM online_orders"), 24000);
    // The total includes 10% tax: 24000 x 10 / 110 = 2181.8, cut to 2181, and the subtotal is the
    // remainder, 24000 - 2181 = 21819.
    EXPECT_EQ(value("SELECT tax_cents FROM online_orders"), 2181);
    EXPECT_EQ(value("SELECT subtotal_cents FROM online_orders"), 21819);
    EXPECT_EQ(text("SELECT note FROM online_orders"), "[Getir Yemek #" + ext + "] Entegrasyon testi");
    EXPECT_EQ(text("SELECT payment_method FROM online_orders"), "Getir Yemek • Online Ödendi");

    // An id already taken (this second and the next) stores nothing and says nothing.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
    // The sample id is "TEST-" plus the Unix time in seconds modulo 100000, so 1700000123 gives
    // TEST-123. Taking the next second too covers a request that arrives after the clock has
    // ticked. OR IGNORE is needed because the first sample may already hold one of these ids.
    for (auto s : {now, now + 1})
        insert("INSERT OR IGNORE INTO online_orders (customer_name, customer_phone, external_source, "
            "external_order_id, created_at, updated_at) VALUES ('x', 'y', 'getir', ?1, '', '')",
            "TEST-" + std::to_string(s % 100000));
    // Counted after the inserts, since an ignored one adds no row.
    std::int64_t before = value("SELECT COUNT(*) FROM online_orders");
    r = post_form("/settings/integrations/marketplace/test", "provider=getir");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders"), before);
    EXPECT_TRUE(events().empty());

    staff("Kasa", true, true, true, true, false);
    // No trendyol order was stored before this, so the count of 0 below speaks for the refused
    // request alone.
    EXPECT_EQ(post_form("/settings/integrations/marketplace/test", "provider=trendyol", "Kasa").status, 403);
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders WHERE external_source = 'trendyol'"), 0);
}

}  // namespace
}  // namespace korvel::online_test
