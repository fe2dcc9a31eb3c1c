#include "routes/online/marketplace_map.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "db/money.hpp"
#include "records/intake.hpp"
#include "util/trim.hpp"

namespace korvel::routes::online {

namespace {

using nlohmann::json;

const json* member(const json* v, const char* name) {
    if (!v || !v->is_object()) return nullptr;
    auto it = v->find(name);
    return it == v->end() ? nullptr : &*it;
}

// The first member when it exists (whatever its value, null included), else the second.
const json* first_present(const json* v, const char* a, const char* b) {
    if (const json* m = member(v, a)) return m;
    return member(v, b);
}

std::string text(const json* v, std::string fallback = "") {
    if (v && v->is_string()) return v->get<std::string>();
    return fallback;
}

std::int64_t quantity(const json* v) {
    std::int64_t q = 1;
    if (v && v->is_number_integer() && !v->is_number_unsigned()) q = v->get<std::int64_t>();
    else if (v && v->is_number_unsigned() &&
             v->get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        q = static_cast<std::int64_t>(v->get<std::uint64_t>());
    return q < 1 ? 1 : q;
}

// Cents of a money member, 0 when it is not a number. An amount beyond what any till holds
// (past +-kMaxAmountCents) marks the order as refused instead of being stored at the limit.
std::int64_t cents_or_refuse(double amount, bool& out_of_range) {
    auto cents = db::entered_cents(amount);
    if (!cents) out_of_range = true;
    return cents.value_or(0);
}

std::int64_t money_number(const json* v, bool& out_of_range) {
    if (v && v->is_number()) return cents_or_refuse(v->get<double>(), out_of_range);
    return 0;
}

// A number, or a text holding exactly one decimal number with a point ("189.90"); a comma or
// anything else around the number gives 0.
std::int64_t money_number_or_text(const json* v, bool& out_of_range) {
    if (!v || !v->is_string()) return money_number(v, out_of_range);
    const std::string& s = v->get_ref<const std::string&>();
    std::string_view digits = s;
    if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
    double d = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
    return cents_or_refuse(d, out_of_range);
}

// An order id as text. Platforms send it as a string or as a JSON number, and a number may
// come as a float (777.0): a whole number is written as its integer text, so a retry of the
// same order finds the first one whichever form it used; any other number keeps its JSON text.
// Nothing for other kinds.
std::string id_text(const json* v) {
    if (!v) return "";
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return std::to_string(static_cast<std::int64_t>(d));
        return v->dump();
    }
    return "";
}

// Trendyol numbers its orders with positive integers, which its documents carry as JSON
// numbers within the exact range of a double, or as text. Any other number (a fraction, an
// exponent beyond that range, zero or below) is no order id: two such orders could not be
// told apart, so the document is refused. An id given as text is taken as the platform wrote
// it; an absent one gets a fresh id.
bool trendyol_id(const json* v, std::string& out) {
    constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;
    if (!v) return true;
    if (v->is_string()) {
        out = v->get<std::string>();
        return true;
    }
    if (v->is_number_unsigned()) {
        const auto n = v->get<std::uint64_t>();
        if (n < 1 || n > kExactLimit) return false;
        out = std::to_string(n);
        return true;
    }
    if (v->is_number_integer()) {
        const auto n = v->get<std::int64_t>();
        if (n < 1 || static_cast<std::uint64_t>(n) > kExactLimit) return false;
        out = std::to_string(n);
        return true;
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || d < 1 ||
            d > static_cast<double>(kExactLimit))
            return false;
        out = std::to_string(static_cast<std::uint64_t>(d));
        return true;
    }
    return false;
}

std::string joined_name(const json* person, const char* first, const char* last,
                        const char* fallback) {
    std::string name =
        util::trimmed(text(member(person, first)) + " " + text(member(person, last)));
    return name.empty() ? fallback : name;
}

records::OnlineOrderItem line(std::string name, std::string options, std::int64_t qty,
                              std::int64_t unit_cents) {
    records::OnlineOrderItem item;
    item.name = std::move(name);
    item.options_text = std::move(options);
    item.station = "Kitchen";
    item.quantity = qty;
    item.unit_price_cents = unit_cents;
    item.line_total = db::format_cents(db::saturating_mul(qty, unit_cents));
    return item;
}

template <class F>
void each_element(const json* array, F&& f) {
    if (!array || !array->is_array()) return;
    for (const json& e : *array) f(&e);
}

MarketplaceOrder map_getir(const json& body) {
    const json* o = member(&body, "order");
    if (!o) o = &body;
    const json* client = member(o, "client");
    MarketplaceOrder m;
    m.external_order_id = id_text(member(o, "id"));
    m.customer_name = text(member(client, "name"), "Getir Müşteri");
    m.customer_phone = text(member(client, "phone"));
    m.delivery_address = text(member(member(o, "deliveryAddress"), "address"));
    m.note = text(member(o, "clientNote"));
    m.total_cents = money_number(member(o, "totalPrice"), m.amount_out_of_range);
    each_element(member(o, "items"), [&](const json* e) {
        m.items.push_back(line(text(member(e, "name"), "Ürün"), text(member(e, "note")),
                               quantity(member(e, "count")),
                               money_number(member(e, "price"), m.amount_out_of_range)));
    });
    m.payment_method = "Getir Online";
    return m;
}

MarketplaceOrder map_trendyol(const json& body) {
    MarketplaceOrder m;
    m.order_id_refused = !trendyol_id(first_present(&body, "orderNumber", "id"), m.external_order_id);
    m.customer_name =
        joined_name(&body, "customerFirstName", "customerLastName", "Trendyol Müşteri");
    m.customer_phone = text(member(&body, "customerPhone"));
    const json* address = first_present(member(&body, "address"), "fullAddress", "address1");
    if (address && address->is_string())
        m.delivery_address = address->get<std::string>();
    else
        m.delivery_address = text(member(&body, "deliveryAddress"));
    m.note = text(member(&body, "customerNote"));
    m.total_cents = money_number(member(&body, "totalPrice"), m.amount_out_of_range);
    each_element(member(&body, "lines"), [&](const json* e) {
        m.items.push_back(line(text(first_present(e, "productName", "name"), "Ürün"), "",
                               quantity(member(e, "quantity")),
                               money_number(member(e, "price"), m.amount_out_of_range)));
    });
    m.payment_method = "Trendyol Online";
    return m;
}

MarketplaceOrder map_yemeksepeti(const json& body) {
    MarketplaceOrder m;
    const json* id = member(&body, "code");
    if (!id) id = first_present(&body, "order_id", "id");
    m.external_order_id = id_text(id);
    const json* customer = member(&body, "customer");
    m.customer_name = joined_name(customer, "firstName", "lastName", "Yemeksepeti Müşteri");
    m.customer_phone = text(member(customer, "mobilePhone"));
    const json* address = member(member(&body, "delivery"), "address");
    if (const json* street = member(address, "street")) address = street;
    m.delivery_address = text(address);
    m.note = text(member(member(&body, "comments"), "customerComment"));
    m.total_cents = money_number_or_text(member(member(&body, "price"), "grandTotal"),
                                         m.amount_out_of_range);
    each_element(member(&body, "products"), [&](const json* e) {
        m.items.push_back(line(text(member(e, "name"), "Ürün"), text(member(e, "comment")),
                               quantity(member(e, "quantity")),
                               money_number_or_text(member(e, "unitPrice"),
                                                    m.amount_out_of_range)));
    });
    m.payment_method = "Yemeksepeti Online";
    return m;
}

}  // namespace

