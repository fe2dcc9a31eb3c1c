#pragma once
// Protected session cookie values: the plain value (percent-encoded where a cookie value could
// not carry it), a '.', and the HMAC-SHA256 over the cookie's name and plain value under the
// installation's cookie key, in unpadded base64url. A value that fails verification counts as
// an absent cookie everywhere.
//
// The key is process-wide: start-up installs the data directory's key once
// (install_cookie_key); until then a random key of the process is used, so cookies still
// verify within one run but not across restarts.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::accounts {

using CookieKey = std::array<unsigned char, 32>;

// Name of the key file in the data directory.
inline constexpr const char* kCookieKeyFile = ".cookie_key";

// Reads the 32-byte key from the data directory, or makes a random one and writes it there
// (mode 0600) when the file is missing or not 32 bytes long. When the file cannot be written
// the key still serves this run. Never logs the key.
CookieKey load_or_create_cookie_key(const std::filesystem::path& data_dir);

// Makes `key` the key of every later protect/verify call. Thread-safe.
void install_cookie_key(const CookieKey& key);

std::string protect_cookie_value(std::string_view name, std::string_view value);
// The plain value, or nullopt when the value has no code, the code does not match (compared
// in constant time over its whole length) or the encoding is broken.
std::optional<std::string> verify_cookie_value(std::string_view name, std::string_view value);

// The same for a cookie that holds only within one business (the staff cookies korvel_staff
// and korvel_role): the code also covers the business slug ("" without a business session),
// so a value chosen in one business does not verify in another. A value protected without a
// business never verifies here, nor the other way round.
std::string protect_cookie_value(std::string_view name, std::string_view value,
                                 std::string_view business);
std::optional<std::string> verify_cookie_value(std::string_view name, std::string_view value,
                                               std::string_view business);

// A keyed digest of `text` under the installation's key (HMAC-SHA256, 64 lower-case hex
// digits): what is kept of a value that must be recognised again but not be readable from the
// file it is kept in (the addresses of a member's terminals).
std::string installation_digest(std::string_view text);

// A Set-Cookie value of a session cookie: protected value, Path "/", Max-Age one year.
std::string session_cookie(std::string_view name, std::string_view plain_value);
// The same for a cookie bound to a business.
std::string session_cookie(std::string_view name, std::string_view plain_value,
                           std::string_view business);
// A Set-Cookie value that removes the cookie: empty value, Path "/", Max-Age 0 and an Expires
// date one year in the past.
std::string removal_cookie(std::string_view name);

}  // namespace korvel::accounts
