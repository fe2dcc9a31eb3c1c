#include <gtest/gtest.h>

#include <filesystem>
#include <sqlite3.h>
#include <unistd.h>

#include "accounts/staff_pin.hpp"
#include "accounts/store.hpp"
#include "db/db.hpp"

using namespace korvel;
using accounts::check_staff_pin;

namespace {

// A fresh database: the seeded manager "Yönetici" has no PIN; a waiter with PIN 1234, a
// kitchen member with only the kitchen right and PIN 77, one member without any right and an
// inactive member.
db::Db staff_fixture() {
    db::Db d = db::open_database(":memory:");
    auto c = db::lock_conn(d);
    c->exec(
        "INSERT INTO staff_members (name, role, pin, active, can_pos, can_online, can_kds, "
        "can_reports, can_settings) VALUES "
        "('Ayşe', 'Waiter', '1234', 1, 1, 1, 1, 0, 0),"
        "('Mutfak', 'Kitchen', '77', 1, 0, 0, 1, 0, 0),"
        "('Boş', 'Waiter', '', 1, 0, 0, 0, 0, 0),"
        "('Eski', 'Manager', '', 0, 1, 1, 1, 1, 1)");
    return d;
}

}  // namespace

TEST(StaffPin, AcceptsAndRefuses) {
    db::Db d = staff_fixture();
    using P = std::optional<std::string>;
    struct Case {
        const char* name;
        P pin;
        bool ok;
    } cases[] = {
        {"Yönetici", std::nullopt, true},  // no PIN stored: anything goes
        {"Yönetici", P("999"), true},
        {"  Yönetici \t", std::nullopt, true},
        {"yönetici", std::nullopt, false},  // case counts
        {"Ayşe", P("1234"), true},
        {"Ayşe", P(" 1234 "), true},
        {"Ayşe", P("12345"), false},
        {"Ayşe", P(""), false},
        {"Ayşe", std::nullopt, false},
        {"Eski", std::nullopt, false},  // inactive
        {"Nobody", std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_staff_pin(d, c.name, c.pin).has_value(), c.ok)
            << c.name << " / " << c.pin.value_or("<none>");
}

TEST(StaffPin, ChoiceCarriesStoredNameRoleAndHome) {
    db::Db d = staff_fixture();
    auto m = check_staff_pin(d, " Yönetici ", std::nullopt);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "Yönetici");
    EXPECT_EQ(m->role, "Manager");
    EXPECT_EQ(m->home, "/");
    auto k = check_staff_pin(d, "Mutfak", std::string("77"));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->role, "Kitchen");
    EXPECT_EQ(k->home, "/kds");
    auto none = check_staff_pin(d, "Boş", std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->home, "/");
}

TEST(StaffPin, SecretEqualsComparesWholeTexts) {
    EXPECT_TRUE(accounts::secret_equals("1234", "1234"));
    EXPECT_FALSE(accounts::secret_equals("1234", "12345"));
    EXPECT_FALSE(accounts::secret_equals("", "0"));
    EXPECT_TRUE(accounts::secret_equals("", ""));
}

TEST(StaffPin, FiveWrongPinsLockTheMemberOutForThirtySeconds) {
    using namespace std::chrono_literals;
    db::Db d = staff_fixture();
    accounts::PinLockout lockout;
    auto t = std::chrono::steady_clock::time_point{} + 1h;
    lockout.now = [&] { return t; };
    auto check = [&](const char* name, const char* pin, const std::string& business = "cafe") {
        return check_staff_pin(d, name, std::string(pin), &lockout, business).has_value();
    };
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(check("Ayşe", "0000"));
    EXPECT_FALSE(check("Ayşe", "1234"));          // the right PIN, refused while locked out
    EXPECT_TRUE(check("Mutfak", "77"));           // other members go on
    EXPECT_TRUE(check("Ayşe", "1234", "other"));  // the same name in another business
    EXPECT_TRUE(check("Yönetici", ""));           // no PIN, nothing to guess
    t += 29s;
    EXPECT_FALSE(check("Ayşe", "1234"));
    t += 2s;
    EXPECT_TRUE(check("Ayşe", "1234"));

    // Wrong PINs count from the last right one (or the end of a lockout).
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) EXPECT_FALSE(check("Ayşe", "0000"));
        EXPECT_TRUE(check("Ayşe", "1234")) << round;
    }
}

// The lockout belongs to the member and the address that guessed: a right PIN from another
// terminal still gets in, and each repeat from the same address locks twice as long, up to
// 15 minutes; an address that kept quiet for 15 minutes after its lockout starts over.
TEST(StaffPin, LockoutIsPerAddressAndGrowsOnRepeats) {
    using namespace std::chrono_literals;
    db::Db d = staff_fixture();
    accounts::PinLockout lockout;
    lockout.slow_after = 1000;  // the per-address count alone; the member's slowdown below
    auto t = std::chrono::steady_clock::time_point{} + 1h;
    lockout.now = [&] { return t; };
    std::chrono::steady_clock::duration left{};
    auto check = [&](const char* pin, const char* client) {
        left = {};
        return check_staff_pin(d, "Ayşe", std::string(pin), &lockout, "cafe", client, &left)
            .has_value();
    };
    auto five_wrong = [&](const char* client) {
        for (int i = 0; i < 4; ++i) EXPECT_FALSE(check("0000", client));
        EXPECT_EQ(left, 0s) << "a wrong PIN before the lockout is no lockout";
        EXPECT_FALSE(check("0000", client));  // the fifth already says how long
        return left;
    };

    EXPECT_EQ(five_wrong("10.0.0.9"), 30s);
    EXPECT_TRUE(check("1234", "10.0.0.2"));  // the manager at the counter
    t += 10s;
    EXPECT_FALSE(check("1234", "10.0.0.9"));
    EXPECT_EQ(left, 20s);

    t += 21s;  // just past the lockout
    for (auto lock : {60s, 120s, 240s, 480s, 900s, 900s}) {
        EXPECT_EQ(five_wrong("10.0.0.9"), lock);
        t += lock + 1s;
    }
    EXPECT_EQ(five_wrong("10.0.0.2"), 30s);  // another address has its own count
    t += 15min;  // the first address's last lockout ended 15 quiet minutes ago
    EXPECT_EQ(five_wrong("10.0.0.9"), 30s);
    t += 31s;
    EXPECT_TRUE(check("1234", "10.0.0.9"));  // and a right PIN clears the address's count
    EXPECT_EQ(five_wrong("10.0.0.9"), 30s);
}

