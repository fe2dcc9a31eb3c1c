// The only translation unit that includes Beast: listener, workers, connection loop. What each
// client address may hold of it is in bounds.hpp.
#include "http/server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "http/body.hpp"
#include "http/bounds.hpp"
#include "http/compress.hpp"
#include "http/log.hpp"
#include "http/pipeline.hpp"
#include "platform/memory.hpp"
#include "util/ows.hpp"

namespace korvel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kHeaderLimit = 32 * 1024;
// How long a closing connection is drained of what the client still sends, so that it
// reads our last answer instead of a reset.
constexpr std::chrono::seconds kDisconnectTimeout{1};
// The socket send buffer asked for (the kernel doubles it), and how much a peer must take of
// an answer to start the send time-out over.
constexpr std::size_t kSendBuffer = 64 * 1024;
constexpr std::size_t kSendProgress = 16 * 1024;
// How long a client refused for want of room is asked to wait before it tries again.
constexpr const char* kRetryAfterSeconds = "5";

const char* errno_kind(int code) {
    switch (code) {
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EINVAL: return "InvalidInput";
    case EAFNOSUPPORT: return "Unsupported";
    default: return "Uncategorized";
    }
}

ServerError os_error(const error_code& ec) {
    return ServerError(ec.message(), ec.value(), errno_kind(ec.value()));
}

// The loop is declared last so that it is destroyed first: destroying it destroys the
// connections still open on it, which update `connections`.
struct Worker {
    std::atomic<std::size_t> connections{0};
    std::thread thread;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    asio::io_context ioc{1};
};

// The answer Date: "Sun, 06 Nov 1994 08:49:37 GMT", made again at most once a second per
// thread. Fixed English names, whatever the process locale.
const std::string& http_date() {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    thread_local std::time_t made = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != made) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        text = fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", days[tm.tm_wday % 7],
                           tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour,
                           tm.tm_min, tm.tm_sec);
        made = now;
    }
    return text;
}

}  // namespace

std::string ServerError::description() const {
    if (kind.empty()) return what();
    return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", os_code, kind, what());
}

unsigned default_worker_count() {
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) return 2;
    return n > 512 ? 512 : n;
}

struct Server::Impl {
    ServerOptions opt;
    Application app;
    // Destroyed before the workers (see ~Server): a pending accept holds a socket of a
    // worker's loop.
    std::unique_ptr<asio::io_context> accept_ioc = std::make_unique<asio::io_context>(1);
    std::vector<std::unique_ptr<Worker>> workers;
    std::unique_ptr<asio::thread_pool> pool;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::optional<asio::posix::stream_descriptor> stop_reader;
    std::optional<asio::signal_set> signals;
    std::thread accept_thread;
    int stop_pipe[2] = {-1, -1};
    char stop_byte = 0;
    std::atomic<bool> stop_requested{false};
    bool started = false;
    bool joined = false;
    std::size_t next_worker = 0;
    // Deferred jobs handed to a Response::runner that have not finished yet: they post their
    // answers to a worker's loop, so the workers wait for them.
    std::mutex runner_mutex;
    std::condition_variable runner_done;
    std::size_t runner_jobs = 0;

    void runner_job_started() {
        std::lock_guard lk(runner_mutex);
        ++runner_jobs;
    }
    void runner_job_finished() {
        std::lock_guard lk(runner_mutex);
        --runner_jobs;
        runner_done.notify_all();
    }
    void wait_for_runner_jobs() {
        std::unique_lock lk(runner_mutex);
        runner_done.wait(lk, [this] { return runner_jobs == 0; });
    }

    // What each client address holds (connections, streams, body bytes) under the caps of opt.
    Bounds bounds{opt};
    std::atomic<std::int64_t> last_refusal_log{0};

    // A refusal for want of room: logged, at most once every 10 s so a flood cannot fill the
    // log, under the application layer's target, which the default log filter shows (the
    // server layer's is off by default).
    void note_refusal(std::string_view what, const std::string& peer) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        auto last = last_refusal_log.load(std::memory_order_relaxed);
        if (now - last < 10 || !last_refusal_log.compare_exchange_strong(last, now)) return;
        framework_logger(kAppLogTarget)->warn("{} from {} refused: no room", what, peer);
    }

    // After a burst of connections has gone (half of the peak since the last time, and at
    // least 256 of them), the heap's free pages go back to the system: the buffers of thousands
    // of connections would otherwise stay resident after an attack ends.
    void trim_after_bursts() {
        if (bounds.burst_gone()) platform::return_free_memory();
    }
    std::optional<asio::steady_timer> trim_timer;
    void arm_trim_timer() {
        trim_timer->expires_after(std::chrono::seconds(5));
        trim_timer->async_wait([this](error_code ec) {
            if (ec) return;
            trim_after_bursts();
            arm_trim_timer();
        });
    }

    void shut_down();
    Worker* pick_worker();
    void accept_on(tcp::acceptor& a);
    void join();
};

