/*
 * Matches request paths against route patterns and splits and decodes request targets. The
 * constructor compiles each pattern once into literal, segment and tail pieces; match() then walks
 * the routes and lets match_pattern() compare the pieces from left to right, without backtracking.
 * Matching changes nothing in the Router, and results go into the caller's RouteMatch.
 */
#include "http/router.hpp"

#include <algorithm>
#include <stdexcept>

namespace korvel::http {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode_path(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits have to lie inside the text, so a "%" or "%4" at the end falls through and
        // is copied.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]);
            int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a "/". Decoding is done once: "%252F" becomes
                // "%2F" and stays so.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// The result is usually a view into `target`, which has to stay alive as long as it is used.
std::string_view target_path(std::string_view target) {
    auto q = target.find('?');
    std::string_view p = target.substr(0, q);
    if (!p.empty() && p.front() != '/') {
        auto scheme = p.find("://");
        if (scheme != std::string_view::npos) {
            auto slash = p.find('/', scheme + 3);
            return slash == std::string_view::npos ? std::string_view("/") : p.substr(slash);
        }
    }
    return p;
}

std::string_view target_query(std::string_view target) {
    auto q = target.find('?');
    return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

// "/a/{id}/b" becomes literal "/a/", segment "id" and literal "/b".
std::vector<Router::Piece> Router::compile(const std::string& pattern) {
    std::vector<Piece> pieces;
    std::string_view p = pattern;
    std::size_t i = 0;
    while (i < p.size()) {
        if (p[i] == '{') {
            auto close = p.find('}', i);
            if (close == std::string_view::npos)
                throw std::invalid_argument("unclosed parameter in route pattern " + pattern);
            std::string_view inner = p.substr(i + 1, close - i - 1);
            bool starts_segment = i > 0 && p[i - 1] == '/';
            // The end of the pattern counts as a segment's end. Without this rule "{a}x" would
            // compile but could not match, as a segment piece takes everything up to the next
            // slash.
            bool ends_segment = close + 1 == p.size() || p[close + 1] == '/';
            if (!starts_segment || !ends_segment)
                throw std::invalid_argument("parameter must be a whole segment: " + pattern);
            auto colon = inner.find(':');
            if (colon == std::string_view::npos) {
                pieces.push_back({Piece::segment, std::string(inner)});
            } else {
                // ".*" is the only expression accepted, and nothing may follow it, because a tail
                // piece consumes the whole rest of the path.
                if (inner.substr(colon + 1) != ".*" || close + 1 != p.size())
                    throw std::invalid_argument("only a final {name:.*} is supported: " + pattern);
                pieces.push_back({Piece::tail, std::string(inner.substr(0, colon))});
            }
            i = close + 1;
        } else {
            auto next = p.find('{', i);
            std::string_view lit = p.substr(i, next == std::string_view::npos ? p.size() - i
                                                                             : next - i);
            pieces.push_back({Piece::literal, std::string(lit)});
            i += lit.size();
        }
    }
    return pieces;
}

Router::Router(std::vector<Route> routes) : routes_(std::move(routes)) {
    // compiled_[i] belongs to routes_[i]; match() relies on both having the same order and length.
    compiled_.reserve(routes_.size());
    for (const auto& r : routes_) compiled_.push_back(compile(r.pattern));
}

bool Router::match_pattern(const std::vector<Piece>& pieces, std::string_view path,
                           std::vector<std::pair<std::string, std::string>>* params) {
    std::size_t pos = 0;
    for (const auto& piece : pieces) {
        switch (piece.kind) {
        case Piece::literal:
            // compare() cuts the range at the end of the path, so a path that is too short is
            // unequal. `pos` never passes path.size(), which compare() would answer with an
            // exception.
            if (path.compare(pos, piece.text.size(), piece.text) != 0) return false;
            pos += piece.text.size();
            break;
        case Piece::segment: {
            auto end = path.find('/', pos);
            if (end == std::string_view::npos) end = path.size();
            if (end == pos) return false;
            // `params` is null when only the fact of a match matters, which saves the decoding.
            if (params)
                params->emplace_back(piece.text, percent_decode_path(path.substr(pos, end - pos)));
            pos = end;
            break;
        }
        case Piece::tail:
            if (params) params->emplace_back(piece.text, percent_decode_path(path.substr(pos)));
            pos = path.size();
            break;
        }
    }
    // Leftover text means no match: pattern "/a" does not take "/a/b".
    return pos == path.size();
}

RouteMatch Router::match(std::string_view method, std::string_view path) const {
    RouteMatch m;
    std::vector<std::string_view> allowed;
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        const Route& r = routes_[i];
        if (r.method == method) {
            if (match_pattern(compiled_[i], path, &m.params)) {
                // The pointer stays valid only as long as this Router and its route list do.
                m.route = &r;
                m.status = 200;
                // Earlier routes may have matched the path with another method and left entries
                // here.
                m.allow.clear();
                return m;
            }
            // A failed match can leave values captured before the mismatch, which must not reach
            // the next route.
            m.params.clear();
        } else if (match_pattern(compiled_[i], path, nullptr)) {
            // Only a provisional answer: a later route with the right method still wins and sets
            // 200.
            m.status = 405;
            // Two patterns can match the same path with the same method, which is to be listed
            // once.
            if (std::find(allowed.begin(), allowed.end(), r.method) != allowed.end()) continue;
            allowed.push_back(r.method);
            if (!m.allow.empty()) m.allow += ", ";
            m.allow += r.method;
        }
    }
    return m;
}

}  // namespace korvel::http
