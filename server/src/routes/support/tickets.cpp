/*
 * Shows a business's support tickets from the cloud and forwards new ones to it. Both handlers
 * check session, token and cloud address first, then hand a closure holding its own copies of the
 * strings to Response::later for the network call. For the page, fetch_tickets gets the list,
 * split_tickets sorts it into open and done, and ticket_list turns each half into view rows. A
 * failed fetch becomes a notice on the page, while a failed submission becomes a JSON error with
 * its own status.
 */
#include "routes/support/tickets.hpp"

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/page_frame.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "records/json_write.hpp"
#include "records/requests.hpp"
#include "sync/cloud_http.hpp"
#include "util/trim.hpp"

namespace korvel::routes::support {

namespace {

constexpr const char* kTokenNotice = "Destek kayıtları için bulut senkronizasyon tokenı gerekli.";
constexpr const char* kOfflineNotice = "Destek sunucusuna şu anda ulaşılamıyor (çevrimdışı).";

// The base when the cloud may be called for tickets: an http(s) URL; empty otherwise.
std::string ticket_base(const app::AppState& state) {
    std::string base = sync::cloud_base(state.cloud_api_url);
    // An empty string is the one signal for "no cloud"; the callers also use it when sync is
    // switched off, so a single empty() test covers both cases.
    return sync::cloud_base_usable(base) ? base : std::string();
}

// "ok" follows from the missing error text, not from the status, so a failure has to pass a text.
// The detail is appended to that text and is ignored without one.
http::Response ticket_answer(int status, const char* error = nullptr,
                             const std::string& detail = {}) {
    nlohmann::json j = {{"ok", error == nullptr}};
    if (error) j["error"] = std::string(error) + detail;
    return http::Response::json_text(records::dump_compact(j), status);
}

app::View ticket_view(const records::SupportTicketItem& t, bool done) {
    app::View v;
    v.set("id", std::to_string(t.id));
    v.set("title", t.title);
    v.set("note", t.note);
    v.set("has_note", !t.note.empty());
    v.set("admin_note", t.admin_note);
    v.set("has_admin_note", !t.admin_note.empty());
    v.set("created_at", t.created_at);
    v.set("updated_at", t.updated_at);
    v.set("has_updated_at", !t.updated_at.empty());
    v.set("done", done);
    // The done flag comes from the list the ticket was put in and wins over its status. A done
    // ticket and one in progress share the "badge ready" class and differ only in text; any other
    // status gets the plain badge and "Açıldı".
    const bool working = !done && t.status == "in_progress";
    v.set("badge_class", done || working ? "badge ready" : "badge");
    v.set("badge_text", done ? "Tamamlandı" : working ? "İşlemde" : "Açıldı");
    return v;
}

app::View ticket_list(const std::vector<records::SupportTicketItem>& list, bool done) {
    app::View out{app::View::type::list};
    for (const auto& t : list) out.push_back(ticket_view(t, done));
    return out;
}

// What the page learnt from the cloud: the tickets, or the notice that stands in for them.
struct Fetched {
    TicketLists lists;
    std::string notice;
};

// Runs inside the delayed answer. Apart from an unreadable body, the result holds either the lists
// or a notice.
Fetched fetch_tickets(const std::string& base, const std::string& slug, const std::string& token) {
    Fetched out;
    std::string error;
    auto client = sync::CloudHttpClient::build(std::chrono::seconds(4), error);
    // build reports failure through the error text, so this test has to come before the client is
    // used.
    if (!error.empty()) {
        out.notice = kOfflineNotice;
        return out;
    }
    std::vector<std::string> headers;
    sync::set_sync_token_header(headers, token);
    sync::CloudResult r = client.get(base + "/v1/tickets/" + accounts::slug_url_segment(slug), headers);
    // A missing answer is sorted out first, so the status is read only when the cloud did reply.
    // Any status outside 200 to 299, redirects included, becomes a notice with its number.
    if (r.no_answer()) {
        out.notice = kOfflineNotice;
    } else if (r.status < 200 || r.status > 299) {
        out.notice = "Sunucu yanıtı: HTTP " + sync::status_with_reason(r.status);
    } else if (r.answer) {
        // An unreadable list shows no tickets and no notice.
        if (auto parsed = records::parse_json<records::TicketsResp>(r.answer->body))
            out.lists = split_tickets(std::move(parsed->tickets));
    }
    return out;
}

}  // namespace

// Takes the list by value so that tickets can be moved, not copied. Statuses "new", "in_progress",
// "done" and "Done" give three open, one done and an in_progress count of 1: tickets in progress
// are counted but stay in the open list.
TicketLists split_tickets(std::vector<records::SupportTicketItem> tickets) {
    TicketLists out;
    for (auto& t : tickets) {
        // Counted before the push below, which moves the ticket and its status text away.
        if (t.status == "in_progress") ++out.in_progress;
        if (t.status == "done") out.done.push_back(std::move(t));
        else out.open.push_back(std::move(t));
    }
    return out;
}

http::Response support_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    accounts::StaffSession staff = accounts::staff_session(*state, req);
    db::Db db = accounts::request_db(*state, req);
    app::FrameData frame = app::load_frame(*state, req, staff, db);
    const bool configured = app::sync_connected(*state, req);
    auto business = accounts::session_business(state->accounts, req);