std::string provider_key(std::string_view raw) {
    std::string key = util::trimmed(raw);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

std::optional<MarketplaceOrder> map_marketplace_order(std::string_view provider,
                                                      const nlohmann::json& body) {
    std::optional<MarketplaceOrder> m;
    if (provider == "getir") m = map_getir(body);
    else if (provider == "trendyol") m = map_trendyol(body);
    else if (provider == "yemeksepeti") m = map_yemeksepeti(body);
    if (!m) return m;
    // The platforms' texts are taken in like every other: no control characters, and the
    // one-line ones without line breaks or invisible characters; the note keeps its lines.
    for (std::string* t : {&m->external_order_id, &m->customer_name, &m->customer_phone,
                           &m->delivery_address})
        *t = records::intake_name(*t);
    m->note = records::intake_text(m->note);
    for (auto& item : m->items) {
        item.name = records::intake_name(item.name);
        item.options_text = records::intake_name(item.options_text);
    }
    // The stored total falls back to the sum of the lines: that sum must be an amount too.
    // Nothing a guest orders is worth less than nothing: a total, a price or a line below zero
    // would store an order (and its tax) below zero, as the storefront pull refuses it too.
    std::optional<std::int64_t> sum = 0;
    bool below_zero = m->total_cents < 0;
    for (const auto& item : m->items) {
        auto line_total = db::checked_mul(item.quantity, item.unit_price_cents);
        if (item.unit_price_cents < 0 || (line_total && *line_total < 0)) below_zero = true;
        sum = line_total && sum ? db::checked_add(*sum, *line_total) : std::nullopt;
    }
    if (!sum || below_zero) m->amount_out_of_range = true;
    return m;
}

}  // namespace korvel::routes::online
