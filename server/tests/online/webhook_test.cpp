// The marketplace webhooks over HTTP: provider keys, the integration's enabled flag and shared
// credential, the mapping of each marketplace's document, duplicates and printing.
#include "online_venue.hpp"
#include "support/fake_printer.hpp"
#include "util/secret_hash.hpp"
#include "util/trim.hpp"

namespace korvel::online_test {
namespace {

// Sets up a provider's row with integration(), posts marketplace documents with hook() and checks
// the reply, the stored order, the announcement and the print job. A document passes the provider,
// enabled and credential checks before it is mapped to an order, so most tests configure a valid
// key first and vary only the body. Orders pile up within a test, which is why some checks look
// rows up by external id or compare counts from before and after.
class Webhook : public OnlineVenue {
protected:
    // The row as the settings save writes it: the webhook secret as the digest of its trimmed
    // value (a blank one as stored).
    void integration(const std::string& provider, bool enabled, const std::string& api_key,
                     const std::string& secret) {
        const std::string_view trimmed = util::trim(secret);
        // An UPDATE only, so the provider must already have a row; otherwise nothing changes and
        // no error shows. A blank secret is not hashed, because its digest would look like a
        // configured secret and the API key would no longer stand in.
        insert("UPDATE marketplace_integrations SET enabled = ?2, api_key = ?3, webhook_secret = ?4 "
            "WHERE provider = ?1",
            provider, enabled, api_key,
            trimmed.empty() ? secret : util::hash_shared_secret(trimmed));
    }
    // Marketplaces send no cookie.
    HttpResponse hook(const std::string& provider, const std::string& body,
                      const HeaderList& headers = {}) {
        return testsupport::http_post_json(url(), "/api/webhooks/marketplace/" + provider, body,
                                           headers);
    }
    std::int64_t orders() { return value("SELECT COUNT(*) FROM online_orders"); }
};

TEST_F(Webhook, RefusalsComeInOrderAndStoreNothing) {
    const HeaderList key = {{"x-api-key", "k"}};
    integration("getir", true, "k", "");
    // The webhook knows a fixed set of providers, and glovo is not among them, so it gets 400
    // where a known provider without a row gets 404 further down.
    auto r = hook("glovo", "{}", key);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Unsupported provider","ok":false})");

    // The key sent is the right one, so the 403 is due to the flag alone.
    integration("trendyol", false, "k", "");
    r = hook("trendyol", "{}", key);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"error":"Integration disabled","ok":false})");

    // The row is removed for this one request and put back, disabled, right after it.
    exec("DELETE FROM marketplace_integrations WHERE provider = 'yemeksepeti'");
    r = hook("yemeksepeti", "{}", key);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"ok":false})");
    exec("INSERT INTO marketplace_integrations (provider, enabled) VALUES ('yemeksepeti', 0)");

    // getir is enabled and the key fits, so the 400 can only come from the body. The two checks
    // below then cover the whole run of refusals.
    EXPECT_EQ(hook("getir", "not json", key).status, 400);
    EXPECT_EQ(orders(), 0);
    EXPECT_TRUE(events().empty());

    // Upper case and blanks around the provider still reach the integration.
    EXPECT_EQ(hook("%20GETIR%20", "{}", key).status, 202);
}

