// The backup download over HTTP: the archive's structure read back field by field, the six CSV
// entries and their cells, and the refusal.
#include <zlib.h>

#include <cstdint>
#include <map>

#include "settings/settings_venue.hpp"
#include "util/time.hpp"

namespace korvel::testing {
namespace {

// Downloads the backup over HTTP, takes the ZIP archive apart byte by byte and compares the CSV
// texts inside. read_zip walks the local entries, using le for each number, and then holds them
// against the central directory. download() adds the checks of method and checksum and returns the
// texts by file name. The tests start from tables emptied by the fixture's constructor, so the
// rows they expect are the ones they insert.
struct ZipEntry {
    std::string name;
    std::string data;
    // Starts at a value other than 0, the stored method, so an entry whose method was never read
    // fails the check in download().
    std::uint16_t method = 0xFFFF;
    std::uint32_t crc = 0;
};

// Reads a little-endian number of up to 4 bytes by starting at the highest one: the bytes 0x21
// 0x54 give 0x54 first, then 0x5421. The cast to unsigned char keeps bytes above 0x7F from turning
// negative, and z.at() throws when the archive is cut short.
std::uint32_t le(const std::string& z, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(z.at(at + i));
    return v;
}

// The local entries in archive order, checked against the central directory and its end
// record; fails the test on any mismatch.
std::vector<ZipEntry> read_zip(const std::string& z) {
    std::vector<ZipEntry> out;
    std::size_t at = 0;
    // 30 bytes is the fixed part of a local header. The loop ends at the central directory, whose
    // records start with a different signature.
    while (at + 30 <= z.size() && le(z, at, 4) == 0x04034b50) {
        ZipEntry e;
        // Version 2.0 needed, UTF-8 names, time 0 and 1 January 2022.
        EXPECT_EQ(le(z, at + 4, 2), 20u);
        EXPECT_EQ(le(z, at + 6, 2), 0x0800u);
        EXPECT_EQ(le(z, at + 10, 2), 0u);
        // A ZIP date packs the years since 1980, the month and the day: (42 << 9) | (1 << 5) | 1 =
        // 0x5421.
        EXPECT_EQ(le(z, at + 12, 2), 0x5421u);
        e.method = static_cast<std::uint16_t>(le(z, at + 8, 2));
        e.crc = le(z, at + 14, 4);
        const auto size = le(z, at + 18, 4);
        // The sizes before and after compression must agree, because the entries are stored as
        // they are.
        EXPECT_EQ(le(z, at + 22, 4), size);
        const auto name_len = le(z, at + 26, 2), extra_len = le(z, at + 28, 2);
        e.name = z.substr(at + 30, name_len);
        e.data = z.substr(at + 30 + name_len + extra_len, size);
        at += 30 + name_len + extra_len + size;
        out.push_back(e);
    }
    // Searches from the back because the end record closes the archive and the same bytes could
    // also occur in the data before it.
    const std::size_t end = z.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(end, std::string::npos);
    // Google Test's ASSERT macros need a function that returns void, so the early return is
    // written out.
    if (end == std::string::npos) return {};
    EXPECT_EQ(le(z, end + 4, 4), 0u);  // disk numbers
    EXPECT_EQ(le(z, end + 8, 2), out.size());
    EXPECT_EQ(le(z, end + 10, 2), out.size());
    EXPECT_EQ(le(z, end + 20, 2), 0u);  // comment length
    EXPECT_EQ(end + 22, z.size());
    std::size_t cd = le(z, end + 16, 4);
    // Compared before the loop moves cd: the directory must run right up to the end record, with
    // no gap.
    EXPECT_EQ(le(z, end + 12, 4), end - cd);  // directory size
    // The offset at which the next local header should start. It counts 30 bytes, the name and the
    // data, so the second entry is expected at 30 + 17 + the size of menu_urunleri.csv. An extra
    // field in a local header would shift the later entries and fail the offset check.
    std::size_t local = 0;
    for (const ZipEntry& e : out) {
        EXPECT_EQ(le(z, cd, 4), 0x02014b50u);
        // Made by and needed 2.0 (host byte 0), UTF-8 names, stored, the fixed date; no extra
        // field, comment, disk, internal or external attributes.
        EXPECT_EQ(le(z, cd + 4, 2), 20u);
        EXPECT_EQ(le(z, cd + 6, 2), 20u);
        EXPECT_EQ(le(z, cd + 8, 2), 0x0800u);
        EXPECT_EQ(le(z, cd + 10, 2), 0u);
        EXPECT_EQ(le(z, cd + 12, 2), 0u);
        EXPECT_EQ(le(z, cd + 14, 2), 0x5421u);
        EXPECT_EQ(le(z, cd + 20, 4), e.data.size());
        EXPECT_EQ(le(z, cd + 24, 4), e.data.size());
        for (std::size_t at : {30, 32, 34, 36}) EXPECT_EQ(le(z, cd + at, 2), 0u) << at;
        EXPECT_EQ(le(z, cd + 38, 4), 0u);
        EXPECT_EQ(le(z, cd + 42, 4), local);
        local += 30 + e.name.size() + e.data.size();
        EXPECT_EQ(le(z, cd + 16, 4), e.crc);
        const auto n = le(z, cd + 28, 2);
        EXPECT_EQ(z.substr(cd + 46, n), e.name);
        // 46 bytes is the fixed part of a directory record. The extra and comment lengths are
        // added although they are expected to be 0, so the walk stays in step if one is not.
        cd += 46 + n + le(z, cd + 30, 2) + le(z, cd + 32, 2);
    }
    return out;
}

// Computes zlib's CRC-32 over the extracted data in one call, starting from 0, for comparison with
// the value in the entry's header.
std::uint32_t crc_of(const std::string& s) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The UTF-8 byte order mark that each CSV compared in full must start with; spreadsheet programs
// use it to recognise the encoding.
const std::string kBom = "\xEF\xBB\xBF";

class BackupDownload : public SettingsVenue {
protected:
    // Rows that refer to others go first, such as cash_movements before shifts and orders before
    // tables_rooms, so that enforced foreign keys would not block the deletes.
    BackupDownload() {
        exec("DELETE FROM customer_tabs; DELETE FROM customers; DELETE FROM order_payments;"
             "DELETE FROM order_items; DELETE FROM orders; DELETE FROM menu_option_items;"
             "DELETE FROM menu_option_groups; DELETE FROM menu_items; DELETE FROM tables_rooms;"
             "DELETE FROM cash_movements; DELETE FROM shifts;");
    }
    // The map sorts by name and would merge repeated names, so a test that cares about the
    // archive's order passes a vector to collect the names as they come.
    std::map<std::string, std::string> download(std::vector<std::string>* order = nullptr) {
        auto r = get("/settings/backup/download");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type").value_or(""), "application/zip");
        std::map<std::string, std::string> files;
        for (const ZipEntry& e : read_zip(r.body)) {
            EXPECT_EQ(e.method, 0) << e.name;
            EXPECT_EQ(e.crc, crc_of(e.data)) << e.name;
            files[e.name] = e.data;
            if (order) order->push_back(e.name);
        }
        return files;
    }
};

TEST_F(BackupDownload, AnEmptyBusinessGivesSixHeaderOnlyEntriesInOrder) {
    auto r = get("/settings/backup/download");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Disposition").value_or(""),
              "attachment; filename=\"korvel-veriler-" +
                  util::format_local(std::chrono::system_clock::now(), "%Y-%m-%d") + ".zip\"");
    std::vector<std::string> order;
    // Requests the archive a second time; the first answer was needed for its file name header.
    auto files = download(&order);
    EXPECT_EQ(order, (std::vector<std::string>{"menu_urunleri.csv", "masalar.csv", "satis_siparisleri.csv",
                                               "odemeler.csv", "vardiyalar_ve_kasa.csv",
                                               "musteriler_acik_hesap.csv"}));
    // `[]` yields an empty text for a missing file, so the comparison fails instead of crashing.
    EXPECT_EQ(files["menu_urunleri.csv"], kBom + "Ürün Adı,Kategori,İstasyon,Fiyat,Stok,Durum\r\n");
    EXPECT_EQ(files["masalar.csv"], kBom + "Masa / Oda,Bölge,Kişi Sayısı,Rezervasyon Notu\r\n");
    EXPECT_EQ(files["musteriler_acik_hesap.csv"],
              kBom + "Müşteri Adı,Telefon,Adres,Açık Hesap Sayısı,Açık Bakiye\r\n");
}

TEST_F(BackupDownload, CellsFollowTheirColumnsRules) {
    // In SQL a doubled quote stands for one, so the customer's name is stored as `=cmd|' /C
    // calc'!A0`. Amounts are in cents, and the two menu items cover stock -1 and 0 as well as both
    // states of is_available.
    exec("INSERT INTO menu_items (name, category, price_cents, stock_qty, is_available, station) VALUES "
         "('Tost, \"özel\"', 'Atıştırmalık', 1250, -1, 1, 'Kitchen'),"
         "('Ayran', 'İçecek', 600, 0, 0, 'Bar');"
         "INSERT INTO tables_rooms (id, name, zone, seats) VALUES (5, 'Masa 5', 'Bahçe', 6);"
         "INSERT INTO orders (table_id, status, total_cents, created_at, updated_at) VALUES "
         "(5, 'closed', 2500, '2026-01-05T09:00:00Z', '2026-01-05T10:00:00Z'),"
         "(5, 'refunded', 900, '2026-01-05T09:00:00Z', '2026-01-05T10:00:00Z');"
         "INSERT INTO shifts (id, opened_by, opening_cash_cents, status, opened_at) VALUES "
         "(3, 'Ece', 10000, 'open', '2026-01-05T08:00:00Z');"
         "INSERT INTO cash_movements (shift_id, kind, amount_cents, reason, created_at) VALUES "
         "(3, 'in', 5000, 'A', '2026-01-05T09:00:00Z'), (3, 'out', 2000, 'B', '2026-01-05T10:00:00Z');"
         "INSERT INTO customers (name, phone, created_at) VALUES ('=cmd|'' /C calc''!A0', '+90 555', 'x'),"
         "('Ada', '+905551112233', 'y');");
    auto files = download();
    // The comma and quotes in the first name force a quoted cell with the inner quotes doubled.
    // 1250 cents become 12.50, stock -1 becomes Sınırsız, and stock 0 stays a plain 0.
    EXPECT_EQ(files["menu_urunleri.csv"], kBom + "Ürün Adı,Kategori,İstasyon,Fiyat,Stok,Durum\r\n"
                                                 "\"Tost, \"\"özel\"\"\",Atıştırmalık,Kitchen,12.50,Sınırsız,Açık\r\n"
                                                 "Ayran,İçecek,Bar,6.00,0,Kapalı\r\n");
    // The line breaks at both ends pin the whole row, including the empty last cell for the
    // reservation note.
    EXPECT_NE(files["masalar.csv"].find("\r\nMasa 5,Bahçe,6,\r\n"), std::string::npos);
    const std::string& sales = files["satis_siparisleri.csv"];
    // Two line ends are the header and the one closed order.
    EXPECT_EQ(std::count(sales.begin(), sales.end(), '\n'), 2) << sales;  // the refunded order is left out
    // The later movement comes first, and amounts carry their sign. The joined cell therefore
    // begins with a minus, which a spreadsheet could take for a formula, so it gets a leading
    // apostrophe.
    EXPECT_NE(files["vardiyalar_ve_kasa.csv"].find("\r\n3,Ece,open,100.00,—,2026-01-05T08:00:00Z,,\"'-20.00 (B) | +50.00 (A)\"\r\n"),
              std::string::npos)
        << files["vardiyalar_ve_kasa.csv"];
    // Texts a spreadsheet would run open as text; the system's own numbers and the phones
    // stay as written.
    EXPECT_EQ(files["musteriler_acik_hesap.csv"],
              kBom + "Müşteri Adı,Telefon,Adres,Açık Hesap Sayısı,Açık Bakiye\r\n"
                     "Ada,+905551112233,,0,0.00\r\n"
                     "\"'=cmd|' /C calc'!A0\",+90 555,,0,0.00\r\n");
}

TEST_F(BackupDownload, WithoutTheSettingsRightTheAnswerIsAnEmpty403) {
    auto r = get("/settings/backup/download", waiter());
    EXPECT_EQ(r.status, 403);
    // The status alone would not show that no part of the archive was sent along with the refusal.
    EXPECT_EQ(r.body, "");
}

}  // namespace
}  // namespace korvel::testing
