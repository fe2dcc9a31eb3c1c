#pragma once
// Handler glue: take what a handler needs from an http::Request, or the answer to send when it
// cannot be had. Every helper returns an Extracted<T>; test it, and return its `failure` when
// it is empty:
//
//     auto state = app::extract_app_state(req);
//     if (!state) return state.failure;
//     auto db = accounts::request_db(*state, req);

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/static_assets.hpp"
#include "http/types.hpp"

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

}  // namespace korvel::app
