// The venue configuration between this server and the cloud, against a fake cloud: the pushes
// of the settings forms and their outbox fallback, the sync worker's pulls (apply, seeding,
// the pending-change and version tests) and the sign-in's pull; and one change travelling from
// one server through the cloud to a second server of the same business.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/worker_runs.hpp"
#include "support/fake_cloud_config.hpp"
#include "db/config_marks.hpp"
#include "db/config_sync.hpp"
#include "db/menu.hpp"
#include "db/money.hpp"
#include "db/settings.hpp"
#include "records/json_write.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "sync/config_pull.hpp"
#include "sync/sync_worker.hpp"
#include "util/elapsed.hpp"

namespace korvel::testing {
namespace {

using nlohmann::json;
using testsupport::FakeReply;
using testsupport::FakeRequest;

// Pushes (PATCH) and pulls (GET) of the demo business share this path, so a test that counts one
// kind has to filter by method.
const std::string kConfigPath = "/v1/venues/demo-restoran/config";

// Drives the settings forms over HTTP and then looks at both ends: the requests the fake cloud
// recorded and the rows in the demo business's database. Expected bodies are built from that
// database at the moment of the call, so a comparison holds only while no further change to the
// section has been made since the push.
class ConfigCloud : public SyncWorkerRuns {
protected:
    std::pair<std::string, std::string> biz = server.business_cookie("demo-restoran");

    // Rows a test writes stand for what the database already held, not for settings changed
    // here and waiting for the cloud.
    void exec(const std::string& sql) {
        // Declared before the connection lock, so it is destroyed after it and the marks stay
        // paused for the whole statement. Without it a row set up by a test would count as this
        // server's own change and could alter what a later pull applies.
        const db::ConfigMarksPaused held_before;
        auto c = db::lock_conn(st.db);
        c->exec(sql);
    }
    std::int64_t scalar(const std::string& sql) {
        auto c = db::lock_conn(st.db);
        return c->query_int64(sql);
    }
    // The section is dereferenced without a check, so it must be readable. A test that spoils a
    // column on purpose must not call this for the spoiled section afterwards.
    std::string section_patch(const std::string& section) {
        return db::config_patch_text(section, *db::build_config_section(st.db, section));
    }
    testsupport::HttpResponse form(const std::string& target, const std::string& body) {
        return testsupport::http_post_form(server.base_url(), target, body,
                                           {testsupport::cookie_header({biz})});
    }
    // Requests come in the order the cloud received them, so `back()` is the newest push and the
    // index gives the sending order.
    std::vector<FakeRequest> patches() {
        std::vector<FakeRequest> out;
        for (auto& r : cloud.requests_to(kConfigPath))
            if (r.method == "PATCH") out.push_back(std::move(r));
        return out;
    }
    std::string section_text_now(const std::string& section) {
        return records::dump_compact(*db::build_config_section(st.db, section));
    }
    // A request counts once it has arrived, even while its answer is still being delayed. Reaching
    // n therefore says that a push was sent, not that this server has handled the answer; tests
    // that need the stored version or the outbox row wait for that separately.
    bool patches_reach(std::size_t n) {
        return eventually([&] { return patches().size() >= n; });
    }
    // Runs the pull on the test's own thread, so what it applied can be checked as soon as it
    // returns. The token is passed in directly, which is why tests that only pull never give the
    // business one.
    void pull(const std::string& token = "tok-1") {
        sync::pull_venue_config(sync::cloud_http_client(), st.db, cloud.base_url(),
                                "demo-restoran", token, st.events);
    }
    // `venue_config` is JSON text and is inserted as it stands. Left empty, the member is absent
    // altogether, which is a different answer from an empty object: `config_answer(7)` gives
    // {"config_version":7}, while passing "{}" adds "venue_config":{}.
    static std::string config_answer(std::int64_t version, const std::string& venue_config = "") {
        std::string out = R"({"config_version":)" + std::to_string(version);
        if (!venue_config.empty()) out += R"(,"venue_config":)" + venue_config;
        return out + "}";
    }
};

// ---- pushes -----------------------------------------------------------------------------

TEST_F(ConfigCloud, EverySettingsChangePushesItsSection) {
    set_token("demo-restoran", "tok-1");
    // The last scripted reply repeats, so this single one answers every push of the test.
    cloud.reply("PATCH", kConfigPath, FakeReply::json(200, R"({"config_version":1})"));
    // The ids are looked up before the loop because later cases delete some of these very rows.
    const std::int64_t item = scalar("SELECT id FROM menu_items WHERE name = 'Classic Burger'");
    const std::int64_t group = scalar("SELECT MIN(id) FROM menu_option_groups");
    const std::int64_t option = scalar("SELECT MIN(id) FROM menu_option_items");
    const std::int64_t station = scalar("SELECT id FROM kitchen_stations WHERE name = 'Pastry'");
    const std::int64_t staff = scalar("SELECT MIN(id) FROM staff_members");
    const std::int64_t method = scalar("SELECT id FROM payment_methods WHERE name = 'Setcard'");
    const std::int64_t table = scalar("SELECT id FROM tables_rooms WHERE name = 'Suite 201'");
    auto id = [](std::int64_t v) { return std::to_string(v); };
    struct Case {
        std::string target, body, section;
    };
    // The cases share one database and run in this order, so each works on what the earlier ones
    // left. Edits of a payment method, table, option, group, station or item stand before the case
    // that deletes it; moving a deletion up would leave the later edits without their row.
    const Case cases[] = {
        {"/settings/custom-section/toggle", "", "general"},
        {"/settings/happy-hour", "happy_hour_enabled=on&happy_hour_percent=15", "general"},
        {"/settings/modules/toggle", "module=kds", "general"},
        {"/settings/qr", "wifi_ssid=Pelto", "general"},
        {"/settings/system", "venue_name=Pelto&tax_rate_percent=8&currency_symbol=TL&receipt_footer=x",
         "general"},
        {"/settings/payments/add", "name=Papara", "payments"},
        {"/settings/payments/" + id(method) + "/toggle", "", "payments"},
        {"/settings/payments/" + id(method) + "/delete", "", "payments"},
        {"/settings/custom-section/add", "name=Paket", "tables"},
        {"/settings/tables/add", "name=Masa+9&zone=Salon&seats=2", "tables"},
        {"/settings/tables/" + id(table) + "/delete", "", "tables"},
        {"/settings/staff/add", "name=Deniz&role=Waiter&pin=42", "staff"},
        {"/settings/staff/" + id(staff) + "/role", "role=Manager", "staff"},
        {"/settings/staff/" + id(staff) + "/permissions", "role=Manager&can_pos=on&can_settings=on",
         "staff"},
        {"/settings/menu/add", "name=Lahmacun&category=Mains&price=95.00", "menu"},
        {"/settings/menu/category/toggle", "category=Drinks", "menu"},
        {"/settings/menu/" + id(item) + "/toggle", "", "menu"},
        {"/settings/menu/" + id(item) + "/stock", "stock_qty=5", "menu"},
        {"/settings/menu/" + id(item) + "/station", "", "menu"},
        {"/settings/options/group", "menu_item_id=" + id(item) + "&title=Sos&max_select=2", "menu"},
        {"/settings/options/item", "group_id=" + id(group) + "&name=Acı&extra_price=1.50", "menu"},
        {"/settings/options/quick", "menu_item_id=" + id(item) + "&template_key=drinks", "menu"},
        {"/settings/options/item/" + id(option) + "/delete", "", "menu"},
        {"/settings/options/group/" + id(group) + "/delete", "", "menu"},
        {"/settings/stations/rename", "id=" + id(station) + "&name=Tatlı", "menu"},
        {"/settings/stations/" + id(station) + "/delete", "", "menu"},
        {"/settings/menu/category/delete", "category=Desserts", "menu"},
        {"/settings/menu/" + id(item) + "/delete", "", "menu"},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        auto r = form(c.target, c.body);
        EXPECT_EQ(r.status, 303) << c.target << ": " << r.body;
        // Waiting for each push before the next form keeps the pairing one to one. Changes made
        // while a push is under way can be folded into a single later push, and `seen` would then
        // run ahead of the number of requests.
        ASSERT_TRUE(patches_reach(++seen)) << c.target << " pushed nothing";
        const FakeRequest p = patches().back();
        EXPECT_EQ(json::parse(p.body)["section"], c.section) << c.target;
        // The section as the change left it.
        EXPECT_EQ(p.body, section_patch(c.section)) << c.target;
    }

    // The storefront settings are saved through a JSON call instead of a form, so success is a
    // plain 200 and not the forms' 303 redirect.
    auto r = testsupport::http_post_json(server.base_url(), "/api/online/storefront-settings",
                                         R"({"enabled":true,"auto_accept":false,"eta_minutes":20,
                                         "min_order_cents":0,"delivery_fee_cents":0,
                                         "allow_delivery":true,"allow_pickup":true,
                                         "banner_note":"Hoş geldiniz"})",
                                         {testsupport::cookie_header({biz})});
    EXPECT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(patches_reach(++seen));
    EXPECT_EQ(patches().back().body, section_patch("storefront"));

