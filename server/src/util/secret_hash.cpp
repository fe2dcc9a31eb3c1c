/*
 * Makes and checks the text form of a salted digest. Hashing draws a salt, digests it with the
 * secret and joins both as hex; checking cuts the stored text at the same offsets, repeats the
 * digest with the stored salt and compares. Both directions share the layout constants, so
 * changing one makes values already stored unrecognisable.
 */
#include "util/secret_hash.hpp"

#include <sodium.h>

#include <stdexcept>

namespace korvel::util {

namespace {

constexpr std::string_view kPrefix = "sha256$";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kSaltHex = kSaltBytes * 2;
constexpr std::size_t kDigestHex = crypto_hash_sha256_BYTES * 2;

// The salt goes in before the secret; another order would give digests that no longer match the
// stored ones.
void digest(const unsigned char* salt, std::string_view secret,
            unsigned char (&out)[crypto_hash_sha256_BYTES]) {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    crypto_hash_sha256_update(&st, salt, kSaltBytes);
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    crypto_hash_sha256_final(&st, out);
}

std::string hex(const unsigned char* bytes, std::size_t n) {
    // sodium_bin2hex also writes a closing NUL, so the buffer has one extra byte, dropped
    // afterwards.
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

bool from_hex(std::string_view text, unsigned char* out, std::size_t n) {
    std::size_t len = 0;
    // The length test refuses text that decodes to fewer than n bytes.
    return sodium_hex2bin(out, n, text.data(), text.size(), nullptr, &len, nullptr) == 0 && len == n;
}

}  // namespace

std::string hash_shared_secret(std::string_view secret) {
    // Repeated calls are fine: libsodium returns 1 when it is already initialised, and only a
    // negative value is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    unsigned char salt[kSaltBytes];
    randombytes_buf(salt, sizeof salt);
    unsigned char d[crypto_hash_sha256_BYTES];
    digest(salt, secret, d);
    return std::string(kPrefix) + hex(salt, sizeof salt) + "$" + hex(d, sizeof d);
}

bool is_hashed_shared_secret(std::string_view stored) {
    // 7 + 32 + 1 + 64 = 104 characters. Checked first, so the fixed offsets below stay inside the
    // text.
    if (stored.size() != kPrefix.size() + kSaltHex + 1 + kDigestHex) return false;
    if (stored.substr(0, kPrefix.size()) != kPrefix || stored[kPrefix.size() + kSaltHex] != '$')
        return false;
    unsigned char salt[kSaltBytes], d[crypto_hash_sha256_BYTES];
    return from_hex(stored.substr(kPrefix.size(), kSaltHex), salt, sizeof salt) &&
           from_hex(stored.substr(kPrefix.size() + kSaltHex + 1), d, sizeof d);
}

bool shared_secret_matches(std::string_view stored, std::string_view presented) {
    if (sodium_init() < 0 || !is_hashed_shared_secret(stored)) return false;
    unsigned char salt[kSaltBytes], want[crypto_hash_sha256_BYTES], got[crypto_hash_sha256_BYTES];
    // The results need no check: is_hashed_shared_secret has just decoded the same two parts.
    from_hex(stored.substr(kPrefix.size(), kSaltHex), salt, sizeof salt);
    from_hex(stored.substr(kPrefix.size() + kSaltHex + 1), want, sizeof want);
    digest(salt, presented, got);
    return sodium_memcmp(want, got, sizeof want) == 0;
}

}  // namespace korvel::util
