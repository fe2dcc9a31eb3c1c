#pragma once
// Files compiled into the program at build time: the built-in static assets (server/static and
// the lucide-static icons) and the page templates (server/templates). All bytes are constant
// data of the program; the views stay valid for the life of the process.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace korvel::embedded {

struct EmbeddedFile {
    std::string_view path;          // asset path under /static/ ("js/core.js"), or template name
    std::string_view content_type;  // assets only: the Content-Type header text
    std::string_view bytes;         // followed by a NUL byte in memory, not counted here
};

// The 38 built-in assets in their table order.
std::span<const EmbeddedFile> static_assets();
// Exact, case-sensitive lookup; nullptr on a miss.
const EmbeddedFile* find_asset(std::string_view path);

// Every template, by its path under server/templates ("terminal.mustache",
// "partials/tables.mustache"), sorted by path.
std::span<const EmbeddedFile> templates();
// The template text by its path under server/templates; the ".mustache" ending may be left
// out ("partials/tables"). nullopt when there is no such template.
std::optional<std::string_view> find_template(std::string_view name);

}  // namespace korvel::embedded
