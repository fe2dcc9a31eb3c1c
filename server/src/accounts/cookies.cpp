/*
 * Signs cookie values, checks them again and manages the key behind both. protect encodes a value
 * and appends a code from compute_mac; verify splits the two, decodes the value, computes the code
 * afresh and compares. Both reach the key through current_key, which copies the process-wide g_key
 * under g_key_mutex and makes a random one if none is set. Start-up should therefore call
 * load_or_create_cookie_key and pass the result to install_cookie_key before any cookie is issued,
 * since values signed under an earlier key stop verifying.
 */
#include "accounts/cookies.hpp"

#include "util/strings.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>

namespace korvel::accounts {

namespace {

// Guards g_key and g_key_set together. Readers share it, so concurrent cookie checks do not wait
// for each other once a key is set.
std::shared_mutex g_key_mutex;
CookieKey g_key{};
bool g_key_set = false;

void ensure_sodium() {
    // The static runs sodium_init once even when several threads arrive first. It returns 1 if the
    // library was already initialised, so just a negative result is a failure, and then every
    // later call throws too.
    static const int rc = sodium_init();
    if (rc < 0) throw std::runtime_error("libsodium could not be initialised");
}

// Returns a copy, so no lock is held while a code is computed and a key installed meanwhile cannot
// change under the caller.
CookieKey current_key() {
    {
        std::shared_lock lk(g_key_mutex);
        if (g_key_set) return g_key;
    }
    ensure_sodium();
    std::unique_lock lk(g_key_mutex);
    // Tested again because another thread may have set the key between the two locks; overwriting
    // it would invalidate codes already made with it.
    if (!g_key_set) {
        randombytes_buf(g_key.data(), g_key.size());
        g_key_set = true;
    }
    return g_key;
}

using Mac = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

void mac_update(crypto_auth_hmacsha256_state& st, std::string_view bytes) {
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
}

// The code over name '=' value, or, bound to a business, over name NUL, the slug's length
// as 8 bytes, the slug, '=' and the value. A name holds neither '=' nor NUL, so the two forms
// never meet, and the length keeps slug and value apart.
Mac compute_mac(std::string_view name, std::string_view plain,
                std::optional<std::string_view> business = std::nullopt) {
    ensure_sodium();
    CookieKey key = current_key();
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, key.data(), key.size());
    mac_update(st, name);
    // Tests whether a business was given, not whether its slug is empty: an empty slug still adds
    // the NUL and eight zero bytes, so it differs from the unbound form.
    if (business) {
        unsigned char len[8];
        std::uint64_t n = business->size();
        // Filled from the last byte backwards, which makes the length big-endian: a slug of 5
        // bytes gives seven zero bytes and then 05.
        for (int i = 7; i >= 0; --i, n >>= 8) len[i] = static_cast<unsigned char>(n & 0xFF);
        // The explicit length 1 is needed, since a string_view built from the literal alone would
        // stop at the NUL and be empty.
        mac_update(st, std::string_view("\0", 1));
        crypto_auth_hmacsha256_update(&st, len, sizeof len);
        mac_update(st, *business);
    }
    mac_update(st, "=");
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(plain.data()),
                                  plain.size());
    Mac mac;
    crypto_auth_hmacsha256_final(&st, mac.data());
    sodium_memzero(&st, sizeof st);
    return mac;
}

// Bytes a cookie value may carry as they are (RFC 6265 cookie-octet) minus '%', which marks
// an escape, and '.', which separates the code.
bool plain_octet(unsigned char c) {
    // The upper bound also excludes bytes from 0x80 on, so a non-ASCII letter in UTF-8 is escaped
    // byte by byte. Allowing '.' here would break verify, which takes the last dot as the
    // separator.
    return c > 0x20 && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\' &&
           c != '%' && c != '.';
}

std::string encode(std::string_view s) { return util::percent_encode(s, plain_octet); }

// Undoes encode, accepting hex digits in either case. "%41" gives 4 * 16 + 1 = 65, the letter A; a
// cut-off or non-hex escape makes the whole value invalid.
std::optional<std::string> decode(std::string_view s) {
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must exist: for "%4" the size is 2 and i + 2 is 2, so it is refused before
        // s[2] is read.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = val(s[i + 1]), lo = val(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string http_date(std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

}  // namespace

// Depends on the current key, so digests stored under one key do not match those computed after
// another is installed.
std::string installation_digest(std::string_view text) {
    ensure_sodium();
    CookieKey key = current_key();
    Mac mac;
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, key.data(), key.size());
    mac_update(st, text);
    crypto_auth_hmacsha256_final(&st, mac.data());
    std::string hex(mac.size() * 2, '0');
    // The extra byte is for the NUL that sodium_bin2hex writes: 64 digits plus the string's own
    // terminator make 65.
    sodium_bin2hex(hex.data(), hex.size() + 1, mac.data(), mac.size());
    return hex;
}

