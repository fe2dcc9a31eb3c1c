// Menu pictures (decoding rules, upload, serving, names that try to leave the folder) and the
// backup restore with good and bad files.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/events.hpp"
#include "db/menu.hpp"
#include "db/settings.hpp"
#include "routes/settings/handlers.hpp"
#include "settings/settings_venue.hpp"
#include "support/db_probe.hpp"
#include "support/report_figures.hpp"
#include "util/secret_hash.hpp"
#include "util/time.hpp"

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;
using routes::settings::save_menu_image;

// Reads the file in binary mode so that no newline translation can change the bytes that are
// compared or uploaded. A file that cannot be opened gives an empty string and no error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Calls save_menu_image directly, without a server. An empty ext in a case means that the call
// must return no path; otherwise the stored file is read back and compared byte for byte.
TEST(MenuPictureDecoding, HeadsPayloadsAndSizes) {
    testsupport::TempDir dir("korvel_pictures");
    struct Case {
        std::string url;
        std::string ext;  // "" refused
        std::string bytes;
    };
    // The integer division gives 699,050 groups, so the string has 699,050 * 4 + 4 = 2,796,204
    // letters. They decode to 699,051 * 3 = 2,097,153 bytes, just past the 2 MiB limit of
    // 2,097,152.
    const std::string two_mib(2'097'152 / 3 * 4 + 4, 'A');  // decodes to 2,097,154 bytes
    // QUJD is base64 for ABC. The head may be in any letter case with spaces around it, and a line
    // feed or a space inside the payload is skipped, but a tab, '-' or '_' refuses the whole
    // picture. In =QU=JDRA the six letters left carry 36 bits: four bytes, ABCD, and four bits
    // that are dropped.
    const Case cases[] = {
        {"  DATA:IMAGE/PNG;base64,QUJD  ", "png", "ABC"},
        {"data:image/jpeg;base64,QUJD", "jpg", "ABC"},
        {"data:image/jpg;base64,QUJD", "jpg", "ABC"},
        {"data:image/webp;base64,QU\nJ D==", "webp", "ABC"},
        {"data:image/gif;base64,=QU=JDRA", "gif", "ABCD"},  // '=' anywhere; trailing bits dropped
        {"data:image/png;charset=utf-8;base64,QUJD", "", ""},
        {"data:image/svg+xml;base64,QUJD", "", ""},
        {"data:image/png;base64,QU\tJD", "", ""},
        {"data:image/png;base64,QU-J", "", ""},
        {"data:image/png;base64,QU_J", "", ""},
        {"data:image/png;base64,", "", ""},
        {"data:image/png,QUJD", "", ""},
        {"   ", "", ""},
        {"data:image/png;base64," + two_mib, "", ""},
    };
    for (const Case& c : cases) {
        // The trace is cut to 60 characters because the last URL is almost 2.8 million characters
        // long and would flood the output of a failure.
        SCOPED_TRACE(c.url.substr(0, 60));
        auto path = save_menu_image(dir.path, c.url);
        if (c.ext.empty()) {
            EXPECT_FALSE(path);
            continue;
        }
        ASSERT_TRUE(path);
        // rfind with position 0 matches at the very start or not at all, so this is a prefix
        // check. The prefix is 12 characters long, which is why the file name below starts at
        // index 12.
        ASSERT_EQ(path->rfind("/media/menu/", 0), 0u);
        const std::string file = path->substr(12);
        // The name is 36 characters, a dot and the extension, so a png name has 40 characters and
        // its extension starts at index 37. The extension is the canonical one: both image/jpeg
        // and image/jpg give jpg.
        EXPECT_EQ(file.size(), 36 + 1 + c.ext.size());
        EXPECT_EQ(file.substr(37), c.ext);
        // The returned path is a URL, not a place on disk: /media/menu/ stands for the menu_images
        // folder below the data folder that was passed in.
        EXPECT_EQ(slurp(dir.path / "menu_images" / file), c.bytes);
    }
    // Exactly 2 MiB is accepted, one byte more refused.
    std::string exact(2'097'152 / 3 * 4, 'A');
    // The 2,796,200 letters so far decode to 2,097,150 bytes, and AAA= adds the last two to reach
    // 2,097,152.
    exact += "AAA=";  // 2,097,150 + 2
    EXPECT_TRUE(save_menu_image(dir.path, "data:image/png;base64," + exact));
    // Without its '=' the text ends in AAA, and AA is added to it. Those five letters hold 30
    // bits, which are three whole bytes with six bits dropped, so the size becomes 2,097,153.
    EXPECT_FALSE(save_menu_image(dir.path, "data:image/png;base64," + exact.substr(0, exact.size() - 1) + "AA"));
}

class PictureRoutes : public SettingsVenue {
protected:
    // The row starts with a picture path for which no file is made here, so that storing a new
    // path and clearing it both show as a change in the column.
    std::int64_t item_id = insert("INSERT INTO menu_items (name, category, price_cents, image_path) "
                                  "VALUES ('Kek', 'Tatlı', 500, '/media/menu/old.png')");
    std::string upload_target() { return "/settings/menu/" + std::to_string(item_id) + "/image"; }
};

