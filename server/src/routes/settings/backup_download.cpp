// The backup download: the business's menu, floor, sales, payments, shifts and customers as six
// CSV files with Turkish headings, in one ZIP archive of stored (uncompressed) entries. An
// export for spreadsheets; it only reads.
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/floor.hpp"
#include "db/menu.hpp"
#include "db/payments.hpp"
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

struct Entry {
    std::string name;
    std::string bytes;
};

// The rows a read gives, or none when it fails: the entry then holds its header line only.
template <class Read, class Row>
Rows rows_of(Read&& read, Row&& row) {
    Rows rows;
    try {
        for (const auto& r : read()) rows.push_back(row(r));
    } catch (const db::DbError&) {
        rows.clear();
    }
    return rows;
}

std::string movements_text(const std::vector<db::CashMovement>& movements) {
    std::string out;
    for (const db::CashMovement& m : movements) {
        if (!out.empty()) out += " | ";
        out += (m.kind == "in" ? "+" : "-") + m.amount_display + " (" + m.reason + ")";
    }
    return out;
}

std::vector<Entry> backup_entries(const db::Db& db) {
    std::vector<Entry> e;
    e.push_back({"menu_urunleri.csv",
                 util::write_csv({"Ürün Adı", "Kategori", "İstasyon", "Fiyat", "Stok", "Durum"},
                                 rows_of([&] { return db::load_menu(db); },
                                         [](const db::MenuItem& m) -> std::vector<std::string> {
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
                                             return {std::to_string(p.id), std::to_string(p.order_id),
                                                     p.table_name, p.server_name, p.payment_method,
                                                     p.amount_display, p.order_status, p.created_at};
                                         }))});
    e.push_back({"vardiyalar_ve_kasa.csv",
                 util::write_csv({"Vardiya No", "Personel", "Durum", "Açılış Nakit", "Kapanış Nakit",
                                  "Açılış Tarihi", "Kapanış Tarihi", "Kasa Giriş/Çıkışları"},
                                 rows_of([&] { return db::list_recent_shifts(db); },
                                         [](const db::ShiftRecord& s) -> std::vector<std::string> {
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

// The archive of stored entries in memory, in the given order, each dated 1 January 2022;
// nothing when libzip fails.
std::optional<std::string> zip_stored(const std::vector<Entry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!buffer) return std::nullopt;
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, zip_source_free);
    zip_source_keep(buffer);  // the archive's close must leave the written bytes readable

    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
    if (!archive) return std::nullopt;
    for (const Entry& e : entries) {
        zip_source_t* data = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
        const zip_int64_t index =
            data ? zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (data) zip_source_free(data);
            zip_discard(archive);
            return std::nullopt;
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, i, ZIP_CM_STORE, 0) != 0 ||
            zip_file_set_dostime(archive, i, 0, 0x5421, 0) != 0) {
            zip_discard(archive);
            return std::nullopt;
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return std::nullopt;
    }

    if (zip_source_open(buffer) != 0) return std::nullopt;
    std::string out;
    char chunk[65536];
    for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<std::size_t>(n));
    zip_source_close(buffer);
    return out;
}

}  // namespace

http::Response backup_download(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    if (!can_settings(*state, req)) return http::Response::empty(403);
    db::Db db = accounts::request_db(*state, req);
    auto archive = zip_stored(backup_entries(db));
    if (!archive) return http::Response::text(500, "Failed building backup archive");
    http::Response r;
    r.body = std::move(*archive);
    r.set_header("Content-Type", "application/zip");
    r.set_header("Content-Disposition",
                 "attachment; filename=\"korvel-veriler-" +
                     util::format_local(std::chrono::system_clock::now(), "%Y-%m-%d") + ".zip\"");
    return r;
}

}  // namespace korvel::routes::settings
