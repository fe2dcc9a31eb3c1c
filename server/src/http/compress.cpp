/*
 * Picks a content coding from an Accept-Encoding value and compresses response bodies with zlib,
 * Brotli or zstd. negotiate_coding() yields the coding, and encode_response() applies it to a
 * whole body unless should_encode() objects. The work is done by Encoder: its constructor sets up
 * the library stream the coding needs, write() and finish() pass their input to the matching run_
 * function, and the destructor releases the stream. The run_ functions share a mode number and
 * append what the library hands out to the caller's string. finish() has to come last, since it
 * writes the end of the stream.
 */
#include "http/compress.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <stdexcept>

#include "util/ows.hpp"

namespace korvel::http {

std::string_view coding_name(Coding c) {
    switch (c) {
    case Coding::br: return "br";
    case Coding::gzip: return "gzip";
    case Coding::deflate: return "deflate";
    case Coding::zstd: return "zstd";
    case Coding::identity: break;
    }
    // Reached for identity, and also for a value outside the enum, so that the function has a
    // result on every path.
    return "identity";
}

namespace {

// A quality value ("0", "0.5", "1.000"), in thousandths; -1 when malformed.
int parse_qvalue(std::string_view v) {
    if (v.empty() || (v[0] != '0' && v[0] != '1')) return -1;
    int whole = v[0] - '0';
    int frac = 0;
    if (v.size() > 1) {
        // Five characters leave room for three decimals at most. A bare "1." passes, since the
        // loop below then has no digit to look at.
        if (v[1] != '.' || v.size() > 5) return -1;
        int scale = 100;
        for (std::size_t i = 2; i < v.size(); ++i) {
            if (v[i] < '0' || v[i] > '9') return -1;
            frac += (v[i] - '0') * scale;
            scale /= 10;
        }
    }
    // "0.25" gives 0 + 200 + 50 = 250, while "1.001" gives 1001 and is refused as above one.
    int q = whole * 1000 + frac;
    return q > 1000 ? -1 : q;
}

// Position i here belongs to q[i] in negotiate_coding(), so a new coding also needs another slot
// there. The order is the server's preference on equal quality.
constexpr std::array<Coding, 4> kOffered = {Coding::br, Coding::gzip, Coding::deflate,
                                            Coding::zstd};

}  // namespace

std::optional<Coding> negotiate_coding(std::optional<std::string_view> header) {
    if (!header) return Coding::identity;
    // Quality per offered coding, identity and "*"; -1 = not mentioned.
    std::array<int, 4> q{-1, -1, -1, -1};
    int q_identity = -1;
    int q_star = -1;
    std::string_view rest = *header;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        auto semi = item.find(';');
        std::string_view name = util::trim_ows(item.substr(0, semi));
        if (name.empty()) continue;
        // An element without parameters has full quality; one with parameters has to supply a
        // valid weight to count at all.
        int quality = 1000;
        if (semi != std::string_view::npos) {
            std::string_view params = item.substr(semi + 1);
            quality = -1;
            // Only the weight parameter is defined for codings.
            std::string_view p = util::trim_ows(params.substr(0, params.find(';')));
            if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=')
                quality = parse_qvalue(util::trim_ows(p.substr(2)));
            // Skipping leaves the coding unmentioned, so "gzip;q=2" does not exclude gzip and "*"
            // can still cover it.
            if (quality < 0) continue;  // malformed element: ignored
        }
        if (name == "*") {
            q_star = quality;
        } else if (iequals(name, "identity")) {
            q_identity = quality;
        } else {
            for (std::size_t i = 0; i < kOffered.size(); ++i) {
                // A coding named twice keeps the quality of its last valid element. The old name
                // "x-gzip" counts as gzip.
                if (iequals(name, coding_name(kOffered[i])) ||
                    (kOffered[i] == Coding::gzip && iequals(name, "x-gzip")))
                    q[i] = quality;
            }
        }
    }
    int best_q = 0;
    std::optional<Coding> best;
    for (std::size_t i = 0; i < kOffered.size(); ++i) {
        // An explicit weight beats "*", even when it is 0: with "br;q=0, *" Brotli stays excluded
        // while the other codings get 1000.
        int qi = q[i] >= 0 ? q[i] : (q_star >= 0 ? q_star : 0);
        // The strict comparison lets the earlier coding win a tie, and with best_q starting at 0 a
        // coding of quality 0 is never chosen.
        if (qi > best_q) {
            best_q = qi;
            best = kOffered[i];
        }
    }
    // Unmentioned identity is only the fallback; mentioned (or through "*"), it competes.
    bool identity_weighed = q_identity >= 0 || q_star >= 0;
    // The 1000 stands for identity being acceptable when neither it nor "*" is mentioned, as with
    // an empty header.
    int qid = q_identity >= 0 ? q_identity : (q_star >= 0 ? q_star : 1000);
    // "gzip;q=0.5" alone gives gzip, as identity is not weighed. "gzip;q=0.5, identity" gives
    // identity, because 500 is below 1000. On equal quality compression wins.
    if (best && (!identity_weighed || best_q >= qid)) return best;
    if (qid > 0) return Coding::identity;
    return best;  // nullopt: nothing acceptable
}

