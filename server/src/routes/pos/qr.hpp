#pragma once
// QR codes drawn as SVG, for the table menu cards.

#include <optional>
#include <string>
#include <string_view>

namespace korvel::routes::pos {

// The SVG of the smallest QR code that holds the text at error correction level M, with a
// quiet zone of 4 modules and square modules of max(1, ceil(240 / (size + 8))) pixels, so the
// image is at least 240 pixels wide. Nothing when the text does not fit any QR code.
std::optional<std::string> qr_svg(std::string_view text);

}  // namespace korvel::routes::pos
