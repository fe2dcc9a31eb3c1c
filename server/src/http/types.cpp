/*
 * Gives the request and response records their header, parameter and cookie lookups, and builds
 * the ready-made answers. Header lookups on both records share one scan in list order, so the
 * first match wins. Lookups that return a string_view point into the record: the view is good only
 * while the record lives and that entry is left alone. The factories just fill in a Response;
 * deferred work is stored here, not run.
 */
#include "http/types.hpp"

#include "util/cookie.hpp"
#include "util/strings.hpp"

namespace korvel::http {

bool iequals(std::string_view a, std::string_view b) { return util::iequals_ascii(a, b); }

namespace {

std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name) {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
    return find_header(headers, name);
}

// Names are compared exactly, case included, unlike header names. A parameter that matched empty
// text gives the same "" as a missing one.
std::string_view Request::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    return {};
}

std::optional<std::string> Request::cookie(std::string_view name) const {
    for (const auto& h : headers) {
        if (!iequals(h.name, "cookie")) continue;
        // A Cookie header without this name does not end the search, since a request may carry
        // several.
        if (auto v = util::find_cookie(h.value, name)) return v;
    }
    return std::nullopt;
}

Response& Response::set_header(std::string name, std::string value) {
    // Removes every header of that name first: "content-type: a" and "Content-Type: b" become the
    // single new entry, at the end of the list. erase already returns the next element, so the
    // iterator advances only when nothing was removed.
    for (auto it = headers.begin(); it != headers.end();) {
        if (iequals(it->name, name)) it = headers.erase(it);
        else ++it;
    }
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

// Keeps earlier headers of the same name, as repeated ones like Set-Cookie need; header() still
// finds the earliest.
Response& Response::add_header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
    return find_header(headers, name);
}

Response Response::empty(int status) {
    Response r;
    r.status = status;
    return r;
}

namespace {

Response with_type(int status, std::string body, const char* type) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers.push_back({"Content-Type", type});
    return r;
}

}  // namespace

Response Response::text(int status, std::string body) {
    return with_type(status, std::move(body), "text/plain; charset=utf-8");
}

Response Response::html(std::string body, int status) {
    return with_type(status, std::move(body), "text/html; charset=utf-8");
}

Response Response::json_text(std::string body, int status) {
    return with_type(status, std::move(body), "application/json");
}

Response Response::see_other(std::string location) {
    Response r;
    r.status = 303;
    r.headers.push_back({"Location", std::move(location)});
    return r;
}

// The work runs after the handler has returned, so whatever it captures must live that long.
Response Response::later(std::function<Response()> work) {
    Response r;
    r.deferred = std::move(work);
    return r;
}

Response Response::later_on(JobRunner runner, std::function<Response()> work) {
    Response r;
    r.deferred = std::move(work);
    r.runner = std::move(runner);
    return r;
}

}  // namespace korvel::http