namespace {

// ---------------------------------------------------------------------------------------------
// Sending

void copy_headers(const Response& r, bh::fields& out) {
    for (const auto& h : r.headers) out.insert(h.name, h.value);
    if (!r.header("Date")) out.set(bh::field::date, http_date());
}

Response no_room(std::string text) {
    Response r = Response::text(503, std::move(text));
    r.set_header("Retry-After", kRetryAfterSeconds);
    return r;
}

asio::awaitable<bool> send_whole(beast::tcp_stream& stream, Response& resp, Coding coding,
                                 unsigned version, bool keep_alive,
                                 std::chrono::milliseconds timeout) {
    encode_response(resp, coding);
    bh::response<bh::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(resp.status));
    copy_headers(resp, res.base());
    res.body() = std::move(resp.body);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    // Piece by piece. The time-out runs from the first piece the peer does not take, and only
    // a real amount taken (kSendProgress) starts it over: a peer that takes a byte now and then
    // cannot hold its connection and its answer for long.
    bh::response_serializer<bh::string_body> sr{res};
    error_code ec;
    std::size_t taken = 0;
    stream.expires_after(timeout);
    while (!sr.is_done() && !ec) {
        std::size_t n = 0;
        std::tie(ec, n) = co_await bh::async_write_some(stream, sr, kTuple);
        taken += n;
        if (taken >= kSendProgress) {
            taken = 0;
            stream.expires_after(timeout);
        }
    }
    stream.expires_never();
    co_return !ec;
}

asio::awaitable<void> linger_close(beast::tcp_stream& stream) {
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(kDisconnectTimeout);
    std::array<char, 8192> sink;
    for (;;) {
        auto [e, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
        if (e) break;
    }
    stream.socket().close(ec);
}

// Hand-off between a stream producer (any thread) and the connection's worker.
struct StreamSlot {
    std::mutex m;
    bool alive = true;         // false once the connection is done with the stream
    bool ready = false;        // a chunk (or the end) was delivered
    std::optional<std::string> chunk;
    bool peer_gone = false;    // worker thread only
    asio::steady_timer* wake = nullptr;  // worker thread only; valid while alive
    asio::any_io_executor ex;
    std::array<char, 512> rbuf{};
};

asio::awaitable<void> send_stream(beast::tcp_stream& stream, Response& resp, Coding coding,
                                  unsigned version, std::chrono::milliseconds timeout) {
    std::optional<Encoder> enc;
    if (coding != Coding::identity && should_encode(resp)) enc.emplace(coding);
    bh::response<bh::empty_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(resp.status));
    copy_headers(resp, res.base());
    if (enc) {
        res.set(bh::field::content_encoding, coding_name(coding));
        res.insert(bh::field::vary, "accept-encoding");
    }
    const bool chunked = version >= 11;
    if (chunked) res.chunked(true);
    res.keep_alive(false);
    bh::response_serializer<bh::empty_body> sr{res};
    {
        stream.expires_after(timeout);
        auto [ec, n] = co_await bh::async_write_header(stream, sr, kTuple);
        stream.expires_never();
        if (ec) co_return;
    }

    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer wake(ex);
    auto slot = std::make_shared<StreamSlot>();
    slot->ex = ex;
    slot->wake = &wake;
    struct Close {
        std::shared_ptr<StreamSlot> s;
        ~Close() {
            std::lock_guard lk(s->m);
            s->alive = false;
            s->wake = nullptr;
        }
    } close_slot{slot};

    // The client never sends on an event stream; any read completion means it left.
    stream.socket().async_read_some(asio::buffer(slot->rbuf), [slot](error_code, std::size_t) {
        if (!slot->alive) return;
        slot->peer_gone = true;
        if (slot->wake) slot->wake->cancel();
    });

    StreamNext next = std::move(resp.stream);
    ChunkSink sink = [slot](std::optional<std::string> c) {
        std::lock_guard lk(slot->m);
        if (!slot->alive || slot->ready) return;
        slot->chunk = std::move(c);
        slot->ready = true;
        asio::post(slot->ex, [slot] {
            if (slot->alive && slot->wake) slot->wake->cancel();
        });
    };

    // Through the stream's timer: a peer that takes no byte of a chunk for `timeout` ends the
    // connection (the closed socket also ends the read above).
    auto write_data = [&](const std::string& data) -> asio::awaitable<bool> {
        if (data.empty()) co_return true;
        error_code ec;
        stream.expires_after(timeout);
        if (chunked)
            std::tie(ec, std::ignore) =
                co_await asio::async_write(stream, bh::make_chunk(asio::buffer(data)), kTuple);
        else
            std::tie(ec, std::ignore) =
                co_await asio::async_write(stream, asio::buffer(data), kTuple);
        stream.expires_never();
        co_return !ec;
    };

    bool finished = false;
    for (;;) {
        {
            std::lock_guard lk(slot->m);
            slot->ready = false;
            slot->chunk.reset();
        }
        try {
            next(sink);
        } catch (const std::exception& e) {
            framework_logger(kAppLogTarget)->error("event stream producer failed: {}", e.what());
            break;
        }
        std::optional<std::string> chunk;
        for (;;) {
            {
                std::lock_guard lk(slot->m);
                if (slot->ready) {
                    chunk = std::move(slot->chunk);
                    break;
                }
            }
            if (slot->peer_gone) break;
            wake.expires_at(asio::steady_timer::time_point::max());
            co_await wake.async_wait(kTuple);
        }
        if (slot->peer_gone) break;
        if (!chunk) {
            finished = true;
            break;
        }
        std::string data = enc ? enc->write(*chunk, true) : std::move(*chunk);
        if (!co_await write_data(data)) break;
    }
    next = nullptr;
    if (finished) {
        bool ok = true;
        if (enc) ok = co_await write_data(enc->finish());
        if (ok && chunked) {
            stream.expires_after(timeout);
            co_await asio::async_write(stream, bh::make_chunk_last(), kTuple);
            stream.expires_never();
        }
    }
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
}