    form("/settings/staff/" + id(staff) + "/delete", "");
    ASSERT_TRUE(patches_reach(++seen));
    EXPECT_EQ(patches().back().body, section_patch("staff"));

    // A blank required text ends the change before anything is written or pushed.
    form("/settings/payments/add", "name=+++");
    // A plus sign in a form body is a space, so the names sent here and in the line above consist
    // of blanks alone.
    form("/settings/system", "venue_name=+&tax_rate_percent=8&currency_symbol=TL&receipt_footer=x");
    // That nothing is sent cannot be waited for, so the test allows a stray push 300 ms to show up
    // before it counts again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(patches().size(), seen);
    EXPECT_EQ(count(st.db), 0);  // every push was accepted
}

// Three pushes take the three replies in turn: an integer version, none at all, and a version
// given as text. Only the first may move the stored version, which therefore stays at 12.
TEST_F(ConfigCloud, AcceptedPushSetsTheFlagAndStoresTheVersionAnswered) {
    // The blanks around the token must be gone by the time it is sent; the header check below
    // expects plain "tok-1".
    set_token("demo-restoran", "  tok-1 ");
    // The flag starts as offline so that the first accepted push has something to change; that
    // change is what puts "sync_updated" on the bus.
    st.sync.online->store(false);
    cloud.reply("PATCH", kConfigPath, FakeReply::json(200, R"({"config_version":12})"));
    cloud.reply("PATCH", kConfigPath, FakeReply::json(200, R"({})"));
    cloud.reply("PATCH", kConfigPath, FakeReply::json(201, R"({"config_version":"13"})"));

    form("/settings/payments/add", "name=Papara");
    ASSERT_TRUE(patches_reach(1));
    // The push having arrived does not mean its answer was processed, so the test waits for the
    // stored version before it looks at the flag and the bus.
    ASSERT_TRUE(eventually([&] { return db::get_config_version(st.db) == 12; }));
    EXPECT_TRUE(st.sync.is_online());
    const FakeRequest p = patches()[0];
    EXPECT_EQ(p.method, "PATCH");
    EXPECT_EQ(p.target, kConfigPath);
    EXPECT_EQ(p.header("X-Korvel-Sync-Token"), "tok-1");
    EXPECT_EQ(p.header("Content-Type"), "application/json");
    EXPECT_EQ(p.body, section_patch("payments"));
    // Reading the bus also empties it. The check after the next two pushes thus sees only messages
    // that came later.
    EXPECT_EQ(bus_messages(), std::vector<std::string>{"sync_updated"});

    // Answers without an integer version leave it; an online flag already set says nothing.
    form("/settings/payments/add", "name=Ikinci");
    form("/settings/payments/add", "name=Ucuncu");
    ASSERT_TRUE(patches_reach(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(db::get_config_version(st.db), 12);
    EXPECT_TRUE(bus_messages().empty());
    EXPECT_EQ(count(st.db), 0);
}

// The first push is refused with a 500 and the second loses its connection; both must end as
// outbox rows. The refusal carries version 40 so that the test can tell whether a failed answer's
// version is wrongly stored.
TEST_F(ConfigCloud, RefusedOrUnansweredPushIsQueuedWithTheSectionAsStoredNow) {
    set_token("demo-restoran", "tok-1");
    st.sync.online->store(true);
    cloud.reply("PATCH", kConfigPath, FakeReply::json(500, R"({"config_version":40})"));
    cloud.reply("PATCH", kConfigPath, FakeReply::dropped());
    auto rows = [&] {
        auto c = db::lock_conn(st.db);
        auto q = c->prepare("SELECT event_type, payload_json, created_at, synced FROM sync_outbox "
                            "ORDER BY id");
        std::vector<std::vector<std::string>> out;
        while (q.step()) out.push_back({q.text(0), q.text(1), q.text(2), std::to_string(q.int64(3))});
        return out;
    };
    // The bus messages of the next n pushes (each ends with "sync_updated").
    auto messages_of = [&](int n) {
        // Each read empties the bus, so messages are gathered over all polls until n end markers
        // have been seen. On a timeout the messages so far are returned, and the caller's
        // comparison then shows what was lacking.
        std::vector<std::string> seen;
        eventually([&] {
            for (auto& m : bus_messages()) seen.push_back(m);
            return std::count(seen.begin(), seen.end(), "sync_updated") >= n;
        });
        return seen;
    };

    form("/settings/staff/add", "name=Deniz&role=Waiter&pin=42");
    // Queueing tells the worker to send it now, and the pages that something waits.
    EXPECT_EQ(messages_of(1), (std::vector<std::string>{"config_patch", "sync_updated"}));
    ASSERT_EQ(count(st.db), 1);
    // With no row waiting, the next change is pushed directly again. If Deniz's row were still
    // pending, Ece's change would go straight behind it in the outbox and the cloud would see one
    // push instead of two.
    exec("UPDATE sync_outbox SET synced = 1");  // as the worker's batch would
    form("/settings/staff/add", "name=Ece&role=Waiter&pin=43");
    ASSERT_TRUE(eventually([&] { return count(st.db) == 2; }));
    EXPECT_EQ(patches().size(), 2u);

    // While that row waits, a further change goes behind it instead of overtaking it.
    form("/settings/staff/add", "name=Filiz&role=Waiter&pin=44");
    // The row count grows to three while the requests stay at two: Filiz's change went to the
    // outbox without a push being tried.
    ASSERT_TRUE(eventually([&] { return count(st.db) == 3; }));
    EXPECT_EQ(patches().size(), 2u);

    auto got = rows();
    ASSERT_EQ(got.size(), 3u);
    // Each row holds the staff list as it was when that row was queued. The first has Deniz but
    // not Ece, the second Ece but not Filiz, and the last equals the section as stored now.
    EXPECT_NE(got[0][1].find("Deniz"), std::string::npos);
    EXPECT_EQ(got[0][1].find("Ece"), std::string::npos);
    EXPECT_NE(got[1][1].find("Ece"), std::string::npos);
    EXPECT_EQ(got[1][1].find("Filiz"), std::string::npos);
    EXPECT_EQ(got[2][1], section_patch("staff"));
    for (const auto& r : got) {
        EXPECT_EQ(r[0], "config_patch");
        EXPECT_TRUE(util::parse_rfc3339(r[2]).has_value()) << r[2];
    }
    EXPECT_TRUE(db::count_pending_config_patches(st.db));
    EXPECT_EQ(db::get_config_version(st.db), 0);  // a refusal's version is not taken
    EXPECT_TRUE(st.sync.is_online());             // only the worker takes the flag down
    EXPECT_EQ(messages_of(2), (std::vector<std::string>{"config_patch", "sync_updated",
                                                        "config_patch", "sync_updated"}));
}

// The outbox row is built again when the push fails; a section unreadable by then is not
// queued in place of the real one, and the loss is logged.
TEST_F(ConfigCloud, FailedPushWhoseSectionCannotBeReadAgainIsNotQueued) {
    set_token("demo-restoran", "tok-1");
    FakeReply slow = FakeReply::json(503, "{}");
    // The delay leaves a gap between the push being sent and its failure, and the row is spoiled
    // in that gap. The section is thus readable for the push but no longer for the outbox row.
    slow.delay = std::chrono::milliseconds(400);
    cloud.reply("PATCH", kConfigPath, slow);
    form("/settings/payments/add", "name=Papara");
    ASSERT_TRUE(patches_reach(1));
    // SQLite keeps a text that is no number as text even in an integer column, and the section
    // reader refuses it. That makes the whole payments section unreadable.
    exec("UPDATE payment_methods SET active = 'yes' WHERE name = 'Card'");
    // A message on the bus is the sign that the failure has been dealt with; counting the outbox
    // earlier would find it empty in any case.
    ASSERT_TRUE(eventually([&] { return !bus_messages().empty(); }));
    EXPECT_EQ(count(st.db), 0);
    EXPECT_NE(log_text().find("WARN korvel_pos::sync::config: Config push of payments for "
                              "demo-restoran failed and the section could not be read to queue it"),
              std::string::npos)
        << log_text();
}

// The cloud is set to refuse with a 500, so a push sent by mistake would show twice: as a request,
// and as a row in the outbox. A token of blanks counts as none, and an unreadable section stops
// the change's push before it reaches the network.
TEST_F(ConfigCloud, NothingIsSentOrQueuedWithoutATokenOrAReadableSection) {
    cloud.reply("PATCH", kConfigPath, FakeReply::json(500, "{}"));
    set_token("demo-restoran", "   ");
    form("/settings/payments/add", "name=Papara");

    set_token("demo-restoran", "tok-1");
    exec("UPDATE payment_methods SET active = 'yes' WHERE name = 'Card'");
    form("/settings/payments/add", "name=Ikinci");

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(patches().empty());
    EXPECT_EQ(count(st.db), 0);
}

TEST_F(ConfigCloud, StarterMenuPushesTablesThenMenu) {
    set_token("demo-restoran", "tok-1");
    cloud.reply("PATCH", kConfigPath, FakeReply::json(200, "{}"));
    // The tables are cleared so that the starter has to create its own; the six rows expected in
    // the first push are those.
    exec("DELETE FROM tables_rooms");
    form("/settings/menu/starter", "template_key=cafe");
    ASSERT_TRUE(patches_reach(2));
    // Time for a third push to appear, since the count below must be exactly two.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The pushes of one business reach the cloud in the order they were made.
    ASSERT_EQ(patches().size(), 2u);
    const json tables = json::parse(patches()[0].body);
    const json menu = json::parse(patches()[1].body);
    EXPECT_EQ(tables["section"], "tables");
    EXPECT_EQ(tables["data"].size(), 6u);
    EXPECT_EQ(menu["section"], "menu");
    EXPECT_EQ(menu["data"].size(), db::load_menu(st.db).size());
}

// The first push slow on the network: the changes after it wait their turn, go as one push of
// the menu as it is when sent, and the version stored is that of the last answer.
TEST_F(ConfigCloud, QuickChangesReachTheCloudInOrderAndTheLastHoldsTheNewestMenu) {
    set_token("demo-restoran", "tok-1");
    FakeReply slow = FakeReply::json(200, R"({"config_version":21})");
    // Long enough for the two later forms to be saved while the first push is still unanswered, so
    // that both find it under way.
    slow.delay = std::chrono::milliseconds(1200);
    cloud.reply("PATCH", kConfigPath, slow);
    cloud.reply("PATCH", kConfigPath, FakeReply::json(200, R"({"config_version":22})"));

    form("/settings/menu/add", "name=Lahmacun&category=Mains&price=95.00");
    // The first push must have left before Pide is added; otherwise its body could already contain
    // Pide and the check on the first request would fail.
    ASSERT_TRUE(patches_reach(1));
    form("/settings/menu/add", "name=Pide&category=Mains&price=120.00");
    form("/settings/menu/add", "name=Ayran&category=Drinks&price=20.00");
    ASSERT_TRUE(patches_reach(2));
    ASSERT_TRUE(eventually([&] { return db::get_config_version(st.db) == 22; }));
    // Leaves room for an unwanted third push or a late change of the version before the final
    // counts are taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto sent = patches();
    ASSERT_EQ(sent.size(), 2u);  // the third change was folded into the waiting push
    EXPECT_NE(sent[0].body.find("Lahmacun"), std::string::npos);
    EXPECT_EQ(sent[0].body.find("Pide"), std::string::npos);
    EXPECT_EQ(sent[1].body, section_patch("menu"));
    for (const char* item : {"Lahmacun", "Pide", "Ayran"})
        EXPECT_NE(sent[1].body.find(item), std::string::npos) << item;
    EXPECT_EQ(db::get_config_version(st.db), 22);
    EXPECT_EQ(count(st.db), 0);
}

// A well-behaved cloud at ordinary latencies: the manager adds an item while a pull (started
// by the stream's "config_updated") is on its way. The answer holds the cloud's copy from
// before the add; applied, it would take the item off the menu, move the version back and let
// the next push remove the item from the cloud too.
TEST_F(ConfigCloud, APullAnsweredAfterALocalChangeNeverUndoesIt) {
    // The versions tell the story: this server is at 5 and the cloud at 6, so by number alone the
    // pull's answer is newer and would be applied. The accepted push then raises the cloud to 7,
    // and 7 must be the version stored here at the end, with the added item active on both sides.
    set_token("demo-restoran", "tok-1");
    db::set_config_version(st.db, 5);
    // The cloud's copy from before the add, one version ahead (another till's change), and a
    // push whose answer is slow.
    testsupport::FakeCloudConfig config(cloud, "demo-restoran", 6,
                                        {{"menu", json::parse(section_text_now("menu"))}});
    // The form answers without waiting for the push, so this delay is what puts the pull below
    // into the time when the push has no answer yet.
    config.set_patch_delay(std::chrono::milliseconds(500));

    ASSERT_EQ(form("/settings/menu/add", "name=Lahmacun&category=Mains&price=95.00").status, 303);
    pull();  // answered while the push is on the network: put off
    ASSERT_TRUE(eventually([&] { return db::get_config_version(st.db) == 7; }));
    // A wrongly applied copy could still arrive after version 7 was stored, so the menu is looked
    // at only after a further half second.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    EXPECT_EQ(scalar("SELECT active FROM menu_items WHERE name = 'Lahmacun'"), 1);
    EXPECT_EQ(db::get_config_version(st.db), 7);
    EXPECT_EQ(config.version(), 7);
    const auto names = config.menu_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "Lahmacun"), names.end());
    EXPECT_EQ(count(st.db), 0);
}

