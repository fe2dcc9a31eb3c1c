#pragma once
// Salted digests of shared secrets that the system only ever compares and never sends on
// (a marketplace's webhook secret): the clear value is not kept anywhere.
//
// Stored form: "sha256$" + 32 hex digits of a random 16-byte salt + "$" + 64 hex digits of
// SHA-256(salt || secret). A fast digest is enough for these long random tokens, and it keeps
// a public endpoint that checks one on every call cheap. Safe from any thread.

#include <string>
#include <string_view>

namespace korvel::util {

// The stored form of `secret` with a fresh salt. Throws std::runtime_error when libsodium
// cannot be initialised.
std::string hash_shared_secret(std::string_view secret);

// Whether `stored` has the stored form above (a clear value from an earlier version does not).
bool is_hashed_shared_secret(std::string_view stored);

// Whether `presented` is the secret behind `stored` (a stored form); the digests are compared
// in constant time. False for anything that is not a stored form.
bool shared_secret_matches(std::string_view stored, std::string_view presented);

}  // namespace korvel::util
