// The running server under hostile use: staff cookies carried to another business, PIN
// guessing, and a flood of wrong sign-ins.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "accounts/registry.hpp"
#include "accounts/store.hpp"
#include "db/db.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

using namespace korvel;
using namespace korvel::testsupport;
using namespace std::chrono_literals;

namespace {

std::string read_log(const TestServer& server) {
    std::ifstream in(server.base_dir() / "logs" / "korvel.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

const std::string kBusyTr = "Çok fazla giriş denemesi. Lütfen biraz sonra tekrar deneyin.";

// Peak resident memory of this process (the server runs inside it), in bytes.
std::size_t peak_rss() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A server with four workers for a flood of sign-ins, and the demo business's sign-in forms.
struct SignInFlood {
    std::unique_ptr<TestServer> server;
    std::string url;
    std::string wrong = "email=" + accounts::demo_email() + "&password=wrong";
    std::string right = "email=" + accounts::demo_email() + "&password=" + accounts::demo_password();
    HeaderList form{{"Content-Type", "application/x-www-form-urlencoded"}};
    SignInFlood() {
        TestServerOptions options;
        options.workers = 4;
        server = std::make_unique<TestServer>(options);
        url = server->base_url();
    }
};

}  // namespace

// The demo business's manager has no PIN; a second business's manager of the same name has
// one. Choosing "Yönetici" in the demo business must not act as the other one.
TEST(Robustness, StaffCookiesOfAnotherBusinessCountAsAbsent) {
    TestServer server;
    server.state().accounts.slot->conn.exec(
        "INSERT INTO businesses (name, slug, email, password, db_path, created_at) VALUES "
        "('İkinci', 'ikinci', 'i@x.test', '', 'ikinci.db', 't')");
    db::Db second = accounts::open_business_db(server.state().business_dbs,
                                               server.data_dir(), "ikinci", "ikinci.db");
    db::lock_conn(second)->exec("UPDATE staff_members SET pin = '9876' WHERE name = 'Yönetici'");
    auto demo = server.business_cookie("demo-restoran");
    auto other = server.business_cookie("ikinci");

    CookieJar chosen;
    auto r = http_post_json(server.base_url(), "/api/session/staff", R"({"name": "Yönetici"})",
                            {cookie_header({demo})});
    ASSERT_EQ(r.status, 200) << r.body;
    chosen.update(r);
    HeaderList carried{other, {"korvel_staff", *chosen.get("korvel_staff")},
                       {"korvel_role", *chosen.get("korvel_role")}};

    auto backup = http_get(server.base_url(), "/settings/backup/download", {cookie_header(carried)});
    EXPECT_NE(backup.status, 200);
    EXPECT_EQ(backup.header("Content-Disposition"), std::nullopt);
    auto add = http_post_form(server.base_url(), "/settings/staff/add",
                              "name=Sahte&role=Manager&pin=", {cookie_header(carried)});
    EXPECT_EQ(db::lock_conn(second)->query_int64(
                  "SELECT COUNT(*) FROM staff_members WHERE name = 'Sahte'"),
              0);

    // Chosen with its PIN in its own business, the same member does get the backup.
    CookieJar own;
    auto pin = http_post_json(server.base_url(), "/api/session/staff",
                              R"({"name": "Yönetici", "pin": "9876"})", {cookie_header({other})});
    ASSERT_EQ(pin.status, 200) << pin.body;
    own.update(pin);
    HeaderList proper{other, {"korvel_staff", *own.get("korvel_staff")},
                      {"korvel_role", *own.get("korvel_role")}};
    EXPECT_EQ(http_get(server.base_url(), "/settings/backup/download", {cookie_header(proper)})
                  .status,
              200);
}

// Five wrong PINs from one terminal lock the member out there, saying so and for how long,
// while the member's right PIN still works from another terminal; repeats lock longer.
TEST(Robustness, WrongPinsLockTheMemberOutThenTheLockEnds) {
    TestServer server;
    db::lock_conn(server.state().db)
        ->exec("INSERT INTO staff_members (name, role, pin, active, can_pos) VALUES "
               "('Ayşe', 'Waiter', '2468', 1, 1), ('Can', 'Waiter', '1357', 1, 1)");
    std::atomic<long> offset_s{0};
    server.state().pin_lockout->now = [&] {
        return std::chrono::steady_clock::now() + std::chrono::seconds(offset_s.load());
    };
    auto biz = server.business_cookie("demo-restoran");
    auto choose = [&](const std::string& name, const std::string& pin,
                      const std::string& from = "127.0.0.1", const std::string& lang = "") {
        nlohmann::json body = {{"name", name}, {"pin", pin}};
        HeaderList cookies{biz};
        if (!lang.empty()) cookies.emplace_back("korvel_lang", lang);
        return http_request_from(from, server.base_url(), "POST", "/api/session/staff",
                                 body.dump(),
                                 {cookie_header(cookies), {"Content-Type", "application/json"}});
    };
    auto error_of = [](const HttpResponse& r) {
        return nlohmann::json::parse(r.body).value("error", std::string());
    };
    for (int i = 0; i < 4; ++i) {
        auto wrong = choose("Ayşe", std::to_string(1000 + i));
        EXPECT_EQ(wrong.status, 401);
        EXPECT_EQ(error_of(wrong), "Invalid password / PIN");
    }
    auto fifth = choose("Ayşe", "1004");
    EXPECT_EQ(fifth.status, 401);
    EXPECT_EQ(error_of(fifth), "Çok fazla hatalı PIN. 30 saniye sonra tekrar deneyin.");
    auto locked = choose("Ayşe", "2468", "127.0.0.1", "en");
    EXPECT_EQ(locked.status, 401);
    EXPECT_EQ(error_of(locked), "Too many wrong PINs. Try again in 30 seconds.");
    EXPECT_TRUE(locked.headers_named("Set-Cookie").empty());
    EXPECT_EQ(choose("Can", "1357").status, 200);
    EXPECT_EQ(choose("Ayşe", "2468", "127.0.0.2").status, 200) << "another terminal";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(choose("Ayşe", "0000").status, 401);

    std::string log;
    for (int i = 0; i < 50 && count(log, "Staff PIN of Ayşe") == 0; ++i) {
        std::this_thread::sleep_for(20ms);
        log = read_log(server);
    }
    EXPECT_EQ(count(log, "Staff PIN of Ayşe in business demo-restoran refused for 30 s after 5 "
                         "wrong PINs"),
              1u)
        << log;

    // Past the lockout the same terminal guesses again: locked for twice as long.
    offset_s = 31;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(error_of(choose("Ayşe", "0000")), "Invalid password / PIN");
    EXPECT_EQ(error_of(choose("Ayşe", "0000")),
              "Çok fazla hatalı PIN. 60 saniye sonra tekrar deneyin.");
    offset_s = 92;
    EXPECT_EQ(choose("Ayşe", "2468").status, 200);
}

// 200 connections sending wrong passwords at once: the password checks take turns, so memory
// stays bounded and the terminals' requests keep their pace; afterwards the right password
// still signs in.
TEST(Robustness, FloodOfWrongSignInsKeepsMemoryAndTerminalsResponsive) {
    TestServerOptions options;
    options.workers = 4;
    TestServer server(options);
    auto biz = server.business_cookie("demo-restoran");
    const std::string wrong = "email=" + accounts::demo_email() + "&password=wrong";

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, unexpected{0};
    std::vector<std::thread> flood;
    const HeaderList form{{"Content-Type", "application/x-www-form-urlencoded"}};
    // Four devices of 50 clients each, well within what one address may hold open (closing
    // connections still count for a moment); the terminal is another.
    static const char* const devices[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    for (int i = 0; i < 200; ++i)
        flood.emplace_back([&, device = devices[i % 4]] {
            while (!stop) {
                try {
                    auto r = http_request_from(device, server.base_url(), "POST", "/login",
                                               wrong, form);
                    if ((r.status == 200 &&
                         r.body.find("Invalid email or password.") != std::string::npos) ||
                        (r.status == 429 && r.body.find(kBusyTr) != std::string::npos))
                        ++answered;
                    else
                        ++unexpected;
                    // A refused try comes back at once; a device on the venue's Wi-Fi needs a
                    // few milliseconds for its next one. Without the pause the 200 client
                    // threads of this process measure the test machine's load, not the server.
                    if (r.status == 429) std::this_thread::sleep_for(5ms);
                } catch (const std::exception&) {
                    ++unexpected;
                }
            }
        });
    std::this_thread::sleep_for(500ms);

    std::vector<std::chrono::steady_clock::duration> grid;
    for (int i = 0; i < 15; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = http_get(server.base_url(), "/partials/tables", {cookie_header({biz})});
        grid.push_back(std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(r.status, 200);
        std::this_thread::sleep_for(100ms);
    }
    stop = true;
    for (auto& t : flood) t.join();

    std::sort(grid.begin(), grid.end());
    // A hang guard (alone the median is a few ms): a terminal queued behind the flood's
    // password checks would wait seconds. How fast it answers is the machine's figure too.
    EXPECT_LT(grid[grid.size() / 2], 1s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(grid.back()).count()
        << " ms the slowest";
    EXPECT_LT(peak_rss(), 300u * 1024 * 1024);
    EXPECT_GT(answered.load(), 200);
    EXPECT_EQ(unexpected.load(), 0);

    auto good = http_post_form(server.base_url(), "/login",
                               "email=" + accounts::demo_email() + "&password=" +
                                   accounts::demo_password());
    EXPECT_EQ(good.status, 303);
    EXPECT_TRUE(good.set_cookie("korvel_biz"));
}

// One address floods the sign-in with wrong passwords: it gets the busy page (429), never the
// wrong-password text for a check that was never made, while the owner signs in from another
// address every time. A stop afterwards does not wait for the flood's queued checks.
TEST(Robustness, FloodFromOneAddressLeavesTheSignInOfOthersAlone) {
    SignInFlood f;
    auto& server = f.server;
    const std::string &url = f.url, &wrong = f.wrong, &right = f.right;
    const HeaderList& form = f.form;

    std::atomic<bool> stop{false};
    std::atomic<int> busy{0}, invalid{0}, unexpected{0};
    std::vector<std::thread> flood;
    // More at once than the whole queue holds.
    for (int i = 0; i < 24; ++i)
        flood.emplace_back([&] {
            while (!stop) {
                try {
                    auto r = http_request_from("127.0.0.1", url, "POST", "/login", wrong, form);
                    if (r.status == 429 && r.body.find(kBusyTr) != std::string::npos &&
                        r.body.find("Invalid email") == std::string::npos) {
                        ++busy;
                        // Back again long before a check ends: the address keeps its places
                        // taken without using up the machine's ports.
                        std::this_thread::sleep_for(30ms);
                    }
                    else if (r.status == 200 &&
                             r.body.find("Invalid email or password.") != std::string::npos)
                        ++invalid;
                    else
                        ++unexpected;
                } catch (const std::exception&) {
                    if (!stop) ++unexpected;
                }
            }
        });
    std::this_thread::sleep_for(300ms);

    int signed_in = 0;
    for (int i = 0; i < 5; ++i) {
        auto r = http_request_from("127.0.0.2", url, "POST", "/login", right, form);
        if (r.status == 303 && r.set_cookie("korvel_biz")) ++signed_in;
    }
    EXPECT_EQ(signed_in, 5);
    // A browser set to English reads the busy page's text in English.
    HttpResponse english;
    for (int i = 0; i < 20 && english.status != 429; ++i)
        english = http_request_from("127.0.0.1", url, "POST", "/login", wrong,
                                    {form[0], cookie_header({{"korvel_lang", "en"}})});
    EXPECT_EQ(english.status, 429);
    EXPECT_NE(english.body.find("Too many sign-in attempts. Please try again in a moment."),
              std::string::npos);

    // The flood's checks wait in the lane when the server stops.
    const auto t0 = std::chrono::steady_clock::now();
    stop = true;
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // a hang guard: alone 50 ms
    for (auto& t : flood) t.join();

    EXPECT_GT(busy.load(), 50);
    EXPECT_GT(invalid.load(), 0);  // its own checks still get their answer
    EXPECT_EQ(unexpected.load(), 0);
}

// Eight addresses flood the sign-in with wrong passwords, more at once than the whole queue
// holds: once their sign-ins have failed they share only part of the queue and wait behind
// everyone else, so the owner signing in from a ninth address gets in every time.
TEST(Robustness, FloodFromEightAddressesLeavesTheOwnersSignIn) {
    SignInFlood f;
    auto& server = f.server;
    const std::string &url = f.url, &wrong = f.wrong, &right = f.right;
    const HeaderList& form = f.form;

    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::array<std::atomic<int>, 8> failed{};
    std::vector<std::thread> flood;
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 4; ++i)
            flood.emplace_back([&, a, from = "127.0.0." + std::to_string(a + 2)] {
                while (!stop) {
                    try {
                        auto r = http_request_from(from, url, "POST", "/login", wrong, form);
                        if (r.status == 200 &&
                            r.body.find("Invalid email or password.") != std::string::npos)
                            ++failed[a];
                        else if (r.status == 429 && r.body.find(kBusyTr) != std::string::npos)
                            std::this_thread::sleep_for(5ms);
                        else
                            ++unexpected;
                    } catch (const std::exception&) {
                        if (!stop) ++unexpected;
                    }
                }
            });
    // Once every flooding address has failed three times, and once more since it counts as
    // failing (its checks then run after the others', so none of its earlier ones still waits).
    auto fewest = [&] {
        int n = failed[0];
        for (const auto& f : failed) n = std::min(n, f.load());
        return n;
    };
    for (int i = 0; i < 6000 && fewest() < 4; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(fewest(), 4);

    // The owner tries again a moment after a refusal, as a person would: the checks that the
    // flooding addresses queued before they counted as failing may still be ahead for a moment,
    // but within a few seconds every sign-in of the owner gets in.
    int signed_in = 0;
    for (int i = 0; i < 10 && fewest() >= 4; ++i) {
        HttpResponse r;
        for (int tries = 0; tries < 100; ++tries) {  // ten seconds: a busy machine is slower
            r = http_request_from("127.0.0.10", url, "POST", "/login", right, form);
            if (r.status != 429) break;
            std::this_thread::sleep_for(100ms);
        }
        if (r.status == 303 && r.set_cookie("korvel_biz")) ++signed_in;
        else ADD_FAILURE() << r.status << " " << r.body.substr(0, 200);
    }
    EXPECT_EQ(signed_in, 10);

    stop = true;
    server.reset();
    for (auto& t : flood) t.join();
    EXPECT_EQ(unexpected.load(), 0);
}

// A signed-in device guesses the manager's PIN from hundreds of addresses, each staying below
// the per-address lockout: after twenty wrong PINs the member's checks take turns with a
// growing wait, so that at most two guesses a minute are looked at (a 4-digit PIN takes days),
// while the manager's own terminal gets in at once, and a new terminal at the next turn.
TEST(Robustness, PinGuessesFromHundredsOfAddressesAreSlowedNotLockedOut) {
    TestServer server;
    db::lock_conn(server.state().db)
        ->exec("UPDATE staff_members SET pin = '4826' WHERE name = 'Yönetici'");
    auto t = std::chrono::steady_clock::now();
    std::mutex clock_mutex;
    server.state().pin_lockout->now = [&] {
        std::lock_guard lk(clock_mutex);
        return t;
    };
    auto advance = [&](std::chrono::steady_clock::duration d) {
        std::lock_guard lk(clock_mutex);
        t += d;
    };
    auto biz = server.business_cookie("demo-restoran");
    auto choose = [&](const std::string& from, const std::string& pin) {
        nlohmann::json body = {{"name", "Yönetici"}, {"pin", pin}};
        return http_request_from(from, server.base_url(), "POST", "/api/session/staff",
                                 body.dump(),
                                 {cookie_header({biz}), {"Content-Type", "application/json"}});
    };
    auto error_of = [](const HttpResponse& r) {
        return nlohmann::json::parse(r.body).value("error", std::string());
    };
    const std::string kWait = "Çok fazla hatalı PIN. ";
    ASSERT_EQ(choose("127.0.0.1", "4826").status, 200) << "the manager's terminal, before";

    // 300 addresses, two guesses each, one guess every 6 simulated seconds: one hour.
    int looked_at = 0, looked_at_late = 0, slowed = 0, other = 0;
    std::string guess_from;
    for (int i = 0; i < 600; ++i) {
        const int a = i % 300;
        guess_from = "127.0." + std::to_string(1 + a / 250) + "." + std::to_string(a % 250 + 1);
        auto r = choose(guess_from, std::to_string(1000 + i));
        const std::string e = error_of(r);
        if (r.status == 401 && e == "Invalid password / PIN") {
            ++looked_at;
            if (i >= 300) ++looked_at_late;
        } else if (r.status == 401 && e.rfind(kWait, 0) == 0) {
            ++slowed;
        } else {
            ++other;
        }
        advance(6s);
        if (i == 300) {
            EXPECT_EQ(choose("127.0.0.1", "4826").status, 200)
                << "the manager's own terminal during the attack";
        }
    }
    EXPECT_EQ(other, 0);
    EXPECT_EQ(looked_at + slowed, 600);
    // Twenty at once, then turns from 1 s growing to 30 s: at most 120 an hour, so 10,000
    // PINs take more than three days.
    EXPECT_LE(looked_at_late, 61);
    EXPECT_LE(looked_at, 160);

    // A terminal the manager never used, right after a guess took its turn: told how long to
    // wait (at most half a minute), and in at its turn.
    for (int i = 0; i < 60; ++i) {
        if (error_of(choose(guess_from, "0000")) == "Invalid password / PIN") break;
        advance(1s);
    }
    auto first = choose("127.0.0.77", "4826");
    ASSERT_EQ(first.status, 401);
    const std::string wait = error_of(first);
    ASSERT_EQ(wait.rfind(kWait, 0), 0u) << wait;
    const long seconds = std::stol(wait.substr(kWait.size()));
    EXPECT_LE(seconds, 30);
    advance(std::chrono::seconds(seconds));
    EXPECT_EQ(choose("127.0.0.77", "4826").status, 200) << "a slowdown, never a lockout";
}