// ---- the worker's pull -------------------------------------------------------------------

TEST_F(ConfigCloud, NewerCloudVersionIsAppliedLoggedAndAnnounced) {
    db::set_config_version(st.db, 3);
    (void)db::load_settings(st.db);
    cloud.reply("GET", kConfigPath,
                FakeReply::json(200, config_answer(7, R"({"general":{"venue_name":"Bulut"},
                                                     "payments":[{"name":"Nakit"}]})")));
    pull();
    auto gets = cloud.requests_to(kConfigPath);
    ASSERT_EQ(gets.size(), 1u);
    // The worker's pull asks for the bare path. The sign-in's pull, tested further down, adds the
    // local version as `since_version`.
    EXPECT_EQ(gets[0].target, kConfigPath);
    EXPECT_EQ(gets[0].header("X-Korvel-Sync-Token"), "tok-1");
    EXPECT_EQ(db::get_config_version(st.db), 7);
    // The settings were already loaded once before the pull, so a copy remembered from then would
    // show here as the old name.
    EXPECT_EQ(db::load_settings(st.db).venue_name, "Bulut");
    // The cloud's list replaces the local one: payment methods it does not name are gone from the
    // table, leaving just the one it sent.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM payment_methods"), 1);
    EXPECT_EQ(bus_messages(), std::vector<std::string>{"config_updated"});
    EXPECT_NE(log_text().find("INFO korvel_pos::sync::config: Applied cloud venue_config v7 for "
                              "demo-restoran"),
              std::string::npos)
        << log_text();
}

// A cloud menu price of 2^63-1 cents would be sold and close an order at a saturated total.
// Every amount and stock beyond the local bounds is passed over with a warning; the rest of the
// configuration is applied.
TEST_F(ConfigCloud, AmountsBeyondTheLocalBoundsArePassedOverAndTheRestApplied) {
    constexpr std::int64_t kMax = 9'223'372'036'854'775'807;
    const std::int64_t burger =
        scalar("SELECT price_cents FROM menu_items WHERE name = 'Classic Burger' AND active = 1");
    // Known values different from the cloud's let the checks tell a field passed over from one
    // applied: the minimum order must stay at 5000, while the delivery fee must go from 700 to
    // 1500.
    exec("UPDATE pos_settings SET storefront_min_order_cents = 5000, "
         "storefront_delivery_fee_cents = 700");
    // Values beyond a bound stand next to values exactly on it. "Dev Pide" is one cent over the
    // amount limit and "Tam Sınır" sits on it; "Ayran" has the highest stock allowed, with one
    // option out of range and one valid. "Classic Burger" is already on the local menu, whereas
    // "Dev Pide" and "Stoklu" would be new.
    const json config = {
        {"general", {{"venue_name", "Sınır"}}},
        {"menu", json::array({
             {{"name", "Classic Burger"}, {"price_cents", kMax}},
             {{"name", "Dev Pide"}, {"price_cents", db::kMaxAmountCents + 1}},
             {{"name", "Tam Sınır"}, {"price_cents", db::kMaxAmountCents}},
             {{"name", "Stoklu"}, {"price_cents", 500}, {"stock_qty", kMax}},
             {{"name", "Ayran"}, {"price_cents", 1500}, {"stock_qty", db::kMaxStockQty},
              {"option_groups", json::array({{{"title", "Boy"},
                                              {"options", json::array({
                                                   {{"name", "Büyük"}, {"extra_price_cents", kMax}},
                                                   {{"name", "Küçük"}, {"extra_price_cents", 0}},
                                               })}}})}},
         })},
        {"storefront", {{"min_order_cents", kMax}, {"delivery_fee_cents", 1500}, {"eta_minutes", 25}}},
    };
    cloud.reply("GET", kConfigPath,
                FakeReply::json(200, config_answer(9, records::dump_compact(config))));
    pull();

    EXPECT_EQ(db::get_config_version(st.db), 9);
    EXPECT_EQ(db::load_settings(st.db).venue_name, "Sınır");
    // The item of a passed-over element stays as it was, on the menu.
    EXPECT_EQ(scalar("SELECT price_cents FROM menu_items WHERE name = 'Classic Burger' AND "
                     "active = 1"),
              burger);
    // A new item with an amount or stock out of range is not created at all, not even with the
    // value cut down to the limit.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM menu_items WHERE name IN ('Dev Pide', 'Stoklu')"), 0);
    EXPECT_EQ(scalar("SELECT price_cents FROM menu_items WHERE name = 'Tam Sınır' AND active = 1"),
              db::kMaxAmountCents);
    EXPECT_EQ(scalar("SELECT stock_qty FROM menu_items WHERE name = 'Ayran' AND active = 1"),
              db::kMaxStockQty);
    // An option out of range costs only that option: its neighbour in the same group is stored,
    // and so is the item.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM menu_option_items o JOIN menu_option_groups g ON "
                     "g.id = o.group_id JOIN menu_items i ON i.id = g.menu_item_id WHERE "
                     "i.name = 'Ayran' AND i.active = 1 AND o.name = 'Küçük'"),
              1);
    EXPECT_LE(scalar("SELECT MAX(price_cents) FROM menu_items"), db::kMaxAmountCents);
    EXPECT_LE(scalar("SELECT MAX(extra_price_cents) FROM menu_option_items"), db::kMaxAmountCents);
    // Storefront values are judged one by one. The minimum order is passed over and keeps 5000,
    // while the fee and the waiting time from the same object are taken.
    EXPECT_EQ(scalar("SELECT storefront_min_order_cents FROM pos_settings"), 5000);
    EXPECT_EQ(scalar("SELECT storefront_delivery_fee_cents FROM pos_settings"), 1500);
    EXPECT_EQ(scalar("SELECT storefront_eta_min FROM pos_settings"), 25);

    const std::string log = log_text();
    const std::string warn = "WARN korvel_pos::sync::config: Cloud venue_config v9: passed over ";
    for (const std::string what :
         {"menu item \"Classic Burger\": price_cents 9223372036854775807 out of range",
          "menu item \"Dev Pide\": price_cents 1000000000000001 out of range",
          "menu item \"Stoklu\": stock_qty 9223372036854775807 out of range",
          "option \"Büyük\" of menu item \"Ayran\": extra_price_cents 9223372036854775807 out "
          "of range",
          "storefront min_order_cents 9223372036854775807 out of range"})
        EXPECT_NE(log.find(warn + what), std::string::npos) << what << "\n" << log;
    // A value equal to the bound is within range and must not be warned about.
    EXPECT_EQ(log.find("Tam S"), std::string::npos);
    EXPECT_EQ(bus_messages(), std::vector<std::string>{"config_updated"});
}

