#pragma once
// An https front for the fake cloud in tests: a TLS listener on 127.0.0.1 with a certificate
// made for this run (subject and alternative name 127.0.0.1), passing every decrypted byte on
// to a plain server on loopback and back.
//
//     testsupport::FakeCloud cloud;
//     testsupport::FakeTlsFront tls(cloud.port());
//     ... settings.ca_file = tls.ca_file(); url = tls.base_url() + "/files/setup.exe" ...

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::testsupport {

class FakeTlsFront {
public:
    explicit FakeTlsFront(int backend_port);
    ~FakeTlsFront();
    FakeTlsFront(const FakeTlsFront&) = delete;
    FakeTlsFront& operator=(const FakeTlsFront&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "https://127.0.0.1:PORT"
    // The certificate to trust (PEM), valid for this front only.
    const std::filesystem::path& ca_file() const { return ca_file_; }

private:
    struct Tls;
    void accept_loop();
    void relay(int client_fd);

    int backend_port_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
    Tls* tls_ = nullptr;
    std::mutex mu_;
    bool stopping_ = false;
    std::vector<int> conns_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace korvel::testsupport
