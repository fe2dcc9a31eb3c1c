#pragma once
// The record reader and writer. A record is a plain struct that names its fields once:
//
//     struct TableForm {
//         std::string name;
//         std::string zone;
//         std::int64_t seats = 0;
//
//         static constexpr std::string_view record_name = "TableForm";
//         static auto fields() {
//             return std::tuple{field("name", &TableForm::name), field("zone", &TableForm::zone),
//                               field("seats", &TableForm::seats)};
//         }
//     };
//
// A field of type T is required; std::optional<T> is optional (absent, or JSON null, gives
// none); field("station", &X::station, "Kitchen") takes that value when the key is absent
// (JSON null is still refused for it). JSON fields may be std::string, std::int64_t, double,
// bool, nlohmann::json (any value, kept as read), std::vector<T>, std::optional<T>,
// std::map<std::string, T> (an object of any keys; a repeated key keeps its last value) and
// nested records; form and query fields may be std::string, std::int64_t, double and their optionals.
//
// The same declaration serves every reader:
//   parse_json<T>(text)          strict JSON text -> Decoded<T> (the record, or JsonError)
//   read_json_body<T>(body)      request body -> Read<T>; refusal 400 "Json deserialize error: ..."
//   read_form<T>(body, ctype)    in form.hpp; refusals 400 "Encoding error" / "Parse error: ..."
//   read_query<T>(query)         in form.hpp; refusal 400 "Query deserialize error: ..."
//   read_path_i64(segment)       in form.hpp; refusal 404
// and the writer to_json(record) gives compact JSON with the keys in declaration order.
//
// All readers are pure functions of their input: safe from any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "records/intake.hpp"
#include "records/json_cursor.hpp"
#include "records/json_write.hpp"
#include "records/result.hpp"

