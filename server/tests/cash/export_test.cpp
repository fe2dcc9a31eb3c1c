// The sales export over HTTP: bytes, rows that belong in it, rights and database failures.
#include "cash_server.hpp"

namespace korvel::cash_test {
namespace {

using SalesExport = CashServer;

// The expected first line, compared byte for byte. The rows built below follow this column order,
// and with no sales in the database it is the whole body.
const std::string kHeader =
    "order_id,table_room,server,guest,status,payment_method,discount,tip,total,updated_at\n";

// Checks the empty export first, then adds four orders that belong in it and three that do not,
// and compares the whole body, so a wrong quote, an extra row or a changed order fails.
TEST_F(SalesExport, Bytes) {
    auto r = get("/reports/export.csv");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"korvel_sales.csv\"");
    EXPECT_EQ(r.body, kHeader);

    const std::int64_t bahce = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('Bahçe \"A\"', 'Z', 2)");
    const std::int64_t gone = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('Gone', 'Z', 2)");
    auto order = [&](std::int64_t table, const char* status, const std::string& guest,
                     const std::string& method, std::int64_t discount, std::int64_t tip,
                     std::int64_t total) {
        // All orders get the same updated_at, so the expected order of the rows, d, c, b, a, can
        // only come from the descending ids.
        return insert(
            "INSERT INTO orders (table_id, status, server_name, guest_name, payment_method, "
            "discount_cents, tip_cents, total_cents, created_at, updated_at) "
            "VALUES (?1, ?2, 'Ece', ?3, ?4, ?5, ?6, ?7, 'then', '2026-03-01T10:00:00+03:00')",
            table, status, guest, method, discount, tip, total);
    };
    const std::int64_t a = order(bahce, "closed", "", "Cash", 0, 0, 12);
    // Amounts are stored in cents and written with two decimals and no thousands separator: 150
    // becomes 1.50, 5 becomes 0.05 and 150000 becomes 1500.00. The comma forces quotes around the
    // method, while a plain Cash stays bare.
    const std::int64_t b = order(bahce, "refunded", "Say \"hi\"", "Card + Cash, split", 150, 5, 150000);
    // A line break in a method (a tab settled with one) must not start a row of its own, and a
    // formula opens as text; a plain number stays a number.
    const std::int64_t c = order(bahce, "closed", "=cmd|' /C calc'!A0", "Kart\n1,forged", 0, 0, 500);
    const std::int64_t d = order(bahce, "closed", "-5", "@SUM(A1)", 0, 0, 7);
    // Open and voided orders stay out of the export, and so does the closed order whose table row
    // is deleted below.
    order(bahce, "open", "", "", 0, 0, 99);
    order(bahce, "voided", "", "", 0, 0, 99);
    order(gone, "closed", "", "Cash", 0, 0, 99);
    // The order still points at this table, so the foreign key check is off just for the delete
    // and on again for the statements that follow.
    sql("PRAGMA foreign_keys = OFF; DELETE FROM tables_rooms WHERE name = 'Gone'; PRAGMA foreign_keys = ON");

    r = get("/reports/export.csv", "Muhasebe");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kHeader +
                          std::to_string(d) +
                          ",\"Bahçe \"\"A\"\"\",\"Ece\",\"-5\",closed,\"'@SUM(A1)\",0.00,0.00,0.07,"
                          "2026-03-01T10:00:00+03:00\n" +
                          std::to_string(c) +
                          ",\"Bahçe \"\"A\"\"\",\"Ece\",\"'=cmd|' /C calc'!A0\",closed,\"Kart\n1,forged\","
                          "0.00,0.00,5.00,2026-03-01T10:00:00+03:00\n" +
                          std::to_string(b) +
                          ",\"Bahçe \"\"A\"\"\",\"Ece\",\"Say \"\"hi\"\"\",refunded,\"Card + Cash, split\","
                          "1.50,0.05,1500.00,2026-03-01T10:00:00+03:00\n" +
                          std::to_string(a) +
                          ",\"Bahçe \"\"A\"\"\",\"Ece\",\"\",closed,Cash,0.00,0.00,0.12,"
                          "2026-03-01T10:00:00+03:00\n");
}

TEST_F(SalesExport, RightsAndFailures) {
    // Each one lacks the reports right and is sent to a page they may use. Kurye has both online
    // and kds and lands on /online, so online is tried before kds.
    struct Case {
        const char* staff;
        const char* location;
    } cases[] = {{"Kasiyer", "/"}, {"Kurye", "/online"}, {"Mutfak", "/kds"}, {"Ayar", "/settings"},
                 {"Hiç", "/"}};
    for (const auto& c : cases)
        EXPECT_TRUE(redirects_to(get("/reports/export.csv", c.staff), c.location)) << c.staff;

    // A stored value of the wrong type fails the whole export.
    const std::int64_t t = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('M', 'Z', 2)");
    // SQLite keeps text that is not a number as text even in an integer column, so 'lots' is
    // stored and only fails when it is read as a total. The good row beside it must not come out
    // as a partial file with status 200.
    insert("INSERT INTO orders (table_id, status, total_cents, created_at, updated_at) "
           "VALUES (?1, 'closed', 100, 'then', 'then'), (?1, 'closed', 'lots', 'then', 'then')",
           t);
    auto r = get("/reports/export.csv");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_NE(r.body.find("Invalid column type"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace korvel::cash_test
