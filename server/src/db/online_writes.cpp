/*
 * Writes what online ordering changes: guest orders, order statuses, storefront settings and
 * marketplace integrations. A guest order sends only ids and counts; under one lock hold its key
 * is checked, each line is priced from the menu, the tax is added, and order and key are stored in
 * one transaction. Amounts out of range give an empty result before anything is written, while
 * database failures are thrown. Marketplace credentials follow a rule of their own: a blank one
 * keeps what is stored.
 */
#include "db/online_writes.hpp"

#include <chrono>

#include "db/money.hpp"
#include "records/online_items.hpp"
#include "util/secret_hash.hpp"

namespace korvel::db {

namespace {

// An inactive item yields no row, so price_line treats it just like a missing one.
constexpr std::string_view kMenuItemSql =
    "SELECT name, price_cents, station FROM menu_items WHERE id = ?1 AND active = 1";
constexpr std::string_view kOptionSql =
    "SELECT name, extra_price_cents FROM menu_option_items WHERE id = ?1";
constexpr std::string_view kInsertGuestOrderSql =
    "INSERT INTO online_orders (order_type, customer_name, customer_phone, delivery_address, "
    "note, status, payment_method, subtotal_cents, tax_cents, total_cents, items_json, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'new', ?6, ?7, ?8, ?9, ?10, ?11, ?11)";

// Key ages are counted in whole seconds of the system clock, apart from the text stamp `now` that
// the order itself carries.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::int64_t> order_of_key(Connection& c, std::string_view key, std::int64_t now) {
    Statement st = c.prepare_cached(
        "SELECT order_id FROM public_order_keys WHERE idempotency_key = ?1 AND created_at > ?2");
    // A key exactly one day old no longer counts: at 200000 the limit is 113600, so a key stamped
    // 113600 has expired and one stamped 113601 still answers.
    st.bind_all(key, now - kGuestOrderKeySeconds);
    if (!st.step()) return std::nullopt;
    return st.int64(0);
}

// The priced line, or nothing when its unit price or line total leaves the range of amounts.
std::optional<records::OnlineOrderItem> price_line(Connection& c, const GuestOrderLine& line) {
    records::OnlineOrderItem item;
    Statement st = c.prepare(kMenuItemSql);
    st.bind_all(line.menu_item_id);
    // Unlike an option, the item itself is required: with no row this throws, and the whole order
    // fails.
    st.first_row();
    item.name = st.text(0);
    std::int64_t unit = st.int64(1);
    item.station = st.text(2);
    // Zero and negative counts become 1, so a line cannot reduce the order through its quantity.
    item.quantity = line.quantity >= 2 ? line.quantity : 1;

    std::string options;
    for (std::int64_t option_id : line.option_ids) {
        // An option that cannot be read is left out; the guest's order goes on without it.
        try {
            Statement opt = c.prepare(kOptionSql);
            opt.bind_all(option_id);
            if (!opt.step()) continue;
            // Both columns are read before the text or the price changes, so a failed read cannot
            // leave an option named but not charged.
            std::string name = opt.text(0);
            std::int64_t extra = opt.int64(1);
            if (!options.empty()) options += ", ";
            options += name;
            // Leaving the range of amounts refuses the whole order, whereas an unreadable option
            // is merely skipped. An item at 12000 with extras of 1500 and 500 has a unit price of
            // 14000, and two of them make a line of 28000.
            const auto sum = checked_add(unit, extra);
            if (!sum) return std::nullopt;
            unit = *sum;
        } catch (const DbError&) {
        }
    }
    const auto line_total = checked_mul(item.quantity, unit);
    if (!line_total) return std::nullopt;
    item.options_text = std::move(options);
    item.unit_price_cents = unit;
    item.line_total = format_cents(*line_total);
    return item;
}

}  // namespace

std::optional<StoredGuestOrder> insert_guest_order(const Db& db, const GuestOrder& order,
                               std::int64_t tax_rate_percent, const std::string& now) {
    OnlineOrder out;
    out.order_type = order.order_type;
    out.customer_name = order.customer_name;
    out.customer_phone = order.customer_phone;
    out.delivery_address = order.delivery_address;
    out.note = order.note;
    out.status = "new";
    out.payment_method = order.payment_method;
    out.created_at = now;

    // Held until the function returns, so no second request with the same key can get between the
    // key lookup and the commit.
    auto c = lock_conn(db);
    // One reading of the clock serves the lookup, the clean-up and the new key's stamp, so all
    // three agree on which keys have expired.
    const std::int64_t key_time = unix_now();
    // Orders sent without a key must not be matched with one another, so an empty key is neither
    // looked up nor stored.
    if (!order.idempotency_key.empty()) {
        if (auto first = order_of_key(*c, order.idempotency_key, key_time)) {
            StoredGuestOrder repeat;
            repeat.order.id = *first;
            repeat.repeat = true;
            return repeat;
        }
    }
    std::optional<std::int64_t> subtotal = 0;
    for (const GuestOrderLine& line : order.lines) {
        std::optional<records::OnlineOrderItem> item = price_line(*c, line);
        if (!item) return std::nullopt;
        // The plain product cannot overflow, since price_line has already checked the same
        // multiplication; only the running sum needs a check here.
        subtotal = checked_add(*subtotal, item->quantity * item->unit_price_cents);
        if (!subtotal) return std::nullopt;
        out.items.push_back(std::move(*item));
    }
    // The tax is added on top of the menu prices, unlike inclusive_tax, which finds it inside a
    // total.
    const std::int64_t tax = tax_cents(*subtotal, tax_rate_percent);
    const auto total = checked_add(*subtotal, tax);
    // The tax is checked by itself because a large negative one could still leave the total within
    // range.
    if (!total || tax > kMaxAmountCents || tax < -kMaxAmountCents) return std::nullopt;
    // Opened only after the last refusal, so the empty returns above have no write to undo.
    Transaction tx(*c);
    c->execute(kInsertGuestOrderSql, out.order_type, out.customer_name, out.customer_phone,
               out.delivery_address, out.note, out.payment_method, *subtotal, tax, *total,
               records::online_order_items_json(out.items), now);
    // Must be read before the key is inserted below, as that insert may change the connection's
    // last row id.
    out.id = c->last_insert_rowid();
    if (!order.idempotency_key.empty()) {
        // Deletes exactly the keys that the lookup no longer accepts: its test is "later than" the
        // limit, this one "at or before" it.
        c->execute("DELETE FROM public_order_keys WHERE created_at <= ?1",
                   key_time - kGuestOrderKeySeconds);
        c->execute("INSERT OR REPLACE INTO public_order_keys (idempotency_key, order_id, created_at) "
                   "VALUES (?1, ?2, ?3)",
                   order.idempotency_key, out.id, key_time);
    }
    tx.commit();
    out.subtotal_display = format_cents(*subtotal);
    out.tax_display = format_cents(tax);
    out.total_display = format_cents(*total);
    StoredGuestOrder stored;
    stored.order = std::move(out);
    return stored;
}