namespace korvel::records {

// One field of a record: its key, its member and, for a field that may be left out, the value
// it then takes.
template <class R, class M>
struct Field {
    std::string_view name;
    M R::*member;
    std::optional<M> fallback;
};

template <class R, class M>
Field<R, M> field(std::string_view name, M R::*member) {
    return {name, member, std::nullopt};
}
template <class R, class M, class D>
Field<R, M> field(std::string_view name, M R::*member, D&& fallback) {
    return {name, member, M(std::forward<D>(fallback))};
}

template <class T>
concept RecordType = requires {
    { T::record_name } -> std::convertible_to<std::string_view>;
    T::fields();
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class V, class C, class A>
struct is_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// The outcome of parse_json: the value, or where and why the text was refused.
template <class T>
struct Decoded {
    std::optional<T> value;
    JsonError error;

    bool ok() const { return value.has_value(); }
    explicit operator bool() const { return ok(); }
    T& operator*() { return *value; }
    const T& operator*() const { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }
};

namespace json_detail {

template <class T>
void read_value(Cursor& c, T& out);

// The field table of R, built once.
template <class R>
const auto& fields_of() {
    static const auto fields = R::fields();
    return fields;
}

// Calls f(index, field) for every field of R, in declaration order.
template <class R, class F>
void each_field(F&& f) {
    std::size_t i = 0;
    std::apply([&](const auto&... fd) { (f(i++, fd), ...); }, fields_of<R>());
}

template <class R>
constexpr std::size_t field_count() {
    return std::tuple_size_v<decltype(R::fields())>;
}

template <class R>
std::optional<std::size_t> field_index(std::string_view key) {
    std::optional<std::size_t> found;
    each_field<R>([&](std::size_t i, const auto& fd) {
        if (!found && fd.name == key) found = i;
    });
    return found;
}

// Leaves what is left out of a record: optional fields stay none, defaulted fields take their
// value, and the first required one (declaration order) refuses the record.
template <class R>
void finish_missing(R& rec, const bool* seen) {
    each_field<R>([&](std::size_t i, const auto& fd) {
        if (seen[i]) return;
        using M = std::remove_reference_t<decltype(rec.*(fd.member))>;
        if (fd.fallback) {
            rec.*(fd.member) = *fd.fallback;
        } else if constexpr (!is_optional<M>::value) {
            throw JsonFault{fmt::format("missing field `{}`", fd.name), std::nullopt};
        }
    });
}

// A text field as the server takes it in (intake.hpp): control characters dropped, and a
// one-line field's line breaks and invisible characters too. Other fields stay as read.
template <class M>
void take_in(std::string_view key, M& member) {
    if constexpr (std::is_same_v<M, std::string>) {
        member = intake_field(key, member);
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        if (member) *member = intake_field(key, *member);
    }
}

// A record whose texts are judged as sent (`texts_as_sent`) keeps them: its handler refuses a
// hidden character with words rather than store a name that differs from what was typed.
template <class R, class M>
void take_in_for(std::string_view key, M& member) {
    if constexpr (!requires { R::texts_as_sent; }) take_in(key, member);
}

template <class R>
void read_record_map(Cursor& c, R& rec) {
    bool seen[field_count<R>()] = {};
    bool first = true;
    for (;;) {
        auto b = c.skip_ws();
        if (!b) c.peek_error("EOF while parsing an object");
        if (*b == '}') break;
        if (!first) {
            if (*b != ',') c.peek_error("expected `,` or `}`");
            c.eat();
            b = c.skip_ws();
        }
        first = false;
        if (!b) c.peek_error("EOF while parsing a value");
        if (*b == '}') c.peek_error("trailing comma");
        if (*b != '"') c.peek_error("key must be a string");
        c.eat();
        std::string key = c.string_body();
        auto idx = field_index<R>(key);
        if (idx && seen[*idx]) throw JsonFault{fmt::format("duplicate field `{}`", key), std::nullopt};
        auto colon = c.skip_ws();
        if (!colon) c.peek_error("EOF while parsing an object");
        if (*colon != ':') c.peek_error("expected `:`");
        c.eat();
        if (!idx) {
            c.ignore_value();
            continue;
        }
        each_field<R>([&](std::size_t i, const auto& fd) {
            if (i != *idx) return;
            read_value(c, rec.*(fd.member));
            take_in_for<R>(fd.name, rec.*(fd.member));
        });
        seen[*idx] = true;
    }
    finish_missing(rec, seen);
}

template <class R>
void read_record_seq(Cursor& c, R& rec) {
    constexpr std::size_t n = field_count<R>();
    bool first = true;
    bool ended = false;
    each_field<R>([&](std::size_t i, const auto& fd) {
        if (!ended) {
            auto b = c.skip_ws();
            if (!b) c.peek_error("EOF while parsing a list");
            if (*b == ']') {
                ended = true;
            } else {
                if (!first) {
                    if (*b != ',') c.peek_error("expected `,` or `]`");
                    c.eat();
                    b = c.skip_ws();
                    if (!b) c.peek_error("EOF while parsing a value");
                    if (*b == ']') c.peek_error("trailing comma");
                }
                first = false;
                read_value(c, rec.*(fd.member));
                take_in_for<R>(fd.name, rec.*(fd.member));
                return;
            }
        }
        if (fd.fallback) {
            rec.*(fd.member) = *fd.fallback;
            return;
        }
        throw JsonFault{fmt::format("invalid length {}, expected struct {} with {} elements", i,
                                    R::record_name, n),
                        std::nullopt};
    });
}

template <class R>
void read_record(Cursor& c, R& rec) {
    auto b = c.skip_ws();
    if (!b) c.peek_error("EOF while parsing a value");
    bool as_seq = *b == '[';
    if (!as_seq && *b != '{') c.invalid_type(fmt::format("struct {}", R::record_name));
    c.enter();
    c.eat();
    try {
        if (as_seq)
            read_record_seq(c, rec);
        else
            read_record_map(c, rec);
    } catch (JsonFault& f) {
        if (!f.index) {
            // The record's own refusals are placed after the record's closing step, as far as
            // that step gets.
            try {
                as_seq ? c.end_seq() : c.end_map();
            } catch (const JsonFault&) {
            }
            c.fix(f);
        }
        throw;
    }
    c.leave();
    as_seq ? c.end_seq() : c.end_map();
}

inline Number read_number(Cursor& c, std::string_view expected) {
    auto b = c.skip_ws();
    if (!b) c.peek_error("EOF while parsing a value");
    if (*b == '-') {
        c.eat();
        return c.number(false);
    }
    if (*b >= '0' && *b <= '9') return c.number(true);
    c.invalid_type(expected);
}

template <class T>
void read_value(Cursor& c, T& out) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
        Number n = read_number(c, "i64");
        if (n.kind == Number::floating)
            c.error(fmt::format("invalid type: {}, expected i64", describe_number(n)));
        if (n.kind == Number::unsigned_int) {
            if (n.u > static_cast<std::uint64_t>(INT64_MAX)) c.invalid_value(n, "i64");
            out = static_cast<std::int64_t>(n.u);
        } else {
            out = n.i;
        }
    } else if constexpr (std::is_same_v<T, double>) {
        Number n = read_number(c, "f64");
        out = n.kind == Number::floating       ? n.f
              : n.kind == Number::unsigned_int ? static_cast<double>(n.u)
                                               : static_cast<double>(n.i);
    } else if constexpr (std::is_same_v<T, bool>) {
        auto b = c.skip_ws();
        if (!b) c.peek_error("EOF while parsing a value");
        if (*b == 't') {
            c.eat();
            c.ident("rue");
            out = true;
        } else if (*b == 'f') {
            c.eat();
            c.ident("alse");
            out = false;
        } else {
            c.invalid_type("a boolean");
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        auto b = c.skip_ws();
        if (!b) c.peek_error("EOF while parsing a value");
        if (*b != '"') c.invalid_type("a string");
        c.eat();
        out = c.string_body();
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        c.skip_ws();
        std::size_t start = c.index();
        c.ignore_value();
        try {
            out = nlohmann::json::parse(c.slice(start, c.index()));
        } catch (const nlohmann::json::exception&) {
            // The skip above checked the syntax; what is left is text that is not UTF-8.
            c.error("invalid unicode code point");
        }
    } else if constexpr (is_optional<T>::value) {
        auto b = c.skip_ws();
        if (b == 'n') {
            c.eat();
            c.ident("ull");
            out.reset();
        } else {
            out.emplace();
            read_value(c, *out);
        }
    } else if constexpr (is_vector<T>::value) {
        auto b = c.skip_ws();
        if (!b) c.peek_error("EOF while parsing a value");
        if (*b != '[') c.invalid_type("a sequence");
        c.enter();
        c.eat();
        out.clear();
        bool first = true;
        for (;;) {
            b = c.skip_ws();
            if (!b) c.peek_error("EOF while parsing a list");
            if (*b == ']') break;
            if (!first) {
                if (*b != ',') c.peek_error("expected `,` or `]`");
                c.eat();
                b = c.skip_ws();
                if (!b) c.peek_error("EOF while parsing a value");
                if (*b == ']') c.peek_error("trailing comma");
            }
            first = false;
            read_value(c, out.emplace_back());
        }
        c.leave();
        c.end_seq();
    } else if constexpr (is_map<T>::value) {
        auto b = c.skip_ws();
        if (!b) c.peek_error("EOF while parsing a value");
        if (*b != '{') c.invalid_type("a map");
        c.enter();
        c.eat();
        out.clear();
        bool first = true;
        for (;;) {
            b = c.skip_ws();
            if (!b) c.peek_error("EOF while parsing an object");
            if (*b == '}') break;
            if (!first) {
                if (*b != ',') c.peek_error("expected `,` or `}`");
                c.eat();
                b = c.skip_ws();
            }
            first = false;
            if (!b) c.peek_error("EOF while parsing a value");
            if (*b == '}') c.peek_error("trailing comma");
            if (*b != '"') c.peek_error("key must be a string");
            c.eat();
            std::string key = c.string_body();
            auto colon = c.skip_ws();
            if (!colon) c.peek_error("EOF while parsing an object");
            if (*colon != ':') c.peek_error("expected `:`");
            c.eat();
            typename T::mapped_type v{};
            read_value(c, v);
            out.insert_or_assign(std::move(key), std::move(v));
        }
        c.leave();
        c.end_map();
    } else {
        static_assert(RecordType<T>, "field type the JSON reader does not know");
        read_record(c, out);
    }
}

}  // namespace json_detail

// Reads the whole text as one T (a record, a list of records, ...) by the strict rules:
// exact key names, unknown keys skipped, duplicate keys and missing required keys refused,
// nothing but white space after the value.
template <class T>
Decoded<T> parse_json(std::string_view text) {
    json_detail::Cursor c(text);
    Decoded<T> out;
    try {
        T value{};
        json_detail::read_value(c, value);
        c.end();
        out.value.emplace(std::move(value));
    } catch (const json_detail::JsonFault& f) {
        out.error = c.locate(f);
    }
    return out;
}

// A JSON request body read into T; a refusal is 400 with "Json deserialize error: " and the
// reader's message with its position.
template <class T>
Read<T> read_json_body(std::string_view body) {
    auto d = parse_json<T>(body);
    if (!d) return Read<T>::refused(400, "Json deserialize error: " + d.error.text());
    return Read<T>::success(std::move(*d.value));
}

// ---- writing ----

namespace json_detail {

template <class T>
void write_value(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        append_json_string(out, v);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        fmt::format_to(std::back_inserter(out), "{}", v);
    } else if constexpr (std::is_same_v<T, double>) {
        append_json_double(out, v);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        out += dump_compact(v);
    } else if constexpr (is_optional<T>::value) {
        if (v)
            write_value(out, *v);
        else
            out += "null";
    } else if constexpr (is_vector<T>::value) {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            write_value(out, e);
        }
        out += ']';
    } else if constexpr (is_map<T>::value) {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v) {
            if (!first) out += ',';
            first = false;
            append_json_string(out, k);
            out += ':';
            write_value(out, e);
        }
        out += '}';
    } else {
        static_assert(RecordType<T>, "field type the JSON writer does not know");
        out += '{';
        each_field<T>([&](std::size_t i, const auto& fd) {
            if (i) out += ',';
            append_json_string(out, fd.name);
            out += ':';
            write_value(out, v.*(fd.member));
        });
        out += '}';
    }
}

}  // namespace json_detail

// Compact JSON of a record (keys in declaration order), a list of them, or any field type.
template <class T>
void write_json(std::string& out, const T& v) {
    json_detail::write_value(out, v);
}
template <class T>
std::string to_json(const T& v) {
    std::string out;
    json_detail::write_value(out, v);
    return out;
}

}  // namespace korvel::records
