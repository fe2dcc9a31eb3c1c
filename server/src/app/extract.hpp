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
#include <typeinfo>
#include <utility>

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

// The body of the 500 answer when a handler's application data was never registered.
inline constexpr const char* kMissingAppDataText =
    "Requested application data is not configured correctly. View/enable debug logs for more "
    "details.";

// Logs (debug, HTTP application target) which type was missing for which path.
void log_missing_app_data(const char* type_name, const http::Request& req);

// An object registered as application data (the AppState, the static asset cache, ...), or
// 500 with kMissingAppDataText (text/plain) when the request's application has none.
template <class T>
Extracted<T> extract_app_data(const http::Request& req) {
    std::shared_ptr<T> v = req.app ? req.app->get<T>() : nullptr;
    if (v) return Extracted<T>::ok(std::move(v));
    log_missing_app_data(typeid(T).name(), req);
    return Extracted<T>::fail(http::Response::text(500, kMissingAppDataText));
}

// The shared AppState of the request, or the 500 answer above.
Extracted<AppState> extract_app_state(const http::Request& req);

}  // namespace korvel::app