// The local version is 7. The answers are the same version, an older one, an older one without a
// configuration, a 404 that names version 9, a page that is not JSON and a dropped connection.
// None of them may move the version, alter the settings or put a message on the bus.
TEST_F(ConfigCloud, EqualOrOlderVersionsAndUnusableAnswersChangeNothing) {
    db::set_config_version(st.db, 7);
    const std::string before = section_patch("general");
    const FakeReply answers[] = {
        FakeReply::json(200, config_answer(7, R"({"general":{"venue_name":"Bulut"}})")),
        FakeReply::json(200, config_answer(5, R"({"general":{"venue_name":"Bulut"}})")),
        FakeReply::json(200, config_answer(6)),
        FakeReply::json(404, config_answer(9, "{}")),
        FakeReply::text(200, "text/html", "<html>"),
        FakeReply::dropped(),
    };
    for (const FakeReply& a : answers) {
        // Clears the earlier replies and the recorded requests, so each answer is tested alone.
        cloud.reset();
        cloud.reply("GET", kConfigPath, a);
        pull();
        EXPECT_EQ(db::get_config_version(st.db), 7) << a.body;
        EXPECT_EQ(section_patch("general"), before) << a.body;
        // An answer that cannot be used must not be mistaken for an empty cloud, because an empty
        // cloud is sent this server's own sections.
        for (const auto& r : cloud.requests()) EXPECT_EQ(r.method, "GET") << a.body;  // no seeding
    }
    EXPECT_TRUE(bus_messages().empty());
}

