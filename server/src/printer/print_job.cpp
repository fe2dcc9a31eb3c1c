// The two roads of a print job: raw ESC/POS over TCP on the printer runtime, and the system
// printer through a ticket file and the platform's print command.
#include "printer/print_job.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "platform/system_printer.hpp"
#include "records/utf8.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace korvel::printer {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kConnectDeadline = std::chrono::seconds(3);

std::shared_ptr<spdlog::logger> log() { return util::logger(util::kLogPrinter); }

// "1.2.3.4:9100" or "[::1]:9100" (canonical, as classify_target writes it) as an endpoint.
tcp::endpoint endpoint_of(const std::string& address) {
    auto colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    auto port = static_cast<unsigned short>(std::stoul(address.substr(colon + 1)));
    return tcp::endpoint(asio::ip::make_address(host), port);
}

asio::awaitable<void> network_job(std::string address, std::string text) {
    try {
        std::string bytes = escpos_stream(text);
        text.clear();
        text.shrink_to_fit();
        auto ex = co_await asio::this_coro::executor;
        tcp::socket socket(ex);
        asio::steady_timer deadline(ex, kConnectDeadline);
        using namespace asio::experimental::awaitable_operators;
        auto first = co_await (socket.async_connect(endpoint_of(address),
                                                    asio::as_tuple(asio::use_awaitable)) ||
                               deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (first.index() == 1) {
            log()->warn("TCP print connect timed out for '{}'", address);
            co_return;
        }
        auto [connect_ec] = std::get<0>(first);
        if (connect_ec) {
            log()->warn("TCP print connect failed for '{}': {}", address, connect_ec.message());
            co_return;
        }
        auto [write_ec, written] =
            co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (write_ec) {
            log()->warn("TCP print write failed for '{}': {}", address, write_ec.message());
            co_return;
        }
        log()->info("Sent raw ESC/POS print job to '{}'", address);
    } catch (const std::exception& e) {
        // Only a failure of the runtime itself lands here; the job still leaves its line.
        log()->warn("TCP print connect failed for '{}': {}", address, e.what());
    }
}

// The I/O thread of network jobs, started on first use and kept for the life of the process.
asio::io_context& printer_runtime() {
    static asio::io_context* ioc = [] {
        auto* c = new asio::io_context(1);
        std::thread([c] {
            auto guard = asio::make_work_guard(*c);
            for (;;) {
                try {
                    c->run();
                    return;
                } catch (...) {
                    // A task body never throws out (network_job catches everything); keep the
                    // runtime serving the other jobs if something does.
                }
            }
        }).detach();
        return c;
    }();
    return *ioc;
}

// Writes the ticket into a new file that only this user can read; creation is exclusive so
// an existing file (or a link planted under the name) is never written through. Returns the
// error text, or nothing.
std::optional<std::string> write_ticket_file(const std::filesystem::path& path,
                                             const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::string(std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string err = std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return err;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        std::string err = std::strerror(errno);
        ::unlink(path.c_str());
        return err;
    }
    return std::nullopt;
}

void system_job(const std::string& name, const std::string& text) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) {
        log()->warn("Failed writing temp print file for '{}': {}", name, ec.message());
        return;
    }
    std::filesystem::path path = dir / ("korvel_print_" + util::new_uuid_v4() + ".txt");
    if (auto err = write_ticket_file(path, text)) {
        log()->warn("Failed writing temp print file for '{}': {}", name, *err);
        return;
    }
    platform::ProcessOutcome out =
        platform::run_process(platform::system_print_command(name, path.string()));
    ::unlink(path.c_str());
    if (!out.started) {
        log()->warn("Failed spawning print job for '{}': {}", name, out.start_error);
    } else if (out.exit_code != 0) {
        std::string err = records::utf8_lossy(out.stderr_text);
        while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
        log()->warn("Print job to '{}' failed: {}", name, err);
    } else {
        log()->info("Sent print job to Windows printer '{}'", name);
    }
}

}  // namespace

void spawn_print_job(std::string printer, std::string text) {
    PrintTarget target = classify_target(printer);
    if (target.network) {
        asio::co_spawn(printer_runtime(), network_job(std::move(target.address), std::move(text)),
                       asio::detached);
        return;
    }
    try {
        std::thread([name = printer, text = std::move(text)] { system_job(name, text); }).detach();
    } catch (const std::system_error& e) {
        log()->warn("Failed spawning print job for '{}': {}", printer, e.what());
    }
}

void run_print_job(PrintJob job) {
    PrintTarget target = classify_target(job.printer);
    if (target.network) {
        asio::io_context ioc(1);
        asio::co_spawn(ioc, network_job(std::move(target.address), std::move(job.text)),
                       asio::detached);
        ioc.run();
        return;
    }
    system_job(job.printer, job.text);
}

}  // namespace korvel::printer
