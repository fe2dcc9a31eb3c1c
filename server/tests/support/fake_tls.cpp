/*
 * Puts TLS in front of a plain-TCP server on loopback, so that a client can reach that server over
 * https. Construction writes a fresh self-signed certificate and its key to a temporary folder,
 * loads both into one OpenSSL context, and only then starts the listener. For a connection, the
 * relay completes the handshake, opens its own socket to the backend port and copies bytes both
 * ways without parsing them, until either side ends or the server is stopping. Destruction stops
 * the listener before it deletes the folder.
 */
#include "support/fake_tls.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace korvel::testsupport {

// Owns the context, so it is also freed when the constructor throws after creating it.
struct FakeTlsFront::Tls {
    SSL_CTX* ctx = nullptr;
    ~Tls() {
        if (ctx) SSL_CTX_free(ctx);
    }
};

namespace {

// Returns a blocking socket that the caller must close, or -1 on failure.
int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A self-signed certificate for 127.0.0.1 and its key, written as PEM into `dir`.
void make_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x = X509_new();
    if (!pkey || !x) throw std::runtime_error("fake tls: key generation failed");
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(std::random_device{}() & 0x7fffffff));
    // Valid from an hour ago until 24 hours ahead, which tolerates a slightly slow clock.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    // Clients match an IP address against subjectAltName; CA:TRUE lets the same file serve as the
    // trusted root.
    for (const char* ext : {"subjectAltName", "basicConstraints"}) {
        const char* value = std::string_view(ext) == "subjectAltName" ? "IP:127.0.0.1" : "critical,CA:TRUE";
        X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &v3, ext, value);
        if (e) {
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        }
    }
    // The signature covers the fields set above, so signing has to come last.
    X509_sign(x, pkey, EVP_sha256());
    FILE* f = std::fopen(cert.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(pkey);
}

}  // namespace

FakeTlsFront::FakeTlsFront(int backend_port) : backend_port_(backend_port) {
    // SSL_write to a client that has hung up (a refused endless download) must fail the write,
    // not end the test process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // mkdtemp replaces the X's in place, hence a writable array.
    char tmpl[] = "/tmp/korvel_tls_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("fake tls: no temporary folder");
    dir_ = tmpl;
    ca_file_ = dir_ / "cert.pem";
    make_certificate(ca_file_, dir_ / "key.pem");
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (!tls_->ctx || SSL_CTX_use_certificate_file(tls_->ctx, ca_file_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx, (dir_ / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("fake tls: context failed");
    // Started last because relay needs the finished context.
    server_ = std::make_unique<LoopbackServer>([this](int fd) { relay(fd); });
}

FakeTlsFront::~FakeTlsFront() {
    server_->stop();
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string FakeTlsFront::base_url() const { return "https://127.0.0.1:" + std::to_string(port()); }

void FakeTlsFront::relay(int fd) {
    SSL* ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    int back = -1;
    // The backend is contacted only after a successful handshake, so a client that rejects the
    // certificate never reaches it.
    if (SSL_accept(ssl) == 1 && (back = connect_loopback(backend_port_)) >= 0) {
        char buf[16384];
        bool open = true;
        while (open) {
            // Decrypted bytes that OpenSSL already holds do not show up in poll.
            while (open && SSL_pending(ssl) > 0) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0 || ::send(back, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) open = false;
            }
            if (!open) break;
            pollfd p[2] = {{fd, POLLIN, 0}, {back, POLLIN, 0}};
            // On a quiet connection poll returns 0 after 200 ms, both branches are skipped, and
            // the stop flag gets checked again.
            if (::poll(p, 2, 200) < 0) break;
            if (server_->stopping()) break;
            // Hang-ups and errors also lead to a read, whose failure ends the loop instead of
            // letting poll report them endlessly.
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                if (::send(back, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::recv(back, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (SSL_write(ssl, buf, static_cast<int>(n)) != n) break;
            }
        }
        SSL_shutdown(ssl);
    }
    // SSL_set_fd does not hand over ownership, so freeing the session leaves fd open; only the
    // backend socket is closed here.
    SSL_free(ssl);
    if (back >= 0) ::close(back);
}

}  // namespace korvel::testsupport