// An empty answer holds only for the moment of the call, since the lock is released on return;
// insert_guest_order looks the key up again under its own hold.
std::optional<std::int64_t> guest_order_of_key(const Db& db, std::string_view key) {
    auto c = lock_conn(db);
    return order_of_key(*c, key, unix_now());
}

bool set_online_order_status(const Db& db, std::int64_t id, std::string_view status,
                             const std::string& now) {
    auto c = lock_conn(db);
    // SQLite counts the rows matched, so setting the status an order already has still returns
    // true.
    return c->execute("UPDATE online_orders SET status = ?1, updated_at = ?2 WHERE id = ?3",
                      status, now, id) > 0;
}

void save_storefront_settings(const Db& db, const StorefrontSettings& s) {
    auto c = lock_conn(db);
    // This is a plain UPDATE: row 1 must already exist, or nothing is written.
    c->execute(
        "UPDATE pos_settings SET storefront_enabled=?1, storefront_auto_accept=?2, "
        "storefront_eta_min=?3, storefront_min_order_cents=?4, storefront_delivery_fee_cents=?5, "
        "storefront_allow_delivery=?6, storefront_allow_pickup=?7, storefront_banner_note=?8 "
        "WHERE id = 1",
        s.enabled, s.auto_accept, s.eta_minutes, s.min_order_cents, s.delivery_fee_cents,
        s.allow_delivery, s.allow_pickup, s.banner_note);
}

std::optional<MarketplaceIntegration> load_marketplace_integration(const Db& db,
                                                                   std::string_view provider) {
    auto c = lock_conn(db);
    Statement st = c->prepare(
        "SELECT provider, enabled, store_id, api_key, api_secret, webhook_secret "
        "FROM marketplace_integrations WHERE provider = ?1");
    st.bind_all(provider);
    if (!st.step()) return std::nullopt;
    MarketplaceIntegration m;
    m.provider = st.text(0);
    m.enabled = st.int64(1) != 0;
    m.store_id = st.text(2);
    m.api_key = st.text(3);
    m.api_secret = st.text(4);
    // This is the stored digest, not the secret that was entered. Passing the loaded struct back
    // to save_marketplace_integration would hash the digest again; leave the field blank there to
    // keep it.
    m.webhook_secret = st.text(5);
    return m;
}

void save_marketplace_integration(const Db& db, const MarketplaceIntegration& in,
                                  const std::string& now) {
    // An empty credential binds NULL, and COALESCE/excluded keep the stored value for it.
    auto credential = [](const std::string& v) -> std::optional<std::string> {
        if (v.empty()) return std::nullopt;
        return v;
    };
    // The webhook secret is only ever compared: only its salted digest is kept.
    std::optional<std::string> webhook_secret;
    // A blank secret is not hashed, since a digest of "" would replace the stored one. Hashing
    // comes before the lock, so the connection is not held for it.
    if (!in.webhook_secret.empty()) webhook_secret = util::hash_shared_secret(in.webhook_secret);
    auto c = lock_conn(db);
    // The update branch tests ?4 to ?6 and not the excluded values: those have already been turned
    // from NULL into '' by the VALUES list, so using them would wipe a stored credential whenever
    // the input is blank.
    c->execute(
        "INSERT INTO marketplace_integrations (provider, enabled, store_id, api_key, api_secret, "
        "webhook_secret, updated_at) VALUES (?1, ?2, ?3, COALESCE(?4, ''), COALESCE(?5, ''), "
        "COALESCE(?6, ''), ?7) "
        "ON CONFLICT(provider) DO UPDATE SET enabled = excluded.enabled, "
        "store_id = excluded.store_id, updated_at = excluded.updated_at, "
        "api_key = COALESCE(?4, api_key), api_secret = COALESCE(?5, api_secret), "
        "webhook_secret = COALESCE(?6, webhook_secret)",
        in.provider, in.enabled, in.store_id, credential(in.api_key), credential(in.api_secret),
        webhook_secret, now);
}

}  // namespace korvel::db
