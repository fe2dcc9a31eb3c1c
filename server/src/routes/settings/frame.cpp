/*
 * Shared helpers for settings handlers: they refuse a request without the settings right, check
 * submitted names and times, and word refusals in Turkish and English. A check that fails with a
 * Reason carries both wordings, and the redirect back to the page picks one by the request's
 * language and passes it in the err query parameter. Nothing here keeps state between calls.
 */
#include "routes/settings/frame.hpp"

#include <string>

#include <fmt/format.h>

#include "records/utf8.hpp"
#include "util/strings.hpp"
#include "records/intake.hpp"
#include "util/trim.hpp"

namespace korvel::routes::settings {

http::Response manager_required() {
    http::Response r;
    r.status = 403;
    r.body = "Manager access required";
    return r;
}

// The reason has to go before any fragment, since a browser does not send what follows '#'. So
// "/settings?tab=menu#x" becomes "/settings?tab=menu&err=...#x", while a location without a query
// gets "?err=".
http::Response back_with_reason(const http::Request& req, std::string_view location,
                                std::string_view tr, std::string_view en) {
    const std::string_view why = accounts::request_lang(req) == "en" ? en : tr;
    const auto hash = location.find('#');
    std::string to(location.substr(0, hash));
    to += to.find('?') == std::string::npos ? "?err=" : "&err=";
    to += util::percent_encode(why);
    if (hash != std::string_view::npos) to += location.substr(hash);
    return http::Response::see_other(to);
}

namespace {

struct FieldLabel {
    std::string_view field, tr, en;
};

// The number fields of the settings forms as the page labels them.
constexpr FieldLabel kNumberFields[] = {
    {"tax_rate_percent", "KDV oranı", "The tax rate"},
    {"happy_hour_percent", "Happy hour indirimi", "The happy hour discount"},
    {"stock_qty", "Stok", "The stock"},
    {"max_select", "En fazla seçim", "The maximum choice"},
    {"seats", "Kişi sayısı", "The seat count"},
    {"price", "Fiyat", "The price"},
    {"extra_price", "Ek fiyat", "The extra price"},
};

}  // namespace

std::string quoted_value(std::string_view value) {
    std::string out;
    std::size_t i = 0, n = 0;
    while (i < value.size()) {
        const std::size_t at = i;
        records::next_code_point(value, i);
        // Counting code points rather than bytes keeps a multi-byte letter whole at the cut. A
        // value of exactly 40 is returned in full; the 41st is replaced by the ellipsis.
        if (++n > 40) {
            out += "…";
            break;
        }
        out.append(value.substr(at, i - at));
    }
    return out;
}

// A field missing from kNumberFields is still reported, under the general "This field" wording.
Reason unreadable_number(const records::FieldFault& fault) {
    std::string tr = "Bu alan", en = "This field";
    for (const auto& f : kNumberFields) {
        if (f.field == fault.field) {
            tr = f.tr;
            en = f.en;
        }
    }
    const std::string value = quoted_value(fault.value);
    if (fault.decimal)
        return {fmt::format("{} bir sayı olmalı (örneğin 12,50); “{}” kaydedilmedi.", tr, value),
                fmt::format("{} must be a number (for example 12.50); “{}” was not saved.", en, value)};
    return {fmt::format("{} tam sayı olmalı (örneğin 12); “{}” kaydedilmedi.", tr, value),
            fmt::format("{} must be a whole number (for example 12); “{}” was not saved.", en, value)};
}

std::optional<Reason> name_refusal(std::string_view name, const Reason& what) {
    if (util::trim(name).empty())
        return Reason{what.tr + " boş olamaz.", what.en + " cannot be empty."};
    // The length is taken from the name as given, so surrounding spaces count towards the limit
    // although the emptiness test ignores them.
    if (records::code_point_count(name) > records::kMaxNameChars)
        return Reason{fmt::format("{} en fazla {} karakter olabilir.", what.tr, records::kMaxNameChars),
                      fmt::format("{} can hold at most {} characters.", what.en, records::kMaxNameChars)};
    return std::nullopt;
}

std::optional<std::string> time_of_day(std::string_view text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string t(text);
    // Pads a one-digit hour: "9:05" becomes "09:05". "0905" becomes "00905" and is refused for
    // lacking the colon in third place; "24:00" fails the range test below.
    if (t.size() == 4) t = "0" + t;
    if (t.size() != 5 || t[2] != ':' || !digit(t[0]) || !digit(t[1]) || !digit(t[3]) || !digit(t[4]))
        return std::nullopt;
    const int h = (t[0] - '0') * 10 + (t[1] - '0');
    const int m = (t[3] - '0') * 10 + (t[4] - '0');
    if (h > 23 || m > 59) return std::nullopt;
    return t;
}

bool can_settings(const app::AppState& state, const http::Request& req) {
    return accounts::staff_session(state, req).can_settings;
}

}  // namespace korvel::routes::settings