TEST_F(PictureRoutes, UploadStoresServesAndClearsThePicture) {
    // Fills the menu cache first. Without this the menu_cached() check after the upload would hold
    // even if the upload never dropped the cache.
    db::load_menu(db);
    auto r = json(upload_target(), R"({"image_data":"data:image/png;base64,iVBORw0K"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
    const std::string path = text("SELECT image_path FROM menu_items WHERE id = ?1", item_id);
    EXPECT_EQ(r.body, R"({"image_path":")" + path + R"(","ok":true})");
    EXPECT_FALSE(menu_cached());

    auto served = get(path);
    ASSERT_EQ(served.status, 200);
    // The eight base64 letters decode to six bytes. The length is given explicitly so that the
    // expected body is exactly those six bytes.
    EXPECT_EQ(served.body, std::string("\x89PNG\r\n", 6));
    EXPECT_EQ(served.header("Content-Type").value_or(""), "image/png");
    EXPECT_EQ(served.header("Cache-Control").value_or(""), "public, max-age=86400");

    // A refused type must leave the row as it was, so the path from the good upload is expected to
    // be still there afterwards.
    auto bad = json(upload_target(), R"({"image_data":"data:text/html;base64,PGI+"})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, R"({"error":"Invalid image","ok":false})");
    EXPECT_EQ(text("SELECT image_path FROM menu_items WHERE id = ?1", item_id), path);

    // Blank image data clears the picture and succeeds, although save_menu_image itself refuses a
    // blank string. The route therefore has to tell the blank case apart from a bad picture.
    auto cleared = json(upload_target(), R"({"image_data":"   "})");
    EXPECT_EQ(cleared.body, R"({"image_path":"","ok":true})");
    EXPECT_EQ(text("SELECT image_path FROM menu_items WHERE id = ?1", item_id), "");

    // Empty data would be a valid request to clear the picture, so the 403 can come from the
    // waiter's missing right and not from the content.
    auto refused = json(upload_target(), R"({"image_data":""})", waiter());
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"error":"Manager access required","ok":false})");
}

TEST_F(PictureRoutes, ServingRefusesNamesThatCouldLeaveTheFolder) {
    // No picture has been uploaded in this test, so the folder is made here before files are put
    // in it directly.
    fs::create_directories(server.data_dir() / "menu_images");
    // The temporary stream is closed at the end of the statement, so the byte is on disk before
    // the first request.
    std::ofstream(server.data_dir() / "menu_images" / "a.PNG") << "x";
    // A real file one level above the picture folder. The targets with ../secret.db would reach it
    // if the name were joined to the folder unchecked; without the file, a 404 would prove
    // nothing.
    std::ofstream(server.data_dir() / "secret.db") << "do not serve";

    auto shown = get("/media/menu/a.PNG");
    EXPECT_EQ(shown.status, 200);
    // The upper-case extension is not taken for png, so the file is served with the image/jpeg
    // type.
    EXPECT_EQ(shown.header("Content-Type").value_or(""), "image/jpeg");
    EXPECT_EQ(get("/media/menu/missing-file.png").status, 404);
    EXPECT_EQ(get("/media/menu/.").status, 404);  // the folder itself is no picture
    // %2E%2E%2F decodes to ../ and %5C to a backslash, so the names are tried both plain and
    // percent-encoded. A space and a non-ASCII letter are refused too, although they could not
    // leave the folder.
    for (const char* target : {"/media/menu/..png", "/media/menu/..", "/media/menu/%2E%2E%2Fsecret.db",
                               "/media/menu/..%2Fsecret.db", "/media/menu/a%20b.png", "/media/menu/%C3%A7.png",
                               "/media/menu/..%5Csecret.db"}) {
        SCOPED_TRACE(target);
        auto r = get(target);
        // Either status is accepted here because some targets may be turned away before the
        // picture handler sees them. What must hold for all of them is that the body is empty.
        EXPECT_TRUE(r.status == 400 || r.status == 404) << r.status;
        EXPECT_EQ(r.body, "");
    }
    // These two are pinned to 400, which shows that a name that is not allowed is told apart from
    // a well-formed name with no file, which gives 404 above.
    EXPECT_EQ(get("/media/menu/..png").status, 400);
    EXPECT_EQ(get("/media/menu/a%20b.png").status, 400);
}

class BackupRestore : public SettingsVenue {
protected:
    // Subscribed while the fixture is being built, so that whatever a restore sends later in the
    // test is waiting here until events() drains it.
    std::shared_ptr<app::EventSubscription> bus = server.state().events->subscribe();

