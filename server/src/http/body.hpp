#pragma once
// Request body rules per BodyKind: size limits, required content types and the plain-text
// refusals sent instead of running the handler.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/types.hpp"

namespace korvel::http {

inline constexpr std::uint64_t kJsonLimit = 2'097'152;
inline constexpr std::uint64_t kFormLimit = 32'768;
// A 380x380 picture as a base64 data URL, form-encoded, passes the form limit many times over.
inline constexpr std::uint64_t kPictureFormLimit = 3'145'728;
inline constexpr std::uint64_t kRawLimit = 52'428'800;

// Largest body accepted for the kind (BodyKind::none: what is read and thrown away while
// keeping the connection; a larger body closes the connection instead).
std::uint64_t body_limit(BodyKind kind);

// Checks made before any of the body is read: content type, Content-Length, declared size.
// `content_length` is the header's text when present. Returns the refusal, or nullopt.
std::optional<Response> check_body_head(BodyKind kind, const Request& req,
                                        std::optional<std::string_view> content_length);

// The refusal for a body that grew past the limit while it was read.
Response body_too_large(BodyKind kind);

// The refusal for a body whose reading failed (the peer ended it early, a broken chunk).
Response body_read_failed(BodyKind kind, const std::string& cause);

// Whether a Content-Type value names JSON (subtype "json" or "...+json"), as BodyKind::json
// requires; for handlers that take an optional JSON body through BodyKind::raw.
bool is_json_content_type(std::optional<std::string_view> content_type);

// Whether a form's charset label is one the form reader can decode.
bool form_charset_known(std::string_view label);

}  // namespace korvel::http
