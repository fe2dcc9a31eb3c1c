#pragma once
// Response compression: negotiation of the content coding from Accept-Encoding, the rules
// for which answers stay unencoded, and the encoders (whole bodies and streamed chunks).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/types.hpp"

namespace korvel::http {

enum class Coding { identity, br, gzip, deflate, zstd };

// "br", "gzip", "deflate", "zstd"; "identity" for no coding.
std::string_view coding_name(Coding c);

// The coding for a request's Accept-Encoding header value (nullopt when the header is
// absent: identity). Quality values and "*" are honoured; among equal qualities the order
// br, gzip, deflate, zstd decides. Returns nullopt when the header excludes every offered
// coding and identity too: the request must be answered with not_acceptable().
std::optional<Coding> negotiate_coding(std::optional<std::string_view> accept_encoding);

// 406 with the offered codings and "Vary: Accept-Encoding".
Response not_acceptable();

// Whether an answer is to be encoded at all: not for 101, 204 and 206, not when it already
// has a Content-Encoding, not for images (SVG excepted) or video.
bool should_encode(const Response& r);

// A streaming encoder for one response body. Not thread-safe; one per response.
class Encoder {
public:
    explicit Encoder(Coding c);  // c must not be identity
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Encodes `in`; with `flush` everything given so far can be decoded from the output.
    std::string write(std::string_view in, bool flush);
    // Ends the stream and returns its last bytes.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The whole body encoded in one go.
std::string encode_all(Coding c, std::string_view body);

// Encodes `r` in place when `c` is not identity and should_encode(r): the body is replaced,
// "Content-Encoding" set and "Vary: accept-encoding" added. An empty body stays as it is.
void encode_response(Response& r, Coding c);

}  // namespace korvel::http
