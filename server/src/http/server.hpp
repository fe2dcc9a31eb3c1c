#pragma once
// The HTTP/1.1 server: one accept thread hands connections in turn to N worker threads, each
// running its own event loop; handlers run on their worker. Response::deferred work runs on a
// shared pool of blocking threads and its answer is sent back on the connection's worker, so
// the worker keeps serving its other connections meanwhile.
//
// Typical use (process start-up):
//     http::Server server(std::move(options));   // binds nothing yet
//     server.start();                            // binds; throws ServerError
//     server.run();                              // blocks until stop() or Ctrl+C
//
// Every request goes through the gate (options.gate; empty admits everything; it sees the
// head only, before the body is read, and its answers are never compressed), then the
// response compression (406 when no coding is acceptable), then the router (404, or 405 with
// "Allow"). Bodies are read per the route's BodyKind with its limits; refusals are answered
// before the handler runs. A body the handler does not take (BodyKind::none, or a request
// answered without routing) is read and dropped when small (64 KiB), else the connection is
// closed after the answer. An exception escaping a handler becomes 500 with its what() as a
// plain-text body. A streamed answer (Response::stream) is sent chunked, flushed through the
// encoder after every chunk, and the connection closes when it ends.
//
// Every answer carries "Date"; one of a request the gate marked no_store also carries
// "Cache-Control: no-store" unless it names its own caching.
//
// Shares (see ServerOptions): connections and streams per client address, request bodies in
// memory per address and overall.
//
// Timers: 5 s for a request head to arrive (also the keep-alive wait between requests). A
// body must make progress: no byte for 10 s (body_timeout), or a whole read longer than that
// plus 1 s per 64 KiB of its declared size (the route's limit when undeclared), answers 408
// without running the handler and closes the connection. None while a handler, a deferred
// job or a streamed body is running. Sending must make progress: no byte taken for
// send_timeout ends the connection. A closing connection is drained for at most 1 s so the
// client reads the last answer.
//
// Threads: handlers and the gate run on a worker thread; deferred jobs on the blocking pool,
// or on their Response::runner when they name one.
//
// Stopping: the accept loop is cancelled and every thread joined first; then the accept side
// is destroyed, then the blocking pool, after waiting for runner jobs still under way (they
// answer on the workers; a runner job that only starts after the stop skips its work); the
// workers' loops and their connections go last.
// Routes, gate and app data are shared by every worker: they must be safe to call at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/types.hpp"

namespace korvel::http {

struct ServerOptions {
    // "host:port": an IP address ("0.0.0.0", "[::1]") or a host name that is looked up; every
    // address it resolves to is bound. Port 0 picks a free port (see Server::start).
    std::string listen = "0.0.0.0:47820";
    std::vector<Route> routes;            // registration order decides overlaps
    Gate gate;                            // optional
    std::shared_ptr<const AppData> app_data;  // Request::app for every request
    unsigned workers = 0;                 // 0: one per logical processor, at most 512 (2 if unknown)
    unsigned blocking_threads = 0;        // 0: max(8, 2 x workers), at most 64
    int backlog = 1024;
    std::chrono::milliseconds head_timeout{5000};  // idle keep-alive + receiving a head
    std::chrono::milliseconds body_timeout{10000};  // a body without progress (see Timers)
    std::size_t max_connections_per_worker = 25'600;
    // What one client address may hold at once: open connections (a new one beyond it is
    // closed as soon as it is accepted) and, among them, streamed answers such as the event
    // stream (one beyond it is answered 503 and closed). Enough for a till with several tabs
    // and the desktop shell's pages, which all come from 127.0.0.1. 0: no cap.
    std::size_t max_connections_per_address = 128;
    // Open connections of all addresses together: 0 takes it from the open-file limit in
    // force at start() (the soft limit less max(128, limit / 16), for the databases, logs and
    // print jobs). An eighth of it (at least 16) is kept for connections whose requests the
    // gate marked signed_in. When anonymous connections hold the rest, a new anonymous one
    // from an address holding fewer of them than the address holding the most takes the place
    // of that address's least recently active one; from an address already among those holding
    // the most, it is closed at its first request. At the bound, a new connection takes the
    // place of the least recently active one not known to be signed in, of the address holding
    // the most such connections.
    std::size_t max_connections = 0;
    std::size_t max_streams_per_address = 32;
    // An answer, or the next chunk of a stream, of which the peer takes no byte for this long
    // ends its connection.
    std::chrono::milliseconds send_timeout{30000};
    // Request bodies held at once across all connections. A body that does not fit is answered
    // 503 with Retry-After before any of it is read, and the connection closes. One address may
    // hold a quarter of it. An eighth of it is kept for requests the gate marked signed_in
    // (anonymous bodies stop short of it), and their bodies of up to 64 KiB may go a sixteenth
    // beyond the whole budget, so that the venue's own terminals still pass while anonymous
    // clients or large uploads fill it. A declared body of which no byte arrives holds its
    // room no longer than head_timeout.
    std::uint64_t body_budget = 256ull << 20;
    // Stop at once on SIGINT and SIGTERM (the process's Ctrl+C handling). Off for tests.
    bool stop_on_signals = false;
};

// A start-up failure: a listen text that cannot be resolved, nothing that could be bound, an
// operating-system error. what() is the message; description() the line printed after
// "Error: " ("Os { code: 98, kind: AddrInUse, message: \"Address already in use\" }" for an
// operating-system error, the message itself otherwise, e.g. "Could not bind to address").
struct ServerError : std::runtime_error {
    int os_code = 0;   // errno for operating-system errors, 0 otherwise
    std::string kind;  // "AddrInUse", "PermissionDenied", ... ("" for non-OS errors)
    ServerError(std::string message, int code, std::string kind_name)
        : std::runtime_error(std::move(message)), os_code(code), kind(std::move(kind_name)) {}
    std::string description() const;
};

class Server {
public:
    // Builds the router from options.routes (throws std::invalid_argument for a pattern it
    // cannot match, see router.hpp). Binds nothing yet.
    explicit Server(ServerOptions options);
    // Stops (when still running) and joins every thread, the blocking pool last.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Resolves and binds the listen address, then starts the accept thread and the workers.
    // Returns the bound port of each listener, in resolution order (with port 0 these are the
    // ports the system chose). Addresses that fail are dropped when at least one binds;
    // otherwise throws ServerError with the last error, or "Could not bind to address" when
    // the text resolved to no address. Call once.
    std::vector<std::uint16_t> start();

    // Blocks until the server stops (stop(), or a signal with stop_on_signals), then closes
    // every open connection without waiting for it and joins the accept and worker threads.
    // Returns at once when start() was not called or failed.
    void run();

    // Asks the server to stop. Async-signal-safe and callable from any thread, any number of
    // times, before or after start().
    void stop() noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Number of workers used when ServerOptions::workers is 0.
unsigned default_worker_count();

}  // namespace korvel::http