TEST_F(Webhook, OnlyTheConfiguredCredentialIsAccepted) {
    // "Bearer " and "Basic " are cut off as written and the rest is compared as plain text,
    // without base64 decoding. Lower-case "basic" is not cut, so "basic s3cret" as a whole fails
    // to match. One fitting header is enough, even next to a wrong one. The last two cases, one
    // character short and one too long, show that the whole value has to match.
    struct Case {
        std::string api_key, secret;
        HeaderList headers;
        int status;
    } cases[] = {
        // No credential configured: nobody gets in, with or without headers.
        {"", "", {}, 401},
        {"", "", {{"x-api-key", ""}}, 401},
        {"  ", " ", {{"authorization", "Bearer"}}, 401},
        // The API key stands in while no webhook secret is set.
        {"key1", "", {{"x-api-key", "key1"}}, 202},
        {"key1", "", {{"x-webhook-secret", "key1"}}, 202},
        {"key1", "", {{"authorization", "Bearer key1"}}, 202},
        {"key1", "", {{"x-api-key", "KEY1"}}, 401},
        {"key1", "", {}, 401},
        // With a secret only the secret counts, in any of the three headers.
        {"key1", "s3cret", {{"x-api-key", "key1"}}, 401},
        {"key1", "s3cret", {{"x-api-key", "s3cret"}}, 202},
        {"key1", "s3cret", {{"authorization", "Basic s3cret"}}, 202},
        {"key1", "s3cret", {{"authorization", "basic s3cret"}}, 401},
        {"key1", "s3cret", {{"authorization", "s3cret"}}, 202},
        {"key1", "s3cret", {{"x-api-key", "wrong"}, {"authorization", "Bearer s3cret"}}, 202},
        // Blanks around the header value and the entered secret are trimmed.
        {"", " s3cret ", {{"x-webhook-secret", "  s3cret "}}, 202},
        {"", "s3cret", {{"x-webhook-secret", "s3cre"}}, 401},
        {"", "s3cret", {{"x-webhook-secret", "s3cret\xC3\xA9"}}, 401},
    };
    for (const Case& c : cases) {
        // Each pass rewrites the same getir row, so no case inherits the credentials of the one
        // before.
        integration("getir", true, c.api_key, c.secret);
        auto r = hook("getir", "{}", c.headers);
        EXPECT_EQ(r.status, c.status) << c.api_key << "/" << c.secret;
        // The reply is the same for a missing, a wrong and an unconfigured credential.
        if (c.status == 401) {
            EXPECT_EQ(r.body, R"({"error":"Invalid webhook credentials","ok":false})");
        }
    }
}

TEST_F(Webhook, RepeatedDeliveryAnswersLikeTheFirst) {
    integration("trendyol", true, "k", "");
    // A total of 0 counts as not sent. The two name parts are joined and trimmed to "Ada Kaya". In
    // the second line the name is a number, not text, so it becomes "Ürün", and the quantity 0 is
    // raised to 1.
    const std::string body =
        R"({"orderNumber":12345,"customerFirstName":" Ada","customerLastName":"Kaya ",)"
        R"("address":{"address1":"Cadde 5"},"totalPrice":0,)"
        R"("lines":[{"productName":"Lahmacun","quantity":3,"price":12.5},{"name":7,"quantity":0}]})";
    auto first = hook("trendyol", body, {{"x-api-key", "k"}});
    ASSERT_EQ(first.status, 202) << first.body;
    // No WHERE is needed, as this is the only order in the table.
    std::int64_t id = value("SELECT id FROM online_orders");
    EXPECT_EQ(first.body, R"({"ok":true,"order_id":)" + std::to_string(id) + R"(,"status":"accepted"})");
    EXPECT_EQ(events(), std::vector<std::string>{"online_order_new"});

    auto second = hook("trendyol", body, {{"x-api-key", "k"}});
    EXPECT_EQ(second.status, 202);
    // The same order id comes back, so the marketplace takes its retry as delivered, while no
    // second row or announcement appears.
    EXPECT_EQ(second.body, first.body);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(orders(), 1);

    EXPECT_EQ(text("SELECT external_order_id FROM online_orders"), "12345");
    EXPECT_EQ(text("SELECT customer_name FROM online_orders"), "Ada Kaya");
    EXPECT_EQ(text("SELECT delivery_address FROM online_orders"), "Cadde 5");
    // No total sent: the lines' sum (3 x 12.50 + 1 x 0).
    EXPECT_EQ(value("SELECT total_cents FROM online_orders"), 3750);
    EXPECT_EQ(text("SELECT items_json FROM online_orders"),
              R"([{"name":"Lahmacun","options_text":"","station":"Kitchen","quantity":3,)"
              R"("unit_price_cents":1250,"line_total":"37.50"},{"name":"Ürün","options_text":"",)"
              R"("station":"Kitchen","quantity":1,"unit_price_cents":0,"line_total":"0.00"}])");
}