// ---------------------------------------------------------------------------------------------
// Blocking pool

struct PoolInitiation {
    asio::thread_pool* pool;
    template <class Handler>
    void operator()(Handler&& handler, std::function<Response()> work) const {
        auto ex = asio::get_associated_executor(handler);
        asio::post(*pool, [work = std::move(work), h = std::forward<Handler>(handler),
                           ex]() mutable {
            Response r = call_deferred(work);
            work = nullptr;
            asio::post(ex, [h = std::move(h), r = std::move(r)]() mutable {
                std::move(h)(std::move(r));
            });
        });
    }
};

// Runs `work` on the blocking pool; the awaiting coroutine resumes on its own executor.
// (A plain function, not a coroutine: the job is handed over as an initiation argument.)
asio::awaitable<Response> on_pool(asio::thread_pool& pool, std::function<Response()> work) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(Response)>(
        PoolInitiation{&pool}, asio::use_awaitable, std::move(work));
}

struct RunnerInitiation {
    Server::Impl* sv;
    template <class Handler>
    void operator()(Handler&& handler, JobRunner runner, std::function<Response()> work) const {
        // A runner takes copyable jobs; the handler is move-only, so the job shares it.
        struct Pending {
            Server::Impl* sv;
            std::function<Response()> work;
            std::optional<std::decay_t<Handler>> handler;
            asio::any_io_executor ex;
            Pending(Server::Impl* s, std::function<Response()> w, Handler&& h)
                : sv(s), work(std::move(w)), handler(std::forward<Handler>(h)),
                  ex(asio::get_associated_executor(*handler)) {
                sv->runner_job_started();
            }
            ~Pending() { sv->runner_job_finished(); }
            Pending(const Pending&) = delete;
            Pending& operator=(const Pending&) = delete;
        };
        auto p = std::make_shared<Pending>(sv, std::move(work), std::forward<Handler>(handler));
        runner([p] {
            if (!p->handler) return;
            // A job that only starts once the server is stopping has nobody left to answer:
            // its work is dropped, so the stop does not wait for a queue of it.
            Response r = p->sv->stop_requested.load() ? Response::empty(503)
                                                      : call_deferred(p->work);
            p->work = nullptr;
            asio::post(p->ex, [h = std::move(*p->handler), r = std::move(r)]() mutable {
                std::move(h)(std::move(r));
            });
            p->handler.reset();
        });
    }
};

