// Payments under concurrent requests: the connection lock and one transaction per stage must
// keep every order's money consistent whatever the interleaving.
#include <fmt/format.h>

#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "money_server.hpp"

namespace korvel::posmoney {
namespace {

class Concurrency : public MoneyServer {
protected:
    // Sends every request at the same moment (a latch releases them together); their answers
    // in the order given.
    std::vector<ts::HttpResponse> at_once(const std::vector<std::function<ts::HttpResponse()>>& requests) {
        std::vector<ts::HttpResponse> answers(requests.size());
        std::latch go(static_cast<std::ptrdiff_t>(requests.size()));
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            threads.emplace_back([&, i] {
                go.arrive_and_wait();
                answers[i] = requests[i]();
            });
        }
        for (auto& t : threads) t.join();
        return answers;
    }
    std::function<ts::HttpResponse()> pay_on_account(std::int64_t table_id, const std::string& amount,
                                                     const std::string& guest) {
        std::string body = fmt::format(R"({{"payment_method":"Açık Hesap","customer_name":"{}"{}}})", guest,
                                       amount.empty() ? "" : R"(,"amount":)" + amount);
        return [this, table_id, body] { return post(fmt::format("/api/orders/{}/pay", table_id), body); };
    }
    // A table of its own with an order of one line.
    struct Seat {
        std::int64_t table = 0, order = 0;
    };
    Seat seat(const std::string& name, std::int64_t item_id, std::int64_t price) {
        Seat s{table(name), 0};
        s.order = order(s.table);
        line(s.order, item_id, 1, price);
        return s;
    }
    // A payment that came first (200) or found the order gone already.
    static bool paid_or_no_order(const ts::HttpResponse& r) {
        return r.status == 200 || (r.status == 400 && r.body == R"({"error":"No open order"})");
    }
    // What the order's open tabs owe, by guest: "Ali=3000,Veli=2000".
    std::string open_tabs(std::int64_t order_id) {
        return text("SELECT COALESCE(group_concat(v, ','), '') FROM (SELECT c.name || '=' || t.amount_cents AS v "
                    "FROM customer_tabs t JOIN customers c ON c.id = t.customer_id "
                    "WHERE t.order_id = ?1 AND t.status = 'open' ORDER BY c.name)",
                    order_id);
    }
    std::int64_t on_account(std::int64_t order_id) {
        return value("SELECT COALESCE(SUM(amount_cents), 0) FROM order_payments "
                     "WHERE order_id = ?1 AND payment_method = 'Açık Hesap'",
                     order_id);
    }
};

// The rounds of the races below: the tab used to be written on a lock hold of its own after the
// payment's, and the other request fell in between in a good part of them.
constexpr int kRaceRounds = 24;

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

// Two guests of one order put their shares on account from two terminals at once: each owes
// their own share, never one of them both.
TEST_F(Concurrency, TwoGuestsPuttingSharesOnAccountAtOnceEachOweTheirOwn) {
    std::int64_t pide = item("Pide", 10000);
    for (int round = 0; round < kRaceRounds; ++round) {
        const Seat s = seat(fmt::format("Masa {}", round), pide, 10000);  // 110.00 with tax
        const std::int64_t t = s.table, o = s.order;
        auto answers = at_once({pay_on_account(t, "30", "Ali"), pay_on_account(t, "20", "Veli")});
        for (const auto& r : answers) ASSERT_EQ(r.status, 200) << round << ' ' << r.body;
        EXPECT_EQ(open_tabs(o), "Ali=3000,Veli=2000") << round;
        EXPECT_EQ(value("SELECT COUNT(*) FROM sync_outbox WHERE event_type = 'tab_opened' AND payload_json LIKE ?1",
                        fmt::format(R"(%"table_name":"Masa {}",%)", round)),
                  2)
            << round;
    }
}

// An open-account payment and a void of the same table at once: whichever comes first, no open
// tab stays on the voided order.
TEST_F(Concurrency, AnOpenAccountPaymentRacingAVoidLeavesNoTabOnTheVoidedOrder) {
    std::int64_t pide = item("Pide", 10000);
    for (int round = 0; round < kRaceRounds; ++round) {
        const Seat s = seat(fmt::format("Masa {}", round), pide, 10000);
        const std::int64_t t = s.table, o = s.order;
        auto answers = at_once({pay_on_account(t, "50", "Ali"),
                                [&] { return post_empty(fmt::format("/api/orders/{}/void", t)); }});
        EXPECT_TRUE(paid_or_no_order(answers[0])) << round << ' ' << answers[0].status << ' ' << answers[0].body;
        EXPECT_EQ(answers[1].status, 200) << round << ' ' << answers[1].body;
        EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), "voided") << round;
        EXPECT_EQ(open_tabs(o), "") << round;
        // A payment that was taken left its tab, ended by the void.
        EXPECT_EQ(value("SELECT COUNT(*) FROM customer_tabs WHERE order_id = ?1 AND status = 'cancelled'", o),
                  on_account(o) > 0 ? 1 : 0)
            << round;
    }
}

