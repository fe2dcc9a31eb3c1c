/*
 * Turns each call into one blocking HTTP exchange over a fresh TCP connection and hands the parsed
 * answer back as plain strings. The GET, POST and JSON or form helpers funnel through http_request
 * into http_request_from, which splits the base URL, connects, writes the request and lets
 * read_answer parse the reply. http_send_raw shares the connecting and reading ends but writes the
 * caller's bytes untouched. No connection state outlives a call; continuity between requests comes
 * from CookieJar, which a test feeds with responses and asks for the next Cookie header.
 */
#include "support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/version.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

namespace korvel::testsupport {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Folds both sides through tolower byte by byte; the unsigned char casts matter because tolower is
// undefined for the negative values a plain char may hold.
bool iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string trim(std::string s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// "name=value; Path=/" -> (name, value, attributes text)
struct SetCookie {
    std::string name, value, attrs;
};
// Splits at the first ';' and then at the first '=', so "sid=a=b; Path=/" gives name "sid", value
// "a=b" and attrs " Path=/". Attributes stay one unparsed text.
SetCookie parse_set_cookie(const std::string& v) {
    SetCookie c;
    auto semi = v.find(';');
    std::string first = v.substr(0, semi);
    auto eq = first.find('=');
    c.name = trim(first.substr(0, eq));
    // Without '=' the whole first part has already become the name, and npos + 1 would wrap to 0
    // and copy it into the value too, hence the separate case.
    c.value = eq == std::string::npos ? "" : trim(first.substr(eq + 1));
    if (semi != std::string::npos) c.attrs = v.substr(semi + 1);
    return c;
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (iequal(n, name)) return v;
    return std::nullopt;
}

std::vector<std::string> HttpResponse::headers_named(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
        if (iequal(n, name)) out.push_back(v);
    return out;
}

// Cookie names are compared exactly, unlike header names, and the first matching Set-Cookie wins
// if the response repeats one.
std::optional<std::string> HttpResponse::set_cookie(const std::string& name) const {
    for (const auto& v : headers_named("Set-Cookie")) {
        auto c = parse_set_cookie(v);
        if (c.name == name) return c.value;
    }
    return std::nullopt;
}

HttpResponse http_request(const std::string& base_url, const std::string& method,
                          const std::string& target, const std::string& body,
                          const HeaderList& headers) {
    return http_request_from("", base_url, method, target, body, headers);
}

namespace {

struct Target {
    std::string hostport, host, port;
};

Target parse_base(const std::string& base_url) {
    const std::string prefix = "http://";
    if (base_url.rfind(prefix, 0) != 0) throw std::runtime_error("not an http URL: " + base_url);
    Target t;
    t.hostport = base_url.substr(prefix.size());
    auto colon = t.hostport.rfind(':');
    t.host = t.hostport.substr(0, colon);
    t.port = colon == std::string::npos ? "80" : t.hostport.substr(colon + 1);
    while (!t.port.empty() && t.port.back() == '/') t.port.pop_back();
    return t;
}

void connect_from(beast::tcp_stream& stream, tcp::resolver& resolver, const Target& t,
                  const std::string& source) {
    stream.expires_after(std::chrono::seconds(30));
    // With no source address the system chooses the local end, and connect tries the resolved
    // endpoints in turn.
    if (source.empty()) {
        stream.connect(resolver.resolve(t.host, t.port));
        return;
    }
    // Binding needs an open socket of the right protocol, so this path takes the first resolved
    // endpoint only and keeps the order open, option, bind, connect. The source must be of the
    // same address family as that endpoint.
    auto to = *resolver.resolve(t.host, t.port).begin();
    stream.socket().open(to.endpoint().protocol());
    // The port is picked at connect, as without a bind: a port bound here would stay
    // taken while its connection lingers, and a busy test would run out of them.
    int one = 1;
    ::setsockopt(stream.socket().native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one,
                 sizeof one);
    stream.socket().bind(tcp::endpoint(net::ip::make_address(source), 0));
    stream.connect(to.endpoint());
}

// Reads one complete response; a connection that closes before a full header, or before the
// announced body length, makes the read throw.
HttpResponse read_answer(beast::tcp_stream& stream, bool head) {
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // Bodies up to 256 MiB are accepted, well above the parser's default; a larger one ends in an
    // exception.
    parser.body_limit(256 * 1024 * 1024);
    // An answer to HEAD may announce a Content-Length yet carries no body, so without skip the
    // read would wait for bytes that never come.
    if (head) parser.skip(true);
    bhttp::read(stream, buffer, parser);
    auto& res = parser.get();

    HttpResponse out;
    out.status = static_cast<int>(res.result_int());
    for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()),
                                                       std::string(f.value()));
    // The body is moved out of the parser rather than copied, so res must not be used for it
    // afterwards.
    out.body = std::move(res.body());
    // The answer is already complete here; the error code keeps a failed shutdown, for instance
    // when the peer has closed first, from throwing it away.
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    return out;
}

}  // namespace

