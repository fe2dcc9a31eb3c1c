// The terminal page over HTTP: table choice, the floor and cart it draws, the menu buttons,
// the payment buttons and the refusals.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "venue_pages.hpp"

namespace korvel::testing {
namespace {

// The text between `open` and the next `close` after it; "<none>" when absent.
std::string between(const std::string& html, const std::string& open, const std::string& close) {
    auto a = html.find(open);
    if (a == std::string::npos) return "<none>";
    a += open.size();
    auto b = html.find(close, a);
    return b == std::string::npos ? "<none>" : html.substr(a, b - a);
}

std::string unescape_attr(std::string s) {
    // &amp; comes last on purpose: "&amp;lt;" has to become "&lt;", but if the ampersand were
    // decoded first, the later &lt; pass would turn it into "<".
    const std::pair<const char*, const char*> ents[] = {
        {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    // The search goes on one character past each replacement, so a decoded ampersand isn't read
    // again: "&amp;amp;" ends as "&amp;".
    for (const auto& [from, to] : ents)
        for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + 1))
            s.replace(p, std::string(from).size(), to);
    return s;
}

// Adds nothing to the fixture; it gives these tests their own suite name.
class TerminalPage : public VenuePages {};

TEST_F(TerminalPage, ChoosesTheTableAndView) {
    // Inserted first, so the custom table has the lowest id. The default must still be A1, a
    // regular table.
    std::int64_t custom = table("Paket", "", 1);
    // The name needs escaping in the title. Its zone "Teras" sorts after "Bahçe", which shows that
    // the default table isn't taken from the first zone button.
    std::int64_t a1 = table("A1 <&>", "Teras");
    std::int64_t b1 = table("B1", "Bahçe");
    exec("UPDATE pos_settings SET custom_section_enabled = 1 WHERE id = 1");
    // A query naming an existing table opens the order view on it, custom tables included. %2B
    // decodes to a plus sign, which is accepted before the number. The unknown 999 acts like no
    // choice at all: the tables view with A1 selected.
    struct Case {
        std::string query;
        std::string view;
        std::int64_t table_id;
        std::string name;
    } cases[] = {
        {"", "tables", a1, "A1 &lt;&amp;&gt;"},
        {"?table=" + std::to_string(b1), "order", b1, "B1"},
        {"?table=%2B" + std::to_string(b1), "order", b1, "B1"},
        {"?table=" + std::to_string(custom), "order", custom, "Paket"},
        {"?table=999&other=x", "tables", a1, "A1 &lt;&amp;&gt;"},
    };
    for (const auto& c : cases) {
        auto r = get("/terminal" + c.query);
        ASSERT_EQ(r.status, 200) << c.query;
        const std::string& h = r.body;
        EXPECT_TRUE(has(h, "<title>Korvel - Terminal</title>"));
        EXPECT_TRUE(has(h, "data-active-table-id=\"" + std::to_string(c.table_id) +
                               "\" data-enable-sse=\"true\" data-lang=\"tr\"")) << c.query;
        EXPECT_TRUE(has(h, "<main class=\"pos-shell\" data-pos-view=\"" + c.view + "\">")) << c.query;
        EXPECT_TRUE(has(h, "<h2 class=\"panel-title\">" + c.name + "</h2>")) << c.query;
        // Custom tables are drawn with an extra class in front of "selected", so either form of
        // the card may match. The id in both makes sure that the marked card is the chosen table.
        EXPECT_TRUE(has(h, "class=\"table-card selected\" data-table-id=\"" +
                               std::to_string(c.table_id)) ||
                    has(h, "class=\"table-card custom-btn-card selected\" data-table-id=\"" +
                               std::to_string(c.table_id))) << c.query;
    }
    auto h = get("/terminal").body;
    EXPECT_TRUE(has(h, "class=\"nav-icon-btn active\" href=\"/terminal\""));
    EXPECT_TRUE(has(h, "<a class=\"nav-link\" href=\"/\" title=\"Back to Home\">← Home</a>"));
    // Zones of the regular tables only, in byte order, the first one active.
    EXPECT_TRUE(has(h, "<button type=\"button\" class=\"tab-btn tables-zone-btn active\" "
                       "data-zone-filter=\"Bahçe\" title=\"Bahçe\">Bahçe</button>"));
    // The second zone has the same classes without "active".
    EXPECT_TRUE(has(h, "class=\"tab-btn tables-zone-btn\" data-zone-filter=\"Teras\""));
    // Paket has an empty zone, and as a custom table it must not add a button for it.
    EXPECT_EQ(h.find("data-zone-filter=\"\""), std::string::npos);
    // The transfer targets are the regular tables.
    EXPECT_TRUE(has(h, "<option value=\"" + std::to_string(b1) +
                           "\" data-occupied=\"false\">B1 (Bahçe) — TRANSFER to Available</option>"));
}

TEST_F(TerminalPage, RegionsMatchTheirFragments) {
    std::int64_t t = table("T1");
    table("Gel-Al", "", 1);
    exec("UPDATE pos_settings SET custom_section_enabled = 1 WHERE id = 1");
    // The inner order() call runs first and supplies the id that the line needs. Two pieces at
    // 1250 cents make 25.00.
    line(order(t, "kitchen"), "Köfte", 2, 1250);
    auto h = get("/terminal?table=" + std::to_string(t)).body;
    // The region must equal the standalone fragment byte for byte, so that replacing it with the
    // fragment later leaves the same markup.
    EXPECT_EQ(between(h, "aria-label=\"Active Order\">", "</aside>"),
              get("/partials/cart/" + std::to_string(t)).body);
    // The end marker takes in the line break and the indented </section>, because the grid has
    // inner </div> tags that would end the cut too early.
    EXPECT_EQ(between(h, "<div id=\"tables-grid\">", "</div>\n    </section>"),
              get("/partials/tables?selected=" + std::to_string(t)).body);
    // The merge amount is 27.50, a tenth more than the 25.00 of the line, so the label doesn't
    // show the bare line sum.
    EXPECT_TRUE(has(h, "<option value=\"" + std::to_string(t) +
                           "\" data-occupied=\"true\">T1 (Hall) — MERGE into Occupied (27.50)</option>"));
    // Counts pieces and not lines: one line with quantity 2 gives 2.
    EXPECT_TRUE(has(h, "<span id=\"mobile-cart-label\">Sepeti Gör (2 ürün)</span>"));
}

TEST_F(TerminalPage, EmptyFloorShowsTable1AndNoZones) {
    auto r = get("/terminal");
    ASSERT_EQ(r.status, 200);
    // No table row exists at all, yet the page falls back to id 1 and the name "Table 1" instead
    // of failing.
    EXPECT_TRUE(has(r.body, "data-active-table-id=\"1\""));
    EXPECT_TRUE(has(r.body, "<h2 class=\"panel-title\">Table 1</h2>"));
    EXPECT_EQ(r.body.find("id=\"zone-filter-tabs\""), std::string::npos);
    EXPECT_TRUE(has(r.body, "<div id=\"tables-grid\"><div class=\"tables-grid\">"));
}

TEST_F(TerminalPage, ZonelessTablesStillGetOneZoneButton) {
    // A regular table with an empty zone does yield a button, with an empty filter and label. This
    // differs from a custom table, whose empty zone adds none.
    table("T1", "");
    EXPECT_TRUE(has(get("/terminal").body,
                    "class=\"tab-btn tables-zone-btn active\" data-zone-filter=\"\" title=\"\"></button>"));
}

TEST_F(TerminalPage, MenuButtonsShowStockOptionsAndEscapedOptionJson) {
    // One item for each state: Pide has stock 3, Kola keeps the default stock of -1 but isn't
    // available, and Burger will get an option group.
    std::int64_t pide = item("Pide", "Fırın", 4500, 3);
    std::int64_t kola = item("Kola", "İçecek", 1500, -1, 0);
    std::int64_t burger = item("Burger \"XL\"", "A&B", 9900);
    // The doubled quote in the SQL text stores a single one, so the title becomes Sos <"&'>.
    // Together with the quotes in the option's name it puts every character that needs escaping
    // into the JSON attribute.
    std::int64_t g = insert("INSERT INTO menu_option_groups (menu_item_id, title, is_required, max_select) "
                            "VALUES (?1, 'Sos <\"&''>', 1, 2)", burger);
    insert("INSERT INTO menu_option_items (group_id, name, extra_price_cents) VALUES (?1, 'Acı & \"bol\"', 250)", g);
    auto h = get("/terminal").body;

    EXPECT_TRUE(has(h, "data-item-id=\"" + std::to_string(pide) + "\" data-item-name=\"Pide\" "
                       "data-item-price-cents=\"4500\" data-category=\"Fırın\" data-has-options=\"false\" "
                       "data-options=\"[]\">"));
    EXPECT_TRUE(has(h, "<span class=\"menu-btn-cat\">Fırın &bull; <strong class=\"menu-btn-low\">Azaldı: 3</strong></span>"));
    EXPECT_TRUE(has(h, "<span class=\"menu-btn-price\">45.00</span>"));
    EXPECT_TRUE(has(h, "data-item-id=\"" + std::to_string(kola) + "\""));
    // The sold-out item keeps its button, but disabled and dimmed.
    EXPECT_TRUE(has(h, "data-options=\"[]\" disabled style=\"opacity: 0.45\">"));
    EXPECT_TRUE(has(h, "<span class=\"menu-btn-cat\">İçecek &bull; <span class=\"menu-btn-tag\">SOLD OUT</span></span>"));
    EXPECT_TRUE(has(h, "<span class=\"menu-btn-cat\">A&amp;B &bull; <span class=\"menu-btn-tag\">Options</span></span>"));
    EXPECT_TRUE(has(h, "<span class=\"menu-btn-name\">Burger &quot;XL&quot;</span>"));
    // Categories in byte order after "All".
    EXPECT_LT(h.find("data-cat-filter=\"A&amp;B\""), h.find("data-cat-filter=\"Fırın\""));
    // "İ" starts with the byte C4 in UTF-8, above every ASCII letter, so İçecek comes after Fırın.
    EXPECT_LT(h.find("data-cat-filter=\"Fırın\""), h.find("data-cat-filter=\"İçecek\""));

    std::smatch m;
    // Cut at the burger's button, so that the first data-options found is the burger's own. The
    // text is kept in a named string because the match results point into it.
    std::string tail = h.substr(h.find("data-item-id=\"" + std::to_string(burger) + "\""));
    // [^"]* reaches the end of the value only because the quotes inside the JSON are written as
    // entities.
    ASSERT_TRUE(std::regex_search(tail, m, std::regex("data-options=\"([^\"]*)\"")));
    // Does what a browser and its script would do, decoding the attribute and then parsing it, so
    // the checks below compare real values and not their escaped form.
    auto groups = nlohmann::json::parse(unescape_attr(m[1]));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["title"], "Sos <\"&'>");
    EXPECT_EQ(groups[0]["max_select"], 2);
    EXPECT_EQ(groups[0]["items"][0]["name"], "Acı & \"bol\"");
    EXPECT_EQ(groups[0]["items"][0]["extra_price_cents"], 250);
}

TEST_F(TerminalPage, PaymentButtonsFollowTheMethods) {
    // An inactive Cash row hides the Cash button, while a missing Card row does not hide Card.
    // CASH differs from Cash in case only and must not turn up as a method of its own.
    exec("UPDATE payment_methods SET active = 0 WHERE name = 'Cash';"
         "DELETE FROM payment_methods WHERE name = 'Card';"
         "INSERT INTO payment_methods (name, active) VALUES ('CASH', 1), ('Yemek <Kart>', 1)");
    auto h = get("/terminal").body;
    EXPECT_EQ(h.find("data-pay-method=\"Cash\""), std::string::npos);
    EXPECT_TRUE(has(h, "<button type=\"button\" class=\"btn btn-ok\" data-pay-method=\"Card\">Card</button>"));
    EXPECT_TRUE(has(h, "id=\"open-other-pay-btn\""));
    // Not inserted here, so this method comes from the rows the database already had.
    EXPECT_TRUE(has(h, "data-pay-method=\"Multinet\">Multinet</button>"));
    EXPECT_TRUE(has(h, "data-pay-method=\"Yemek &lt;Kart&gt;\">Yemek &lt;Kart&gt;</button>"));
    EXPECT_EQ(h.find("data-pay-method=\"CASH\""), std::string::npos);
    EXPECT_EQ(h.find("Açık Hesap</button>"), std::string::npos);  // inactive
    EXPECT_EQ(h.find("No other payment methods enabled."), std::string::npos);

    // With no rows at all Cash and Card are both offered, and the dialog for the others explains
    // why it is empty.
    exec("DELETE FROM payment_methods");
    h = get("/terminal").body;
    EXPECT_TRUE(has(h, "data-pay-method=\"Cash\">Cash</button>"));
    EXPECT_TRUE(has(h, "data-pay-method=\"Card\">Card</button>"));
    EXPECT_TRUE(has(h, "No other payment methods enabled. Enable them in Settings → Payment Methods."));
}

TEST_F(TerminalPage, RefusalsAndRedirects) {
    // A value that can't be read as one whole number is refused, unlike the readable but unknown
    // 999 above, which falls back to the first table.
    for (const char* q : {"?table=", "?table=abc", "?table=1&table=2", "?table=1.5"})
        EXPECT_EQ(get(std::string("/terminal") + q).status, 400) << q;

    // Reports is the one right set here, and the next member has none. They go to /reports and to
    // "/" in turn.
    staff("Rapor", "Auditor", 0, 0, 0, 1, 0);
    staff("Hiç", "Guest", 0, 0, 0, 0, 0);
    auto reports = get("/terminal", "Rapor");
    EXPECT_EQ(reports.status, 303);
    EXPECT_EQ(reports.header("Location"), "/reports");
    EXPECT_EQ(get("/terminal", "Hiç").header("Location"), "/");

    // Calls the client directly because get() would add the business cookie. Without any cookie
    // the answer is the login page, not a choice among modules.
    auto anon = testsupport::http_get(server.base_url(), "/terminal");
    EXPECT_EQ(anon.status, 303);
    EXPECT_EQ(anon.header("Location"), "/login");
}

}  // namespace
}  // namespace korvel::testing