Response not_acceptable() {
    // The list is written out by hand, so it has to be changed together with kOffered.
    Response r = Response::text(406, "br, gzip, deflate, zstd");
    r.headers.push_back({"Vary", "Accept-Encoding"});
    return r;
}

bool should_encode(const Response& r) {
    if (r.status == 101 || r.status == 204 || r.status == 206) return false;
    if (r.header("Content-Encoding")) return false;
    if (auto ct = r.header("Content-Type")) {
        std::string_view t = util::trim_ows(*ct);
        auto starts = [&](std::string_view p) {
            return t.size() >= p.size() && iequals(t.substr(0, p.size()), p);
        };
        if (starts("video/")) return false;
        // The prefix test also covers "image/svg+xml" and types followed by parameters. An answer
        // without a Content-Type is encoded.
        if (starts("image/") && !starts("image/svg")) return false;
    }
    return true;
}

// Lives on the heap behind s_, so the z_stream keeps its address; zlib's internal state points
// back to it. Only the member that matches `coding` is in use.
struct Encoder::State {
    Coding coding;
    // Zeroed because deflateInit2 reads the allocator fields, where null selects zlib's own
    // allocation.
    z_stream z{};
    BrotliEncoderState* br = nullptr;
    ZSTD_CStream* zs = nullptr;
};

