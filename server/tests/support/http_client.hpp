#pragma once
// A tiny blocking HTTP/1.1 client for tests: one connection per request (Connection: close),
// loopback only. Chunked and length-delimited bodies are both read to the end, so it is not
// for endless streams (the event stream).

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;
    HeaderList headers;  // in wire order, names as sent
    std::string body;

    // First header of that name (case-insensitive), or nullopt.
    std::optional<std::string> header(const std::string& name) const;
    // Every header of that name, in order (e.g. each Set-Cookie).
    std::vector<std::string> headers_named(const std::string& name) const;
    // The value a Set-Cookie of this response gives the cookie `name` ("" for a removal), or
    // nullopt when no Set-Cookie names it.
    std::optional<std::string> set_cookie(const std::string& name) const;
};

// Sends one request to `base_url` ("http://127.0.0.1:PORT") + `target` ("/api/x?y=1").
// Adds Host, Content-Length (for a body) and Connection: close. Throws std::runtime_error when
// the connection or the read fails.
HttpResponse http_request(const std::string& base_url, const std::string& method,
                          const std::string& target, const std::string& body = "",
                          const HeaderList& headers = {});

// The same from the local address `source` (e.g. "127.0.0.2": another client on loopback).
HttpResponse http_request_from(const std::string& source, const std::string& base_url,
                               const std::string& method, const std::string& target,
                               const std::string& body = "", const HeaderList& headers = {});

// Sends `bytes` exactly as given (a request head, perhaps only part of its body) and reads
// one answer; throws when the connection closes without one.
HttpResponse http_send_raw(const std::string& base_url, const std::string& bytes);

HttpResponse http_get(const std::string& base_url, const std::string& target,
                      const HeaderList& headers = {});
// POST with Content-Type application/json.
HttpResponse http_post_json(const std::string& base_url, const std::string& target,
                            const std::string& json, const HeaderList& headers = {});
// POST with Content-Type application/x-www-form-urlencoded.
HttpResponse http_post_form(const std::string& base_url, const std::string& target,
                            const std::string& form, const HeaderList& headers = {});

// A "Cookie" header carrying the given name=value pairs.
std::pair<std::string, std::string> cookie_header(const HeaderList& cookies);

// Cookies a browser would keep: update() applies a response's Set-Cookie headers (a Max-Age=0
// removal deletes), header() gives the Cookie header to send.
struct CookieJar {
    HeaderList cookies;
    void update(const HttpResponse& r);
    std::optional<std::string> get(const std::string& name) const;
    std::pair<std::string, std::string> header() const;
};

}  // namespace korvel::testsupport
