/*
 * Serves the assets and page templates of the generated tables through spans and linear searches;
 * nothing is copied, so results point straight into those tables.
 */
#include "embedded/embedded.hpp"

#include <string>

namespace korvel::embedded {

// Defined in the generated source.
extern const EmbeddedFile kStaticAssets[];
extern const size_t kStaticAssetCount;
extern const EmbeddedFile kTemplates[];
extern const size_t kTemplateCount;

std::span<const EmbeddedFile> static_assets() { return {kStaticAssets, kStaticAssetCount}; }

const EmbeddedFile* find_asset(std::string_view path) {
    for (const auto& f : static_assets())
        if (f.path == path) return &f;
    return nullptr;
}

std::span<const EmbeddedFile> templates() { return {kTemplates, kTemplateCount}; }

std::optional<std::string_view> find_template(std::string_view name) {
    std::string with_ext = std::string(name) + ".mustache";
    for (const auto& f : templates())
        if (f.path == name) return f.bytes;
    // Runs only when no path equals the name as given: "partials/tables" is found here as
    // "partials/tables.mustache", while a full path already matched in the first pass.
    for (const auto& f : templates())
        if (f.path == with_ext) return f.bytes;
    return std::nullopt;
}

}  // namespace korvel::embedded