Encoder::Encoder(Coding c) : s_(std::make_unique<State>()) {
    s_->coding = c;
    switch (c) {
    case Coding::gzip:
    case Coding::deflate:
        // 15 window bits: zlib format for "deflate", +16 for the gzip wrapper.
        if (deflateInit2(&s_->z, 6, Z_DEFLATED, c == Coding::gzip ? 15 + 16 : 15, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
        break;
    case Coding::br:
        s_->br = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
        if (!s_->br) throw std::runtime_error("brotli encoder failed");
        // Brotli's default quality of 11 is far slower; parameters have to be set before the first
        // data goes in.
        BrotliEncoderSetParameter(s_->br, BROTLI_PARAM_QUALITY, 5);
        break;
    case Coding::zstd:
        s_->zs = ZSTD_createCStream();
        if (!s_->zs) throw std::runtime_error("zstd encoder failed");
        ZSTD_CCtx_setParameter(s_->zs, ZSTD_c_compressionLevel, 3);
        break;
    case Coding::identity:
        throw std::invalid_argument("identity needs no encoder");
    }
}

// Runs only for an encoder whose constructor succeeded, so the stream released here was created.
Encoder::~Encoder() {
    switch (s_->coding) {
    case Coding::gzip:
    case Coding::deflate: deflateEnd(&s_->z); break;
    case Coding::br: BrotliEncoderDestroyInstance(s_->br); break;
    case Coding::zstd: ZSTD_freeCStream(s_->zs); break;
    case Coding::identity: break;
    }
}

namespace {

// mode: 0 = process, 1 = flush, 2 = finish.
void run_zlib(z_stream& z, std::string_view in, int mode, std::string& out) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int flush = mode == 0 ? Z_NO_FLUSH : (mode == 1 ? Z_SYNC_FLUSH : Z_FINISH);
    char buf[16384];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        int rc = deflate(&z, flush);
        // avail_out is the space left over, so the difference is what this round produced.
        out.append(buf, sizeof buf - z.avail_out);
        if (rc == Z_STREAM_END) return;
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("deflate failed");
        // Spare output space means nothing is held back for lack of room. A completely filled
        // buffer may hide more output, so the loop goes round again. Finishing does not stop here
        // but waits for Z_STREAM_END.
        if (z.avail_out != 0 && z.avail_in == 0 && mode != 2) return;
        // Z_BUF_ERROR is not fatal: deflate could make no progress, for instance on an empty write
        // or when the round before had already delivered everything.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) return;
    }
}

void run_brotli(BrotliEncoderState* s, std::string_view in, int mode, std::string& out) {
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
    size_t avail_in = in.size();
    BrotliEncoderOperation op = mode == 0 ? BROTLI_OPERATION_PROCESS
                                          : (mode == 1 ? BROTLI_OPERATION_FLUSH
                                                       : BROTLI_OPERATION_FINISH);
    for (;;) {
        // With no output space offered, Brotli keeps its output in its own buffer, from which it
        // is taken below.
        size_t avail_out = 0;
        if (!BrotliEncoderCompressStream(s, op, &avail_in, &next_in, &avail_out, nullptr,
                                         nullptr))
            throw std::runtime_error("brotli failed");
        size_t size = 0;
        const uint8_t* data = BrotliEncoderTakeOutput(s, &size);
        // Copied at once, because the pointer is valid only until the next call on the encoder.
        out.append(reinterpret_cast<const char*>(data), size);
        bool pending = BrotliEncoderHasMoreOutput(s);
        if (avail_in == 0 && !pending) {
            // Input used up and no output waiting is enough for a write, but a finished stream
            // also needs its closing bytes.
            if (mode == 2 && !BrotliEncoderIsFinished(s)) continue;
            return;
        }
    }
}

void run_zstd(ZSTD_CStream* s, std::string_view in, int mode, std::string& out) {
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    ZSTD_EndDirective end = mode == 0 ? ZSTD_e_continue : (mode == 1 ? ZSTD_e_flush : ZSTD_e_end);
    char buf[16384];
    for (;;) {
        ZSTD_outBuffer ob{buf, sizeof buf, 0};
        size_t left = ZSTD_compressStream2(s, &ob, &ib, end);
        if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
        out.append(buf, ob.pos);
        // The return value has two meanings: when continuing it is only a size hint, so used-up
        // input ends the loop; when flushing or ending it is the number of bytes still held
        // inside, and 0 means done.
        if (mode == 0 ? ib.pos == ib.size : left == 0) return;
    }
}

}  // namespace

// The result may be empty without `flush`, as the libraries collect input before they emit a
// block.
std::string Encoder::write(std::string_view in, bool flush) {
    std::string out;
    int mode = flush ? 1 : 0;
    switch (s_->coding) {
    case Coding::gzip:
    case Coding::deflate: run_zlib(s_->z, in, mode, out); break;
    case Coding::br: run_brotli(s_->br, in, mode, out); break;
    case Coding::zstd: run_zstd(s_->zs, in, mode, out); break;
    case Coding::identity: break;
    }
    return out;
}

std::string Encoder::finish() {
    std::string out;
    switch (s_->coding) {
    case Coding::gzip:
    // No input is left to give; mode 2 pushes out what is buffered and adds the stream's trailer.
    case Coding::deflate: run_zlib(s_->z, {}, 2, out); break;
    case Coding::br: run_brotli(s_->br, {}, 2, out); break;
    case Coding::zstd: run_zstd(s_->zs, {}, 2, out); break;
    case Coding::identity: break;
    }
    return out;
}

std::string encode_all(Coding c, std::string_view body) {
    Encoder e(c);
    std::string out = e.write(body, false);
    out += e.finish();
    return out;
}

void encode_response(Response& r, Coding c) {
    // An empty body is left out because even an empty stream has header and trailer bytes.
    if (c == Coding::identity || r.body.empty() || !should_encode(r)) return;
    // Done before the headers change, so that an exception from the encoder leaves `r` as it was.
    r.body = encode_all(c, r.body);
    r.set_header("Content-Encoding", std::string(coding_name(c)));
    r.add_header("Vary", "accept-encoding");
}

}  // namespace korvel::http
