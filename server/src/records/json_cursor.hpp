#pragma once
// The low-level JSON text reader under every record reader. It reads a document held whole in
// memory token by token and reports faults with the texts and positions that our clients have
// always seen ("missing field `name` at line 1 column 2"): the position is the line (1-based)
// and the number of bytes read on that line when the fault was found.
//
// Faults are thrown as JsonFault and caught by the top-level readers in record.hpp; nothing
// here is meant for handlers directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::records {

// A refused JSON text: the reader's message and where it stopped.
struct JsonError {
    std::string message;  // "missing field `slug`", "expected value", ...
    std::size_t line = 0;
    std::size_t column = 0;

    // "<message> at line L column C"
    std::string text() const;
};

namespace json_detail {

// Thrown inside the reader. A fault raised by a record (missing or duplicate field, wrong
// array length) has no position yet; the record reader gives it one when it unwinds.
struct JsonFault {
    std::string message;
    std::optional<std::size_t> index;
};

// A number as the text gave it: an unsigned or negative integer when it is a plain integer
// that fits 64 bits, a double otherwise.
struct Number {
    enum Kind { unsigned_int, negative_int, floating } kind = unsigned_int;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

// How deep arrays and objects may nest, counted from the outermost value.
inline constexpr int max_depth = 128;

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // Skips white space and returns the next byte without taking it (nullopt at the end).
    std::optional<char> skip_ws();
    std::optional<char> peek() const {
        if (pos_ >= text_.size()) return std::nullopt;
        return text_[pos_];
    }
    void eat() { ++pos_; }
    std::size_t index() const { return pos_; }
    std::string_view slice(std::size_t from, std::size_t to) const {
        return text_.substr(from, to - from);
    }

    // Faults at the last byte read, or including the byte just peeked.
    [[noreturn]] void error(std::string message) const;
    [[noreturn]] void peek_error(std::string message) const;
    JsonError locate(const JsonFault& f) const;
    // Positions a record's fault where the reader stands now.
    void fix(JsonFault& f) const {
        if (!f.index) f.index = pos_;
    }

    // After the opening quote: reads the rest of a string, escapes decoded. Invalid UTF-8 is
    // refused ("invalid unicode code point").
    std::string string_body();
    // After the first byte of the literal was taken: the rest must follow ("expected ident").
    void ident(std::string_view rest);
    // A number whose leading "-" (if any) was taken; the next byte is its first digit.
    Number number(bool positive);
    // Reads and discards any value.
    void ignore_value();
    // Called where a value of another kind was expected: reads the value that is there (as far
    // as its kind needs) and throws "invalid type: <found>, expected <expected>".
    [[noreturn]] void invalid_type(std::string_view expected);
    [[noreturn]] void invalid_value(const Number& n, std::string_view expected);

    // Depth accounting for "[" and "{"; throws "recursion limit exceeded".
    void enter();
    void leave() { ++remaining_depth_; }

    // The closing steps of an object or array read into a record (see record.hpp).
    void end_map();
    void end_seq();
    // After the outermost value: only white space may follow.
    void end();

private:
    void ignore_string();
    void ignore_number();
    std::uint32_t hex4();

    std::string_view text_;
    std::size_t pos_ = 0;
    int remaining_depth_ = max_depth;
};

// strtod in the "C" locale whatever the process locale is.
double c_strtod(const std::string& s);
// The shortest text that reads back as v: 2.0, 0.001, 1e20, 1.5e-7.
std::string shortest_float(double v);
// "floating point `2.0`", "integer `-3`", ...
std::string describe_number(const Number& n);
// The text the way a debugger shows it: "\"a\\\"b\"".
std::string quoted_debug(std::string_view s);

}  // namespace json_detail
}  // namespace korvel::records
