// The backup download: the business's menu, floor, sales, payments, shifts and customers as six
// CSV files with Turkish headings, in one ZIP archive of stored (uncompressed) entries. An
// export for spreadsheets; it only reads.
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "db/floor.hpp"
#include "db/menu.hpp"
#include "db/payments.hpp"
#include "db/read_snapshot.hpp"
#include "db/reports.hpp"
#include "db/shifts.hpp"
#include "db/tabs.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"
#include "util/csv.hpp"
#include "util/time.hpp"

namespace korvel::routes::settings {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// One file of the archive: its name as stored there and its complete contents, both written out
// byte for byte by zip_stored.
struct Entry {
    std::string name;
    std::string bytes;
};

// The rows a read gives, or none when it fails: the entry then holds its header line only.
template <class Read, class Row>
Rows rows_of(Read&& read, Row&& row) {
    // `read` returns a container and `row` turns one element into its cells, in the order of the
    // headings passed to write_csv.
    Rows rows;
    try {
        for (const auto& r : read()) rows.push_back(row(r));
    } catch (const db::DbError&) {
        // Drops rows already converted when the failure comes midway, so that a partial list is
        // not taken for a full one. Only DbError is handled; other exceptions pass through to the
        // caller.
        rows.clear();
    }
    return rows;
}

// Joins a shift's cash movements into one cell: 50.00 in for "change" and 20.00 out for "milk"
// give "+50.00 (change) | -20.00 (milk)". Any kind other than "in" counts as money out, and a
// shift without movements gives an empty cell.
std::string movements_text(const std::vector<db::CashMovement>& movements) {
    std::string out;
    for (const db::CashMovement& m : movements) {
        if (!out.empty()) out += " | ";
        out += (m.kind == "in" ? "+" : "-") + m.amount_display + " (" + m.reason + ")";
    }
    return out;
}

// Builds the files in the order they get in the archive. Headings and cells are matched by
// position only, so a column added, removed or moved must be changed in both lists of its entry.
std::vector<Entry> backup_entries(const db::Db& db) {
    std::vector<Entry> e;
    e.push_back({"menu_urunleri.csv",
                 util::write_csv({"Ürün Adı", "Kategori", "İstasyon", "Fiyat", "Stok", "Durum"},
                                 rows_of([&] { return db::load_menu(db); },
                                         [](const db::MenuItem& m) -> std::vector<std::string> {
                                             // A negative stock quantity means the item is not
                                             // counted and is written as "Sınırsız" (unlimited),
                                             // while 0 stays "0".
                                             return {m.name, m.category, m.station, m.price_display,
                                                     m.stock_qty < 0 ? "Sınırsız" : std::to_string(m.stock_qty),
                                                     m.is_available ? "Açık" : "Kapalı"};
                                         }))});
    e.push_back({"masalar.csv",
                 util::write_csv({"Masa / Oda", "Bölge", "Kişi Sayısı", "Rezervasyon Notu"},
                                 rows_of([&] { return db::list_floor_tables(db); },
                                         [](const db::FloorTable& t) -> std::vector<std::string> {
                                             return {t.name, t.zone, std::to_string(t.seats), t.reserved_note};
                                         }))});
    e.push_back({"satis_siparisleri.csv",
                 util::write_csv({"Sipariş No", "Masa", "Personel", "Ödeme Yöntemi", "Toplam", "Tarih"},
                                 rows_of(
                                     [&] {
                                         // Uses a fixed span of a hundred years in place of a
                                         // chosen window; orders dated outside it are not asked
                                         // for. The lambda returns the order list by value, so it
                                         // outlives the report it is taken from.
                                         return db::report_closed_orders(db, "2000-01-01", "2099-12-31",
                                                                         "2000-01-01", "2099-12-31")
                                             .orders;
                                     },
                                     [](const db::ClosedOrderRow& o) -> std::vector<std::string> {
                                         return {std::to_string(o.id), o.table_name, o.server_name,
                                                 o.payment_method, o.total_display, o.updated_at};
                                     }))});
    e.push_back({"odemeler.csv",
                 util::write_csv({"Ödeme No", "Sipariş No", "Masa", "Personel", "Yöntem", "Tutar", "Durum", "Tarih"},
                                 rows_of([&] { return db::list_recent_payments(db); },
                                         [](const db::RecentPayment& p) -> std::vector<std::string> {
                                             // The "Durum" column carries the status of the order
                                             // the payment belongs to, not one of the payment
                                             // itself.
                                             return {std::to_string(p.id), std::to_string(p.order_id),
                                                     p.table_name, p.server_name, p.payment_method,
                                                     p.amount_display, p.order_status, p.created_at};
                                         }))});
    e.push_back({"vardiyalar_ve_kasa.csv",
                 util::write_csv({"Vardiya No", "Personel", "Durum", "Açılış Nakit", "Kapanış Nakit",
                                  "Açılış Tarihi", "Kapanış Tarihi", "Kasa Giriş/Çıkışları"},
                                 rows_of([&] { return db::list_recent_shifts(db); },
                                         [](const db::ShiftRecord& s) -> std::vector<std::string> {
                                             // The closing cash is given only for a shift whose
                                             // status is "closed". Any other gets a dash, so an
                                             // amount not yet counted is not read as a real
                                             // figure.
                                             return {std::to_string(s.id), s.opened_by, s.status,
                                                     s.opening_display,
                                                     s.status == "closed" ? s.closing_display : "—",
                                                     s.opened_at, s.closed_at, movements_text(s.movements)};
                                         }))});
    e.push_back({"musteriler_acik_hesap.csv",
                 util::write_csv({"Müşteri Adı", "Telefon", "Adres", "Açık Hesap Sayısı", "Açık Bakiye"},
                                 rows_of([&] { return db::list_customers_with_balance(db); },
                                         [](const db::CustomerBalance& c) -> std::vector<std::string> {
                                             return {c.name, c.phone, c.address, std::to_string(c.open_count),
                                                     c.open_balance_display};
                                         }))});
    return e;
}

// Low byte first, as ZIP requires: 0x0800 is written as 00 08. Bits above the sixteenth are cut
// off without notice, so 70000 would come out as 4464; names and the number of entries must stay
// below 65536.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

// Low half first, which makes the whole value little-endian: 0x04034B50 becomes the bytes 50 4B 03
// 04, the "PK" mark that starts a local header.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The archive of stored entries in memory, in the given order, written field by field so every
// header carries exactly these values: version 2.0 (made by and needed), names in UTF-8 (flag
// bit 11), no compression, time 0 and date 1 January 2022, no extra fields, comments or file
// attributes. The six entries stay far below the 4 GiB that these fields can hold.
std::string zip_stored(const std::vector<Entry>& entries) {
    // The date packs years since 1980, month and day as year * 512 + month * 32 + day: 42 * 512 +
    // 32 + 1 is 0x5421. With a fixed time and date, the same entries give the same archive bytes.
    constexpr std::uint32_t kVersion = 20, kUtf8Names = 0x0800, kStored = 0, kTime = 0,
                            kDate = 0x5421;
    // Entries go straight into `archive`, while their directory records collect in `directory`,
    // which must follow the last entry.
    std::string archive, directory;
    for (const Entry& e : entries) {
        // Taken before anything of this entry is written, so it points at the first byte of its
        // local header. The first entry has 0; the second has 30 header bytes plus the first one's
        // name and contents.
        const auto offset = static_cast<std::uint32_t>(archive.size());
        // The checksum covers the uncompressed contents, which here are also the bytes stored;
        // unpackers compare it after reading.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.bytes.data()), static_cast<uInt>(e.bytes.size())));
        const auto size = static_cast<std::uint32_t>(e.bytes.size());
        const auto name_len = static_cast<std::uint32_t>(e.name.size());

        put32(archive, 0x04034B50);
        for (std::uint32_t v : {kVersion, kUtf8Names, kStored, kTime, kDate}) put16(archive, v);
        // The size appears twice, as compressed and as uncompressed size, which are equal for a
        // stored entry.
        for (std::uint32_t v : {crc, size, size}) put32(archive, v);
        put16(archive, name_len);
        put16(archive, 0);  // extra field length
        // Name and contents follow the header without a gap, since a reader finds where each ends
        // from the lengths given above.
        archive += e.name;
        archive += e.bytes;

        // The directory record repeats the local header's values, with the version written twice
        // (made by, then needed). Both copies must agree, or unpackers may reject the entry.
        put32(directory, 0x02014B50);
        for (std::uint32_t v : {kVersion, kVersion, kUtf8Names, kStored, kTime, kDate}) put16(directory, v);
        for (std::uint32_t v : {crc, size, size}) put32(directory, v);
        // Name length, then extra field, comment, disk number and internal attributes (all 0).
        for (std::uint32_t v : {name_len, 0u, 0u, 0u, 0u}) put16(directory, v);
        put32(directory, 0);  // external attributes
        // Leads a reader from the directory back to the entry's local header.
        put32(directory, offset);
        directory += e.name;
    }
    // Must be read before the directory is appended, because the archive's length at this point is
    // where the directory starts.
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    const auto count = static_cast<std::uint32_t>(entries.size());
    archive += directory;
    put32(archive, 0x06054B50);
    // Two disk numbers, both 0 for an archive in one piece, then the count of entries on this disk
    // and in total, which are therefore the same.
    for (std::uint32_t v : {0u, 0u, count, count}) put16(archive, v);
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, directory_offset);
    put16(archive, 0);  // comment length
    return archive;
}

}  // namespace

// Answers 403 with no body when settings are not permitted, before a database handle is requested.
// The reading and packing are left to the deferred part, which captures the handle and nothing of
// the request.
http::Response backup_download(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    if (!can_settings(*state, req)) return http::Response::empty(403);
    db::Db db = accounts::request_db(*state, req);
    // On the blocking pool and a read connection of its own (one snapshot for all six files),
    // beside the terminals' writes.
    return http::Response::later([db = std::move(db)] {
        http::Response r;
        // The snapshot handle is a temporary that lives to the end of this statement, so it spans
        // all the reads. The archive is complete in memory before the answer goes out.
        r.body = zip_stored(backup_entries(db::reading_db_snapshot(db)));
        r.set_header("Content-Type", "application/zip");
        // The name carries the local date on which the archive was built, for example
        // korvel-veriler-2024-03-30.zip.
        r.set_header("Content-Disposition",
                     "attachment; filename=\"korvel-veriler-" +
                         util::format_local(std::chrono::system_clock::now(), "%Y-%m-%d") + ".zip\"");
        return r;
    });
}

}  // namespace korvel::routes::settings