// Runs `work` through `runner`; the awaiting coroutine resumes on its own executor.
asio::awaitable<Response> on_runner(Server::Impl& sv, JobRunner runner,
                                    std::function<Response()> work) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(Response)>(
        RunnerInitiation{&sv}, asio::use_awaitable, std::move(runner), std::move(work));
}

// ---------------------------------------------------------------------------------------------
// Bodies

bool expects_continue(const bh::request_parser<bh::empty_body>& p) {
    auto v = p.get()[bh::field::expect];
    return iequals(std::string_view(v.data(), v.size()), "100-continue");
}

enum class BodyOutcome { read, too_large, failed, timed_out, no_room };

struct BodyResult {
    BodyOutcome outcome = BodyOutcome::read;
    std::string cause;
};

// How long a whole body may take: the idle limit, plus one second for every 64 KiB the body
// declares (the route's limit when it declares none), so that a slow but moving upload of a
// large body is not cut while a trickle of a small one is.
std::chrono::steady_clock::duration body_allowance(std::chrono::milliseconds idle,
                                                   std::uint64_t size) {
    const std::uint64_t extra_ms = size / 64 * 1000 / 1024;
    return idle + std::chrono::milliseconds(extra_ms);
}

// The body timer's state, shared with its wait handlers: a handler acts only when its arming
// is still the current one, so neither a late wake-up nor one after the read touches the
// socket.
struct BodyWatch {
    std::uint64_t arming = 0;
    bool fired = false;
};

// Reads the body into `out` within `limit`, holding room for it in `room` (no_room when the
// body does not fit; nothing of it has been read then, nor a 100 Continue sent).
asio::awaitable<BodyResult> read_body(beast::tcp_stream& stream, beast::flat_buffer& buf,
                                      bh::request_parser<bh::empty_body>& head_parser,
                                      std::uint64_t limit, std::chrono::milliseconds idle,
                                      std::chrono::milliseconds first_byte, Share& room,
                                      std::string& out) {
    const auto declared = head_parser.content_length();
    // A declared body is stored at its full size from the start; one of unknown size (chunked)
    // is given more room as it grows.
    std::uint64_t size = declared ? std::min<std::uint64_t>(*declared, limit) : limit;
    if (!room.grow_body(declared ? size : std::min(limit, kSmallBody)))
        co_return BodyResult{BodyOutcome::no_room, {}};
    if (expects_continue(head_parser)) {
        bh::response<bh::empty_body> cont{bh::status::continue_, head_parser.get().version()};
        auto [ec, n] = co_await bh::async_write(stream, cont, kTuple);
        if (ec) co_return BodyResult{BodyOutcome::failed, ec.message()};
    }
    bh::request_parser<bh::string_body> p{std::move(head_parser)};
    p.body_limit(limit);

    // No progress for `idle`, or the whole read past its allowance: the read is cancelled
    // (the socket stays open for the 408).
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + body_allowance(idle, size);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto watch = std::make_shared<BodyWatch>();
    auto* sock = &stream.socket();
    error_code ec;
    while (!p.is_done()) {
        if (!declared) {
            // One read adds at most a buffer's worth; the room doubles ahead of it.
            const std::uint64_t have = p.get().body().size();
            if (have + kSmallBody > room.body &&
                !room.grow_body(std::min(limit, std::max(2 * room.body, have + kSmallBody)))) {
                timer.cancel();
                co_return BodyResult{BodyOutcome::no_room, {}};
            }
        }
        // Until its first byte a body holds room it does not use: it gets no longer than a
        // head would, so that bodies declared and never sent cannot keep the budget full.
        const auto wait = p.get().body().empty() && buf.size() == 0 ? std::min(idle, first_byte)
                                                                     : idle;
        const auto wake = std::min<clock::time_point>(clock::now() + wait, deadline);
        const std::uint64_t arming = ++watch->arming;
        timer.expires_at(wake);
        timer.async_wait([watch, arming, sock](error_code e) {
            if (e || watch->arming != arming) return;
            watch->fired = true;
            error_code ignored;
            sock->cancel(ignored);
        });
        std::tie(ec, std::ignore) = co_await bh::async_read_some(stream, buf, p, kTuple);
        ++watch->arming;
        if (watch->fired) co_return BodyResult{BodyOutcome::timed_out, {}};
        if (ec) break;
    }
    timer.cancel();
    if (ec == bh::error::body_limit) co_return BodyResult{BodyOutcome::too_large, {}};
    if (ec) co_return BodyResult{BodyOutcome::failed, ec.message()};
    out = std::move(p.get().body());
    co_return BodyResult{};
}

