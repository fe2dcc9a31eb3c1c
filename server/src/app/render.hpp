#pragma once
// Pages from the embedded mustache templates (server/templates). A view model is built in C++
// with every decision already taken (booleans, texts); templates hold no logic. `{{x}}`
// escapes, so every value from the database or the request goes through it; `{{{x}}}` is only
// for HTML the server built itself.
//
// Every template under "partials/" can be included by its name without the ending:
// `{{> partials/page_head}}`.

#include <kainjow/mustache.hpp>

#include <string>
#include <string_view>

#include "http/types.hpp"

namespace korvel::app {

using View = kainjow::mustache::data;

// Appends `text` escaped as `{{x}}` escapes it, for rows the server builds itself where a list
// is too long for a view of its own per row (thousands of customers).
void append_html_escaped(std::string& out, std::string_view text);

// The page's HTML, or the error text (unknown template, a template that does not parse or
// does not render) in `error`.
struct Rendered {
    std::string html;
    std::string error;
    explicit operator bool() const { return error.empty(); }
};
Rendered render_template(std::string_view name, const View& view);

// 200 "text/html; charset=utf-8" with the page, or 500 "Template error: " + the error text.
http::Response render_page(std::string_view name, const View& view);

}  // namespace korvel::app