// An open-account payment that closes the order, and a refund of it at once: a refunded order
// leaves nobody owing it; an order the refund did not reach keeps its tab.
TEST_F(Concurrency, AnOpenAccountPaymentRacingARefundLeavesNoTabOnTheRefundedOrder) {
    std::int64_t pide = item("Pide", 1000);
    for (int round = 0; round < kRaceRounds; ++round) {
        const Seat s = seat(fmt::format("Masa {}", round), pide, 1000);
        const std::int64_t t = s.table, o = s.order;
        auto answers = at_once({pay_on_account(t, "", "Ali"),
                                [&] { return post_empty(fmt::format("/api/orders/{}/refund", o)); }});
        ASSERT_EQ(answers[0].status, 200) << round << ' ' << answers[0].body;
        const bool refunded = answers[1].status == 200;
        EXPECT_TRUE(refunded || answers[1].body == R"({"error":"Order not found or not closed"})") << round;
        EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", o), refunded ? "refunded" : "closed") << round;
        EXPECT_EQ(open_tabs(o), refunded ? "" : "Ali=1100") << round;
    }
}

// An open-account payment on a table merged into another at the same moment: the debt follows
// the payment onto the joined order and is owed there, never lost with the merged order.
TEST_F(Concurrency, AnOpenAccountPaymentRacingAMergeKeepsItsDebt) {
    std::int64_t pide = item("Pide", 1000), ayran = item("Ayran", 500);
    for (int round = 0; round < kRaceRounds; ++round) {
        const Seat a = seat(fmt::format("Masa {}a", round), pide, 1000);
        const Seat b = seat(fmt::format("Masa {}b", round), ayran, 500);
        const std::int64_t from = a.table, to = b.table, src = a.order, dst = b.order;
        auto answers = at_once({pay_on_account(from, "5", "Ali"), [&] {
                                    return post(fmt::format("/api/orders/{}/merge", from),
                                                fmt::format(R"({{"target_table_id":{}}})", to));
                                }});
        EXPECT_TRUE(paid_or_no_order(answers[0])) << round << ' ' << answers[0].status << ' ' << answers[0].body;
        EXPECT_EQ(answers[1].status, 200) << round << ' ' << answers[1].body;
        EXPECT_EQ(value("SELECT COUNT(*) FROM orders WHERE id = ?1", src), 0) << round;
        EXPECT_EQ(on_account(dst), answers[0].status == 200 ? 500 : 0) << round;
        EXPECT_EQ(open_tabs(dst), answers[0].status == 200 ? "Ali=500" : "") << round;
    }
}

// An item payment for a line that another terminal moves to another table at the same moment:
// either the payment came first (the paid line then stays) or the move did (the payment is
// refused and nothing is written); never is this order's other line paid for it.
TEST_F(Concurrency, AnItemPaymentRacingAMoveOfItsLinePaysThatLineOrNothing) {
    std::int64_t cake = item("Cake", 900), tea = item("Tea", 500);
    for (int round = 0; round < kRaceRounds; ++round) {
        const Seat s = seat(fmt::format("Masa {}", round), tea, 500);
        const std::int64_t moved = line(s.order, cake, 1, 900);
        const std::int64_t free_table = table(fmt::format("Masa {}b", round));
        auto answers = at_once(
            {[&] {
                 return post(fmt::format("/api/orders/{}/pay", s.table),
                             fmt::format(R"({{"payment_method":"Cash","amount":9.9,"item_payments":[{{"order_item_id":{},"qty":1}}]}})",
                                         moved));
             },
             [&] {
                 return post(fmt::format("/api/orders/{}/transfer", s.table),
                             fmt::format(R"({{"target_table_id":{},"order_item_ids":[{}]}})", free_table, moved));
             }});
        const bool paid = answers[0].status == 200, transferred = answers[1].status == 200;
        EXPECT_NE(paid, transferred) << round << ' ' << answers[0].body << ' ' << answers[1].body;
        EXPECT_EQ(answers[0].status, paid ? 200 : 409) << round << ' ' << answers[0].body;
        EXPECT_EQ(value("SELECT COUNT(*) FROM order_payments WHERE order_id = ?1", s.order), paid ? 1 : 0) << round;
        EXPECT_EQ(value("SELECT order_id = ?1 FROM order_items WHERE id = ?2", s.order, moved), paid ? 1 : 0) << round;
        EXPECT_EQ(value("SELECT paid_qty FROM order_items WHERE id = ?1", moved), paid ? 1 : 0) << round;
    }
}

}  // namespace
}  // namespace korvel::posmoney