    // A copy of the live database with the venue named `venue`, then `change` run on it.
    std::string snapshot(const std::string& venue, const std::string& change = "") {
        // VACUUM INTO fails when its target already holds data, so a leftover copy is removed
        // first.
        const fs::path file = tmp.path / "snap.db";
        fs::remove(file);
        // Writes one complete, consistent file from what the live connection sees, including
        // changes that are still in its write-ahead log. Copying the database file alone could
        // miss those.
        exec("VACUUM INTO '" + file.string() + "'");
        {
            // The inner block closes this connection before the file is read, so that nothing is
            // left in a journal beside it.
            db::Connection c(file.string(), SQLITE_OPEN_READWRITE);
            // The venue name is set before the change runs, since a change may alter the schema or
            // the settings row. Tests then tell by the name whether the live data or the file's
            // data is in place.
            c.execute("UPDATE pos_settings SET venue_name = ?1 WHERE id = 1", venue);
            if (!change.empty()) c.exec(change);
        }
        return file_bytes(file);
    }
    // The bytes of a new database file built by `schema`.
    std::string built(const std::string& schema) {
        const fs::path file = tmp.path / "built.db";
        fs::remove(file);
        {
            // The file was just removed, so the CREATE flag is needed; snapshot() does without it
            // because VACUUM INTO has already made its file.
            db::Connection c(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            c.exec(schema);
        }
        return file_bytes(file);
    }
    // Deletes the file once it is read. The bytes in memory are all that a test sends, and the
    // next snapshot() or built() can use the same name.
    static std::string file_bytes(const fs::path& file) {
        std::string bytes = slurp(file);
        fs::remove(file);
        return bytes;
    }
    // Sends the file as the raw request body, not as a form. The optional staff value picks whose
    // cookies go along, which is how the refusal of a waiter is tested.
    testsupport::HttpResponse restore(const std::string& bytes, const std::string& staff = "") {
        return testsupport::http_request(server.base_url(), "POST", "/settings/backup/restore", bytes,
                                         {cookies(staff), {"Content-Type", "application/octet-stream"}});
    }
    // Looks through the test's own folder for a name that begins with korvel_restore_. It is
    // checked after refusals and after successes, since both must clean up their staging file.
    bool staging_left() {
        for (const auto& e : fs::directory_iterator(tmp.path))
            if (e.path().filename().string().rfind("korvel_restore_", 0) == 0) return true;
        return false;
    }
    // The messages sent on the bus since the last call.
    std::vector<std::string> events() { return testsupport::drain_events(*bus); }
};

TEST_F(BackupRestore, AGoodFileReplacesTheLiveDataWithoutARestart) {
    // The copy is taken before the two changes below, so a restore that replaces the data must
    // undo both: the new venue name and the added dish.
    const std::string backup = snapshot("Yedekten Gelen");
    exec("UPDATE pos_settings SET venue_name = 'Canlı' WHERE id = 1");
    // Loading the settings here puts the live name in the cache. The same call after the restore
    // would still return Canlı if the restore had not dropped that cache.
    ASSERT_EQ(db::load_settings(db).venue_name, "Canlı");  // cached
    exec("INSERT INTO menu_items (name, category, price_cents) VALUES ('Sonradan', 'X', 1)");

    auto r = restore(backup);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(db::load_settings(db).venue_name, "Yedekten Gelen");
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_items WHERE name = 'Sonradan'"), 0);
    // Exactly one message is expected: a missing one would leave open screens stale, and a second
    // would show up as a longer list.
    EXPECT_EQ(events(), std::vector<std::string>{"sync_updated"});
    EXPECT_FALSE(staging_left());
}

// The older file is made by taking things away from a current copy, so the migration has to put
// back a column and tables and to convert a value.
TEST_F(BackupRestore, AnOlderSchemaIsMigratedBeforeItGoesLive) {
    // A backup of an earlier version: no happy hour percent, no cash movements, no marks of
    // configuration changes, and a webhook secret in the clear.
    const std::string backup = snapshot(
        "Eski Sürüm",
        "DROP TRIGGER config_mark_general;"
        "ALTER TABLE pos_settings DROP COLUMN happy_hour_percent; DROP TABLE cash_movements;"
        "UPDATE marketplace_integrations SET webhook_secret = 'eski' WHERE provider = 'getir';"
        "DROP TABLE config_marks;");
    auto r = restore(backup);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(db::load_settings(db).venue_name, "Eski Sürüm");
    // The column was dropped from the file, so its 20 cannot have come from there; it is the
    // default that the migration gives.
    EXPECT_EQ(value("SELECT happy_hour_percent FROM pos_settings WHERE id = 1"), 20);
    // The secret is compared through shared_secret_matches and not as text, because the stored
    // form need not be the clear text that the file held.
    EXPECT_TRUE(util::shared_secret_matches(
        text("SELECT webhook_secret FROM marketplace_integrations WHERE provider = 'getir'"), "eski"));

    // Writes land and pages read them, without a restart.
    auto w = form("/settings/happy-hour", "happy_hour_enabled=on&happy_hour_percent=35");
    EXPECT_EQ(w.status, 303);
    // The new value is read both from the table and through load_settings, so a write that lands
    // while the cache keeps the old 20 would be noticed.
    EXPECT_EQ(value("SELECT happy_hour_percent FROM pos_settings WHERE id = 1"), 35);
    EXPECT_EQ(db::load_settings(db).happy_hour_percent, 35);
    // Opening whole pages exercises many queries at once; a table or column that the migration had
    // left out would show as a status other than 200.
    for (const char* page : {"/terminal", "/cash-register", "/reports", "/online"}) {
        auto p = get(page);
        EXPECT_EQ(p.status, 200) << page << ": " << p.body.substr(0, 200);
    }
    EXPECT_FALSE(staging_left());
}

TEST_F(BackupRestore, BadFilesLeaveTheLiveDataAlone) {
    exec("UPDATE pos_settings SET venue_name = 'Canlı' WHERE id = 1");
    // The length is given because the header ends in a NUL byte, which would otherwise end the
    // string at 15 characters. The 15-byte prefix used below is thus a header cut just short.
    const std::string header("SQLite format 3\0", 16);
    // A sound SQLite file with an orders table but no pos_settings. The inner block closes the
    // connection before the bytes are read.
    const std::string other_db = [&] {
        const fs::path file = tmp.path / "other.db";
        { db::Connection c(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); c.exec("CREATE TABLE orders (id INTEGER)"); }
        std::string b = slurp(file);
        fs::remove(file);
        return b;
    }();
    // Every seventh byte of the last quarter is overwritten below: with 400,000 bytes, that is
    // 300,000, 300,007 and so on. The header and the first pages stay whole, so the file passes
    // the format check and must be caught by a deeper one.
    std::string damaged = snapshot("Bozuk");
    // The schema pages come first; damage only the later data pages.
    for (std::size_t i = damaged.size() - damaged.size() / 4; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(0xA5);

    const std::string sqlite_msg = "Geçersiz veritabanı dosyası (SQLite formatı değil).";
    const std::string not_ours = "Seçilen dosya geçerli bir Korvel veritabanı değil.";
    // Two messages split the cases: a body without the full 16-byte header is not SQLite at all,
    // while one that has the header but fails any later step is not a Korvel database.
    const std::pair<std::string, std::string> cases[] = {
        {"", sqlite_msg},
        {header.substr(0, 15), sqlite_msg},
        {"not a database at all, really", sqlite_msg},
        {header + std::string(5000, 'x'), not_ours},
        {other_db, not_ours},
        {damaged, not_ours},
        // Both core tables, but nothing the migration can bring up to date.
        {built("CREATE TABLE pos_settings (id INTEGER PRIMARY KEY); CREATE TABLE orders (id INTEGER);"), not_ours},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(message + " / " + std::to_string(body.size()));
        auto r = restore(body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, R"({"message":")" + message + R"(","ok":false})");
        EXPECT_EQ(text("SELECT venue_name FROM pos_settings WHERE id = 1"), "Canlı");
        EXPECT_FALSE(staging_left());
    }
    // Checked once after the loop: none of the refused files may have told other screens to
    // reload.
    EXPECT_TRUE(events().empty());
}

TEST_F(BackupRestore, WithoutTheSettingsRightNothingIsRestored) {
    const std::string backup = snapshot("Yetkisiz Yedek");
    auto r = restore(backup, waiter());
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"message":"Yetkisiz","ok":false})");
    // The test does not set the live venue name, so it can only require that the name from the
    // file did not arrive.
    EXPECT_NE(text("SELECT venue_name FROM pos_settings WHERE id = 1"), "Yetkisiz Yedek");
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

// A file that brings code of its own (a trigger, a view) or objects of anyone else is refused
// whole: nothing of it reaches the live database.
TEST_F(BackupRestore, FilesWithObjectsTheSchemaDoesNotMakeAreRefused) {
    // The live name differs from the name given to the hostile copies, so a partly applied restore
    // would show at once.
    exec("UPDATE pos_settings SET venue_name = 'Canlı' WHERE id = 1");
    const std::string not_ours = "Seçilen dosya geçerli bir Korvel veritabanı değil.";
    // Each text runs on a fresh copy. The trigger, for example, would turn a payment of 3850 into
    // 1925 and empty sync_outbox. Where a column is dropped, indexes go first, because SQLite does
    // not drop a column that an index still uses.
    const char* const extras[] = {
        "CREATE TRIGGER halve AFTER INSERT ON order_payments BEGIN "
        "UPDATE order_payments SET amount_cents = amount_cents / 2 WHERE id = NEW.id; "
        "DELETE FROM sync_outbox; END;",
        "CREATE VIEW paid AS SELECT SUM(amount_cents) FROM order_payments;",
        "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);",
        // A constraint of anyone else's: every payment after the first of an order would fail.
        "CREATE TABLE p2 (id INTEGER PRIMARY KEY AUTOINCREMENT, order_id INTEGER NOT NULL, "
        "payment_method TEXT NOT NULL, amount_cents INTEGER NOT NULL, created_at TEXT NOT NULL, "
        "from_cloud INTEGER NOT NULL DEFAULT 0, UNIQUE(order_id));"
        "INSERT INTO p2 SELECT * FROM order_payments; DROP TABLE order_payments; ALTER TABLE p2 RENAME TO order_payments;",
        // A generated amount, a column of another type, a column of anyone else's.
        "DROP INDEX idx_payments_method_time; DROP INDEX idx_payments_order_method;"
        "ALTER TABLE order_payments DROP COLUMN amount_cents;"
        "ALTER TABLE order_payments ADD COLUMN amount_cents INTEGER GENERATED ALWAYS AS (1) VIRTUAL;",
        "DROP INDEX idx_customer_tabs_customer;"
        "ALTER TABLE customer_tabs DROP COLUMN paid_cents; ALTER TABLE customer_tabs ADD COLUMN paid_cents TEXT;",
        "ALTER TABLE orders ADD COLUMN secret TEXT;",
    };
    for (const char* extra : extras) {
        SCOPED_TRACE(extra);
        auto r = restore(snapshot("Düşman", extra));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, R"({"message":")" + not_ours + R"(","ok":false})");
        EXPECT_EQ(text("SELECT venue_name FROM pos_settings WHERE id = 1"), "Canlı");
        // Looks in the live database for the three new names. The cases that rebuild or alter an
        // existing table add no name, so for them the status and the venue name carry the proof.
        EXPECT_EQ(value("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('halve', 'paid', 'notes')"), 0);
        EXPECT_FALSE(staging_left());
    }
    EXPECT_TRUE(events().empty());
}

