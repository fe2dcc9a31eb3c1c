#pragma once
// What a reader hands back: the record, or the answer to send in place of the handler's.
// Records know nothing of the HTTP library; the handler glue turns a Refusal into a plain-text
// response ("text/plain; charset=utf-8") with that status.

#include <optional>
#include <string>
#include <utility>

namespace korvel::records {

struct Refusal {
    int status = 0;    // 400, 404, ...
    std::string text;  // the plain-text body, e.g. "Parse error: missing field `name`"
};

// The outcome of reading a request part into T: either `value` is set, or `error` says how to
// answer. Dereference only after checking ok().
template <class T>
struct Read {
    std::optional<T> value;
    Refusal error;

    static Read success(T v) {
        Read r;
        r.value.emplace(std::move(v));
        return r;
    }
    static Read refused(int status, std::string text) {
        Read r;
        r.error = Refusal{status, std::move(text)};
        return r;
    }

    bool ok() const { return value.has_value(); }
    explicit operator bool() const { return ok(); }
    T& operator*() { return *value; }
    const T& operator*() const { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }
};

}  // namespace korvel::records
