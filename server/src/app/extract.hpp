#pragma once
// Handler glue: take what a handler needs from an http::Request, or the answer to send when it
// cannot be had. Every helper returns an Extracted<T>; test it, and return its `failure` when
// it is empty:
//
//     auto state = app::extract_app_state(req);
//     if (!state) return state.failure;
//     auto body = app::extract_json<records::PayOrderReq>(req);
//     if (!body) return body.failure;
//     auto table_id = app::extract_path_i64(req, "table_id");
//     if (!table_id) return table_id.failure;
//     db::Db db = accounts::request_db(*state, req);
//
// The HTTP layer has already checked the body's content type and size for the route's
// BodyKind; these helpers read the text into the record. Refusals are plain text
// ("text/plain; charset=utf-8") with the reader's status and message.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/static_assets.hpp"
#include "http/types.hpp"
#include "records/form.hpp"
#include "records/record.hpp"
#include "records/result.hpp"

namespace korvel::app {

struct AppState;

template <class T>
struct Extracted {
    std::shared_ptr<T> value;  // set on success
    http::Response failure;    // the answer to send when `value` is empty

    explicit operator bool() const { return value != nullptr; }
    T& operator*() const { return *value; }
    T* operator->() const { return value.get(); }

    static Extracted ok(std::shared_ptr<T> v) { return Extracted{std::move(v), {}}; }
    static Extracted fail(http::Response r) { return Extracted{nullptr, std::move(r)}; }
};

// An object registered as application data (the AppState, the static asset cache, ...), or
// the 500 answer of missing_app_data (text/plain) when the request's application has none.
// `type_name` only names the type in the debug log line.
template <class T>
Extracted<T> extract_app_data(const http::Request& req, std::string_view type_name) {
    std::shared_ptr<T> v = req.app ? req.app->get<T>() : nullptr;
    if (v) return Extracted<T>::ok(std::move(v));
    return Extracted<T>::fail(missing_app_data(req, type_name));
}

// The shared AppState of the request, or the 500 answer above.
Extracted<AppState> extract_app_state(const http::Request& req);

// The plain-text answer of a reader's refusal.
http::Response refusal_response(const records::Refusal& r);

template <class T>
Extracted<T> from_read(records::Read<T>&& r) {
    if (!r) return Extracted<T>::fail(refusal_response(r.error));
    return Extracted<T>::ok(std::make_shared<T>(std::move(*r.value)));
}

// The JSON body read into record T (400 "Json deserialize error: ..." when it does not fit).
template <class T>
Extracted<T> extract_json(const http::Request& req) {
    return from_read(records::read_json_body<T>(req.body));
}

// The form body read into record T (400 "Encoding error" / "Parse error: ...").
template <class T>
Extracted<T> extract_form(const http::Request& req) {
    return from_read(records::read_form<T>(req.body, req.header("Content-Type")));
}

// The query string read into record T (400 "Query deserialize error: ...").
template <class T>
Extracted<T> extract_query(const http::Request& req) {
    return from_read(records::read_query<T>(req.query));
}

// An integer path parameter of the route (404 with the reader's message when it is not one).
Extracted<std::int64_t> extract_path_i64(const http::Request& req, std::string_view name);

}  // namespace korvel::app
