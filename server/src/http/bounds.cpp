/*
 * Counts what each client address holds and what all of them hold together, and decides who gives
 * way when room runs out. A connection is entered by admit, classified by note_request at its
 * request heads and removed by give_back; one chosen to make room in between is marked closing and
 * closed later on its own executor. The counters in Held and the overall totals have to change
 * together under mutex_, and the closing flag keeps a connection from being subtracted twice.
 */
#include "http/bounds.hpp"

#include <sys/resource.h>

#include <algorithm>

#include <boost/asio/post.hpp>

namespace korvel::http {

namespace asio = boost::asio;
using boost::system::error_code;

std::size_t connection_limit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
    const std::uint64_t soft = rl.rlim_cur == RLIM_INFINITY ? (1u << 20) : rl.rlim_cur;
    // A soft limit of 1024 spares 128 and yields 896; 65,536 spares 4,096 and yields 61,440. At
    // 200 the spare would take more than half, so the result is 100.
    const std::uint64_t spare = std::max<std::uint64_t>(128, soft / 16);
    return soft > 2 * spare ? static_cast<std::size_t>(soft - spare)
                            : static_cast<std::size_t>(std::max<std::uint64_t>(soft / 2, 16));
}

void Bounds::set_connection_bound(std::size_t limit) {
    conn_limit = limit;
    conn_reserve = std::max<std::size_t>(16, conn_limit / 8);
    // A limit of 10 gets a reserve of 5 instead of 16, so that conn_limit - conn_reserve cannot
    // wrap. A limit of 0 switches the overall bound off.
    if (conn_reserve >= conn_limit) conn_reserve = conn_limit / 2;
}

std::optional<TrackedIt> Bounds::admit(const std::string& peer, asio::any_io_executor ex,
                                       std::shared_ptr<Closer> closer) {
    std::lock_guard lk(mutex_);
    // The connection chosen to go stays in conns_total until give_back removes it, so the total
    // can stand above the limit for a while.
    if (conn_limit && conns_total >= conn_limit && !close_one_unsigned()) return std::nullopt;
    Held& h = held[peer];
    h.tracked.push_front(Tracked{});
    Tracked& t = h.tracked.front();
    t.ex = std::move(ex);
    t.closer = std::move(closer);
    ++h.unsigned_open;
    ++conns_total;
    conns_peak = std::max(conns_peak, conns_total);
    // List iterators survive changes to other entries, so the caller can keep this one until
    // give_back erases it.
    return h.tracked.begin();
}

// Must hold mutex_.
bool Bounds::close_one_unsigned() {
    Held* most = nullptr;
    for (auto& [peer, h] : held) {
        (void)peer;
        if (h.unsigned_open && (!most || h.unsigned_open > most->unsigned_open)) most = &h;
    }
    if (!most) return false;
    Tracked* oldest = nullptr;
    for (Tracked& t : most->tracked)
        if (t.kind != Tracked::Kind::signed_in && !t.closing &&
            (!oldest || t.last_active < oldest->last_active))
            oldest = &t;
    if (!oldest) return false;
    close_tracked(*most, *oldest);
    return true;
}

// A new anonymous connection of `mine` while anonymous connections hold all they may: an
// address holding fewer of them than the address holding the most takes the place of that
// address's least recently active one, so a flood from a few addresses cannot keep a fresh
// one (an owner opening the sign-in page) out. False when `mine` is already among those
// holding the most. Must hold mutex_.
bool Bounds::take_anonymous_place(const Held& mine) {
    Held* most = nullptr;
    for (auto& [peer, h] : held) {
        (void)peer;
        if (!most || h.anonymous_open > most->anonymous_open) most = &h;
    }
    // With 3 against 10, one of the ten goes and note_request then counts a fourth for `mine`,
    // leaving the anonymous total unchanged; at equal counts the newcomer is refused.
    if (!most || mine.anonymous_open >= most->anonymous_open) return false;
    Tracked* oldest = nullptr;
    for (Tracked& t : most->tracked)
        if (t.kind == Tracked::Kind::anonymous && !t.closing &&
            (!oldest || t.last_active < oldest->last_active))
            oldest = &t;
    if (!oldest) return false;
    close_tracked(*most, *oldest);
    return true;
}

