// GET /settings over HTTP: every section for a manager, the redirects of the others, the query
// rules, the menu and printer details, and hostile names in text, attributes and scripts.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pages/venue_pages.hpp"

namespace korvel::testing {
namespace {

// Adds one helper for requests that must succeed. Tests expecting a redirect or a 400 call get()
// directly instead.
class SettingsPage : public VenuePages {
protected:
    // The checks are EXPECT and not ASSERT, because a fatal gtest assertion returns without a
    // value and can't stand in a function that returns a string. After a failure the body is still
    // handed back, and the message quotes its first 300 bytes.
    std::string page(const std::string& query) {
        auto r = get("/settings" + query);
        EXPECT_EQ(r.status, 200) << query << ": " << r.body.substr(0, 300);
        EXPECT_EQ(r.header("Content-Type").value_or(""), "text/html; charset=utf-8");
        return r.body;
    }
};

// Text of the first inline script holding `marker`, up to its end tag.
std::string script_with(const std::string& html, const std::string& marker) {
    // A missing marker gives an empty string, so a check made on the result fails instead of
    // throwing.
    auto at = html.find(marker);
    if (at == std::string::npos) return "";
    // Searches backwards from the marker for a bare <script> tag without attributes. The marker
    // must lie inside such a script, since a start of npos would make substr throw.
    auto start = html.rfind("<script>", at);
    auto end = html.find("</script>", at);
    return html.substr(start, end - start);
}

TEST_F(SettingsPage, EachTabRendersItsOneSectionUnderTheFrame) {
    struct Case {
        const char* query;
        const char* section;     // the section's own element
        const char* active_link; // the sidebar link marked active
    };
    // An empty query, the wrongly cased "Menu" and an unknown name all end at the general section.
    // "system" and "account" are two names for one section, and both mark the system link active.
    const Case cases[] = {
        {"", "id=\"settings-general\"", "/settings?tab=general"},
        {"?tab=Menu", "id=\"settings-general\"", "/settings?tab=general"},
        {"?tab=bogus&other=1&sub=qr", "id=\"settings-general\"", "/settings?tab=general"},
        {"?tab=system", "id=\"settings-account\"", "/settings?tab=system"},
        {"?tab=account", "id=\"settings-account\"", "/settings?tab=system"},
        {"?tab=menu", "id=\"settings-menu\"", "/settings?tab=menu"},
        {"?tab=tables", "id=\"settings-tables\"", "/settings?tab=tables"},
        {"?tab=printers", "id=\"printer-receipt-studio\"", "/settings?tab=printers"},
        {"?tab=payments", "id=\"settings-payments\"", "/settings?tab=payments"},
        {"?tab=staff", "id=\"settings-staff\"", "/settings?tab=staff"},
    };
    // The full set of section elements, so that each page can be checked for the sections it must
    // not hold as well as for its own.
    const char* sections[] = {"id=\"settings-general\"", "id=\"settings-account\"",
                              "id=\"settings-menu\"",    "id=\"settings-tables\"",
                              "id=\"printer-receipt-studio\"", "id=\"settings-payments\"",
                              "id=\"settings-staff\""};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::string html = page(c.query);
        // Compares two booleans: the element is found exactly when it is this case's own. The
        // std::string makes the right side compare text, not pointers.
        for (const char* s : sections) EXPECT_EQ(html.find(s) != std::string::npos, s == std::string(c.section)) << s;
        EXPECT_TRUE(has(html, "<title>Korvel - Settings</title>"));
        EXPECT_TRUE(has(html, "data-enable-sse=\"false\""));
        EXPECT_TRUE(has(html, "class=\"nav-icon-btn active\" href=\"/settings\""));
        EXPECT_TRUE(has(html, "class=\"st-side-link active\" href=\"" + std::string(c.active_link) + "\""));
        EXPECT_TRUE(has(html, "Hesap &amp; Bulut"));
        EXPECT_TRUE(has(html, "id=\"pin-dialog\""));
        EXPECT_TRUE(has(html, "/static/js/settings.js?v=20261208"));
    }
}

TEST_F(SettingsPage, WithoutTheSettingsRightTheFirstPermittedModule) {
    struct Case {
        const char* name;
        int pos, online, kds, reports;
        const char* location;
    };
    // The first right held, in the order pos, online, kds, reports, picks the target: Kurye lacks
    // pos and lands on /online although kds and reports are set too. Stajyer holds none and goes
    // to "/", the same place as Kasa.
    const Case cases[] = {
        {"Kasa", 1, 1, 1, 1, "/"},        {"Kurye", 0, 1, 1, 1, "/online"},
        {"Aşçı", 0, 0, 1, 0, "/kds"},     {"Muhasebe", 0, 0, 0, 1, "/reports"},
        {"Stajyer", 0, 0, 0, 0, "/"},
    };
    for (const auto& c : cases) {
        // The role is the same in every row, so the flags alone explain the different targets. The
        // last 0 withholds the settings right.
        staff(c.name, "Waiter", c.pos, c.online, c.kds, c.reports, 0);
        auto r = get("/settings?tab=menu", c.name);
        EXPECT_EQ(r.status, 303) << c.name;
        EXPECT_EQ(r.header("Location").value_or(""), c.location) << c.name;
        EXPECT_TRUE(r.body.empty()) << c.name;
    }
}

TEST_F(SettingsPage, UnreadableQueriesAre400AndAnUnknownItemPreparesTheFirst) {
    // A value that is no whole number is refused, and so is a repeated key, even when both values
    // would be valid alone.
    for (const char* q : {"?item=abc", "?item=", "?item=1.5", "?tab=menu&tab=staff", "?item=1&item=2"})
        EXPECT_EQ(get(std::string("/settings") + q).status, 400) << q;

    // Menu order is category, then name: Ayran (Drinks) comes first.
    std::int64_t burger = item("Burger", "Food", 25000);
    // Added after Burger, so listing by id would put Burger first. "Drinks" before "Food" is what
    // brings Ayran to the top.
    item("Ayran", "Drinks", 1500);
    auto options_title = [](const std::string& html) {
        auto at = html.find("— Seçenekler &amp; Ekstralar");
        if (at == std::string::npos) return std::string("<none>");
        auto start = html.rfind("<h3>", at) + 4;
        return html.substr(start, at - start - 1);
    };
    EXPECT_EQ(options_title(page("?tab=menu&item=" + std::to_string(burger))), "Burger");
    // 999999 is a readable number that matches no item, so it falls back to the first item instead
    // of giving a 400.
    EXPECT_EQ(options_title(page("?tab=menu&item=999999")), "Ayran");
    EXPECT_EQ(options_title(page("?tab=menu")), "Ayran");
}

TEST_F(SettingsPage, EmptyMenuHasNoCategoriesAndNoOptionsDialog) {
    // open_options=1 is in the query, yet with no item there is nothing to build the dialog from.
    std::string html = page("?tab=menu&open_options=1");
    EXPECT_TRUE(has(html, "Henüz ürün yok."));
    EXPECT_EQ(html.find("id=\"options-dialog\""), std::string::npos);
    EXPECT_EQ(html.find("id=\"settings-cat-pills\""), std::string::npos);
}

TEST_F(SettingsPage, MenuSectionCategoriesBadgesAndStations) {
    // The stocks are chosen for the badges checked below: 3 is low, -1 shows no badge, and 2
    // belongs to an item that isn't available. The spaces around " Burger " are there to be
    // trimmed for the category list.
    item("Sütlaç", "Tatlı", 9000);
    item("Cheese", "Burger", 30000, 3);
    item("Mini", "burger", 20000, -1);
    item("Double", " Burger ", 40000, 2, 0);
    std::string html = page("?tab=menu");
    // Trimmed, in the Turkish venue's alphabet (case apart, by bytes), no repeats.
    auto p1 = html.find("data-menu-cat=\"Burger\""), p2 = html.find("data-menu-cat=\"Tatlı\""),
         p3 = html.find("data-menu-cat=\"burger\"");
    ASSERT_NE(p1, std::string::npos);
    // "Burger", "burger", "Tatlı" is letter order, with case deciding only between equal words. A
    // plain byte sort would put "Tatlı" before "burger", because capitals have lower byte values.
    EXPECT_LT(p1, p3);
    EXPECT_LT(p3, p2);
    // All four items count, the unavailable one included.
    EXPECT_TRUE(has(html, "Tümü (4)"));
    EXPECT_TRUE(has(html, "Azaldı: 3"));
    EXPECT_EQ(html.find("Azaldı: -1"), std::string::npos);
    // The unavailable item's category " Burger " equals no trimmed category exactly.
    EXPECT_EQ(html.find("Azaldı: 2"), std::string::npos);

    // With a single station left the page offers no delete prompt; once "Bar" is added the prompt
    // for it appears. Clearing the table first keeps seeded stations from changing that count.
    exec("DELETE FROM kitchen_stations; INSERT INTO kitchen_stations (name) VALUES ('Kitchen')");
    html = page("?tab=menu");
    EXPECT_EQ(html.find("istasyonu silinsin mi?"), std::string::npos);
    exec("INSERT INTO kitchen_stations (name) VALUES ('Bar')");
    EXPECT_TRUE(has(page("?tab=menu"), "Bar istasyonu silinsin mi?"));
}

TEST_F(SettingsPage, AccountSectionNoticesMarketplaceRowsAndNoSecrets) {
    // The rows go in as yemeksepeti, getir, trendyol, so the order checked below can't come from
    // the insertion order. One row has all three secrets filled, to show whether any of them
    // reaches the page.
    exec("DELETE FROM marketplace_integrations;"
         "INSERT INTO marketplace_integrations (provider, enabled, store_id, api_key, api_secret, "
         "webhook_secret) VALUES ('yemeksepeti', 0, 'ys-1', 'KEY-LEAK-1', 'SECRET-LEAK-2', 'HOOK-LEAK-3'),"
         "('getir', 1, 'g-9', '', '', ''), ('trendyol', 0, '', '', '', '')");
    // %C4%B1 is the UTF-8 form of "ı", so err must come out as "Hatalı".
    std::string html = page("?tab=account&msg=Kaydedildi&err=Hatal%C4%B1");
    for (const char* secret : {"KEY-LEAK-1", "SECRET-LEAK-2", "HOOK-LEAK-3"})
        EXPECT_EQ(html.find(secret), std::string::npos) << secret;
    auto g = html.find("Getir Yemek"), t = html.find("Trendyol Go / Yemek"),
         y = html.find("Yemeksepeti (Delivery Hero)");
    ASSERT_NE(g, std::string::npos);
    EXPECT_LT(g, t);
    EXPECT_LT(t, y);
    // The store id is not treated as a secret and does appear as a form value, unlike the keys in
    // the same row.
    EXPECT_TRUE(has(html, "value=\"ys-1\""));
    EXPECT_TRUE(has(html, "POST /api/webhooks/marketplace/getir"));
    auto ok = html.find("st-notice ok"), bad = html.find("st-notice bad");
    // Without this stop a missing notice would give npos, and the comparison after it would say
    // nothing useful about the order.
    ASSERT_NE(ok, std::string::npos);
    EXPECT_LT(ok, bad);
    EXPECT_TRUE(has(html, "Hatalı"));
    EXPECT_TRUE(has(html, "<strong>#1</strong>"));  // the demo business's id
    EXPECT_TRUE(has(html, "Yerel Mod"));

    // The other sections show only why a form of theirs stored nothing (or something else).
    std::string other = page("?tab=general&msg=Kaydedildi&err=Hata");
    EXPECT_EQ(other.find("st-notice ok"), std::string::npos);
    EXPECT_TRUE(has(other, "<div class=\"st-notice bad\" role=\"alert\">Hata</div>"));
}

TEST_F(SettingsPage, TablesSectionQrAddressUsesTheEncodedSlug) {
    table("Masa 1", "Salon");
    // The third argument makes this a custom entry, so the heading further down counts 1 table and
    // not 2.
    table("Paket", "", 1);
    std::string html = page("?tab=tables");
    EXPECT_TRUE(has(html, "https://order.korvel.app/demo-restoran/qrmenu/{masa_id}"));
    // The visible address ends in the literal placeholder {masa_id}. The script's value stops at
    // the slash before it.
    EXPECT_TRUE(has(script_with(html, "QR_BASE"), "var QR_BASE = \"https://order.korvel.app/demo-restoran/qrmenu/\";"));
    EXPECT_TRUE(has(html, "MASALAR &amp; ODALAR (1)"));
    EXPECT_TRUE(has(html, "data-table-name=\"Masa 1\""));
    EXPECT_TRUE(has(html, "data-custom-chip="));
}

TEST_F(SettingsPage, HostileNamesStayEscapedInTextAttributesAndScripts) {
    // Holds what could break out of each context: an end tag and a new script for inline code,
    // both kinds of quote for attributes, and & for entities.
    const std::string evil = "</script><script>alert(1)</script>\"'&";
    // These values hold no single quote, so they can be joined into the SQL text. The evil string
    // does hold one and therefore goes through insert() as a bound value.
    exec("UPDATE pos_settings SET venue_name = '" + std::string("Kafe \"Mavi\" & <b>Bar</b>") +
         "', currency_symbol = '</script>' WHERE id = 1");
    insert("INSERT INTO printers (name, role, paper_width, active) VALUES (?1, 'Kitchen', '80mm', 1)", evil);
    // The rule names the hostile printer as its target, and its stored matrix has an end tag
    // inside a JSON key, so keys must be escaped as well as values.
    insert("INSERT INTO receipt_routing_rules (ticket_type, target_printer, layout_style, "
           "split_by_category, print_other_items, category_matrix_json) VALUES ('kitchen', ?1, "
           "'classic', 1, 0, ?2)",
           evil, "{\"</script>::1\":false}");
    item(evil, "<Cat & \"Co\">", 1000);
    staff(evil, "Cashier", 1, 0, 0, 0, 0);
    table(evil, "Salon");

    for (const char* tab : {"general", "menu", "printers", "tables", "staff", "account"}) {
        SCOPED_TRACE(tab);
        std::string html = page(std::string("?tab=") + tab);
        // The escaped form reads &lt;script&gt;, so finding the raw tag means that a name was
        // written unescaped.
        EXPECT_EQ(html.find("<script>alert(1)"), std::string::npos);
        EXPECT_EQ(html.find("<b>Bar</b>"), std::string::npos);
        // Every inline script ends where it should: no stored text opens or closes one.
        std::size_t opens = 0, closes = 0;
        // Counts "<script" without the closing bracket, so that tags with attributes such as src
        // are included. Stored text that got through raw could add an end tag with no opening one
        // and upset the balance.
        for (auto p = html.find("<script"); p != std::string::npos; p = html.find("<script", p + 1)) ++opens;
        for (auto p = html.find("</script>"); p != std::string::npos; p = html.find("</script>", p + 1)) ++closes;
        EXPECT_EQ(opens, closes);
    }
    std::string printers = page("?tab=printers");
    // The expected HTML form of the evil string, with both quotes turned into entities, so the
    // same text fits an attribute value and element content.
    const std::string escaped = "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&quot;&apos;&amp;";
    EXPECT_TRUE(has(printers, "<option value=\"" + escaped + "\" data-ps-role=\""));  // attribute and text
    EXPECT_TRUE(has(printers, "<tr data-ps-cat=\"&lt;Cat &amp; &quot;Co&quot;&gt;\">"));
    EXPECT_TRUE(has(printers, "data-ps-cat-cb=\"&lt;Cat &amp; &quot;Co&quot;&gt;\" data-ps-printer-id=\""));
    std::string studio = script_with(printers, "serverRules");
    EXPECT_TRUE(has(studio, "\"target_printer\":\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"
                            "\\u003c/script\\u003e\\\"'\\u0026\""));
    // The stored JSON text is emitted as a nested object, not as a quoted string, and its key is
    // escaped in the same way.
    EXPECT_TRUE(has(studio, "\"category_matrix\":{\"\\u003c/script\\u003e::1\":false}"));
    EXPECT_TRUE(has(studio, "var VENUE = \"Kafe \\\"Mavi\\\" \\u0026 \\u003cb\\u003eBar\\u003c/b\\u003e\";"));
    // The currency symbol is free text too, so an end tag stored there needs the same treatment.
    EXPECT_TRUE(has(studio, "var CURRENCY = \"\\u003c/script\\u003e\";"));

    std::string general = page("?tab=general");
    EXPECT_TRUE(has(general, "value=\"Kafe &quot;Mavi&quot; &amp; &lt;b&gt;Bar&lt;/b&gt;\""));
    std::string tables = page("?tab=tables");
    EXPECT_TRUE(has(tables, "data-venue-name=\"Kafe &quot;Mavi&quot; &amp; &lt;b&gt;Bar&lt;/b&gt;\""));
    std::string menu = page("?tab=menu");
    EXPECT_TRUE(has(menu, "data-menu-cat=\"&lt;Cat &amp; &quot;Co&quot;&gt;\""));
    EXPECT_TRUE(has(page("?tab=staff"), "data-staff-name=\"" + escaped + "\""));
}

TEST_F(SettingsPage, NoRulesGiveAnEmptyObjectAndNoDetectedPrinterATextInput) {
    // A PATH without lpstat: nothing detected.
    auto dir = std::filesystem::temp_directory_path() / ("korvel_settings_lp_" + std::to_string(::getpid()));
    // The directory is empty at first and becomes the whole PATH, so an lpstat installed on the
    // machine running the test can't be found. The process id in its name keeps parallel test
    // processes apart.
    std::filesystem::create_directories(dir);
    // Copied into a string before setenv, as the pointer from getenv may no longer be valid once
    // the variable changes.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir.c_str(), 1);

    exec("DELETE FROM receipt_routing_rules");
    std::string html = page("?tab=printers");
    // With no rules the script must still get an object, because an empty value here would be a
    // syntax error.
    EXPECT_TRUE(has(script_with(html, "serverRules"), "var serverRules = {};"));
    EXPECT_TRUE(has(html, "<input name=\"name\" required placeholder=\"Enter Windows printer name\">"));
    EXPECT_EQ(html.find("label=\"Windows Printers\""), std::string::npos);
    EXPECT_TRUE(has(html, "(0 detected)"));

    // Two detected printers, one with a hostile name: both in the studio select and the add form.
    std::ofstream(dir / "lpstat") << "#!/bin/sh\nprintf 'Office Laser\\r\\n\\r\\nBar <\"TM\">\\r\\n'\n";
    std::filesystem::permissions(dir / "lpstat", std::filesystem::perms::owner_all);
    // The command prints lines ending in CR LF with a blank line between the names. The page must
    // drop the CR and the blank entry, which leaves 2 printers and not 3.
    html = page("?tab=printers");
    EXPECT_TRUE(has(html, "<optgroup label=\"Windows Printers\"><option value=\"Office Laser\">Office Laser</option>"
                          "<option value=\"Bar &lt;&quot;TM&quot;&gt;\">Bar &lt;&quot;TM&quot;&gt;</option></optgroup>"));
    EXPECT_TRUE(has(html, "id=\"win-printer-select\""));
    EXPECT_TRUE(has(html, "(2 detected)"));

    ::setenv("PATH", old_path.c_str(), 1);
    // PATH is put back before this, so it doesn't point at a directory that is gone.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel::testing