    // Stays unset without a business, so that page shows empty lists and no notice.
    std::optional<std::string> notice;
    std::string base, slug, token;
    if (business) {
        base = state->sync.enabled ? ticket_base(*state) : std::string();
        slug = business->slug;
        token = util::trimmed(business->sync_token);
        // One notice covers a blank token, sync switched off and an unusable cloud address.
        if (token.empty() || base.empty()) notice = kTokenNotice;
    }

    // The closure owns the frame and does not touch the request, because it may run after this
    // handler has returned.
    auto render = [frame = std::move(frame), configured](const Fetched& f) {
        app::View v;
        v.set("cloud_configured", configured);
        v.set("notice", f.notice);
        v.set("has_notice", !f.notice.empty());
        v.set("open_tickets", ticket_list(f.lists.open, false));
        v.set("done_tickets", ticket_list(f.lists.done, true));
        v.set("has_open", !f.lists.open.empty());
        v.set("has_done", !f.lists.done.empty());
        v.set("open_count", std::to_string(f.lists.open.size()));
        v.set("done_count", std::to_string(f.lists.done.size()));
        v.set("in_progress_count", std::to_string(f.lists.in_progress));
        app::add_frame(v, frame, {"Korvel - Destek Talepleri", "support", 0, false});
        return app::render_page("support", v);
    };
    // Nothing to fetch: the page is rendered at once, without a delayed answer.
    if (!business || notice) {
        Fetched f;
        if (notice) f.notice = *notice;
        return render(f);
    }
    // The cloud may take its whole 4 s: off the worker.
    return http::Response::later([render = std::move(render), base, slug, token]() {
        return render(fetch_tickets(base, slug, token));
    });
}

// Checks run in a fixed order, and the first that fails decides the answer: session (401), title
// (400), cloud address (400), token (401). Nothing is sent until all four pass.
http::Response submit_support_ticket(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto body = app::extract_json<records::SupportTicketReq>(req);
    if (!body) return body.failure;

    auto business = accounts::session_business(state->accounts, req);
    if (!business) return ticket_answer(401, "Not signed in");
    const std::string title = util::trimmed(body->title);
    if (title.empty()) return ticket_answer(400, "Subject is required");
    const std::string base = state->sync.enabled ? ticket_base(*state) : std::string();
    if (base.empty()) return ticket_answer(400, "Cloud API is not configured");
    if (util::trim(business->sync_token).empty())
        return ticket_answer(401, "Please sign out and sign back in to refresh your cloud token.");

    // A missing note is sent as an empty string, so the cloud gets all three keys each time.
    const nlohmann::json ticket = {{"venue_id", business->slug},
                                   {"title", title},
                                   {"note", util::trimmed(body->note.value_or(""))}};
    return http::Response::later([base, token = business->sync_token,
                                  text = records::dump_compact(ticket)]() {
        std::string error;
        auto client = sync::CloudHttpClient::build(std::chrono::seconds(6), error);
        if (!error.empty()) return ticket_answer(500, "HTTP client error");
        std::vector<std::string> headers;
        sync::set_sync_token_header(headers, token);  // as stored, not trimmed
        sync::CloudResult r = client.post_json(base + "/v1/tickets", text, headers,
                                               sync::BodyLimit::none());
        // Every failure on the cloud's side is answered with 502, whatever status it sent: a 404
        // there becomes 502 here, with the 404 named in the error text. On success the cloud's
        // body is not read.
        if (r.no_answer()) return ticket_answer(502, "Cloud API unreachable: ", r.error);
        if (r.too_large) return ticket_answer(502, "Cloud API unreachable: ", r.error);
        if (r.status < 200 || r.status > 299)
            return ticket_answer(502, "API returned HTTP ", sync::status_with_reason(r.status));
        return ticket_answer(200);
    });
}

}  // namespace korvel::routes::support