TEST_F(Webhook, OrdersWithoutAnIdAreNeverDuplicates) {
    integration("yemeksepeti", true, "k", "");
    const HeaderList key = {{"x-api-key", "k"}};
    // Missing, null and an array: none of them gives a usable id. Each body is sent twice and must
    // be stored twice, which makes 3 x 2 = 6 orders.
    for (const char* body : {R"({"products":[]})", R"({"id":null})", R"({"id":[1]})"}) {
        EXPECT_EQ(hook("yemeksepeti", body, key).status, 202);
        EXPECT_EQ(hook("yemeksepeti", body, key).status, 202);
    }
    EXPECT_EQ(orders(), 6);
    // An order without an id gets a generated one of its own; a shared or empty value would make
    // the second delivery look like a repeat of the first.
    EXPECT_EQ(value("SELECT COUNT(DISTINCT external_order_id) FROM online_orders"), 6);
    EXPECT_EQ(value("SELECT COUNT(*) FROM online_orders WHERE length(external_order_id) = 36"), 6);
}

// Platforms send their order id as a JSON number, some as a float: a retry in either form is
// the same order, stored and printed once.
TEST_F(Webhook, NumericOrderIdsMatchTheirRetries) {
    const HeaderList key = {{"x-api-key", "k"}};
    for (const char* p : {"getir", "trendyol", "yemeksepeti"}) integration(p, true, "k", "");
    // Both forms must turn into the same text, or the retry would miss the stored id: 4242.0 has
    // to become "4242". 9007199254740992 is 2^53, the end of the range in which a double holds
    // each whole number. 18446744073709551615 is the largest unsigned 64-bit value, which neither
    // a signed integer nor a double can hold exactly; its retry comes as a string.
    struct Case {
        const char* provider;
        const char* first;
        const char* retry;
        const char* external_id;
    } cases[] = {
        {"getir", R"({"order":{"id":4242}})", R"({"order":{"id":4242.0}})", "4242"},
        {"trendyol", R"({"orderNumber":777.0})", R"({"orderNumber":777})", "777"},
        {"trendyol", R"({"id":9007199254740992})", R"({"id":9007199254740992.0})",
         "9007199254740992"},
        {"yemeksepeti", R"({"id":18446744073709551615})", R"({"id":18446744073709551615})",
         "18446744073709551615"},
    };
    for (const Case& c : cases) {
        // Taken anew for each case because earlier cases leave their rows behind; two deliveries
        // may add only one.
        const std::int64_t before = orders();
        auto first = hook(c.provider, c.first, key);
        auto retry = hook(c.provider, c.retry, key);
        ASSERT_EQ(first.status, 202) << c.first;
        EXPECT_EQ(retry.body, first.body) << c.retry;
        EXPECT_EQ(orders(), before + 1) << c.first;
        // The highest id is the row just stored.
        EXPECT_EQ(text("SELECT external_order_id FROM online_orders ORDER BY id DESC LIMIT 1"),
                  c.external_id);
    }
    EXPECT_EQ(events().size(), 4u);  // one announcement per order, none for the retries
}

// A Trendyol order id that is no positive whole number within a double's exact range could
// stand for two orders; it is refused and nothing is stored.
TEST_F(Webhook, TrendyolOrderIdsThatAreNoOrderNumberAreRefused) {
    const HeaderList key = {{"x-api-key", "k"}};
    integration("trendyol", true, "k", "");
    // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, the id of
    // another order. The others are too large, not whole, negative, zero or not a number. In the
    // last body the null orderNumber is refused even though an id stands beside it.
    for (const char* body :
         {R"({"orderNumber":1e20})", R"({"orderNumber":779.5})", R"({"orderNumber":-3})",
          R"({"orderNumber":0})", R"({"id":9007199254740993})", R"({"orderNumber":true})",
          R"({"orderNumber":null,"id":"x"})"}) {
        auto r = hook("trendyol", body, key);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, R"({"error":"Invalid order id","ok":false})") << body;
    }
    EXPECT_EQ(orders(), 0);
    EXPECT_TRUE(events().empty());
}

