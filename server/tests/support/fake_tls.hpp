#pragma once
// An https front for the fake cloud in tests: a TLS listener on 127.0.0.1 with a certificate
// made for this run (subject and alternative name 127.0.0.1), passing every decrypted byte on
// to a plain server on loopback and back.
//
//     testsupport::FakeCloud cloud;
//     testsupport::FakeTlsFront tls(cloud.port());
//     ... settings.ca_file = tls.ca_file(); url = tls.base_url() + "/files/setup.exe" ...

#include <filesystem>
#include <memory>
#include <string>

#include "support/loopback_server.hpp"

namespace korvel::testsupport {

class FakeTlsFront {
public:
    explicit FakeTlsFront(int backend_port);
    ~FakeTlsFront();
    FakeTlsFront(const FakeTlsFront&) = delete;
    FakeTlsFront& operator=(const FakeTlsFront&) = delete;

    int port() const { return server_->port(); }
    std::string base_url() const;  // "https://127.0.0.1:PORT"
    // The certificate to trust (PEM), valid for this front only.
    const std::filesystem::path& ca_file() const { return ca_file_; }

private:
    struct Tls;
    void relay(int client_fd);

    int backend_port_;
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
    std::unique_ptr<Tls> tls_;
    std::unique_ptr<LoopbackServer> server_;  // started once the certificate is in place
};

}  // namespace korvel::testsupport
