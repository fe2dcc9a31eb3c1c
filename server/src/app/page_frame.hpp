#pragma once
// The frame shared by every signed-in module page: head, top bar (module shortcuts, branch
// selector, notification bell, staff selector, sync badge, sign-out) and the dialogs, loader
// and scripts at the end of the body. A page builds its own view, then adds the frame's values
// to it and includes the frame partials:
//
//     {{> partials/frame_head}}   inside <head>, after the page's own <style>
//     <body {{> partials/frame_body_attrs}}>
//     {{> partials/frame_topbar}}
//     ... the page ...
//     {{> partials/frame_end}}    just before </body>
//
//     app::FramePage page{"Korvel - Terminal", "pos", table_id, true};
//     app::View v = ...;
//     app::add_frame(v, app::load_frame(state, req, session, db), page);

#include <cstdint>
#include <string>
#include <vector>

#include "accounts/staff.hpp"
#include "app/render.hpp"
#include "db/db.hpp"
#include "db/reference.hpp"
#include "http/types.hpp"

namespace korvel::app {

struct AppState;

// Host name of the hosted web edition: a page served under it runs in web mode.
inline constexpr const char* kWebEditionHost = "web.korvel.app";
// Where the update dialog's download link points until a version check fills it in.
inline constexpr const char* kMakerSiteUrl = "https://korvel.app";

// What the page itself decides about its frame.
struct FramePage {
    std::string title;             // the whole <title> text
    std::string active_module;     // "home", "pos", "online", "kds", "reports", "cash_register", "settings"
    std::int64_t active_table_id = 0;
    bool enable_sse = false;       // the page follows the live event stream
};

// What the frame shows of the request's venue.
struct FrameData {
    accounts::StaffSession session;
    std::vector<db::StaffMember> staff;  // the staff selector's options
    bool sync_connected = false;
    std::int64_t pending = 0;            // unsynced outbox rows
};

// Reads the frame's data for a request: the active staff (empty when they cannot be read),
// the unsynced count (0 when it cannot be read) and whether the badge shows "SYNC". Takes the
// connection lock of `db` once for each read.
FrameData load_frame(const AppState& state, const http::Request& req,
                     const accounts::StaffSession& session, const db::Db& db);

// True when cloud sync is enabled and the request's session business holds a sync token that
// is not blank.
bool sync_connected(const AppState& state, const http::Request& req);

// The unsynced count of the outbox (capped, see db::count_unsynced_events); 0 when it cannot
// be read.
std::int64_t pending_count(const db::Db& db);

// The count as pages show it: the number, or "1000+" past the cap.
std::string pending_text(std::int64_t pending);

// Adds the frame's values to a page view (keys "frame_*", "page_title" and the lists the frame
// partials read).
void add_frame(View& view, const FrameData& data, const FramePage& page);

// One module link of the top bar (and of the home page's tiles), in module order, only those
// the staff member may open.
struct ModuleLink {
    std::string module;  // as in FramePage::active_module
    std::string href;
    std::string label;
    std::string icon;
};
std::vector<ModuleLink> module_links(const accounts::StaffSession& s);

}  // namespace korvel::app
