// Shift open and close, cash movements and who may use them, over HTTP.
#include <nlohmann/json.hpp>

#include "cash_server.hpp"

namespace korvel::cash_test {
namespace {

using Shifts = CashServer;

// Follows one shift through the register routes and then another through the reports routes,
// checking the stored row, the outbox row and the event sent to the sync worker.
TEST_F(Shifts, OpenAndCloseQueueTheirOutboxRows) {
    // The name arrives as " Ayşe " once decoded and is stored trimmed. 12.345 is 1234.5 cents and
    // rounds up to 1235.
    EXPECT_TRUE(redirects_to(form("/cash-register/open", "opened_by=+Ay%C5%9Fe+&opening_cash=12.345"),
                             "/cash-register"));
    EXPECT_EQ(events(), std::vector<std::string>{"sync_needed"});
    EXPECT_EQ(text("SELECT opened_by || '|' || opening_cash_cents || '|' || status FROM shifts"),
              "Ayşe|1235|open");
    auto opened = nlohmann::json::parse(
        text("SELECT payload_json FROM sync_outbox WHERE event_type = 'shift_opened'"));
    EXPECT_EQ(opened["opened_by"], "Ayşe");
    EXPECT_EQ(opened["opening_cash_cents"], 1235);
    // The payload carries the stored shift_uid, and the close below must send the same one so that
    // the two events can be matched.
    EXPECT_EQ(opened["shift_uid"], text("SELECT shift_uid FROM shifts"));

    // A second open changes nothing but still wakes the sync worker.
    EXPECT_TRUE(redirects_to(form("/cash-register/open", "opened_by=Can&opening_cash=1"),
                             "/cash-register"));
    // events() returns what has arrived since its previous call, so this single entry belongs to
    // the second open alone.
    EXPECT_EQ(events(), std::vector<std::string>{"sync_needed"});
    EXPECT_EQ(value("SELECT COUNT(*) FROM shifts"), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox"), 1);

    // A negative closing amount is stored as 0, and the shift still closes.
    EXPECT_TRUE(redirects_to(form("/cash-register/close", "closing_cash=-5"), "/cash-register"));
    EXPECT_EQ(events(), std::vector<std::string>{"sync_needed"});
    EXPECT_EQ(text("SELECT status || '|' || closing_cash_cents FROM shifts"), "closed|0");
    auto closed = nlohmann::json::parse(
        text("SELECT payload_json FROM sync_outbox WHERE event_type = 'shift_closed'"));
    EXPECT_EQ(closed["closing_cash_cents"], 0);
    EXPECT_EQ(closed["shift_uid"], opened["shift_uid"]);

    // Nothing open: closing again changes nothing.
    EXPECT_TRUE(redirects_to(form("/cash-register/close", "closing_cash=3"), "/cash-register"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox"), 2);

    // The reports twins store the same way, go back to /reports and send nothing.
    EXPECT_TRUE(redirects_to(form("/reports/shift/open", "opened_by=Can&opening_cash=7"), "/reports"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM shifts WHERE status = 'open'"), 1);
    EXPECT_TRUE(redirects_to(form("/reports/shift/close", "closing_cash=8"), "/reports"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM shifts WHERE status = 'open'"), 0);
    events();  // the sync_needed of the earlier close
    EXPECT_TRUE(events().empty());
    // Two rows from the register's open and close plus two from the reports pair: the reports
    // routes queue outbox rows as well, though they wake nobody.
    EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox"), 4);
}

// Amounts are rounded to whole cents as floating point. 1.005 is held slightly below its written
// value, so it comes to just under 100.5 cents and is stored as 100.
TEST_F(Shifts, EnteredAmountsBecomeCents) {
    // Cannot be confused with a stored amount, because negative input such as -5 is stored as 0.
    constexpr std::int64_t kRefused = -1;  // nothing stored
    struct Case {
        const char* entered;
        std::int64_t cents;
    } cases[] = {{"12.344", 1234}, {"1e2", 10000}, {"-5", 0}, {"1.005", 100},
                 {"12,50", 1250}, {"150%2C50", 15050},  // a decimal comma, also as sent escaped
                 {"10000000000000", 1'000'000'000'000'000},  // 10^15 cents, the largest amount
                 // Not a real amount: refused instead of stored at 0 or the 64-bit limit.
                 {"NaN", kRefused}, {"inf", kRefused}, {"-Infinity", kRefused},
                 {"1e300", kRefused}, {"10000000000000.01", kRefused}};
    for (const auto& c : cases) {
        // A shift left open by the previous case would make the next open do nothing, and the old
        // amount would be read back.
        sql("DELETE FROM shifts");
        // A refused amount gets the same redirect as an accepted one, so only the table shows
        // which happened. One cent above the limit, 10000000000000.01, is already refused.
        EXPECT_TRUE(redirects_to(form("/reports/shift/open", std::string("opened_by=A&opening_cash=") + c.entered),
                                 "/reports"));
        if (c.cents == kRefused)
            EXPECT_EQ(value("SELECT COUNT(*) FROM shifts"), 0) << c.entered;
        else
            EXPECT_EQ(value("SELECT opening_cash_cents FROM shifts"), c.cents) << c.entered;
    }
    // The register's twins refuse the same way and wake nobody; a close leaves the shift open.
    sql("DELETE FROM shifts");
    EXPECT_TRUE(redirects_to(form("/cash-register/open", "opened_by=A&opening_cash=inf"), "/cash-register"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM shifts"), 0);
    EXPECT_TRUE(events().empty());
    // Opened through the reports route because that sends no event; the empty events() after the
    // refused close depends on it.
    form("/reports/shift/open", "opened_by=A&opening_cash=1");
    EXPECT_TRUE(redirects_to(form("/cash-register/close", "closing_cash=1e300"), "/cash-register"));
    EXPECT_EQ(text("SELECT status FROM shifts"), "open");
    EXPECT_TRUE(events().empty());
    sql("DELETE FROM shifts");
    // Text that is not a number at all gets a 400, unlike "inf" or "1e300", which parse as numbers
    // and are turned away with the redirect.
    auto r = form("/reports/shift/open", "opened_by=A&opening_cash=12.50.0");
    EXPECT_EQ(r.status, 400);
    // The amount is fine here; the missing opened_by alone causes the 400.
    r = form("/cash-register/open", "opening_cash=5");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(value("SELECT COUNT(*) FROM shifts"), 0);
    EXPECT_TRUE(events().empty());
}

// A movement needs an open shift and an amount of at least one cent after rounding. Otherwise
// nothing is stored and the caller is redirected as usual.
TEST_F(Shifts, MovementsGoOnTheOpenShift) {
    // No open shift: nothing is stored.
    EXPECT_TRUE(redirects_to(form("/cash-register/movement", "kind=in&amount=5"), "/cash-register"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM cash_movements"), 0);

    form("/cash-register/open", "opened_by=A&opening_cash=0");
    // This closed shift gets the higher id, so a movement attached simply to the latest shift
    // would be caught by the shift_id filter below.
    sql("INSERT INTO shifts (opened_by, status, opened_at) VALUES ('old', 'closed', 'x')");
    const std::int64_t open_id = value("SELECT id FROM shifts WHERE status = 'open'");
    // Kind ignores case but is not trimmed: "OUT" is out, while "out " with its trailing space
    // falls to in, as does an unknown word such as "iade". The reason is trimmed and may be empty.
    // An amount of 0.004 rounds to 0 cents and is dropped.
    struct Case {
        const char* body;
        const char* stored;  // kind|cents|reason|staff, or nullptr for nothing stored
    } cases[] = {
        {"kind=OUT&amount=2.5&reason=+Bozuk+para+", "out|250|Bozuk para|Kasiyer"},
        {"kind=out+&amount=1", "in|100||Kasiyer"},
        {"kind=Out&amount=1", "out|100||Kasiyer"},
        {"kind=iade&amount=1&reason=", "in|100||Kasiyer"},
        {"kind=in&amount=0", nullptr},
        {"kind=out&amount=-3", nullptr},
        {"kind=out&amount=0.004", nullptr},
        {"kind=in&amount=inf", nullptr},
        {"kind=in&amount=1e300", nullptr},
        {"kind=in&amount=NaN", nullptr},
        {"kind=in&amount=10000000000000.01", nullptr},
    };
    for (const auto& c : cases) {
        sql("DELETE FROM cash_movements");
        // The third argument is the signed-in staff member, whose name ends up in staff_name.
        EXPECT_TRUE(redirects_to(form("/cash-register/movement", c.body, "Kasiyer"), "/cash-register"));
        if (!c.stored) {
            EXPECT_EQ(value("SELECT COUNT(*) FROM cash_movements"), 0) << c.body;
            continue;
        }
        EXPECT_EQ(text("SELECT kind || '|' || amount_cents || '|' || reason || '|' || staff_name "
                       "FROM cash_movements WHERE shift_id = ?1",
                       open_id),
                  c.stored)
            << c.body;
        EXPECT_TRUE(text("SELECT created_at FROM cash_movements").ends_with("+00:00"));
    }
    // Clears the event from opening the shift, so that the next check sees the movement alone;
    // movements do not wake the sync worker.
    events();
    form("/cash-register/movement", "kind=in&amount=1");
    EXPECT_TRUE(events().empty());
}

// Runs every route for each staff member with the module on or off. With the module off the
// reports routes refuse as well, and the redirect leads to the first module the person may still
// use.
TEST_F(Shifts, RefusedStaffGoToTheirFirstModule) {
    const char* routes[][2] = {
        {"/cash-register/open", "opened_by=A&opening_cash=1"},
        {"/cash-register/close", "closing_cash=1"},
        {"/cash-register/movement", "kind=in&amount=1"},
        {"/reports/shift/open", "opened_by=A&opening_cash=1"},
        {"/reports/shift/close", "closing_cash=1"},
    };
    struct Case {
        const char* staff;
        bool module_on;
        const char* location;  // nullptr: admitted
    } cases[] = {
        {"Muhasebe", true, nullptr},  {"Kasiyer", true, nullptr},   {"Mutfak", true, "/kds"},
        {"Kurye", true, "/online"},   {"Ayar", true, "/settings"},  {"Hiç", true, "/"},
        {"Yönetici", false, "/"},     {"Muhasebe", false, "/reports"},
    };
    for (const auto& c : cases) {
        settings(std::string("cash_register_enabled = ") + (c.module_on ? "1" : "0"));
        for (const auto& route : routes) {
            // Deleting the shifts must take their movements along: the admitted cases expect the
            // two counts to add up to exactly 1, and a movement left from an earlier route would
            // break that.
            sql("DELETE FROM shifts; DELETE FROM sync_outbox");
            // Close and movement do nothing without an open shift. It is inserted directly, so no
            // outbox row is queued that would disturb the counts.
            if (std::string(route[0]).find("close") != std::string::npos ||
                std::string(route[0]).find("movement") != std::string::npos)
                sql("INSERT INTO shifts (opened_by, status, opened_at) VALUES ('A', 'open', 'x')");
            events();
            auto r = form(route[0], route[1], c.staff);
            const std::string back =
                std::string(route[0]).starts_with("/reports") ? "/reports" : "/cash-register";
            if (c.location) {
                EXPECT_TRUE(redirects_to(r, c.location)) << c.staff << " " << route[0];
                // The location alone is not proof. Muhasebe with the module off is sent to
                // /reports, which is also where a successful /reports/shift/open leads, so the
                // untouched tables and the silent event stream show the refusal.
                EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox"), 0);
                EXPECT_EQ(value("SELECT COUNT(*) FROM cash_movements"), 0);
                EXPECT_TRUE(events().empty());
            } else {
                EXPECT_TRUE(redirects_to(r, back)) << c.staff << " " << route[0];
                // Opening or closing queues one outbox row and no movement; a movement stores one
                // row and queues nothing. Either way the sum is 1.
                EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox") +
                              value("SELECT COUNT(*) FROM cash_movements"),
                          1)
                    << c.staff << " " << route[0];
            }
        }
    }
}

}  // namespace
}  // namespace korvel::cash_test