// A guess every second for a day, each from a new address, so that no address is ever locked
// out: after twenty wrong PINs in a quarter hour the member's checks take turns, the wait
// growing from 1 s to 30 s, so about 2,900 guesses a day are looked at and a 4-digit PIN takes
// days. The member's own terminal goes at once throughout; a new terminal waits for its turn.
// A quiet quarter hour ends the slowdown.
TEST(StaffPin, WrongPinsFromEveryAddressTogetherAreSlowed) {
    using namespace std::chrono_literals;
    accounts::PinLockout lockout;
    auto t = std::chrono::steady_clock::time_point{} + 1h;
    lockout.now = [&] { return t; };
    int looked_at = 0;
    auto check = [&](const std::string& client, bool right) {
        return lockout.check("cafe", "Ayşe", client, [&] {
            ++looked_at;
            return right;
        });
    };
    using O = accounts::PinLockout::Outcome;
    EXPECT_EQ(check("terminal", true).outcome, O::accepted);

    std::uint64_t guesses = 0;
    for (int s = 0; s < 24 * 3600; ++s, t += 1s) {
        auto v = check("guess-" + std::to_string(guesses++), false);
        ASSERT_NE(v.outcome, O::accepted);
        if (v.outcome == O::locked) {
            ASSERT_LE(v.remaining, 30s);
        }
        if (s % 3600 == 1800) {
            ASSERT_EQ(check("terminal", true).outcome, O::accepted) << s;
            --looked_at;
        }
    }
    EXPECT_GE(looked_at, 20);
    EXPECT_LE(looked_at, 24 * 120 + 40);  // 10,000 PINs: more than three days

    // A terminal the member never used, right after a guess took its turn: told to wait
    // (half a minute at most), then in at its turn.
    for (accounts::PinLockout::Verdict g; (g = check("guess-" + std::to_string(guesses++), false))
                                              .outcome == O::locked;)
        t += 1s;
    auto v = check("new terminal", true);
    ASSERT_EQ(v.outcome, O::locked);
    t += v.remaining;
    EXPECT_EQ(check("new terminal", true).outcome, O::accepted);

    // Fifteen quiet minutes: every address is looked at again at once.
    t += 15min;
    looked_at = 0;
    for (int i = 0; i < 19; ++i) EXPECT_EQ(check("later-" + std::to_string(i), false).outcome, O::wrong);
    EXPECT_EQ(looked_at, 19);
}

// The member's own terminal is remembered in the accounts database: after a restart, while
// guesses from many addresses slow the member's PIN checks, that terminal still goes at once,
// and a terminal never used waits its turn. Only a keyed digest of the address is kept, and
// for 30 days.
TEST(StaffPin, TheMembersTerminalIsStillKnownAfterARestart) {
    using namespace std::chrono_literals;
    using O = accounts::PinLockout::Outcome;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("korvel_pin_trust_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "accounts.db").string();
    auto t = std::chrono::steady_clock::time_point{} + 1h;
    auto fresh_process = [&] {
        auto lockout = std::make_unique<accounts::PinLockout>();
        lockout->now = [&] { return t; };
        accounts::keep_pin_trust_in(*lockout, accounts::open_accounts_db(path));
        return lockout;
    };
    auto check = [](accounts::PinLockout& l, const std::string& client, bool right) {
        return l.check("cafe", "Yönetici", client, [&] { return right; }).outcome;
    };
    auto guess_until_slowed = [&](accounts::PinLockout& l) {
        for (int i = 0; i < 25; ++i) check(l, "10.0.0." + std::to_string(i), false);
    };

    EXPECT_EQ(check(*fresh_process(), "192.168.1.20", true), O::accepted);

    auto after_restart = fresh_process();
    guess_until_slowed(*after_restart);
    EXPECT_EQ(check(*after_restart, "192.168.1.21", true), O::locked) << "a terminal never used";
    EXPECT_EQ(check(*after_restart, "192.168.1.20", true), O::accepted) << "the member's own";

    {
        db::Connection c(path, SQLITE_OPEN_READWRITE);
        EXPECT_EQ(c.query_int64("SELECT COUNT(*) FROM trusted_pin_addresses"), 1);
        EXPECT_EQ(c.query_int64("SELECT COUNT(*) FROM trusted_pin_addresses WHERE digest LIKE "
                                "'%192.168%' OR length(digest) <> 64"),
                  0);
        c.exec("UPDATE trusted_pin_addresses SET accepted_at = accepted_at - 31 * 86400");
    }
    auto a_month_later = fresh_process();
    guess_until_slowed(*a_month_later);
    EXPECT_EQ(check(*a_month_later, "192.168.1.20", true), O::locked) << "trust lasts 30 days";
    a_month_later.reset();
    after_restart.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