namespace {

// The key stored in `file`, when it holds exactly 32 bytes.
std::optional<CookieKey> read_key(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    CookieKey key{};
    in.read(reinterpret_cast<char*>(key.data()), key.size());
    // gcount catches a short file and peek a long one: with 33 bytes the read succeeds, but peek
    // still finds a byte.
    if (in.gcount() != static_cast<std::streamsize>(key.size()) ||
        in.peek() != std::char_traits<char>::eof())
        return std::nullopt;
    return key;
}

}  // namespace

// Does not touch g_key; the caller has to install the returned key.
CookieKey load_or_create_cookie_key(const std::filesystem::path& data_dir) {
    ensure_sodium();
    const auto file = data_dir / kCookieKeyFile;
    if (auto key = read_key(file)) return *key;

    CookieKey key{};
    randombytes_buf(key.data(), key.size());
    // Written whole to a private file of this process first, so no reader sees a partial key.
    const auto tmp = data_dir / (std::string(kCookieKeyFile) + "." + std::to_string(::getpid()));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return key;  // data directory not writable: the key serves this run only
    ::fchmod(fd, 0600);
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    // fsync stands on the left so it runs even after a short write. The key must reach the disk
    // before the file gets its final name.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (ok) {
        // link fails when the name exists, where rename would silently replace a key another
        // process has just published and may already be using.
        if (::link(tmp.c_str(), file.c_str()) != 0) {
            // Another process made the key meanwhile (or a broken file is in the way): a
            // complete key on disk wins; a broken one is replaced.
            if (auto theirs = read_key(file)) {
                ::unlink(tmp.c_str());
                // Taking the other process's key lets both verify each other's cookies.
                return *theirs;
            }
            if (std::rename(tmp.c_str(), file.c_str()) != 0) ::unlink(tmp.c_str());
            return key;
        }
    }
    ::unlink(tmp.c_str());
    return key;
}

// Also replaces a random key that current_key may have made earlier.
void install_cookie_key(const CookieKey& key) {
    std::unique_lock lk(g_key_mutex);
    g_key = key;
    g_key_set = true;
}

namespace {

// The code covers the plain value, not its encoded form, so verify has to decode before it can
// compare.
std::string protect(std::string_view name, std::string_view value,
                    std::optional<std::string_view> business) {
    Mac mac = compute_mac(name, value, business);
    // The 32 code bytes take 43 unpadded base64 characters, and the terminating NUL makes 44.
    char b64[sodium_base64_ENCODED_LEN(crypto_auth_hmacsha256_BYTES,
                                       sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(b64, sizeof b64, mac.data(), mac.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return encode(value) + "." + b64;
}

std::optional<std::string> verify(std::string_view name, std::string_view value,
                                  std::optional<std::string_view> business) {
    std::size_t dot = value.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view code = value.substr(dot + 1);
    Mac given{};
    std::size_t len = 0;
    ensure_sodium();
    // The buffer holds exactly one code: a longer one fails to decode, and a shorter one is caught
    // by the length test.
    if (sodium_base642bin(given.data(), given.size(), code.data(), code.size(), nullptr, &len,
                          nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        len != given.size())
        return std::nullopt;
    auto plain = decode(value.substr(0, dot));
    if (!plain) return std::nullopt;
    Mac want = compute_mac(name, *plain, business);
    if (sodium_memcmp(given.data(), want.data(), want.size()) != 0) return std::nullopt;
    return plain;
}

}  // namespace

std::string protect_cookie_value(std::string_view name, std::string_view value) {
    return protect(name, value, std::nullopt);
}

std::optional<std::string> verify_cookie_value(std::string_view name, std::string_view value) {
    return verify(name, value, std::nullopt);
}

std::string protect_cookie_value(std::string_view name, std::string_view value,
                                 std::string_view business) {
    return protect(name, value, business);
}

std::optional<std::string> verify_cookie_value(std::string_view name, std::string_view value,
                                               std::string_view business) {
    return verify(name, value, business);
}

// The name is part of the code, so a value issued for one cookie does not verify under another
// name. The age is 365 * 86400 seconds.
std::string session_cookie(std::string_view name, std::string_view plain_value) {
    return std::string(name) + "=" + protect_cookie_value(name, plain_value) +
           "; Path=/; Max-Age=31536000";
}

std::string session_cookie(std::string_view name, std::string_view plain_value,
                           std::string_view business) {
    return std::string(name) + "=" + protect_cookie_value(name, plain_value, business) +
           "; Path=/; Max-Age=31536000";
}

// Path must match the one session_cookie sets, or the browser would keep the original cookie.
std::string removal_cookie(std::string_view name) {
    auto past = std::chrono::system_clock::now() - std::chrono::hours(24 * 365);
    return std::string(name) + "=; Path=/; Max-Age=0; Expires=" + http_date(past);
}

}  // namespace korvel::accounts