// An amount no till could hold, or one below zero, is refused like on the other routes, not
// stored at the limit or below nothing.
TEST_F(Webhook, AmountsBeyondTheBoundAreRefused) {
    const HeaderList key = {{"x-api-key", "k"}};
    for (const char* p : {"getir", "trendyol", "yemeksepeti"}) integration(p, true, "k", "");
    // The bound is 10000000000000 in the currency's main unit, and t1 lies one hundredth above it.
    // In t2 the price alone fits, but 3 x 5e12 = 1.5e13 does not. Amounts sent as text, like
    // "1e300", are held to the same bound. "-0.005" rounds away from zero to -1 cent and so counts
    // as negative. Totals and lines are checked separately: t4 has a good line under a negative
    // total, y2 and g4 a bad line under a good total.
    const std::pair<const char*, const char*> refused[] = {
        {"getir", R"({"order":{"id":"g1","totalPrice":1e308}})"},
        {"getir", R"({"order":{"id":"g2","items":[{"price":-1e14}]}})"},
        {"trendyol", R"({"orderNumber":"t1","totalPrice":10000000000000.01})"},
        // Each line holds, their product or sum does not.
        {"trendyol", R"({"orderNumber":"t2","lines":[{"quantity":3,"price":5e12}]})"},
        {"yemeksepeti", R"({"code":"y1","price":{"grandTotal":"1e300"}})"},
        // Below zero: a line, a total, a price rounding below a cent, lines summing below zero.
        {"getir", R"({"order":{"id":"g3","totalPrice":0,"items":[{"name":"Burger","price":-100}]}})"},
        {"trendyol", R"({"orderNumber":"t4","totalPrice":-0.01,"lines":[{"price":10}]})"},
        {"yemeksepeti", R"({"code":"y2","price":{"grandTotal":"50"},"products":[{"unitPrice":"-0.005"}]})"},
        {"getir", R"({"order":{"id":"g4","totalPrice":50,"items":[{"price":-100},{"price":50}]}})"},
    };
    for (const auto& [provider, body] : refused) {
        auto r = hook(provider, body, key);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, R"({"error":"Amount out of range","ok":false})") << body;
    }
    // Checked after the loop, so one stored order from any of the bodies would show up.
    EXPECT_EQ(orders(), 0);
    EXPECT_TRUE(events().empty());
    // The bound itself is an amount.
    EXPECT_EQ(hook("trendyol", R"({"orderNumber":"t3","totalPrice":10000000000000})", key).status,
              202);
    // 10000000000000 x 100 cents, stored in full without being cut or rounded.
    EXPECT_EQ(value("SELECT total_cents FROM online_orders"), 1000000000000000);
}

