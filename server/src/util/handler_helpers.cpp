/*
 * Cuts text into trimmed, non-empty lines and supplies a fixed label; neither function keeps
 * state.
 */
#include "util/handler_helpers.hpp"

#include "util/text.hpp"

namespace korvel::util {

std::vector<std::string> split_trimmed(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The test includes text.size(), so a text ending in a line feed yields one last empty piece,
    // which is skipped.
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view piece = trim(text.substr(start, end - start));
        if (!piece.empty()) out.emplace_back(piece);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::string custom_range_label() { return "custom"; }

}  // namespace korvel::util