// ---------------------------------------------------------------------------------------------
// Framing

// True when the head frames its request in a way we must not guess at: a Transfer-Encoding
// other than a lone "chunked" (a coding we do not decode, an empty one, or any on HTTP/1.0),
// and a Host that is missing from an HTTP/1.1 request or given twice. The parser would read
// such a request as having no body (or another one than a proxy in front of us saw), and the
// bytes after the head would run as the next request; these heads are refused and the
// connection closed instead.
bool bad_framing(const bh::request_parser<bh::empty_body>& p) {
    const auto& head = p.get();
    std::size_t codings = 0;
    bool chunked_only = true;
    bool any_encoding = false;
    std::size_t hosts = 0;
    for (const auto& f : head) {
        if (f.name() == bh::field::host) {
            ++hosts;
            continue;
        }
        if (f.name() != bh::field::transfer_encoding) continue;
        any_encoding = true;
        std::string_view rest(f.value().data(), f.value().size());
        for (;;) {
            const auto comma = rest.find(',');
            const std::string_view item = util::trim_ows(rest.substr(0, comma));
            if (!item.empty()) {
                ++codings;
                if (!iequals(item, "chunked")) chunked_only = false;
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (any_encoding && (codings != 1 || !chunked_only || head.version() < 11)) return true;
    return hosts > 1 || (hosts == 0 && head.version() >= 11);
}

// ---------------------------------------------------------------------------------------------
// Connection

struct ConnectionCount {
    Worker& w;
    ~ConnectionCount() { w.connections.fetch_sub(1, std::memory_order_relaxed); }
};

// `connection` holds this connection's share of its address (see Server::Impl::accept_on).
asio::awaitable<void> session(tcp::socket sock, Server::Impl& sv, Worker& w, Share connection,
                              std::shared_ptr<Closer> closer) {
    ConnectionCount counted{w};
    beast::tcp_stream stream(std::move(sock));
    // Others may close this socket (on this worker) to make room for a signed-in device.
    closer->socket = &stream.socket();
    struct Unhook {
        Closer& c;
        ~Unhook() { c.socket = nullptr; }
    } unhook{*closer};
    beast::flat_buffer buf;
    const std::string& peer = connection.peer;
    const auto send_timeout = sv.opt.send_timeout;
    for (;;) {
        bh::request_parser<bh::empty_body> hp;
        hp.header_limit(kHeaderLimit);
        hp.body_limit(boost::none);  // each body kind applies its own limit
        stream.expires_after(sv.opt.head_timeout);
        auto [ec, n] = co_await bh::async_read_header(stream, buf, hp, kTuple);
        stream.expires_never();
        if (ec) {
            if (ec == bh::error::bad_content_length) {
                Response r = Response::text(411, "Payload size is now known");
                co_await send_whole(stream, r, Coding::identity, 11, false, send_timeout);
                co_await linger_close(stream);
            } else if (ec.category() == bh::make_error_code(bh::error::need_more).category() &&
                       ec != bh::error::end_of_stream && ec != bh::error::partial_message) {
                Response r = Response::empty(ec == bh::error::header_limit ? 431 : 400);
                co_await send_whole(stream, r, Coding::identity, 11, false, send_timeout);
                co_await linger_close(stream);
            }
            co_return;
        }
        if (bad_framing(hp)) {
            Response r = Response::empty(400);
            co_await send_whole(stream, r, Coding::identity, 11, false, send_timeout);
            co_await linger_close(stream);
            co_return;
        }
        const auto& head = hp.get();
        // Declared before the request, so that the body's room goes after the body itself.
        Share body_room(sv.bounds, peer);
        Request req;
        req.method = std::string(head.method_string());
        req.target = std::string(head.target());
        req.path = std::string(target_path(req.target));
        req.query = std::string(target_query(req.target));
        req.headers.reserve(8);
        for (const auto& f : head)
            req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
        req.peer = peer;
        req.app = sv.app.data.get();
        const unsigned version = head.version();
        bool keep_alive = head.keep_alive();
        std::optional<std::string_view> content_length;
        if (auto it = head.find(bh::field::content_length); it != head.end())
            content_length = std::string_view(it->value().data(), it->value().size());
        bool body_pending = !hp.is_done();
        bool linger = false;

        Dispatch d = dispatch(sv.app, req);
        if (connection.tracked && !sv.bounds.note_request(peer, *connection.tracked, req.signed_in)) {
            // Anonymous connections hold all they may: the rest is kept for signed-in devices.
            sv.note_refusal("connection", peer);
            co_return;
        }
        std::optional<Response> resp;
        if (d.answer) {
            resp = std::move(d.answer);
        } else {
            const BodyKind kind = d.route->body;
            resp = check_body_head(kind, req, content_length);
            // An optional body larger than its limit is left unread: the handler goes on
            // without it, and the connection closes after the answer.
            const bool skip = kind == BodyKind::optional_json && hp.content_length() &&
                              *hp.content_length() > body_limit(kind);
            if (!resp && body_pending && !skip) {
                body_room.signed_in = req.signed_in;
                BodyResult br = co_await read_body(stream, buf, hp, body_limit(kind),
                                                   sv.opt.body_timeout, sv.opt.head_timeout,
                                                   body_room, req.body);
                body_pending = false;
                if (br.outcome != BodyOutcome::read) {
                    // The rest of the body is unknown: answer, then close.
                    linger = true;
                    if (br.outcome == BodyOutcome::no_room) {
                        sv.note_refusal("request body", peer);
                        resp = no_room("Too many requests in progress; try again shortly");
                    } else if (br.outcome == BodyOutcome::timed_out) {
                        resp = Response::text(408, "Request body not received in time");
                    } else if (br.outcome == BodyOutcome::too_large &&
                               kind == BodyKind::optional_json) {
                        req.body.clear();
                    } else if (kind != BodyKind::none) {
                        resp = br.outcome == BodyOutcome::too_large
                                   ? body_too_large(kind)
                                   : body_read_failed(kind, br.cause);
                    }
                }
                if (kind == BodyKind::none) req.body.clear();
            }
            if (!resp) resp = call_handler(*d.route, req);
        }
        while (resp->deferred) {
            auto work = std::move(resp->deferred);
            auto runner = std::move(resp->runner);
            if (runner)
                resp = co_await on_runner(sv, std::move(runner), std::move(work));
            else
                resp = co_await on_pool(*sv.pool, std::move(work));
        }
        // The handler is done with the body: its room goes back before the answer is sent.
        std::string().swap(req.body);
        body_room.release();
        if (req.no_store && !resp->header("Cache-Control"))
            resp->add_header("Cache-Control", "no-store");
        if (body_pending) {
            // Answered without reading the body: a small one is dropped after the answer to
            // keep the connection; after a large one (or one the client waits to be asked
            // for) the connection closes.
            auto declared = hp.content_length();
            if (expects_continue(hp) || (declared && *declared > body_limit(BodyKind::none)))
                linger = true;
        }
        if (linger) keep_alive = false;
        if (resp->stream) {
            Share stream_share(sv.bounds, peer);
            if (!sv.bounds.take_stream(peer)) {
                // Refused before its first byte; the producer (and its subscription) goes.
                sv.note_refusal("event stream", peer);
                resp.reset();
                Response busy = no_room("Too many open streams from this address");
                co_await send_whole(stream, busy, Coding::identity, version, false, send_timeout);
                co_await linger_close(stream);
                co_return;
            }
            stream_share.streams = 1;
            co_await send_stream(stream, *resp, d.coding, version, send_timeout);
            co_return;
        }
        if (!co_await send_whole(stream, *resp, d.coding, version, keep_alive, send_timeout))
            co_return;
        if (keep_alive && body_pending) {
            std::string ignored;
            stream.expires_after(sv.opt.head_timeout);
            BodyResult br = co_await read_body(stream, buf, hp, body_limit(BodyKind::none),
                                               sv.opt.head_timeout, sv.opt.head_timeout,
                                               body_room, ignored);
            stream.expires_never();
            body_room.release();
            if (br.outcome != BodyOutcome::read) keep_alive = false;
        }
        if (!keep_alive) {
            co_await linger_close(stream);
            co_return;
        }
    }
}

// "host:port", "[v6]:port" -> host and port texts.
bool split_listen(const std::string& text, std::string& host, std::string& port) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

}  // namespace

void Server::Impl::shut_down() {
    stop_requested.store(true);
    error_code ec;
    for (auto& a : acceptors) a->close(ec);
    if (signals) signals->cancel(ec);
    if (stop_reader) stop_reader->cancel(ec);
    if (trim_timer) trim_timer->cancel();
    for (auto& w : workers) {
        w->guard.reset();
        w->ioc.stop();
    }
    accept_ioc->stop();
}

Worker* Server::Impl::pick_worker() {
    for (std::size_t tried = 0; tried < workers.size(); ++tried) {
        Worker* w = workers[next_worker].get();
        next_worker = (next_worker + 1) % workers.size();
        if (w->connections.load(std::memory_order_relaxed) < opt.max_connections_per_worker)
            return w;
    }
    return nullptr;
}

void Server::Impl::accept_on(tcp::acceptor& a) {
    if (!a.is_open()) return;
    Worker* w = pick_worker();
    if (!w) {
        // Every worker is full: leave new connections in the backlog for a moment.
        auto t = std::make_shared<asio::steady_timer>(*accept_ioc, std::chrono::milliseconds(20));
        t->async_wait([this, &a, t](error_code ec) {
            if (!ec) accept_on(a);
        });
        return;
    }
    w->connections.fetch_add(1, std::memory_order_relaxed);
    a.async_accept(w->ioc, [this, &a, w](error_code ec, tcp::socket s) {
        if (ec) {
            w->connections.fetch_sub(1, std::memory_order_relaxed);
            if (ec == asio::error::operation_aborted || !a.is_open()) return;
            framework_logger(kServerLogTarget)->error("accept failed: {}", ec.message());
            // Out of descriptors and the like: try again shortly instead of spinning.
            auto t = std::make_shared<asio::steady_timer>(*accept_ioc,
                                                          std::chrono::milliseconds(50));
            t->async_wait([this, &a, t](error_code e) {
                if (!e) accept_on(a);
            });
            return;
        }
        error_code ignored;
        std::string peer;
        if (auto ep = s.remote_endpoint(ignored); !ignored) peer = ep.address().to_string();
        Share connection(bounds, peer);
        if (!bounds.take_connection(peer)) {
            // One address already holds its share of connections: this one goes at once,
            // before it costs a buffer or a coroutine.
            note_refusal("connection", peer);
            s.close(ignored);
            w->connections.fetch_sub(1, std::memory_order_relaxed);
            accept_on(a);
            return;
        }
        connection.connections = 1;
        auto closer = std::make_shared<Closer>();
        if (auto place = bounds.admit(peer, w->ioc.get_executor(), closer)) {
            connection.tracked = *place;
        } else {
            // Every place is held by the venue's signed-in devices.
            note_refusal("connection", peer);
            s.close(ignored);
            w->connections.fetch_sub(1, std::memory_order_relaxed);
            accept_on(a);
            return;
        }
        s.set_option(tcp::no_delay(true), ignored);
        // A small send buffer: the kernel cannot take megabytes of answers for a peer that
        // reads nothing, so the send time-out sees it stall at once.
        s.set_option(asio::socket_base::send_buffer_size(static_cast<int>(kSendBuffer)), ignored);
        auto report = [](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                framework_logger(kConnLogTarget)->error("connection failed: {}", x.what());
            } catch (...) {
                framework_logger(kConnLogTarget)->error("connection failed");
            }
        };
        asio::co_spawn(w->ioc, session(std::move(s), *this, *w, std::move(connection), closer),
                       report);
        accept_on(a);
    });
}

void Server::Impl::join() {
    if (joined || !started) return;
    if (accept_thread.joinable()) accept_thread.join();
    for (auto& w : workers)
        if (w->thread.joinable()) w->thread.join();
    joined = true;
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->opt = std::move(options);
    impl_->app.router = Router(impl_->opt.routes);
    impl_->app.gate = impl_->opt.gate;
    impl_->app.data = impl_->opt.app_data;
    if (::pipe2(impl_->stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw os_error(error_code(errno, boost::system::system_category()));
}

Server::~Server() {
    Impl& sv = *impl_;
    stop();
    // Order matters: every thread ends first; then the accept side goes, whose pending accept
    // (cancelled by the stop) still holds a socket of a worker's loop; then the blocking pool
    // and the runners' jobs, which post their answers to the workers' loops; the workers'
    // loops, with their connections, go last.
    sv.join();
    sv.signals.reset();
    if (sv.stop_reader) sv.stop_reader.reset();  // closes the read end
    else if (sv.stop_pipe[0] >= 0) ::close(sv.stop_pipe[0]);
    sv.acceptors.clear();
    sv.trim_timer.reset();
    sv.accept_ioc.reset();
    if (sv.pool) {
        sv.pool->stop();
        sv.pool->join();
        sv.pool.reset();  // jobs it never started hold handlers of the workers' loops
    }
    sv.wait_for_runner_jobs();
    for (auto& w : sv.workers) w->guard.reset();
    sv.workers.clear();
    if (sv.stop_pipe[1] >= 0) ::close(sv.stop_pipe[1]);
}

std::vector<std::uint16_t> Server::start() {
    Impl& sv = *impl_;
    if (sv.started) throw std::logic_error("Server::start called twice");
    std::string host, port;
    if (!split_listen(sv.opt.listen, host, port))
        throw ServerError("invalid socket address", 0, "");
    tcp::resolver resolver(*sv.accept_ioc);
    error_code ec;
    auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
    if (ec)
        throw ServerError("failed to lookup address information: " + ec.message(), 0, "");

    std::vector<std::uint16_t> ports;
    std::set<tcp::endpoint> seen;
    std::optional<error_code> last_error;
    for (const auto& entry : results) {
        tcp::endpoint ep = entry.endpoint();
        if (!seen.insert(ep).second) continue;
        auto a = std::make_unique<tcp::acceptor>(*sv.accept_ioc);
        error_code e;
        a->open(ep.protocol(), e);
        if (!e) a->set_option(tcp::acceptor::reuse_address(true), e);
        if (!e && ep.address().is_v6()) a->set_option(asio::ip::v6_only(true), e);
        if (!e) a->bind(ep, e);
        if (!e) a->listen(sv.opt.backlog, e);
        if (e) {
            last_error = e;
            continue;
        }
        ports.push_back(a->local_endpoint().port());
        sv.acceptors.push_back(std::move(a));
    }
    if (sv.acceptors.empty()) {
        if (last_error) throw os_error(*last_error);
        throw ServerError("Could not bind to address", 0, "");
    }

    sv.bounds.set_connection_bound(sv.opt.max_connections ? sv.opt.max_connections
                                                          : connection_limit());

    unsigned n = sv.opt.workers ? sv.opt.workers : default_worker_count();
    unsigned blocking = sv.opt.blocking_threads;
    if (blocking == 0) blocking = std::min(64u, std::max(8u, 2 * n));
    sv.pool = std::make_unique<asio::thread_pool>(blocking);
    for (unsigned i = 0; i < n; ++i) {
        auto w = std::make_unique<Worker>();
        w->guard.emplace(w->ioc.get_executor());
        sv.workers.push_back(std::move(w));
    }
    for (auto& w : sv.workers) {
        Worker* wp = w.get();
        wp->thread = std::thread([wp] {
            for (;;) {
                try {
                    wp->ioc.run();
                    return;
                } catch (const std::exception& e) {
                    framework_logger(kServerLogTarget)->error("worker failed: {}", e.what());
                }
            }
        });
    }

    sv.stop_reader.emplace(*sv.accept_ioc, sv.stop_pipe[0]);
    sv.stop_reader->async_read_some(asio::buffer(&sv.stop_byte, 1),
                                    [&sv](error_code e, std::size_t) {
                                        if (e != asio::error::operation_aborted) sv.shut_down();
                                    });
    if (sv.opt.stop_on_signals) {
        sv.signals.emplace(*sv.accept_ioc, SIGINT, SIGTERM);
        sv.signals->async_wait([&sv](error_code e, int) {
            if (!e) sv.shut_down();
        });
    }
    for (auto& a : sv.acceptors) sv.accept_on(*a);
    sv.trim_timer.emplace(*sv.accept_ioc);
    sv.arm_trim_timer();
    sv.accept_thread = std::thread([&sv] { sv.accept_ioc->run(); });
    sv.started = true;
    return ports;
}

void Server::run() { impl_->join(); }

void Server::stop() noexcept {
    impl_->stop_requested.store(true);
    if (impl_->stop_pipe[1] >= 0) {
        char c = 1;
        ssize_t r = ::write(impl_->stop_pipe[1], &c, 1);
        (void)r;
    }
}

}  // namespace korvel::http