TEST_F(Webhook, EachMarketplaceDocumentIsMapped) {
    integration("yemeksepeti", true, "k", "");
    integration("getir", true, "k", "");
    const HeaderList key = {{"x-api-key", "k"}};
    // Yemeksepeti's address may be an object with a street or plain text. Getir's order may sit
    // under "order", whose id then wins over the outer one, or at the top level. An empty Getir
    // client name gives "Getir Yemek", a missing one "Getir Müşteri". In Y2 the price 1.005 is
    // slightly less than that as a double, so it rounds to 100 cents, and two make 200.
    struct Case {
        std::string provider, ext_id, body, name, address;
        std::int64_t total;
    } cases[] = {
        {"yemeksepeti", "Y1",
         R"({"code":"Y1","customer":{"firstName":"Can"},"delivery":{"address":{"street":"Sokak 1"}},)"
         R"("price":{"grandTotal":"189.90"},"products":[{"name":"Pide","unitPrice":"12.345","comment":"acısız"}]})",
         "Can", "Sokak 1", 18990},
        // A comma decimal is no amount: the total falls back to the lines.
        {"yemeksepeti", "Y2",
         R"({"code":"Y2","delivery":{"address":"Sokak 2"},"price":{"grandTotal":"189,90"},)"
         R"("products":[{"unitPrice":1.005,"quantity":2}]})",
         "Yemeksepeti Müşteri", "Sokak 2", 200},
        {"getir", "G1",
         R"({"order":{"id":"G1","client":{"name":""},"deliveryAddress":{"address":"Ev"},)"
         R"("totalPrice":50,"items":[{"name":"Su","count":2,"price":0.005}]},"id":"ignored"})",
         "Getir Yemek", "Ev", 5000},
        {"getir", "G2",
         R"({"id":"G2","client":{"phone":"1"},"deliveryAddress":{"address":"Ev"},"totalPrice":50})",
         "Getir Müşteri", "Ev", 5000},
    };
    for (const Case& c : cases) {
        // Asserted, because the lookups below need the row with this external id.
        ASSERT_EQ(hook(c.provider, c.body, key).status, 202) << c.ext_id;
        EXPECT_EQ(text("SELECT customer_name FROM online_orders WHERE external_order_id = ?1", c.ext_id),
                  c.name) << c.ext_id;
        EXPECT_EQ(text("SELECT delivery_address FROM online_orders WHERE external_order_id = ?1", c.ext_id),
                  c.address) << c.ext_id;
        EXPECT_EQ(value("SELECT total_cents FROM online_orders WHERE external_order_id = ?1", c.ext_id),
                  c.total) << c.ext_id;
        EXPECT_EQ(text("SELECT external_source FROM online_orders WHERE external_order_id = ?1", c.ext_id),
                  c.provider);
    }
    // 12.345 rounds up to 1235 cents, and the product's comment ends up in options_text. The order
    // total stays at the 18990 that was sent, although the line comes to only 1235.
    EXPECT_EQ(text("SELECT items_json FROM online_orders WHERE external_order_id = 'Y1'"),
              R"([{"name":"Pide","options_text":"acısız","station":"Kitchen","quantity":1,)"
              R"("unit_price_cents":1235,"line_total":"12.35"}])");
    // The unit price is rounded before it is multiplied: 0.005 becomes 1 cent, and 2 x 1 gives
    // 0.02. Multiplying first would give 0.01.
    EXPECT_EQ(text("SELECT items_json FROM online_orders WHERE external_order_id = 'G1'"),
              R"([{"name":"Su","options_text":"","station":"Kitchen","quantity":2,)"
              R"("unit_price_cents":1,"line_total":"0.02"}])");
}

TEST_F(Webhook, NewOrdersArePrintedOnlyWithAutomaticPrinting) {
    integration("getir", true, "k", "");
    testsupport::FakePrinter printer;
    // The fake printer's address goes into the name column, the only value in this row that can
    // lead a job to it.
    insert("INSERT INTO printers (name, role) VALUES (?1, 'Kitchen')", printer.address());
    const std::string body = R"({"id":"P1","items":[{"name":"Mantı","count":1,"price":90}]})";

    exec("UPDATE printer_settings SET auto_print_online = 0");
    // The settings row was changed by SQL, so the cached printer settings have to be dropped
    // before they can take effect.
    db::invalidate_printer_cache(db);
    ASSERT_EQ(hook("getir", body, {{"x-api-key", "k"}}).status, 202);
    // With printing off the order is still stored and announced.
    EXPECT_EQ(events(), std::vector<std::string>{"online_order_new"});

    exec("UPDATE printer_settings SET auto_print_online = 1");
    db::invalidate_printer_cache(db);
    // A new id is needed here: P1 is already stored, and a repeated delivery counts as a
    // duplicate, which is not printed again.
    ASSERT_EQ(hook("getir", R"({"id":"P2","items":[{"name":"Mantı","count":1,"price":90}]})",
                   {{"x-api-key", "k"}}).status, 202);
    auto jobs = printer.wait_for(1);
    ASSERT_EQ(jobs.size(), 1u);
    // The first job names P2, so P1 was not printed late, once printing had been switched on.
    EXPECT_NE(jobs[0].find("P2"), std::string::npos);
    // Still a single job in total, so P2 was not printed twice by then.
    EXPECT_EQ(printer.received().size(), 1u);
}

}  // namespace
}  // namespace korvel::online_test