HttpResponse http_request_from(const std::string& source, const std::string& base_url,
                               const std::string& method, const std::string& target,
                               const std::string& body, const HeaderList& headers) {
    const Target t = parse_base(base_url);
    net::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::tcp_stream stream(ioc);
    connect_from(stream, resolver, t, source);

    bhttp::request<bhttp::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(bhttp::field::host, t.hostport);
    req.set(bhttp::field::connection, "close");
    // insert adds a field beside those already there instead of replacing them, so a caller may
    // repeat a header, but passing Host or Connection would send it twice.
    for (const auto& [n, v] : headers) req.insert(n, v);
    // An empty POST still goes through prepare_payload and so states Content-Length: 0, while a
    // GET without a body carries no length. The body must be set first, since the length is taken
    // from it.
    if (!body.empty() || method == "POST") {
        req.body() = body;
        req.prepare_payload();
    }
    bhttp::write(stream, req);
    return read_answer(stream, method == "HEAD");
}

// The reply is read as one that may have a body, so raw bytes forming a HEAD request would leave
// the reader waiting if the answer announces a length.
HttpResponse http_send_raw(const std::string& base_url, const std::string& bytes) {
    const Target t = parse_base(base_url);
    net::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::tcp_stream stream(ioc);
    connect_from(stream, resolver, t, "");
    net::write(stream, net::buffer(bytes));
    return read_answer(stream, false);
}

HttpResponse http_get(const std::string& base_url, const std::string& target,
                      const HeaderList& headers) {
    return http_request(base_url, "GET", target, "", headers);
}

HttpResponse http_post_json(const std::string& base_url, const std::string& target,
                            const std::string& json, const HeaderList& headers) {
    HeaderList h = headers;
    h.emplace_back("Content-Type", "application/json");
    return http_request(base_url, "POST", target, json, h);
}

HttpResponse http_post_form(const std::string& base_url, const std::string& target,
                            const std::string& form, const HeaderList& headers) {
    HeaderList h = headers;
    h.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return http_request(base_url, "POST", target, form, h);
}

// Pairs ("a", "1") and ("b", "2") become "a=1; b=2". Values go in unescaped, and an empty list
// still yields a Cookie header, with an empty value.
std::pair<std::string, std::string> cookie_header(const HeaderList& cookies) {
    std::string v;
    for (const auto& [n, val] : cookies) {
        if (!v.empty()) v += "; ";
        v += n + "=" + val;
    }
    return {"Cookie", v};
}

// Drops any entry of the same name before adding the new one, so update() keeps one value per name
// and a renewed cookie moves to the end. Headers apply in order: a removal followed by a fresh
// value leaves the fresh value.
void CookieJar::update(const HttpResponse& r) {
    for (const auto& v : r.headers_named("Set-Cookie")) {
        auto c = parse_set_cookie(v);
        bool removal = c.attrs.find("Max-Age=0") != std::string::npos;
        for (auto it = cookies.begin(); it != cookies.end();) {
            if (it->first == c.name)
                it = cookies.erase(it);
            else
                ++it;
        }
        if (!removal) cookies.emplace_back(c.name, c.value);
    }
}

std::optional<std::string> CookieJar::get(const std::string& name) const {
    for (const auto& [n, v] : cookies)
        if (n == name) return v;
    return std::nullopt;
}

std::pair<std::string, std::string> CookieJar::header() const { return cookie_header(cookies); }

}  // namespace korvel::testsupport