// Indexes are the schema's own after a restore, whatever the file defined.
TEST_F(BackupRestore, TheFilesOwnIndexesAreDroppedAndTheSchemasMadeAgain) {
    // Taken from the live database before the restore, as the text that must come back.
    const std::string index_sql = text("SELECT sql FROM sqlite_master WHERE name = 'idx_payments_order'");
    // Unlike the triggers, views and tables above, foreign indexes do not refuse the file. One
    // index has a new name and one takes a known name but is UNIQUE, which would stop a second
    // payment on an order, so the definition is compared and not just the name.
    auto r = restore(snapshot("Dizinli",
                              "CREATE INDEX idx_extra ON order_payments(payment_method);"
                              "DROP INDEX idx_payments_order;"
                              "CREATE UNIQUE INDEX idx_payments_order ON order_payments(order_id);"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(db::load_settings(db).venue_name, "Dizinli");
    EXPECT_EQ(value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_extra'"), 0);
    EXPECT_EQ(text("SELECT sql FROM sqlite_master WHERE name = 'idx_payments_order'"), index_sql);
    EXPECT_FALSE(staging_left());
}

TEST_F(BackupRestore, AmountsThatAreNotWholeCentsOrPastTheLargestAreRefused) {
    exec("UPDATE pos_settings SET venue_name = 'Canlı' WHERE id = 1");
    // A consistent closed order of 38.50 with one line and one payment. Each break below changes
    // one value in it, and the last restore uses the rows unchanged, so a refusal is down to that
    // one value.
    const std::string rows =
        "INSERT INTO orders (id, table_id, status, total_cents, created_at, updated_at) "
        "VALUES (900, 1, 'closed', 3850, 'x', 'x');"
        "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity) "
        "VALUES (900, 1, 'Çay', 3850, 1);"
        "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
        "VALUES (900, 'Cash', 3850, 'x');";
    // An INTEGER column in SQLite keeps text, blobs and fractions it cannot convert, so 'abc',
    // x'00' and 38.5 really are stored in the file. The last values are proper integers and are
    // refused for their size alone, down to one unit above 10^15.
    const char* const breaks[] = {
        "UPDATE order_payments SET amount_cents = 'abc' WHERE order_id = 900;",
        "UPDATE orders SET total_cents = 1e300 WHERE id = 900;",
        "UPDATE orders SET total_cents = 38.5 WHERE id = 900;",
        "UPDATE order_items SET quantity = 'iki' WHERE order_id = 900;",
        "UPDATE order_items SET unit_price_cents = x'00' WHERE order_id = 900;",
        "UPDATE orders SET total_cents = 9223372036854775807 WHERE id = 900;",
        "UPDATE order_items SET quantity = -9223372036854775808 WHERE order_id = 900;",
        "UPDATE order_payments SET amount_cents = 1000000000000001 WHERE order_id = 900;",
    };
    for (const char* change : breaks) {
        SCOPED_TRACE(change);
        // The rows must come before the change, which updates order 900.
        auto r = restore(snapshot("Bozuk Tutar", rows + change));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, R"({"message":"Seçilen dosya geçerli bir Korvel veritabanı değil.","ok":false})");
        EXPECT_EQ(text("SELECT venue_name FROM pos_settings WHERE id = 1"), "Canlı");
        EXPECT_FALSE(staging_left());
    }
    // The same rows with whole cents restore.
    auto r = restore(snapshot("Sağlam Tutar", rows));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(value("SELECT amount_cents FROM order_payments WHERE order_id = 900"), 3850);
}

TEST_F(BackupRestore, AFileWithAnotherPageSizeIsRestored) {
    const std::int64_t live_page = value("PRAGMA page_size");
    // Always differs from the live size: a live size of 4096 gives 65536, and a live size of 65536
    // gives 4096.
    const std::int64_t big_page = live_page == 65536 ? 4096 : 65536;
    // The order matters: SQLite cannot change the page size in WAL mode, so the journal mode is
    // switched first, and the new size takes effect only with the VACUUM.
    const std::string backup = snapshot("Büyük Sayfa", "PRAGMA journal_mode = DELETE; PRAGMA page_size = " +
                                                           std::to_string(big_page) + "; VACUUM;");
    // Bytes 16 and 17 hold the page size with the high byte first: 4096 is 16 * 256 + 0. The casts
    // keep a byte of 0x80 or more from counting as negative. This check makes sure that the copy
    // really has the other size.
    ASSERT_EQ(static_cast<unsigned char>(backup[16]) * 256 + static_cast<unsigned char>(backup[17]),
              big_page == 65536 ? 1 : big_page);  // the header's page size (1 stands for 65,536)

    auto r = restore(backup);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(db::load_settings(db).venue_name, "Büyük Sayfa");
    // The content is taken over but not the file's format: the live page size and WAL mode stay as
    // they were, even though the backup had neither.
    EXPECT_EQ(value("PRAGMA page_size"), live_page);
    EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
    // The live database goes on taking writes.
    exec("INSERT INTO menu_items (name, category, price_cents) VALUES ('Sonra', 'X', 1)");
    EXPECT_EQ(value("SELECT COUNT(*) FROM menu_items WHERE name = 'Sonra'"), 1);
    EXPECT_EQ(text("PRAGMA quick_check"), "ok");
    EXPECT_FALSE(staging_left());
}


// A restored file's daily figures are made again from its own orders, and its triggers are the
// schema's, whatever the file stored or defined under their names.
TEST_F(BackupRestore, DailyFiguresAndTriggersAreMadeAgainFromTheRestoredFile) {
    // Three days back puts the order on a past day, away from today's figures, and the stamp is
    // set to noon so that it lies well inside that day.
    const std::string day =
        util::format_local(std::chrono::system_clock::now() - std::chrono::hours(72), "%Y-%m-%d");
    const std::string stamp = "'" + day + "T12:00:00+03:00'";
    // The file carries a false stored row for the day and no stale marks, so it claims that its
    // figures are current. Figures that were merely copied would show 999999 instead of the
    // order's 4200. The trigger keeps its known name but has another body.
    const std::string change =
        "INSERT INTO orders (table_id, status, payment_method, server_name, total_cents, created_at, updated_at) "
        "VALUES (1, 'closed', 'Cash', 'Ayşe', 4200, " + stamp + ", " + stamp + ");"
        "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
        "VALUES (last_insert_rowid(), 'Cash', 4200, 't');"
        "DELETE FROM report_day_stale;"
        "INSERT INTO report_day_rows (kind, day, seq, label, v1, v2) VALUES (0, '" + day + "', 0, '', 50, 999999);"
        "DROP TRIGGER report_day_order_update;"
        "CREATE TRIGGER report_day_order_update AFTER UPDATE ON orders BEGIN DELETE FROM sync_outbox; END;";
    const std::string trigger_sql = text("SELECT sql FROM sqlite_master WHERE name = 'report_day_order_update'");
    auto r = restore(snapshot("Günlük", change));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(text("SELECT sql FROM sqlite_master WHERE name = 'report_day_order_update'"), trigger_sql);
    // A wide window and the single day are both asked for, so that a wrong day row would show in a
    // long sum as well as on its own.
    const std::vector<std::pair<std::string, std::string>> windows = {{"2000-01-01", "2099-12-31"}, {day, day}};
    const std::string shown = testsupport::report_figures(db, windows);
    // One closed order of 4200 cents reads as 42.00. This fixed text guards against both reports
    // below being equal but empty.
    EXPECT_NE(shown.find("closed 1 42.00"), std::string::npos) << shown;
    EXPECT_EQ(shown, testsupport::fresh_report_figures(db, windows));
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

// The file's own rule on one of its tables: `from` in its schema text becomes `to`.
std::string with_rule(const std::string& table, const std::string& from, const std::string& to) {
    // writable_schema allows the stored table text to be edited without touching the rows, and
    // RESET makes the connection read the schema again. The arguments go inside single quotes and
    // so must hold none. If `from` is not found, nothing changes and no error is raised.
    return "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, '" + from + "', '" + to +
           "') WHERE type = 'table' AND name = '" + table + "'; PRAGMA writable_schema = OFF; PRAGMA writable_schema = RESET;";
}

// The rules of a file's tables never go live, and neither do values no form would take: the
// tables are the schema's own after a restore, and a file with an out-of-bounds value is refused.
TEST_F(BackupRestore, NoRuleOfTheFilesTablesAndNoValueBeyondTheFormsGoesLive) {
    exec("UPDATE pos_settings SET venue_name = 'Canlı' WHERE id = 1");
    const std::string table_id = std::to_string(value("SELECT MIN(id) FROM tables_rooms"));
    const std::string item_id = std::to_string(value("SELECT MIN(id) FROM menu_items"));
    // The whole schema as one text. Sorting by name makes it independent of the order of creation,
    // and entries without SQL, such as automatic indexes, are left out.
    const std::string schema_sql = "SELECT group_concat(name || ':' || sql, ';') FROM "
                                   "(SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name)";
    const std::string live_schema = text(schema_sql);
    // The line key as the schema writes it, whatever columns it names.
    const std::string line_sql = text("SELECT sql FROM sqlite_master WHERE name = 'order_items'");
    // Cuts out the text from UNIQUE( to the next closing bracket, for example UNIQUE(a, b), so the
    // case does not depend on the columns. It relies on the list having no brackets of its own.
    const std::size_t key_at = line_sql.find("UNIQUE(");
    ASSERT_NE(key_at, std::string::npos);
    const std::string line_key = line_sql.substr(key_at, line_sql.find(')', key_at) + 1 - key_at);
    const std::string one_order =
        "INSERT INTO orders (id, table_id, status, total_cents, created_at, updated_at) VALUES (900, " + table_id +
        ", 'closed', 3850, 'x', 'x');"
        "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) "
        "VALUES (900, 'Cash', 3850, 'x');";
    // These must match the schema text letter for letter, since with_rule() replaces exact text.
    // When a column definition changes in the schema, the matching piece here has to follow.
    const std::string tip = "tip_cents INTEGER NOT NULL DEFAULT 0", discount = "discount_cents INTEGER NOT NULL DEFAULT 0",
                      comp = "is_comp INTEGER NOT NULL DEFAULT 0", amount = "amount_cents INTEGER NOT NULL",
                      tab_paid = "paid_cents INTEGER NOT NULL DEFAULT 0";

    struct Case {
        const char* what;
        std::string change;
        bool restored;  // with the schema's rules; otherwise refused
    };
    // Rules that leave the stored values legal are restored with the schema's own rules put back,
    // while values out of bounds are refused. The CHECK case would block every new tab, because
    // the default of 0 is not below 0. Bounds are tried just outside, as with 101 for the tax rate
    // and 1000001 for the stock.
    const Case cases[] = {
        {"tip default", with_rule("orders", tip, "tip_cents INTEGER NOT NULL DEFAULT 2500"), true},
        {"discount default", with_rule("orders", discount, "discount_cents INTEGER NOT NULL DEFAULT 100000"), true},
        {"comp default", with_rule("order_items", comp, "is_comp INTEGER NOT NULL DEFAULT 1"), true},
        {"line key replaces", with_rule("order_items", line_key, line_key + " ON CONFLICT REPLACE"), true},
        {"tab check", with_rule("customer_tabs", tab_paid, tab_paid + " CHECK (paid_cents < 0)"), true},
        {"null amount", with_rule("order_payments", amount, "amount_cents INTEGER") + one_order +
                            "UPDATE order_payments SET amount_cents = NULL WHERE order_id = 900;", false},
        {"tax -100", "UPDATE pos_settings SET tax_rate_percent = -100;", false},
        {"tax 101", "UPDATE pos_settings SET tax_rate_percent = 101;", false},
        {"happy hour 100", "UPDATE pos_settings SET happy_hour_percent = 100;", false},
        {"negative price", "UPDATE menu_items SET price_cents = -500 WHERE id = " + item_id + ";", false},
        {"negative extra", "INSERT INTO menu_option_groups (menu_item_id, title) VALUES (" + item_id +
                               ", 'G'); INSERT INTO menu_option_items (group_id, name, extra_price_cents) "
                               "VALUES (last_insert_rowid(), 'E', -1);", false},
        {"no portion", one_order + "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, "
                                   "quantity) VALUES (900, " + item_id + ", 'Çay', 3850, 0);", false},
        {"stamps at the limit", "INSERT INTO customers (name, created_at, stamps) VALUES ('Ayşe', 'x', 9223372036854775807);", false},
        {"stock past the limit", "UPDATE menu_items SET stock_qty = 1000001;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string backup = snapshot(c.restored ? "Kurallı" : "Sınır Dışı", c.change);
        if (c.restored) {
            // The rule is in the file.
            const fs::path probe = tmp.path / "probe.db";
            { std::ofstream(probe, std::ios::binary) << backup; }
            {
                db::Connection f(probe.string(), SQLITE_OPEN_READONLY);
                // Proves that with_rule() found its text. Without this, a piece that no longer
                // matches would leave the file unchanged and the case would pass without testing
                // anything.
                EXPECT_NE(f.query_text(schema_sql), live_schema);
            }
            fs::remove(probe);
        }
        auto r = restore(backup);
        EXPECT_FALSE(staging_left());
        if (!c.restored) {
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.body, R"({"message":"Seçilen dosya geçerli bir Korvel veritabanı değil.","ok":false})");
            EXPECT_EQ(text("SELECT venue_name FROM pos_settings WHERE id = 1"), "Canlı");
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(db::load_settings(db).venue_name, "Kurallı");
        EXPECT_EQ(text(schema_sql), live_schema);
        // New rows take the schema's defaults, keys and checks.
        exec("INSERT INTO orders (id, table_id, created_at, updated_at) VALUES (901, " + table_id + ", 'x', 'x')");
        // The insert names neither column, so the sum is 0 only with the schema's defaults; the
        // file's own would have given 2500 or 100000.
        EXPECT_EQ(value("SELECT tip_cents + discount_cents FROM orders WHERE id = 901"), 0);
        const std::string line = "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, "
                                 "quantity) VALUES (901, " + item_id + ", 'Çay', 3850, ";
        // Adds the line with quantity 3 and then the same line with quantity 1. The schema's key
        // must refuse the second one; under the file's ON CONFLICT REPLACE it would have taken the
        // first one's place and left 1.
        exec(line + "3)");
        EXPECT_EQ(value("SELECT is_comp FROM order_items WHERE order_id = 901"), 0);
        EXPECT_THROW(exec(line + "1)"), db::DbError);
        EXPECT_EQ(value("SELECT quantity FROM order_items WHERE order_id = 901"), 3);
        exec("INSERT INTO customers (id, name, created_at) VALUES (901, 'Ayşe', 'x')");
        // paid_cents is left to its default of 0, which the file's CHECK (paid_cents < 0) would
        // have refused.
        exec("INSERT INTO customer_tabs (customer_id, order_id, amount_cents, created_at) VALUES (901, 901, 100, 'x')");
        EXPECT_EQ(value("SELECT COUNT(*) FROM customer_tabs WHERE order_id = 901 AND status = 'open'"), 1);
        // The next case copies this live database, so ids 901 must be free again and the name back
        // to Canlı, which the refused cases expect. Child rows are deleted before the rows they
        // refer to.
        exec("DELETE FROM customer_tabs WHERE order_id = 901; DELETE FROM customers WHERE id = 901;"
             "DELETE FROM order_items WHERE order_id = 901; DELETE FROM orders WHERE id = 901;"
             "UPDATE pos_settings SET venue_name = 'Canlı' WHERE id = 1");
        // The statements above wrote to the tables directly, so the caches are dropped to keep the
        // next case from reading old values.
        db::invalidate_all_caches(db);
    }
}

// A file whose values no form or sale of the system writes - a tax rate of another type, an id
// counter at its end, a kept rate or a payment out of bounds, a flag that is no flag, a
// look-alike method - is refused whole; the till goes on selling at the same figures after
// each refusal and after a good restore.
TEST_F(BackupRestore, ValuesNoFormOrSaleWritesAreRefused) {
    // The rate is fixed at 10 because the sums in the sale below depend on it.
    exec("UPDATE pos_settings SET venue_name = 'Canlı', tax_rate_percent = 10 WHERE id = 1");
    db::invalidate_all_caches(db);
    const std::int64_t table = insert("INSERT INTO tables_rooms (name, zone, seats) VALUES ('Satış', 'Z', 2)");
    const std::int64_t burger = insert("INSERT INTO menu_items (name, category, price_cents) VALUES ('Burger', 'X', 22000)");
    // A burger rung up and paid in full: 220.00 at 10 % is 242.00.
    auto sale = [&] {
        // Each call makes a new order on the same table. The payment is addressed by table id, so
        // the order before it must have been paid by then, which the checks at the end of each
        // sale confirm.
        const std::int64_t o = insert(
            "INSERT INTO orders (table_id, status, created_at, updated_at) VALUES (?1, 'kitchen', 'x', 'x')", table);
        insert("INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity) "
               "VALUES (?1, ?2, 'Burger', 22000, 1)", o, burger);
        auto r = json("/api/orders/" + std::to_string(table) + "/pay", R"({"payment_method":"Cash"})");
        EXPECT_EQ(r.status, 200) << r.body;
        // 22000 plus 10 % is 22000 + 2200 = 24200. A rate taken from a refused file would change
        // this sum.
        EXPECT_EQ(value("SELECT total_cents FROM orders WHERE id = ?1", o), 24200);
        EXPECT_EQ(value("SELECT SUM(amount_cents) FROM order_payments WHERE order_id = ?1", o), 24200);
    };
    const std::string one_order =
        "INSERT INTO orders (id, table_id, status, total_cents, created_at, updated_at) VALUES (900, " +
        std::to_string(table) + ", 'kitchen', 0, 'x', 'x');"
        "INSERT INTO order_items (order_id, menu_item_id, name_snapshot, unit_price_cents, quantity) VALUES (900, " +
        std::to_string(burger) + ", 'Burger', 22000, 1);"
        "INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) VALUES (900, 'Cash', 100, 'x');";
    // 10.9 cannot become an integer without loss and stays a fraction in the file. With a counter
    // at the largest 64-bit value, AUTOINCREMENT could give no further id. The first look-alike
    // uses Cyrillic letters for C and a, and the next one ends in a zero-width space.
    const std::pair<const char*, std::string> hostile[] = {
        {"real tax rate", "UPDATE pos_settings SET tax_rate_percent = 10.9;"},
        {"text tax rate", "UPDATE pos_settings SET tax_rate_percent = 'on';"},
        {"counter at the end", "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'orders';"},
        {"counter at 2^53", "UPDATE sqlite_sequence SET seq = 9007199254740992 WHERE name = 'order_payments';"},
        {"id at the end", "INSERT INTO customers (id, name, created_at) VALUES (9223372036854775807, 'Son', 'x');"},
        {"kept rate -100", one_order + "UPDATE orders SET tax_rate_percent = -100 WHERE id = 900;"},
        {"kept rate 1000", one_order + "UPDATE orders SET tax_rate_percent = 1000 WHERE id = 900;"},
        {"kept rate real", one_order + "UPDATE orders SET tax_rate_percent = 10.5 WHERE id = 900;"},
        {"negative payment", one_order + "UPDATE order_payments SET amount_cents = -10000 WHERE order_id = 900;"},
        {"text flag", one_order + "UPDATE order_items SET is_comp = 'yes' WHERE order_id = 900;"},
        {"flag of 2", "UPDATE payment_methods SET active = 2;"},
        {"bytes for a name", "UPDATE menu_items SET name = x'4275726765' WHERE id = " + std::to_string(burger) + ";"},
        {"look-alike method", "INSERT INTO payment_methods (name, active) VALUES ('\u0421\u0430sh', 1);"},
        {"hidden mark in a method", "INSERT INTO payment_methods (name, active) VALUES ('Cash\u200B', 1);"},
        {"open account look-alike", "INSERT INTO payment_methods (name, active) VALUES ('A\u00e7\u0131k-Hesap', 1);"},
    };
    for (const auto& [what, change] : hostile) {
        SCOPED_TRACE(what);
        auto r = restore(snapshot("Düşman", change));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, R"({"message":"Seçilen dosya geçerli bir Korvel veritabanı değil.","ok":false})");
        EXPECT_EQ(text("SELECT venue_name FROM pos_settings WHERE id = 1"), "Canlı");
        EXPECT_FALSE(staging_left());
        // Selling after every refusal shows more than unchanged data: the live connection, the
        // cached tax rate and the id counters must still work.
        sale();
    }
    // What converts without loss is the value it stands for: a rate of 10.0 is 10.
    auto r = restore(snapshot("Sağlam", "UPDATE pos_settings SET tax_rate_percent = 10.0;"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(db::load_settings(db).venue_name, "Sağlam");
    // Asks for the stored type, since a fraction of 10.0 would compare equal to 10 and hide a
    // missing conversion.
    EXPECT_EQ(text("SELECT typeof(tax_rate_percent) FROM pos_settings"), "integer");
    sale();
}

// The rows, their ids and the id counters come over as they were.
TEST_F(BackupRestore, TheRebuiltFileKeepsEveryRowAndItsIdCounters) {
    const std::int64_t table_id = value("SELECT MIN(id) FROM tables_rooms");
    // Raises the id counter to 4000. The order is then deleted and a lower id, 3000, is inserted,
    // so the counter no longer equals the largest id in the table.
    exec("INSERT INTO orders (id, table_id, status, total_cents, tip_cents, created_at, updated_at) VALUES (4000, " +
         std::to_string(table_id) + ", 'closed', 3850, 500, 'a', 'b')");
    exec("INSERT INTO order_payments (order_id, payment_method, amount_cents, created_at) VALUES (4000, 'Cash', 3850, 'a')");
    exec("DELETE FROM orders WHERE id = 4000");
    exec("INSERT INTO orders (id, table_id, status, total_cents, tip_cents, created_at, updated_at) VALUES (3000, " +
         std::to_string(table_id) + ", 'closed', 3850, 500, 'a', 'b')");
    const std::int64_t orders = value("SELECT COUNT(*) FROM orders");
    auto r = restore(snapshot("Aynı"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(value("SELECT COUNT(*) FROM orders"), orders);
    EXPECT_EQ(value("SELECT tip_cents FROM orders WHERE id = 3000"), 500);
    // Copying the rows alone would leave the counter at 3000, and ids from 3001 up to the deleted
    // 4000 would be given out again.
    EXPECT_EQ(value("SELECT seq FROM sqlite_sequence WHERE name = 'orders'"), 4000);
    EXPECT_EQ(text("PRAGMA quick_check"), "ok");
}

}  // namespace
}  // namespace korvel::testing
