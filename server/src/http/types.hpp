#pragma once
// The request and response records that handlers see. The HTTP layer (listener, Beast) turns
// wire messages into these and back; handlers never include Beast or Asio.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvel::http {

struct Header {
    std::string name;
    std::string value;
};

// Case-insensitive ASCII comparison of header names.
bool iequals(std::string_view a, std::string_view b);

// Shared, read-only objects registered once per application (the application state, the static
// asset cache, ...), looked up by type. Registered before the server starts; never changed.
struct AppData {
    std::unordered_map<std::type_index, std::shared_ptr<void>> items;

    template <class T>
    void put(std::shared_ptr<T> v) { items[std::type_index(typeid(T))] = std::move(v); }
    // nullptr when nothing of that type was registered.
    template <class T>
    std::shared_ptr<T> get() const {
        auto it = items.find(std::type_index(typeid(T)));
        if (it == items.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }
};

struct Request {
    std::string method;  // "GET", "POST", "OPTIONS", ...
    std::string target;  // the request target as received
    std::string path;    // raw (still percent-encoded) path, no query
    std::string query;   // raw text after "?", empty when there is none
    std::vector<Header> headers;
    std::string body;    // read according to the route's BodyKind; empty for BodyKind::none
    // Path parameters of the matched route, percent-decoded, by name in pattern order.
    std::vector<std::pair<std::string, std::string>> params;
    std::string peer;    // remote address text
    const AppData* app = nullptr;
    // Set by the gate for answers that must not be kept by any cache (pages and data behind
    // the business cookie, orders on public paths): the HTTP layer adds
    // "Cache-Control: no-store" unless the answer names its own caching.
    bool no_store = false;
    // Set by the gate for a request that carries a valid business session cookie (one of the
    // venue's own signed-in devices): its body may take the part of the body budget that is
    // kept back from anonymous clients.
    bool signed_in = false;

    // First header of that name (case-insensitive), or nullopt.
    std::optional<std::string_view> header(std::string_view name) const;
    // Value of a path parameter ("" when the route has no such parameter).
    std::string_view param(std::string_view name) const;
    // Value of a cookie from the Cookie header(s), or nullopt.
    std::optional<std::string> cookie(std::string_view name) const;
};

// Delivers the next chunk of a streamed body, or nullopt to end the stream. May be called from
// any thread, exactly once per request for a chunk.
using ChunkSink = std::function<void(std::optional<std::string>)>;
// The producer of a streamed body: the HTTP layer calls it whenever it is ready for the next
// chunk. The producer answers through the sink at once or later (e.g. when an event arrives),
// without blocking the calling thread. Dropping the function (the client went away) must
// release whatever the producer holds.
using StreamNext = std::function<void(ChunkSink)>;

// Runs deferred work on threads of its own instead of the blocking pool (work that must wait
// its turn without holding a blocking thread, such as password checks). It must take every
// job it is given and run it exactly once, on any thread.
using JobRunner = std::function<void(std::function<void()>)>;

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
    // Set for a streamed body (server-sent events); `body` is then ignored.
    StreamNext stream;
    // Set for work that waits on the network or disk: the HTTP layer runs it on the blocking
    // pool and sends what it returns, so the worker thread keeps serving other connections.
    std::function<Response()> deferred;
    // Where `deferred` runs: the blocking pool when empty, else this runner.
    JobRunner runner;

    Response& set_header(std::string name, std::string value);
    Response& add_header(std::string name, std::string value);
    std::optional<std::string_view> header(std::string_view name) const;

    static Response empty(int status);
    static Response text(int status, std::string body);  // text/plain; charset=utf-8
    static Response html(std::string body, int status = 200);  // text/html; charset=utf-8
    static Response json_text(std::string body, int status = 200);  // application/json
    static Response see_other(std::string location);  // 303, empty body
    static Response later(std::function<Response()> work);
    static Response later_on(JobRunner runner, std::function<Response()> work);
};

using Handler = std::function<Response(Request&)>;

// How a route reads its request body; the HTTP layer enforces the limits and content types
// and answers the failures itself before the handler runs.
enum class BodyKind {
    none,  // body is not read by the handler (discarded)
    json,  // JSON content type, at most 2,097,152 bytes
    form,  // application/x-www-form-urlencoded, at most 32,768 bytes
    picture_form,  // the same for a form that carries a picture as a data URL: 3,145,728 bytes
    raw,   // raw bytes, at most 52,428,800 bytes
    // Raw bytes of an optional JSON body: at most 2,097,152 bytes are read, and a larger body
    // is not read at all (the handler sees an empty body; the connection closes afterwards).
    optional_json,
};

struct Route {
    std::string method;   // exactly one method per route
    std::string pattern;  // "/api/orders/{table_id}/pay", "/static/{tail:.*}"
    std::string name;     // handler name, unique
    BodyKind body = BodyKind::none;
    Handler handler;
};

// Runs before routing for every request; returns an answer to stop the request there
// (never compressed), or nullopt to pass it on.
using Gate = std::function<std::optional<Response>(Request&)>;

}  // namespace korvel::http
