// Pages from the embedded templates: escaping, partials, and the answer to a failure.
#include <gtest/gtest.h>

#include "app/render.hpp"

using namespace korvel;

TEST(RenderPage, EscapesValuesAndIncludesSharedPartials) {
    app::View v;
    // Between them the title and the error carry <, >, &, double and single quotes, so the two
    // searches below cover the escape of each.
    v.set("page_title", "<Korvel> & \"co\"");
    v.set("has_error", true);
    v.set("error", "<script>alert('x')</script>");
    v.set("has_notice", false);
    v.set("web_mode", false);
    auto r = app::render_page("login", v);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<title>&lt;Korvel&gt; &amp; &quot;co&quot;</title>"), std::string::npos);
    EXPECT_NE(r.body.find("&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;"),
              std::string::npos);
    // The search text includes "alert" so that a script tag belonging to the page itself could not
    // match it.
    EXPECT_EQ(r.body.find("<script>alert"), std::string::npos);
    EXPECT_NE(r.body.find("korvel_global_ui_prefs"), std::string::npos);  // the shared head
    // A leftover "{{" would mean that some tag, in the page or in a partial, was never replaced.
    EXPECT_EQ(r.body.find("{{"), std::string::npos);
}

TEST(RenderPage, UnknownTemplateAnswersTemplateError) {
    auto r = app::render_page("no-such-page", app::View{});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "Template error: template no-such-page not found");
    // The lower-level call gives an empty result for an unknown name; the 500 answer comes from
    // render_page.
    EXPECT_FALSE(app::render_template("no-such-page", app::View{}));
}