// The general section is valid and only the menu insert is refused, yet the venue name stays too:
// a short configuration is applied whole or not at all. The version is stored all the same, and
// that is what keeps the next pull from trying the same copy again.
TEST_F(ConfigCloud, FailedApplyStoresTheVersionWarnsAndIsNotTriedAgain) {
    db::set_config_version(st.db, 3);
    exec("CREATE TRIGGER no_new_items BEFORE INSERT ON menu_items "
         "BEGIN SELECT RAISE(ABORT, 'menu is locked'); END");
    cloud.reply("GET", kConfigPath,
                FakeReply::json(200, config_answer(7, R"({"general":{"venue_name":"Bulut"},
                                                     "menu":[{"name":"Yeni"}]})")));
    pull();
    EXPECT_EQ(db::get_config_version(st.db), 7);
    EXPECT_NE(db::load_settings(st.db).venue_name, "Bulut");
    EXPECT_TRUE(bus_messages().empty());
    const std::string warn = "WARN korvel_pos::sync::config: Failed applying cloud venue_config v7 "
                             "for demo-restoran: ";
    ASSERT_NE(log_text().find(warn), std::string::npos) << log_text();

    pull();  // the same version again: left alone
    const std::string log = log_text();
    // Searches on from one character after the first warning; finding nothing shows that the
    // second pull did not log another failure.
    EXPECT_EQ(log.find(warn, log.find(warn) + 1), std::string::npos);
    EXPECT_EQ(db::get_config_version(st.db), 7);

    // A version without a configuration is taken as it is.
    cloud.reset();
    cloud.reply("GET", kConfigPath, FakeReply::json(200, config_answer(9)));
    pull();
    EXPECT_EQ(db::get_config_version(st.db), 9);
}

// A menu longer than a slice that fails part-way (the disk full for a moment) leaves the old
// version, so the next pull applies it again and makes it whole; a copy that fails part-way
// twice is left as any failure is.
TEST_F(ConfigCloud, AnApplyCutShortPartWayIsAppliedWholeByTheNextPull) {
    auto menu_of = [](const std::string& prefix) {
        json items = json::array();
        // 1600 items are more than one slice, and the trigger stops at number 1500. Slices before
        // that one are already committed when the failure comes.
        for (int i = 0; i < 1600; ++i) items.push_back({{"name", prefix + std::to_string(i)}, {"price_cents", 100}});
        return json{{"general", {{"venue_name", prefix + "Bulut"}}}, {"menu", items}}.dump();
    };
    db::set_config_version(st.db, 3);
    exec("CREATE TRIGGER disk_full BEFORE INSERT ON menu_items WHEN NEW.name IN ('Yeni 1500', 'Eski 1500') "
         "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    cloud.reply("GET", kConfigPath, FakeReply::json(200, config_answer(7, menu_of("Yeni "))));
    pull();
    EXPECT_EQ(db::get_config_version(st.db), 3);
    // Item 10 came with a committed slice and stays, though the version is still 3 and the venue
    // name is not yet the cloud's. The half-applied state is thus marked by the old version, which
    // makes the next pull start over.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM menu_items WHERE name = 'Yeni 10'"), 1);
    EXPECT_NE(db::load_settings(st.db).venue_name, "Yeni Bulut");
    EXPECT_NE(log_text().find("Failed applying cloud venue_config v7 for demo-restoran: "), std::string::npos);

    exec("DROP TRIGGER disk_full");
    pull();
    EXPECT_EQ(db::get_config_version(st.db), 7);
    EXPECT_EQ(db::load_settings(st.db).venue_name, "Yeni Bulut");
    // Exactly 1600 active rows show that the second run took up the items left by the first
    // instead of adding them again.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM menu_items WHERE name LIKE 'Yeni %' AND active = 1"), 1600);

    exec("CREATE TRIGGER disk_full BEFORE INSERT ON menu_items WHEN NEW.name = 'Eski 1500' "
         "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    cloud.reset();
    cloud.reply("GET", kConfigPath, FakeReply::json(200, config_answer(8, menu_of("Eski "))));
    pull();
    // The first failure of version 8 leaves 7 in place for another try. The second failure stores
    // 8 without its settings having been applied, so a copy that can never be applied is not
    // fetched and tried for ever.
    EXPECT_EQ(db::get_config_version(st.db), 7);
    pull();
    EXPECT_EQ(db::get_config_version(st.db), 8);
    EXPECT_EQ(db::load_settings(st.db).venue_name, "Yeni Bulut");
}

TEST_F(ConfigCloud, EmptyCloudIsSeededWithTheSectionsItLacks) {
    struct Case {
        std::string answer;
        std::vector<std::string> sent;
    };
    // A cloud counts as empty when its answer has no version or version 0. An object or list that
    // is present but empty means the section exists, while null means it is lacking; the unknown
    // member "x" is ignored. In the third case general and tables are therefore skipped, and the
    // other four are sent.
    const Case cases[] = {
        {R"({"config_version":0})",
         {"general", "payments", "tables", "staff", "menu", "storefront"}},
        {"[1]", {"general", "payments", "tables", "staff", "menu", "storefront"}},
        {R"({"venue_config":{"general":{},"menu":null,"tables":[],"x":1}})",
         {"payments", "staff", "menu", "storefront"}},
        {config_answer(0, R"({"general":{},"payments":[],"tables":[],"staff":[],"menu":[],
                              "storefront":{}})"),
         {}},
    };
    for (const Case& c : cases) {
        cloud.reset();
        // The cloud's version is below the local 5, yet this is no ordinary older answer: a cloud
        // at 0 is seeded, whereas one at 5 against a local 7 is left alone in the test above.
        db::set_config_version(st.db, 5);
        cloud.reply("GET", kConfigPath, FakeReply::json(200, c.answer));
        // The last integer version answered is kept, also below the local one.
        for (const char* a : {R"({"config_version":3})", R"({"config_version":"4"})",
                              R"({"config_version":2})", "no json", "{}", "{}"})
            cloud.reply("PATCH", kConfigPath, FakeReply::json(200, a));
        pull();
        std::vector<std::string> sent;
        for (const FakeRequest& r : cloud.requests()) {
            if (r.method != "PATCH") continue;
            const std::string section = json::parse(r.body)["section"];
            EXPECT_EQ(r.body, section_patch(section));
            EXPECT_EQ(r.header("X-Korvel-Sync-Token"), "tok-1");
            sent.push_back(section);
        }
        EXPECT_EQ(sent, c.sent) << c.answer;
        // Six or four pushes reach the third reply, whose 2 is the last integer answered; the text
        // "4" and the later replies do not count. So 5 becomes 2. With nothing sent, 5 stays.
        EXPECT_EQ(db::get_config_version(st.db), c.sent.size() >= 3 ? 2 : c.sent.empty() ? 5 : 3)
            << c.answer;
    }
    EXPECT_TRUE(bus_messages().empty());

    // A section that cannot be read is not seeded; the others still are, and a refused
    // section does not stop the rest.
    cloud.reset();
    // A text in a numeric column makes the staff section unreadable, so it is the one section
    // absent from the expected list.
    exec("UPDATE staff_members SET can_pos = 'x'");
    cloud.reply("GET", kConfigPath, FakeReply::json(200, R"({"config_version":0})"));
    // Every push is refused, and all five readable sections must still be tried in their usual
    // order.
    cloud.reply("PATCH", kConfigPath, FakeReply::json(503, "{}"));
    pull();
    std::vector<std::string> sent;
    for (const FakeRequest& r : patches())
        if (r.method == "PATCH") sent.push_back(json::parse(r.body)["section"]);
    EXPECT_EQ(sent, (std::vector<std::string>{"general", "payments", "tables", "menu",
                                              "storefront"}));
}

// ---- the worker's hooks --------------------------------------------------------------------

class ConfigWorker : public ConfigCloud {
protected:
    std::shared_ptr<sync::CloudTasks> tasks;
    // Runs before the base class's members are destroyed, so the tasks are stopped while the
    // server state they were given still exists.
    ~ConfigWorker() override {
        if (tasks) tasks->stop();
    }
    // May be called more than once in a test: the tasks of the previous worker are stopped before
    // new ones are installed. The health hook is what lets the version in a health answer start a
    // pull. The start-up work is done when this returns, so its requests can be counted at once.
    void start_worker() {
        sync::SyncWorkerHooks hooks;
        if (tasks) tasks->stop();
        tasks = install_cloud_tasks(hooks);
        hooks.on_health_answer =
            sync::health_config_pull(state_ptr(), sync::cloud_http_client(), pool);
        ConfigCloud::start_worker(std::move(hooks));
    }
    std::size_t config_gets() {
        std::size_t n = 0;
        for (const auto& r : cloud.requests_to(kConfigPath)) n += r.method == "GET";
        return n;
    }
};

TEST_F(ConfigWorker, StartUpPullsUnlessALocalChangeWaits) {
    set_token("demo-restoran", "tok-1");
    // A health answer is needed for the worker to count as online; without one it makes no
    // start-up pull, and the first check below would prove nothing about the waiting change.
    cloud.reply("GET", "/health", FakeReply::json(200, "{}"));
    cloud.reply("GET", kConfigPath,
                FakeReply::json(200, config_answer(4, R"({"general":{"venue_name":"Bulut"}})")));
    db::queue_config_patch(st.db, "general", json::object(), "2026-01-01T00:00:00Z");
    start_worker();
    EXPECT_EQ(config_gets(), 0u);

    // Marks the waiting change as sent. Starting the worker again then differs from the first
    // start in this one respect, so the pull can be put down to it.
    exec("UPDATE sync_outbox SET synced = 1");
    start_worker();
    EXPECT_EQ(config_gets(), 1u);
    EXPECT_EQ(db::get_config_version(st.db), 4);
}

TEST_F(ConfigWorker, HealthAnswerWithANewerIntegerVersionPulls) {
    set_token("demo-restoran", "tok-1");
    cloud.reply("GET", kConfigPath, FakeReply::json(200, config_answer(7)));
    start_worker();  // no health script: offline, no start-up pull
    struct Case {
        std::string health;
        bool pending;
        bool pulls;
    };
    // The local version is set to 5 before each case. A version given as text, a fraction, an
    // equal version or an answer that is no object starts no pull, and neither does 7 while a
    // local change waits. Only the last case, an integer 7 with nothing pending, fetches the
    // configuration and ends at 7.
    const Case cases[] = {
        {R"({"config_version":"7"})", false, false}, {R"({"config_version":7.5})", false, false},
        {R"({"config_version":5})", false, false},   {R"({"config_version":7})", true, false},
        {"[7]", false, false},                       {R"({"config_version":7})", false, true},
    };
    for (const Case& c : cases) {
        db::set_config_version(st.db, 5);
        // A change queued by an earlier case would hold back the pull of the later ones.
        exec("UPDATE sync_outbox SET synced = 1");
        if (c.pending) db::queue_config_patch(st.db, "menu", json::array(), "2026-01-01T00:00:00Z");
        cloud.reset();
        cloud.reply("GET", "/health", FakeReply::json(200, c.health));
        cloud.reply("GET", kConfigPath, FakeReply::json(200, config_answer(7)));
        // Moves the worker's test clock on far enough for the next run to ask for the health
        // answer again, without a real wait.
        clock += std::chrono::seconds(301);
        run();
        EXPECT_EQ(config_gets(), c.pulls ? 1u : 0u) << c.health << (c.pending ? " pending" : "");
        EXPECT_EQ(db::get_config_version(st.db), c.pulls ? 7 : 5) << c.health;
    }
}

// A large menu's configuration (5 MB) is taken whole; an answer beyond the bound is passed
// over, and its version is not fetched again until the cloud announces a newer one.
TEST_F(ConfigWorker, ALargeConfigurationAppliesAndOneTooLargeIsFetchedOncePerVersion) {
    set_token("demo-restoran", "tok-1");
    start_worker();  // no health script: offline, no start-up pull
    json menu = json::array();
    for (int i = 0; i < 40'000; ++i)
        menu.push_back({{"name", fmt::format("Ürün {:05d} ızgara tabağı", i)},
                        {"category", "Ana Yemekler"},
                        {"price_cents", 1000 + i},
                        {"station", "Mutfak"},
                        {"stock_qty", -1},
                        {"active", true},
                        {"option_groups", json::array()}});
    const std::string big = config_answer(6, json({{"menu", menu}}).dump());
    // Guards the test itself: if the items were ever made shorter, the answer might no longer be
    // large enough to prove anything.
    ASSERT_GT(big.size(), 5'000'000u);
    cloud.reply("GET", "/health", FakeReply::json(200, R"({"config_version":6})"));
    cloud.reply("GET", kConfigPath, FakeReply::json(200, big));
    clock += std::chrono::seconds(301);
    run();
    EXPECT_EQ(db::get_config_version(st.db), 6);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM menu_items WHERE active = 1"), 40'000);

    // Beyond the bound: a body that grows past it while it is read.
    FakeReply huge;
    huge.repeat_prefix = R"({"config_version":7,"venue_config":{"menu":[)";
    std::string items;
    for (int i = 0; i < 4096; ++i) items += R"({"name":"x"},)";
    huge.repeat = items;
    // The division rounds down, so one more repetition already passes the limit and the second is
    // a reserve. The prefix and suffix keep the body valid JSON, which leaves its size as the only
    // ground for passing it over.
    huge.repeat_count = sync::kConfigAnswerLimit / items.size() + 2;
    huge.repeat_suffix = R"({"name":"y"}]}})";
    // In the second round the cloud announces 7 again while the local version is still 6. By the
    // numbers a pull would be due, so the absent request shows that the version passed over was
    // remembered. Announcing 8 allows one new try.
    const std::pair<int, std::size_t> rounds[] = {{7, 1}, {7, 0}, {8, 1}};  // announced, GETs
    for (const auto& [announced, gets] : rounds) {
        cloud.reset();
        cloud.reply("GET", "/health",
                    FakeReply::json(200, fmt::format(R"({{"config_version":{}}})", announced)));
        cloud.reply("GET", kConfigPath, huge);
        clock += std::chrono::seconds(301);
        run();
        EXPECT_EQ(config_gets(), gets) << "announced " << announced;
    }
    EXPECT_EQ(db::get_config_version(st.db), 6);
    EXPECT_NE(log_text().find("passed over: its answer is larger than"), std::string::npos);
}

// ---- the sign-in's pull ------------------------------------------------------------------

class ConfigSignIn : public ConfigCloud {
protected:
    // Raised by each sign-in before it is used, so the first business is "biz-1" and
    // `config_gets()` always concerns the one signed in last.
    int n = 0;
    // Signs a new cloud business in (a database of its own) with its configuration pull
    // answered by `answer`; `prepare` runs on its database before the sign-in.
    // `script` adds further replies for the business's slug.
    db::Db sign_in(const std::string& answer,
                   const std::function<void(const db::Db&)>& prepare = {},
                   const std::function<void(const std::string&)>& script = {}) {
        const std::string slug = "biz-" + std::to_string(++n);
        // The business is added before the cloud is scripted so that its database exists for
        // `prepare`, which can set a version or queue a change that the sign-in will then find.
        db::Db d = add_business(slug, "tok-" + slug);
        if (prepare) prepare(d);
        cloud.reset();
        // The token in this answer has a blank on either side, while the pull's header is expected
        // without them.
        cloud.reply("POST", "/v1/auth/login",
                    FakeReply::json(200, R"({"ok":true,"message":"","business":{"name":"Pelto",)"
                                         R"("slug":")" + slug + R"(","email":")" + slug +
                                             R"(@x.test","status":"active","sync_token":" tok-)" +
                                             slug + R"( ","branches":[]}})"));
        cloud.reply("GET", "/v1/venues/" + slug + "/config", FakeReply::json(200, answer));
        if (script) script(slug);
        auto r = testsupport::http_post_form(server.base_url(), "/login",
                                             "email=" + slug + "%40x.test&password=pw");
        // The configuration pull is part of answering the sign-in, so after the redirect its
        // requests and the stored version can be checked without waiting.
        EXPECT_EQ(r.status, 303) << r.body;
        return d;
    }
    std::vector<FakeRequest> config_gets() {
        return cloud.requests_to("/v1/venues/biz-" + std::to_string(n) + "/config");
    }
};

TEST_F(ConfigSignIn, PullsWhatChangedSinceTheLocalVersion) {
    db::Db d = sign_in(config_answer(3, R"({"general":{"venue_name":"Bulut"}})"),
                       [](const db::Db& d) { db::set_config_version(d, 2); });
    auto gets = config_gets();
    ASSERT_EQ(gets.size(), 1u);
    // The version stored by `prepare` is what the request names, which lets the cloud answer with
    // a configuration only when it has something newer.
    EXPECT_EQ(gets[0].target, "/v1/venues/biz-1/config?since_version=2");
    EXPECT_EQ(gets[0].header("X-Korvel-Sync-Token"), "tok-biz-1");
    EXPECT_EQ(db::get_config_version(d), 3);
    EXPECT_EQ(db::load_settings(d).venue_name, "Bulut");
    // Unlike the worker's pull, the one at sign-in announces nothing to open pages.
    for (const std::string& m : bus_messages()) EXPECT_NE(m, "config_updated");
}

// Five answers that give nothing to apply: "up to date" outweighs the newer version and
// configuration beside it, then come a version without a configuration, version 0, an empty object
// and a text that is not JSON. The version stays 0 each time, and the venue takes its name from
// the business.
TEST_F(ConfigSignIn, NothingAppliedGivesAFirstSignInItsDefaults) {
    const std::string answers[] = {
        R"({"up_to_date":true,"config_version":9,"venue_config":{"general":{"venue_name":"B"}}})",
        config_answer(3),
        config_answer(0, R"({"general":{"venue_name":"B"}})"),
        "{}",
        "not json",
    };
    for (const std::string& a : answers) {
        db::Db d = sign_in(a);
        EXPECT_EQ(config_gets().size(), 1u) << a;
        EXPECT_EQ(db::get_config_version(d), 0) << a;
        EXPECT_EQ(db::load_settings(d).venue_name, "Pelto") << a;  // the first sign-in's name
    }
    // A venue at version 3 answered with version 3 keeps its settings.
    db::Db d = sign_in(config_answer(3, R"({"general":{"venue_name":"B"}})"), [](const db::Db& d) {
        db::set_config_version(d, 3);
    });
    // Neither the cloud's "B" nor the business's "Pelto": a venue that already has a configuration
    // version does not get the first sign-in's name.
    EXPECT_EQ(db::load_settings(d).venue_name, "Korvel");
    EXPECT_EQ(db::get_config_version(d), 3);
}

TEST_F(ConfigSignIn, AWaitingLocalChangeSkipsThePull) {
    db::Db d = sign_in(config_answer(3, R"({"general":{"venue_name":"Bulut"}})"), [](const db::Db& d) {
        db::queue_config_patch(d, "general", json::object(), "2026-01-01T00:00:00Z");
    });
    // The pull is not merely ignored but never requested, so the cloud's copy cannot replace the
    // waiting change.
    EXPECT_TRUE(config_gets().empty());
    EXPECT_EQ(db::get_config_version(d), 0);
    EXPECT_NE(db::load_settings(d).venue_name, "Bulut");
}

// A long backlog of other terminals' events (a cloud that keeps answering "more"): the
// sign-in waits for one page and answers; the rest is caught up in the background.
TEST_F(ConfigSignIn, ASignInOverALongBacklogAnswersWithinSeconds) {
    const auto t0 = std::chrono::steady_clock::now();
    db::Db d = sign_in(config_answer(0), {}, [&](const std::string& slug) {
        for (int page = 0; page < 4; ++page) {
            json events = json::array();
            for (int i = 1; i <= 50; ++i) {
                // Four pages of 50 give the ids 1 to 200 without a gap: page 0 ends at 50 and page
                // 3 starts at 151. Every page says that more follow, so the cloud itself never
                // ends the run.
                const int id = page * 50 + i;
                events.push_back({{"id", id},
                                  {"event_id", "e-" + std::to_string(id)},
                                  {"event_type", "order_refunded"},
                                  {"total_cents", 100},
                                  {"created_at", "2026-12-20T10:00:00Z"}});
            }
            cloud.reply("GET", "/v1/venues/" + slug + "/events",
                        FakeReply::json(200,
                                        json({{"events", events}, {"has_more", true}}).dump()));
        }
    });
    // A hang guard (alone 0.2 s); the position below tells that the sign-in did not wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // The lock is released at the end of each call, which lets the background run write between
    // two polls.
    const auto position = [&] {
        auto c = db::lock_conn(d);
        return c->query_int64("SELECT last_cloud_event_id FROM pos_settings WHERE id = 1");
    };
    // The sign-in's own page ends at 50. The limit is 100 so that the background run may already
    // have taken one further page when this line is reached.
    EXPECT_LE(position(), 100);
    // The last page repeats, so the run ends there, 2 s between pages as ever.
    EXPECT_TRUE(eventually([&] { return position() == 200; }, std::chrono::seconds(10)));
    // Longer than the 2 s between pages, so a run that had not ended would fetch the repeated last
    // page once more. The count must still be 200, one refunded order for each event.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto c = db::lock_conn(d);
    EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM orders WHERE status = 'refunded'"), 200);
}

// ---- one change, two servers ----------------------------------------------------------------

// The server of this test is the first installation; a second korvel-pos runs as a child
// process with its own data. The test plays the cloud's part of handing the pushed section
// back as the business's configuration.
TEST_F(ConfigCloud, ASettingsChangeReachesASecondServerOfTheSameBusiness) {
    // A business other than the demo one is used, so on the first server the change goes through a
    // database of its own.
    add_business("pelto", "tok-pelto");
    auto pelto = server.business_cookie("pelto");
    const std::string config_path = "/v1/venues/pelto/config";
    cloud.reply("PATCH", config_path, FakeReply::json(200, R"({"config_version":2})"));
    auto r = testsupport::http_post_form(server.base_url(), "/settings/menu/add",
                                         "name=Lahmacun+%C3%96zel&category=Pide&price=95.50",
                                         {testsupport::cookie_header({pelto})});
    ASSERT_EQ(r.status, 303);
    auto patch_sent = [&] {
        for (const auto& q : cloud.requests_to(config_path))
            if (q.method == "PATCH") return std::optional<FakeRequest>(q);
        return std::optional<FakeRequest>();
    };
    ASSERT_TRUE(eventually([&] { return patch_sent().has_value(); }));
    const json patch = json::parse(patch_sent()->body);
    ASSERT_EQ(patch["section"], "menu");
    // Waits until the first server has stored the version answered, so its push is finished before
    // the cloud's script is extended for the second server.
    ASSERT_TRUE(eventually([&] { return db::get_config_version(business_db("pelto")) == 2; }));

    // The pushed data goes back unchanged under its section's name, so the second server can show
    // the item only if what one side writes is what the other side reads.
    json answer = {{"config_version", 2},
                   {"venue_config", {{patch["section"].get<std::string>(), patch["data"]}}}};
    cloud.reply("GET", config_path, FakeReply::json(200, answer.dump()));
    cloud.reply("GET", "/health", FakeReply::json(200, "{}"));
    cloud.reply("POST", "/v1/auth/login",
                FakeReply::json(200, R"({"ok":true,"message":"","business":{"name":"Pelto",)"
                                     R"("slug":"pelto","email":"owner@pelto.test",)"
                                     R"("status":"active","sync_token":"tok-pelto"}})"));

    testsupport::TempDir second{"korvel_second"};
    const int port = testsupport::free_port();
    auto env = testsupport::minimal_env();
    env["KORVEL_BIND"] = "127.0.0.1:" + std::to_string(port);
    env["KORVEL_DATA_DIR"] = (second.path / "data").string();
    env["KORVEL_SYNC_API_URL"] = cloud.base_url();
    env["TMPDIR"] = second.path.string();
    testsupport::ChildProcess child(
        {KORVEL_BINARY_DIR "/server/korvel-pos", second.path, std::move(env)});
    // The child needs time to open its data and listen; what it wrote to its error output is shown
    // if it never does.
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(20))) << child.errors();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    auto login = testsupport::http_post_form(base, "/login",
                                             "email=owner%40pelto.test&password=pw");
    ASSERT_EQ(login.status, 303) << login.body;
    auto cookie = login.set_cookie("korvel_biz");
    ASSERT_TRUE(cookie.has_value());
    // The second server starts with empty data, so its sign-in must ask from version 0. The list
    // also holds the first server's push, which has no query and so does not match.
    bool asked_since = false;
    for (const auto& g : cloud.requests_to(config_path))
        asked_since |= g.target == config_path + "?since_version=0";
    EXPECT_TRUE(asked_since);

    // The cookie from the sign-in selects the business. Finding the name on the served page shows
    // that the item was not just fetched but stored and used; the letter Ö also has to survive the
    // form, the push, the pull and the page.
    auto page = testsupport::http_get(base, "/terminal",
                                      {testsupport::cookie_header({{"korvel_biz", *cookie}})});
    ASSERT_EQ(page.status, 200) << page.body << child.errors() << child.output();
    EXPECT_NE(page.body.find("Lahmacun Özel"), std::string::npos);
}

}  // namespace
}  // namespace korvel::testing
