/*
 * Collects what the top bar of a signed-in page shows and writes it into the page's view as texts,
 * booleans and lists. load_frame does the reading and add_frame only converts: the session decides
 * links and branches, the database gives staff and the unsynced count. A DbError from either read
 * ends here, so the page still renders with an empty selector or a zero count.
 */
#include "app/page_frame.hpp"

#include <optional>

#include "accounts/registry.hpp"
#include "app/state.hpp"
#include "db/outbox.hpp"
#include "util/trim.hpp"

namespace korvel::app {


bool sync_connected(const AppState& state, const http::Request& req) {
    // Tested first, so a local-only server skips the session lookup.
    if (!state.sync.enabled) return false;
    std::optional<accounts::Business> biz = accounts::session_business(state.accounts, req);
    // Shows that a token is held, not that the cloud has answered.
    return biz && !util::trim(biz->sync_token).empty();
}

std::int64_t pending_count(const db::Db& db) {
    try {
        auto conn = db::lock_conn(db);
        return db::count_unsynced_events(*conn);
    } catch (const db::DbError&) {
        return 0;
    }
}

std::string pending_text(std::int64_t pending) {
    // A count equal to the cap is still exact: with the cap at 1000, 1000 gives "1000" and 1001
    // gives "1000+".
    if (pending > db::kUnsyncedCountCap) return std::to_string(db::kUnsyncedCountCap) + "+";
    return std::to_string(pending);
}

FrameData load_frame(const AppState& state, const http::Request& req,
                     const accounts::StaffSession& session, const db::Db& db) {
    FrameData d;
    d.session = session;
    try {
        d.staff = db::list_active_staff(db);
    } catch (const db::DbError&) {
        d.staff.clear();
    }
    d.pending = pending_count(db);
    d.sync_connected = sync_connected(state, req);
    return d;
}

std::vector<ModuleLink> module_links(const accounts::StaffSession& s) {
    std::vector<ModuleLink> out;
    // The calls below fix the order of the links; an entry that is not shown leaves no gap.
    auto add = [&](bool shown, const char* module, const char* href, const char* label,
                   const char* icon) {
        if (shown) out.push_back({module, href, label, icon});
    };
    add(s.can_pos, "pos", "/terminal", "Terminal", "/static/icons/monitor.svg");
    add(s.can_online, "online", "/online", "Online", "/static/icons/file-text.svg");
    add(s.can_kds && s.kds_enabled, "kds", "/kds", "Kitchen", "/static/icons/clock.svg");
    add(s.can_reports, "reports", "/reports", "Reports", "/static/icons/server.svg");
    // Either right is enough, but the register must be enabled too: with can_reports alone a
    // member gets both Reports and Cash Register.
    add((s.can_pos || s.can_reports) && s.cash_register_enabled, "cash_register",
        "/cash-register", "Cash Register", "/static/icons/banknote.svg");
    add(s.can_settings, "settings", "/settings", "Settings", "/static/icons/settings.svg");
    return out;
}

void add_frame(View& view, const FrameData& data, const FramePage& page) {
    const accounts::StaffSession& s = data.session;
    view.set("page_title", page.title);
    view.set("frame_active_table_id", std::to_string(page.active_table_id));
    // A text, not a boolean: a mustache section would render for "false" as well, so a template
    // has to print the value.
    view.set("frame_enable_sse", page.enable_sse ? "true" : "false");
    view.set("frame_lang", s.lang);
    view.set("frame_show_home_link", page.active_module != "home");

    View links(View::type::list);
    for (const ModuleLink& m : module_links(s)) {
        View l;
        // Needs the exact module name of module_links; "home" equals none of them, so no link is
        // active there.
        l.set("class", m.module == page.active_module ? "nav-icon-btn active" : "nav-icon-btn");
        l.set("href", m.href);
        l.set("label", m.label);
        l.set("icon", m.icon);
        links.push_back(l);
    }
    view.set("frame_links", links);

    view.set("frame_has_branches", s.branches.size() >= 2);
    View branches(View::type::list);
    for (const auto& b : s.branches) {
        View o;
        o.set("slug", b.slug);
        o.set("name", b.name);
        o.set("selected", b.slug == s.business_slug);
        branches.push_back(o);
    }
    view.set("frame_branches", branches);

    view.set("frame_staff_title", "Active Staff / Role (" + s.role + ")");
    View staff(View::type::list);
    for (const db::StaffMember& m : data.staff) {
        View o;
        o.set("name", m.name);
        o.set("role", m.role);
        o.set("has_pin", m.has_pin ? "true" : "false");
        o.set("selected", m.name == s.staff_name);
        o.set("label", m.name + " (" + m.role + ")");
        staff.push_back(o);
    }
    view.set("frame_staff", staff);

    // The std::string is needed because two character pointers cannot be joined with +. Three
    // pending rows without a token give "LOCAL (3)".
    view.set("frame_sync_text", std::string(data.sync_connected ? "SYNC (" : "LOCAL (") +
                                    pending_text(data.pending) + ")");
    view.set("frame_web_host", kWebEditionHost);
    view.set("frame_update_url", kMakerSiteUrl);
}

}  // namespace korvel::app
