/*
 * Stores online orders and reads them back for display, working on the connection that lock_conn
 * hands out. The single read and the list share one column list and read_order, which turns cents
 * into display texts. Both inserts look for an order with the same source and external id before
 * they write, under one lock hold, so an order delivered twice gives one row. They differ in
 * money: a marketplace total has its tax taken out of it, a storefront total carries none. A new
 * order is returned from the values just written, without a second read.
 */
#include "db/online_orders.hpp"

#include <limits>

#include "db/money.hpp"
#include "db/settings.hpp"
#include "util/text.hpp"
#include "util/trim.hpp"
#include "util/time.hpp"

namespace korvel::db {
namespace {

// read_order takes the columns by position, so a change to this list must be made there too.
constexpr std::string_view kSelectOrder =
    "SELECT id, order_type, customer_name, customer_phone, delivery_address, note, status, "
    "payment_method, subtotal_cents, tax_cents, total_cents, items_json, created_at "
    "FROM online_orders";

std::vector<records::OnlineOrderItem> items_or_empty(const std::string& json) {
    // The amounts have columns of their own, so an order whose items text does not parse still
    // shows with its totals, only without lines.
    auto parsed = records::parse_online_order_items(json);
    if (!parsed) return {};
    return std::move(*parsed);
}

OnlineOrder read_order(const Statement& st) {
    OnlineOrder o;
    o.id = st.int64(0);
    o.order_type = st.text(1);
    o.customer_name = st.text(2);
    o.customer_phone = st.text(3);
    o.delivery_address = st.text(4);
    o.note = st.text(5);
    o.status = st.text(6);
    o.payment_method = st.text(7);
    o.subtotal_display = format_cents(st.int64(8));
    o.tax_display = format_cents(st.int64(9));
    o.total_display = format_cents(st.int64(10));
    o.items = items_or_empty(st.text(11));
    o.created_at = st.text(12);
    return o;
}

// Takes the connection, not the Db, so that a caller already holding the lock can read an order
// without asking for the lock again.
std::optional<OnlineOrder> load_locked(Connection& conn, std::int64_t id) {
    Statement st = conn.prepare(std::string(kSelectOrder) + " WHERE id = ?1");
    st.bind_all(id);
    if (!st.step()) return std::nullopt;
    return read_order(st);
}

// For a positive rate the tax is smaller than the total and always fits; only a rate of -100 or
// below can push the quotient past 64 bits, and then it stops at the limit.
std::int64_t clamp64(__int128 v) {
    if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::int64_t inclusive_tax(std::int64_t total_cents, std::int64_t rate_percent) {
    // The product is formed in 128 bits because a large total times the rate could overflow 64.
    // For example 11000 at 10 percent is 110000 / 110 = 1000, and 1000 at 18 percent is 18000 /
    // 118, cut to 152.
    __int128 product = static_cast<__int128>(total_cents) * rate_percent;
    __int128 divisor = rate_percent > 0 ? 100 + static_cast<__int128>(rate_percent) : 100;
    return clamp64(product / divisor);
}

// The comparison is exact, so the key must already be in lower case: "Getir" would get the general
// label. The views point at literals and stay valid.
std::string_view marketplace_label(std::string_view provider_key) {
    if (provider_key == "yemeksepeti") return "Yemeksepeti";
    if (provider_key == "trendyol") return "Trendyol Go";
    if (provider_key == "getir") return "Getir Yemek";
    return "Pazaryeri";
}

std::optional<OnlineOrder> load_online_order(const Db& db, std::int64_t id) {
    auto conn = lock_conn(db);
    return load_locked(*conn, id);
}

std::vector<OnlineOrder> list_online_orders(const Db& db) {
    auto conn = lock_conn(db);
    // The statement is declared after the lock, so it is released first, while the connection is
    // still held.
    Statement st = conn->prepare_cached(std::string(kSelectOrder) + " ORDER BY id DESC LIMIT 60");
    std::vector<OnlineOrder> out;
    while (st.step()) out.push_back(read_order(st));
    return out;
}

std::pair<bool, OnlineOrder> insert_marketplace_order(
    const Db& db, std::string_view provider, std::string_view external_order_id,
    std::string_view customer_name, std::string_view customer_phone,
    std::string_view delivery_address, std::string_view note, std::string_view payment_method,
    std::vector<records::OnlineOrderItem> items, std::int64_t total_cents) {
    // load_settings may take the connection lock itself, so it runs first; its failure only
    // matters when a new row is to be stored.
    std::optional<PosSettings> settings;
    std::optional<DbError> settings_error;
    try {
        settings = load_settings(db);
    } catch (const DbError& e) {
        settings_error = e;
    }

    auto conn = lock_conn(db);
    // The lookup and the insert both use these normalised forms; storing another form than the one
    // searched for would let a repeat slip past the lookup.
    const std::string key = util::ascii_lower(util::trim(provider));
    const std::string ext(util::trim(external_order_id));

    // Without an external id there is nothing to tell two orders apart, so the lookup is skipped
    // and the order goes on to the insert.
    if (!ext.empty()) {
        std::optional<std::int64_t> existing;
        {
            Statement st = conn->prepare(
                "SELECT id FROM online_orders WHERE external_source = ?1 AND "
                "external_order_id = ?2 LIMIT 1");
            st.bind_all(key, ext);
            if (st.step()) existing = st.int64(0);
        }
        if (existing) {
            // Read on the connection already held: the row was just seen under this lock.
            if (auto order = load_locked(*conn, *existing)) return {false, std::move(*order)};
            throw DbError(DbErrorKind::no_row, "Query returned no rows");
        }
    }
    // Thrown only here, so a repeat is still answered when the settings cannot be read. Past this
    // line settings holds a value, which the tax below relies on.
    if (settings_error) throw *settings_error;
    const std::string stamp = util::now_utc_rfc3339();

    std::int64_t total = total_cents;
    // A total of zero or less counts as not given. Two items at 4500 and one at 1000 then make
    // 10000.
    if (total < 1) {
        total = 0;
        for (const auto& it : items)
            total = saturating_add(total, saturating_mul(it.quantity, it.unit_price_cents));
    }
    // The total stays as the marketplace gave it; with 11000 at 10 percent the tax is 1000 and the
    // subtotal is what remains, 10000.
    const std::int64_t tax = inclusive_tax(total, settings->tax_rate_percent);
    const std::int64_t subtotal = remaining_cents(total, tax);

    const std::string items_json = records::online_order_items_json(items);

    const std::string label(marketplace_label(key));
    // Staff see the source in the note itself: provider "getir", id 42 and note "Zili çalma" give
    // "[Getir Yemek #42] Zili çalma".
    std::string full_note = "[" + label + " #" + ext + "]";
    if (auto n = util::trim(note); !n.empty()) full_note += " " + std::string(n);
    std::string method;
    if (auto m = util::trim(payment_method); !m.empty())
        method = label + " \u2022 " + std::string(m);
    else
        method = label + " Online";
    std::string name(util::trim(customer_name));
    // An order without a customer name goes under the marketplace's label, so the name is not left
    // blank.
    if (name.empty()) name = label;
    std::string phone(util::trim(customer_phone));
    std::string address(util::trim(delivery_address));

    // One stamp, ?12, fills both created_at and updated_at.
    conn->execute(
        "INSERT INTO online_orders (order_type, customer_name, customer_phone, delivery_address, "
        "note, status, payment_method, subtotal_cents, tax_cents, total_cents, items_json, "
        "external_source, external_order_id, created_at, updated_at) "
        "VALUES ('Delivery', ?1, ?2, ?3, ?4, 'new', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12)",
        name, phone, address, full_note, method, subtotal, tax, total, items_json, key, ext, stamp);

    // The strings are moved out from here on, so this must stay after the insert that binds them.
    // The row id is read under the same lock hold, before another insert on the connection can
    // replace it.
    OnlineOrder o;
    o.id = conn->last_insert_rowid();
    o.order_type = "Delivery";
    o.customer_name = std::move(name);
    o.customer_phone = std::move(phone);
    o.delivery_address = std::move(address);
    o.note = std::move(full_note);
    o.status = "new";
    o.payment_method = std::move(method);
    o.subtotal_display = format_cents(subtotal);
    o.tax_display = format_cents(tax);
    o.total_display = format_cents(total);
    o.items = std::move(items);
    o.created_at = stamp;
    return {true, std::move(o)};
}

std::optional<OnlineOrder> insert_storefront_order(const Db& db, const StorefrontOrderRow& row,
                                                   const std::string& now) {
    constexpr const char* kSource = "korvel_storefront";
    constexpr const char* kPayment = "Korvel Storefront";
    // The JSON is built before the lock is taken, which keeps the hold short.
    const std::string items_json = records::online_order_items_json(row.items);

    auto conn = lock_conn(db);
    // A failed lookup does not end the call, because this search only saves a refused insert; a
    // duplicate is still recognised by the error code below.
    try {
        Statement st = conn->prepare(
            "SELECT id FROM online_orders WHERE external_source = 'korvel_storefront' AND "
            "external_order_id = ?1 LIMIT 1");
        st.bind_all(row.external_order_id);
        if (st.step()) return std::nullopt;
    } catch (const DbError&) {
        // The insert below still meets the unique index.
    }
    try {
        // ?8 is bound once and written as both subtotal and total, with a literal 0 for the tax
        // between them.
        conn->execute(
            "INSERT INTO online_orders (order_type, customer_name, customer_phone, "
            "delivery_address, note, status, payment_method, subtotal_cents, tax_cents, "
            "total_cents, items_json, external_source, external_order_id, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?8, ?9, ?10, ?11, ?12, ?12)",
            row.order_type, row.customer_name, row.customer_phone, row.delivery_address, row.note,
            row.status, kPayment, row.total_cents, items_json, kSource, row.external_order_id,
            now);
    } catch (const DbError& e) {
        constexpr int kUniqueRefused = 2067;  // SQLITE_CONSTRAINT_UNIQUE
        // Only this one refusal means "stored before". Any other failure is passed on, or an order
        // that was never stored would be taken for a duplicate.
        if (e.kind == DbErrorKind::engine && e.code == kUniqueRefused) return std::nullopt;
        throw;
    }
    // The row is const and stays the caller's, so its fields are copied here, not moved.
    OnlineOrder o;
    o.id = conn->last_insert_rowid();
    o.order_type = row.order_type;
    o.customer_name = row.customer_name;
    o.customer_phone = row.customer_phone;
    o.delivery_address = row.delivery_address;
    o.note = row.note;
    o.status = row.status;
    o.payment_method = kPayment;
    o.subtotal_display = format_cents(row.total_cents);
    o.tax_display = format_cents(0);
    o.total_display = o.subtotal_display;
    o.items = row.items;
    o.created_at = now;
    return o;
}

}  // namespace korvel::db
