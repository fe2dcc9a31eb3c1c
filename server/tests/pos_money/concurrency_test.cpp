// Payments under concurrent requests: the connection lock and one transaction per stage must
// keep every order's money consistent whatever the interleaving.
#include <fmt/format.h>

#include <latch>
#include <thread>

#include "money_server.hpp"

namespace korvel::posmoney {
namespace {

using Concurrency = MoneyServer;

TEST_F(Concurrency, TwoPayTheRestRequestsCloseOnceAndRefuseOnce) {
    std::int64_t tea = item("Tea", 500);
    for (int round = 0; round < 8; ++round) {
        std::int64_t t = table(fmt::format("Masa {}", round));
        std::int64_t o = order(t);
        line(o, tea, 3, 500);
        std::string path = fmt::format("/api/orders/{}/pay", t);
        ts::HttpResponse answers[2];
        std::latch go(2);
        std::thread a([&] { go.arrive_and_wait(); answers[0] = post(path, R"({"payment_method":"Cash"})"); });
        std::thread b([&] { go.arrive_and_wait(); answers[1] = post(path, R"({"payment_method":"Card"})"); });
        a.join();
        b.join();

        int closed = 0, refused = 0;
        for (const auto& r : answers) {
            if (r.status == 200 && r.body.find(R"("closed":true)") != std::string::npos) ++closed;
            if (r.status == 400 && r.body == R"({"error":"No open order"})") ++refused;
        }
        EXPECT_EQ(closed, 1) << round;
        EXPECT_EQ(refused, 1) << round;
        EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", o), 1);
        EXPECT_EQ(value("SELECT COALESCE(SUM(amount_cents), 0) FROM order_payments WHERE order_id = ?1", o), 1650);
        EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox WHERE payload_json LIKE ?1", fmt::format(R"(%"o":{},%)", o)), 1);
    }
}

TEST_F(Concurrency, PaymentsRacingItemChangesLeaveConsistentTotals) {
    std::int64_t t = table("Masa 1");
    std::int64_t tea = item("Tea", 250);
    std::string items = fmt::format("/api/orders/{}/items", t);
    std::string pay = fmt::format("/api/orders/{}/pay", t);
    std::string add = fmt::format(R"({{"menu_item_id":{},"delta":1}})", tea);
    ASSERT_EQ(post(items, add).status, 200);

    std::latch go(2);
    std::thread adder([&] {
        go.arrive_and_wait();
        for (int i = 0; i < 40; ++i) EXPECT_EQ(post(items, add).status, 200);
    });
    std::thread payer([&] {
        go.arrive_and_wait();
        for (int i = 0; i < 40; ++i) {
            auto r = post(pay, R"({"payment_method":"Cash","amount":1.5})");
            EXPECT_TRUE(r.status == 200 || r.status == 400) << r.status << r.body;
        }
    });
    adder.join();
    payer.join();
    if (post(pay, R"({"payment_method":"Card"})").status != 200) ADD_FAILURE() << "no order left to close";

    // Lines are only added, so no payment can overshoot a later total. Every order of the
    // table is closed, its stored total follows its lines, and its payments
    // add up to exactly that total, with one close event carrying the same figures.
    auto c = db::lock_conn(db);
    auto st = c->prepare("SELECT id, status, total_cents FROM orders WHERE table_id = ?1");
    st.bind_all(t);
    int orders = 0;
    while (st.step()) {
        ++orders;
        std::int64_t id = st.int64(0);
        EXPECT_EQ(st.text(1), "closed") << id;
        std::int64_t subtotal = c->query_int64(
            "SELECT COALESCE(SUM(CASE WHEN is_comp THEN 0 ELSE quantity * unit_price_cents END), 0) "
            "FROM order_items WHERE order_id = ?1", id);
        std::int64_t paid = c->query_int64(
            "SELECT COALESCE(SUM(amount_cents), 0) FROM order_payments WHERE order_id = ?1", id);
        std::int64_t stored = st.int64(2);
        EXPECT_EQ(stored, subtotal + subtotal * 10 / 100) << id;
        EXPECT_EQ(paid, stored) << id;
        EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM sync_outbox WHERE payload_json LIKE ?1",
                                 fmt::format(R"(%"o":{},%"total_cents":{}}})", id, stored)),
                  1)
            << id;
    }
    EXPECT_GE(orders, 1);
}

}  // namespace
}  // namespace korvel::posmoney
