/*
 * Decides from the request head whether a body of a given kind may be read, and words the
 * plain-text refusals for bodies that turn out too large or break off. check_body_head parses the
 * Content-Type into a media type, compares it with what the kind demands and then weighs the
 * declared length. That length may be absent or, for some kinds, unreadable, so the limit from
 * body_limit also has to hold while the body arrives; body_too_large and body_read_failed supply
 * the answers for that stage.
 */
#include "http/body.hpp"

#include <fmt/format.h>

#include "records/form.hpp"
#include "util/ows.hpp"

namespace korvel::http {

namespace {

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        // Leaves only visible ASCII: blanks, control characters, DEL and bytes from 128 up fail,
        // as do the separators below.
        if (u <= 32 || u >= 127) return false;
        if (std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// A parsed media type: type/subtype and the charset parameter (if any).
struct MediaType {
    // Both views point into the parsed text and last only as long as it does; charset owns its
    // string because unescaping a quoted value builds new text.
    std::string_view type;
    std::string_view subtype;
    std::optional<std::string> charset;
};

// nullopt when the text is not a media type ("type/subtype *(; name=value)").
std::optional<MediaType> parse_media_type(std::string_view text) {
    MediaType mt;
    auto semi = text.find(';');
    std::string_view essence = util::trim_ows(text.substr(0, semi));
    auto slash = essence.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    mt.type = essence.substr(0, slash);
    mt.subtype = essence.substr(slash + 1);
    if (!is_token(mt.type) || !is_token(mt.subtype)) return std::nullopt;
    std::string_view rest = semi == std::string_view::npos ? std::string_view{}
                                                           : text.substr(semi + 1);
    while (!rest.empty()) {
        std::string_view param;
        std::string value;
        auto eq = rest.find('=');
        if (eq == std::string_view::npos) {
            if (util::trim_ows(rest).empty()) break;  // a trailing ";"
            return std::nullopt;
        }
        param = util::trim_ows(rest.substr(0, eq));
        rest = rest.substr(eq + 1);
        // A quoted value has to start right after the "="; with a blank in between it takes the
        // other branch, where the quote character fails the token check.
        if (!rest.empty() && rest.front() == '"') {
            std::size_t i = 1;
            for (; i < rest.size() && rest[i] != '"'; ++i) {
                // An escaped character is taken literally, so an escaped quote does not end the
                // value. A backslash at the very end is stored as it is, and the text then counts
                // as unterminated.
                if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
                value.push_back(rest[i]);
            }
            if (i >= rest.size()) return std::nullopt;  // unterminated quote
            rest = rest.substr(i + 1);
            auto next = rest.find(';');
            // Only blanks may stand between the closing quote and the next ";".
            if (!util::trim_ows(rest.substr(0, next)).empty()) return std::nullopt;
            rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        } else {
            auto next = rest.find(';');
            value = std::string(util::trim_ows(rest.substr(0, next)));
            rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
            if (!is_token(value)) return std::nullopt;
        }
        if (!is_token(param)) return std::nullopt;
        // The first charset wins; later ones and other parameters still have to be well formed,
        // but their values are dropped.
        if (iequals(param, "charset") && !mt.charset) mt.charset = std::move(value);
    }
    return mt;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    // The size comparison comes first so that the subtraction cannot wrap for a text shorter than
    // the suffix.
    return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

bool is_json_type(std::optional<std::string_view> ct) {
    if (!ct) return false;
    auto mt = parse_media_type(*ct);
    if (!mt) return false;
    // The main type is not looked at, so "text/json" passes as well as "application/problem+json".
    return iequals(mt->subtype, "json") || ends_with_ci(mt->subtype, "+json");
}

bool is_form_type(std::optional<std::string_view> ct) {
    // A missing header becomes empty text, which has no slash and therefore fails to parse.
    std::string_view text = ct.value_or("");
    auto mt = parse_media_type(text);
    if (!mt) return false;
    if (!iequals(mt->type, "application") || !iequals(mt->subtype, "x-www-form-urlencoded"))
        return false;
    return !mt->charset || form_charset_known(*mt->charset);
}

// A decimal Content-Length; nullopt for anything else (signs, blanks, overflow).
std::optional<std::uint64_t> parse_length(std::string_view s) {
    // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits 64 bits, so the loop
    // cannot overflow; a longer text is refused even when it is only padded with zeros.
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

Response refusal(int status, std::string text) { return Response::text(status, std::move(text)); }

}  // namespace

bool form_charset_known(std::string_view label) { return records::form_charset_known(label); }

std::uint64_t body_limit(BodyKind kind) {
    switch (kind) {
    case BodyKind::json: return kJsonLimit;
    case BodyKind::form: return kFormLimit;
    case BodyKind::picture_form: return kPictureFormLimit;
    case BodyKind::raw: return kRawLimit;
    case BodyKind::optional_json: return kJsonLimit;
    case BodyKind::none: break;
    }
    return 65'536;
}

bool is_json_content_type(std::optional<std::string_view> content_type) {
    return is_json_type(content_type);
}

std::optional<Response> check_body_head(BodyKind kind, const Request& req,
                                        std::optional<std::string_view> content_length) {
    switch (kind) {
    case BodyKind::none: return std::nullopt;
    case BodyKind::json: {
        if (!is_json_type(req.header("Content-Type"))) return refusal(415, "Content type error");
        if (content_length) {
            // A length that does not parse is passed over here, whereas the form kinds refuse it
            // with 411.
            auto n = parse_length(*content_length);
            if (n && *n > kJsonLimit)
                return refusal(413, fmt::format("JSON payload ({} bytes) is larger than allowed "
                                                "(limit: {} bytes)", *n, kJsonLimit));
        }
        return std::nullopt;
    }
    case BodyKind::form:
    case BodyKind::picture_form: {
        if (!is_form_type(req.header("Content-Type"))) return refusal(415, "Content type error");
        if (content_length) {
            auto n = parse_length(*content_length);
            if (!n) return refusal(411, "Payload size is now known");
            if (*n > body_limit(kind))
                return refusal(413, fmt::format("URL-encoded payload is larger ({} bytes) than "
                                                "allowed (limit: {} bytes)", *n, body_limit(kind)));
        }
        return std::nullopt;
    }
    case BodyKind::raw:
    case BodyKind::optional_json: {
        if (auto ce = req.header("Content-Encoding");
            ce && !util::trim_ows(*ce).empty() && !iequals(util::trim_ows(*ce), "identity"))
            return refusal(400, "Can not decode content-encoding");
        if (content_length) {
            auto n = parse_length(*content_length);
            // Only raw is refused by its declared size; an optional_json body with a large length
            // passes this check, although body_limit sets the JSON limit for it.
            if (kind == BodyKind::raw && n && *n > kRawLimit)
                return refusal(413, "Payload reached size limit");
        }
        return std::nullopt;
    }
    }
    return std::nullopt;
}

Response body_too_large(BodyKind kind) {
    switch (kind) {
    // Unlike the refusals in check_body_head, these name only the limit: the body was still being
    // read, so its full size is not known.
    case BodyKind::json:
        return refusal(413, fmt::format("JSON payload has exceeded limit ({} bytes)", kJsonLimit));
    case BodyKind::form:
    case BodyKind::picture_form:
        return refusal(413, fmt::format("URL encoded payload is larger than allowed (limit: {} "
                                        "bytes)", body_limit(kind)));
    case BodyKind::raw:
    case BodyKind::optional_json:
    case BodyKind::none: break;
    }
    return refusal(413, "Payload reached size limit");
}

Response body_read_failed(BodyKind kind, const std::string& cause) {
    if (kind == BodyKind::raw || kind == BodyKind::optional_json)
        return refusal(400, "Payload reached EOF before completing: " + cause);
    return refusal(400, "Error that occur during reading payload: " + cause);
}

}  // namespace korvel::http
