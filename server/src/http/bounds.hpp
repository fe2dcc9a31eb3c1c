#pragma once
// What each client address may hold of the server at once, and what all of them hold
// together: open connections (per address, and the overall bound with the signed-in devices'
// reserve), event streams, and request bodies in memory (per address and the budget). The
// accept thread and every worker take and give back their shares here under one lock; the
// session loop asks before it spends a buffer, a coroutine or body memory.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http/server.hpp"

namespace korvel::http {

// Bodies of up to this size count as small for the body budget (see ServerOptions); a body of
// unknown size is given room in steps of at least this much as it arrives.
inline constexpr std::uint64_t kSmallBody = 65'536;

// What the overall connection bound knows of one open connection: whether a request of it
// came from a signed-in device, when it last sent a request, and how to close it from another
// thread (on its own worker) when a signed-in device needs its room.
struct Closer {
    // Set on the connection's worker while its session runs.
    boost::asio::ip::tcp::socket* socket = nullptr;
};
struct Tracked {
    enum class Kind { unknown, anonymous, signed_in };
    Kind kind = Kind::unknown;
    std::chrono::steady_clock::time_point last_active = std::chrono::steady_clock::now();
    bool closing = false;  // chosen to make room; its session ends soon
    boost::asio::any_io_executor ex;
    std::shared_ptr<Closer> closer;
};

// What each client address holds at the moment.
struct Held {
    std::size_t connections = 0;
    std::size_t streams = 0;
    std::uint64_t body = 0;
    std::list<Tracked> tracked;  // the open connections of the address
    std::size_t unsigned_open = 0;  // of them, not (yet) known to come from a signed-in device
    std::size_t anonymous_open = 0;  // of them, known to be anonymous and not on their way out
    bool idle() const { return connections == 0 && streams == 0 && body == 0 && tracked.empty(); }
};
using TrackedIt = std::list<Tracked>::iterator;

// The overall connection bound from the open-file limit: room is left for what else the
// process opens (databases and their logs, log files, print jobs, cloud calls, its loops).
std::size_t connection_limit();

// Connections, streams and body bytes by client address, under the caps of `opt`.
class Bounds {
public:
    explicit Bounds(const ServerOptions& opt) : opt(opt) {}

    // The overall connection bound (see ServerOptions::max_connections), worked out at start;
    // an eighth of it (at least 16) is the signed-in devices' reserve.
    void set_connection_bound(std::size_t limit);

    // Takes a place under the overall bound for a new connection of `peer`. At the bound the
    // least recently active connection not known to be signed in, of the address holding the
    // most of them, is closed to make room; nothing when there is none to close.
    std::optional<TrackedIt> admit(const std::string& peer, boost::asio::any_io_executor ex,
                                   std::shared_ptr<Closer> closer);
    // A request head of the connection, which the gate marked signed_in or not. False when the
    // connection is anonymous, anonymous connections already hold all they may (the bound less
    // the signed-in devices' reserve) and its address already holds as many of them as any
    // other: it is to be closed at once.
    bool note_request(const std::string& peer, TrackedIt it, bool signed_in);

    bool take_connection(const std::string& peer);
    bool take_stream(const std::string& peer);
    // Room for `more` body bytes from `peer`, whose body (of this request) already holds
    // `already`; false when it does not fit the address's share or the budget.
    bool take_body(const std::string& peer, std::uint64_t already, std::uint64_t more,
                   bool signed_in);
    void give_back(const std::string& peer, std::size_t connections, std::size_t streams,
                   std::uint64_t body, std::optional<TrackedIt> tracked = std::nullopt);

    // True once a burst of connections has gone (half of the peak since the last time, and at
    // least 256 of them); the peak starts over from what is open now.
    bool burst_gone();

private:
    bool close_one_unsigned();
    bool take_anonymous_place(const Held& mine);
    void close_tracked(Held& h, Tracked& t);
    void forget(Held& h, TrackedIt it);

    const ServerOptions& opt;
    std::mutex mutex_;
    std::unordered_map<std::string, Held> held;
    std::uint64_t body_total = 0;
    std::size_t conn_limit = 0;
    std::size_t conn_reserve = 0;
    std::size_t conns_total = 0;
    std::size_t conns_anonymous = 0;  // known to be anonymous (a request without the cookie)
    std::size_t conns_peak = 0;       // since the last burst had gone
};

// A share of the per-address room (a connection, a stream, body bytes), given back when it
// goes.
struct Share {
    Bounds* bounds = nullptr;
    std::string peer;
    std::size_t connections = 0;
    std::size_t streams = 0;
    std::uint64_t body = 0;
    bool signed_in = false;  // body room may come from the signed-in devices' reserve
    std::optional<TrackedIt> tracked;  // the connection's place under the overall bound

    Share(Bounds& b, std::string p) : bounds(&b), peer(std::move(p)) {}
    Share(Share&& o) noexcept
        : bounds(std::exchange(o.bounds, nullptr)), peer(std::move(o.peer)),
          connections(std::exchange(o.connections, 0)), streams(std::exchange(o.streams, 0)),
          body(std::exchange(o.body, 0)), signed_in(o.signed_in),
          tracked(std::exchange(o.tracked, std::nullopt)) {}
    Share& operator=(Share&&) = delete;
    ~Share() { release(); }

    // Makes room for a body of `total` bytes in all (what it holds already counts).
    bool grow_body(std::uint64_t total) {
        if (total <= body) return true;
        if (!bounds->take_body(peer, body, total - body, signed_in)) return false;
        body = total;
        return true;
    }
    void release() {
        if (bounds && (connections || streams || body || tracked))
            bounds->give_back(peer, connections, streams, body, tracked);
        connections = streams = 0;
        body = 0;
        tracked.reset();
    }
};

}  // namespace korvel::http