// Chooses `t` of `h` to make room: it no longer counts as the address's nor as anonymous,
// and it is closed on its own worker. Must hold mutex_.
void Bounds::close_tracked(Held& h, Tracked& t) {
    t.closing = true;
    --h.unsigned_open;
    if (t.kind == Tracked::Kind::anonymous) {
        --h.anonymous_open;
        --conns_anonymous;
    }
    // The task shares ownership of the closer, so it does not depend on the Tracked entry still
    // existing; the socket pointer is tested when the task runs.
    asio::post(t.ex, [c = t.closer] {
        if (c && c->socket) {
            error_code ignored;
            c->socket->close(ignored);
        }
    });
}

bool Bounds::note_request(const std::string& peer, TrackedIt it, bool signed_in) {
    std::lock_guard lk(mutex_);
    auto h = held.find(peer);
    if (h == held.end()) return true;
    Tracked& t = *it;
    t.last_active = std::chrono::steady_clock::now();
    // Signed-in status sticks: a later request without it does not turn the connection anonymous.
    if (t.kind == Tracked::Kind::signed_in) return true;
    if (signed_in) {
        // A closing connection already left these counters in close_tracked.
        if (!t.closing) {
            --h->second.unsigned_open;
            if (t.kind == Tracked::Kind::anonymous) {
                --h->second.anonymous_open;
                --conns_anonymous;
            }
        }
        t.kind = Tracked::Kind::signed_in;
        return true;
    }
    if (t.closing) return false;  // chosen to make room: it goes now
    if (t.kind == Tracked::Kind::anonymous) return true;
    // With a limit of 896 and a reserve of 112, the 785th anonymous connection has to displace
    // another one.
    if (conn_limit && conns_anonymous >= conn_limit - conn_reserve &&
        !take_anonymous_place(h->second))
        return false;
    t.kind = Tracked::Kind::anonymous;
    ++h->second.anonymous_open;
    ++conns_anonymous;
    return true;
}

// Must hold mutex_.
void Bounds::forget(Held& h, TrackedIt it) {
    if (it->kind == Tracked::Kind::anonymous && !it->closing) {
        --h.anonymous_open;
        --conns_anonymous;
    }
    if (it->kind != Tracked::Kind::signed_in && !it->closing) --h.unsigned_open;
    --conns_total;
    h.tracked.erase(it);
}

bool Bounds::take_connection(const std::string& peer) {
    std::lock_guard lk(mutex_);
    Held& h = held[peer];
    if (opt.max_connections_per_address && h.connections >= opt.max_connections_per_address)
        return false;
    ++h.connections;
    return true;
}

bool Bounds::take_stream(const std::string& peer) {
    std::lock_guard lk(mutex_);
    Held& h = held[peer];
    if (opt.max_streams_per_address && h.streams >= opt.max_streams_per_address) return false;
    ++h.streams;
    return true;
}

bool Bounds::take_body(const std::string& peer, std::uint64_t already, std::uint64_t more,
                       bool signed_in) {
    std::lock_guard lk(mutex_);
    Held& h = held[peer];
    if (opt.body_budget) {
        const bool small = already + more <= kSmallBody;
        // With a budget of 64 MiB, anonymous requests stop at an overall 56, signed-in ones at 64
        // and small signed-in bodies at 68; a single address stops at 16 in each case.
        const std::uint64_t overall =
            signed_in ? opt.body_budget + (small ? opt.body_budget / 16 : 0)
                      : opt.body_budget - opt.body_budget / 8;
        if (h.body + more > opt.body_budget / 4 || body_total + more > overall) return false;
    }
    h.body += more;
    body_total += more;
    return true;
}

void Bounds::give_back(const std::string& peer, std::size_t connections, std::size_t streams,
                       std::uint64_t body, std::optional<TrackedIt> tracked) {
    std::lock_guard lk(mutex_);
    auto it = held.find(peer);
    if (it == held.end()) return;
    // Has to precede the idle() test, which requires an empty connection list before the address
    // is dropped.
    if (tracked) forget(it->second, *tracked);
    it->second.connections -= std::min(connections, it->second.connections);
    it->second.streams -= std::min(streams, it->second.streams);
    it->second.body -= std::min(body, it->second.body);
    body_total -= std::min(body, body_total);
    if (it->second.idle()) held.erase(it);
}

bool Bounds::burst_gone() {
    std::lock_guard lk(mutex_);
    // A fall from 600 to 300 counts. From 1000 to 700 does not, as more than half are still open,
    // nor does 300 to 100, as only 200 have gone.
    if (conns_peak >= conns_total + 256 && conns_total * 2 <= conns_peak) {
        conns_peak = conns_total;
        return true;
    }
    return false;
}

}  // namespace korvel::http
