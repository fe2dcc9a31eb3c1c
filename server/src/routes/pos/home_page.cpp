// GET /: the module launcher after sign-in; sends an unfinished venue's manager to the setup
// wizard first.
#include <optional>
#include <string>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/page_frame.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/menu.hpp"
#include "db/settings.hpp"
#include "routes/pos/pages.hpp"

namespace korvel::routes::pos {

namespace {

// A failed read or a missing row counts as completed: only a venue known to be unfinished is
// sent to the wizard.
bool setup_pending(const db::Db& db) {
    // The statement is declared after the connection, so it is destroyed first, while the
    // connection is still held.
    try {
        auto conn = db::lock_conn(db);
        auto st = conn->prepare("SELECT COALESCE(setup_completed, 0) FROM pos_settings WHERE id = 1");
        // A NULL flag reads as 0 through COALESCE and counts as unfinished. With no row, step() is
        // false and the column is not read.
        return st.step() && st.int64(0) == 0;
    } catch (const db::DbError&) {
        return false;
    }
}

// The signed-in business's name comes first, then the venue name from the settings; the fixed name
// is used only when those cannot be read.
std::string page_name(const app::AppState& state, const http::Request& req, const db::Db& db) {
    if (auto biz = accounts::session_business(state.accounts, req)) return biz->name;
    try {
        return db::load_settings(db).venue_name;
    } catch (const db::DbError&) {
        return "Korvel";
    }
}

bool menu_empty(const db::Db& db) {
    try {
        return db::load_menu(db).empty();
    } catch (const db::DbError&) {
        // An unreadable menu counts as filled, so a read fault does not offer the starter to a
        // venue that already has dishes.
        return false;
    }
}

app::View home_tiles(const accounts::StaffSession& s) {
    app::View tiles(app::View::type::list);
    auto add = [&](const std::string& cls, const std::string& href, const std::string& label,
                   const std::string& icon) {
        app::View t;
        t.set("class", cls);
        t.set("href", href);
        t.set("label", label);
        t.set("icon", icon);
        tiles.push_back(t);
    };
    // The session decides which modules are listed; only the "pos" tile gets the featured class.
    for (const app::ModuleLink& m : app::module_links(s))
        add(m.module == "pos" ? "home-tile home-tile-featured" : "home-tile", m.href, m.label, m.icon);
    // Added outside the module loop, so Support is the last tile for every session, even one with
    // no modules.
    add("home-tile", "/support", "Support", "/static/icons/shield.svg");
    return tiles;
}

}  // namespace

http::Response home_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    const accounts::StaffSession session = accounts::staff_session(*state, req);
    db::Db db = accounts::request_db(*state, req);

    // The right is tested first, so other staff cost no query and get the launcher even while
    // setup is unfinished.
    if (session.can_settings && setup_pending(db)) return http::Response::see_other("/setup");

    app::View v;
    v.set("show_starter", session.can_settings && menu_empty(db));
    v.set("tiles", home_tiles(session));
    // The frame is added to the same view as the tiles, so it must be in place before the page is
    // rendered.
    app::add_frame(v, app::load_frame(*state, req, session, db),
                   {page_name(*state, req, db) + " — Home", "home", 0, false});
    return app::render_page("home", v);
}

}  // namespace korvel::routes::pos
