#pragma once
// Readers of URL-encoded text: form bodies, query strings, and integer path segments.
//
// A form or query record is declared like any record (record.hpp) with fields of type
// std::string, std::int64_t, double or their std::optional. Pairs are read in text order: a
// name that is no field is skipped (also when repeated); a field met twice refuses the text
// ("duplicate field `name`") before its value is looked at; numbers are parsed when met, so a
// bad number is reported before a missing field; after the last pair the first required field
// missing, in declaration order, refuses it ("missing field `name`"). An optional field that is
// present holds its value, also when that value is empty text.
//
// The HTTP layer checks the content type, the declared length and the size limit of a form
// body before the handler runs (and calls form_charset_known for its 415); these readers do
// the rest. Pure functions: safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "records/record.hpp"
#include "records/result.hpp"

namespace korvel::records {

// Whether a form body's charset label (the parameter value, quotes removed) names an encoding
// of the WHATWG Encoding Standard; matched without ASCII case and surrounding white space.
bool form_charset_known(std::string_view label);

// The charset parameter of a Content-Type value ("text/plain; charset=\"utf-8\"" gives utf-8),
// or nullopt when it has none.
std::optional<std::string> media_type_charset(std::string_view content_type);

// The application/x-www-form-urlencoded parser of the URL Standard: split at "&", skip empty
// pieces, split each at its first "=", "+" as space, %XX decoded, then read as UTF-8 with
// U+FFFD for invalid sequences.
std::vector<std::pair<std::string, std::string>> parse_urlencoded(std::string_view text);

// The integer grammar of form and query fields: optional sign, ASCII digits, signed 64-bit.
// Returns the refusal text ("invalid digit found in string", "cannot parse integer from empty
// string", "number too large to fit in target type", "number too small to fit in target
// type"), or nullopt with `out` set.
std::optional<std::string> parse_i64_text(std::string_view s, std::int64_t& out);
// The decimal grammar: optional sign, then digits with at most one decimal separator (a point
// or a comma, the same) and at least one digit, optional exponent; or inf, infinity, nan in
// any case. Too large becomes infinity.
// Refusals: "cannot parse float from empty string", "invalid float literal".
std::optional<std::string> parse_f64_text(std::string_view s, double& out);

// The field whose value a form reader could not take as a number, for a refusal that names it.
struct FieldFault {
    std::string field;
    std::string value;     // as sent (decoded)
    bool decimal = false;  // the field takes a decimal; otherwise a whole number
};

namespace form_detail {

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline std::optional<std::string> take(const std::string& v, std::string& out) {
    out = v;
    return std::nullopt;
}
inline std::optional<std::string> take(const std::string& v, std::int64_t& out) {
    return parse_i64_text(v, out);
}
inline std::optional<std::string> take(const std::string& v, double& out) {
    return parse_f64_text(v, out);
}
template <class T>
std::optional<std::string> take(const std::string& v, std::optional<T>& out) {
    out.emplace();
    return take(v, *out);
}

// Fills rec from the pairs; returns the refusal text, or nullopt. When a value does not parse
// as its field's number and `fault` is given, it names the field and holds the value as sent.
template <class R>
std::optional<std::string> fill(R& rec, const Pairs& pairs, FieldFault* fault = nullptr) {
    bool seen[json_detail::field_count<R>()] = {};
    for (const auto& [name, value] : pairs) {
        auto idx = json_detail::field_index<R>(name);
        if (!idx) continue;
        if (seen[*idx]) return fmt::format("duplicate field `{}`", name);
        std::optional<std::string> err;
        json_detail::each_field<R>([&](std::size_t i, const auto& fd) {
            if (i != *idx) return;
            err = take(value, rec.*(fd.member));
            if (!err) json_detail::take_in_for<R>(fd.name, rec.*(fd.member));
        });
        if (err) {
            if (fault) *fault = FieldFault{name, value, err->find("float") != std::string::npos};
            return err;
        }
        seen[*idx] = true;
    }
    std::optional<std::string> missing;
    json_detail::each_field<R>([&](std::size_t i, const auto& fd) {
        if (seen[i] || missing) return;
        using M = std::remove_reference_t<decltype(rec.*(fd.member))>;
        if (fd.fallback)
            rec.*(fd.member) = *fd.fallback;
        else if constexpr (!is_optional<M>::value)
            missing = fmt::format("missing field `{}`", fd.name);
    });
    return missing;
}

// The body as UTF-8 text: unchanged for UTF-8 (invalid bytes become U+FFFD when pairs are
// decoded), converted strictly from any other charset; nullopt when that conversion fails.
// An unknown charset gives nullopt with `unknown` set.
std::optional<std::string> body_text(std::string_view body,
                                     std::optional<std::string_view> content_type, bool& unknown);

}  // namespace form_detail

// A form body read into R. `content_type` is the request's Content-Type header (for its
// charset). Refusals: 400 "Encoding error", 400 "Parse error: <message>", and 415 "Content type
// error" for a charset the HTTP layer should already have refused.
// With `fault` given, a number that does not parse also names its field there.
template <class R>
Read<R> read_form(std::string_view body, std::optional<std::string_view> content_type,
                  FieldFault* fault = nullptr) {
    bool unknown = false;
    auto text = form_detail::body_text(body, content_type, unknown);
    if (unknown) return Read<R>::refused(415, "Content type error");
    if (!text) return Read<R>::refused(400, "Encoding error");
    R rec{};
    if (auto err = form_detail::fill(rec, parse_urlencoded(*text), fault))
        return Read<R>::refused(400, "Parse error: " + *err);
    return Read<R>::success(std::move(rec));
}

// A query string (the raw text after "?", "" when none) read into R. Refusal: 400 "Query
// deserialize error: <message>".
template <class R>
Read<R> read_query(std::string_view query) {
    R rec{};
    if (auto err = form_detail::fill(rec, parse_urlencoded(query)))
        return Read<R>::refused(400, "Query deserialize error: " + *err);
    return Read<R>::success(std::move(rec));
}

// An integer path parameter (already percent-decoded). Refusal: 404 with
// "can not parse \"abc\" to a i64".
Read<std::int64_t> read_path_i64(std::string_view segment);

}  // namespace korvel::records
