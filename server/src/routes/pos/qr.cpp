/*
 * Turns a text from the query string into a QR code image. The handler trims the text and checks
 * its length, then qr_svg encodes it and draws the dark modules as one SVG path over a white
 * square. Text that is empty, too long or impossible to encode ends in an empty 400. No state is
 * kept between requests.
 */
#include "routes/pos/qr.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <qrcodegen.hpp>

#include "app/extract.hpp"
#include "routes/pos/table_routes.hpp"
#include "util/trim.hpp"

namespace korvel::routes::pos {

namespace {

constexpr int kQuietZone = 4;
constexpr int kMinImagePixels = 240;
// Counts bytes after trimming, not characters: a letter such as "ş" takes two in UTF-8, so 256 of
// them reach the limit.
constexpr std::size_t kMaxTextBytes = 512;

// GET /api/qr-svg?text=...
struct QrSvgQuery {
    std::string text;

    static constexpr std::string_view record_name = "QrSvgQuery";
    static auto fields() { return std::tuple{records::field("text", &QrSvgQuery::text)}; }
};

}  // namespace

std::optional<std::string> qr_svg(std::string_view text) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    // QrCode has no default constructor; the optional lets it be built inside the try block and
    // used after it.
    std::optional<QrCode> code;
    try {
        std::vector<QrSegment> segs;
        if (text.find('\0') == std::string_view::npos) {
            segs = QrSegment::makeSegments(std::string(text).c_str());
        } else {
            // The mode chooser reads a C string; a text with NUL bytes goes in as bytes.
            segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
        }
        // No boosting: the level stays M even when a higher one would fit the same version.
        code.emplace(QrCode::encodeSegments(segs, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION,
                                            QrCode::MAX_VERSION, -1, false));
    } catch (const qrcodegen::data_too_long&) {
        return std::nullopt;
    }
    const int n = code->getSize();
    const int cells = n + 2 * kQuietZone;
    // Division rounded up. The smallest code has 21 modules, so 29 cells: (240 + 28) / 29 gives 9
    // pixels each and an image of 261.
    const int s = std::max(1, (kMinImagePixels + cells - 1) / cells);
    const int px = cells * s;

    std::string svg = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
        "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
        "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/><path fill=\"#0f172a\" d=\"",
        px);
    auto out = std::back_inserter(svg);
    bool first = true;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (!code->getModule(x, y)) continue;
            if (!first) svg += ' ';
            first = false;
            // One closed square per dark module, shifted by the quiet zone. With 9-pixel modules,
            // the top left one becomes "M36,36h9v9h-9z".
            fmt::format_to(out, "M{},{}h{}v{}h-{}z", (x + kQuietZone) * s, (y + kQuietZone) * s, s, s, s);
        }
    }
    svg += "\"/></svg>\n";
    return svg;
}

http::Response qr_svg_image(http::Request& req) {
    auto query = app::extract_query<QrSvgQuery>(req);
    if (!query) return query.failure;
    std::string_view text = util::trim(query->text);
    if (text.empty() || text.size() > kMaxTextBytes) return http::Response::empty(400);
    auto svg = qr_svg(text);
    if (!svg) return http::Response::empty(400);
    http::Response resp;
    resp.body = std::move(*svg);
    resp.set_header("Content-Type", "image/svg+xml");
    // The image depends on nothing but the text in the address, so a cached copy stays correct for
    // the whole hour.
    resp.set_header("Cache-Control", "public, max-age=3600");
    return resp;
}

}  // namespace korvel::routes::pos
