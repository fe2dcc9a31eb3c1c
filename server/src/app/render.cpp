/*
 * Turns an embedded template and a view into HTML or an error text. render_template finds and
 * parses the template, lets with_partials add the shared pieces, then renders; render_page wraps
 * the outcome in a response.
 */
#include "app/render.hpp"

#include "embedded/embedded.hpp"

namespace korvel::app {

namespace {

namespace mu = kainjow::mustache;

constexpr std::string_view kPartialDir = "partials/";
constexpr std::string_view kEnding = ".mustache";

// The view with every embedded partial added under its name, unless the view already uses
// that name.
View with_partials(const View& view) {
    // Only an object can hold the partials' keys, so any other kind of view is replaced by an
    // empty object.
    View root = view.is_object() ? view : View(View::type::object);
    for (const auto& t : embedded::templates()) {
        if (t.path.substr(0, kPartialDir.size()) != kPartialDir) continue;
        std::string_view name = t.path;
        // "partials/frame_head.mustache" becomes "partials/frame_head", the name used in the
        // include tag.
        if (name.size() > kEnding.size() && name.substr(name.size() - kEnding.size()) == kEnding)
            name.remove_suffix(kEnding.size());
        std::string key(name);
        if (root.get(key)) continue;
        root.set(key, mu::partial([text = t.bytes] { return std::string(text); }));
    }
    return root;
}

}  // namespace

// Works byte by byte; the five escaped characters are ASCII, so UTF-8 sequences pass unchanged.
void append_html_escaped(std::string& out, std::string_view text) {
    for (const char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += ch;
        }
    }
}

Rendered render_template(std::string_view name, const View& view) {
    Rendered out;
    auto text = embedded::find_template(name);
    if (!text) {
        out.error = "template " + std::string(name) + " not found";
        return out;
    }
    mu::mustache tmpl{std::string(*text)};
    if (!tmpl.is_valid()) {
        out.error = tmpl.error_message();
        return out;
    }
    out.html = tmpl.render(with_partials(view));
    // Checked again because a partial is parsed only while rendering; the half-built page is
    // dropped.
    if (!tmpl.is_valid()) {
        out.error = tmpl.error_message();
        out.html.clear();
    }
    return out;
}

http::Response render_page(std::string_view name, const View& view) {
    Rendered r = render_template(name, view);
    if (!r) return http::Response::text(500, "Template error: " + r.error);
    return http::Response::html(std::move(r.html));
}

}  // namespace korvel::app
