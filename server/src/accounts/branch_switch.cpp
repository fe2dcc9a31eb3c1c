// POST /api/session/branch: moves the browser's business session to one of its branches.
#include <nlohmann/json.hpp>

#include "accounts/cookies.hpp"
#include "accounts/registry.hpp"
#include "accounts/signin.hpp"
#include "app/extract.hpp"
#include "app/state.hpp"
#include "records/cloud.hpp"
#include "records/requests.hpp"
#include "sync/cloud_http.hpp"
#include "util/log.hpp"
#include "util/trim.hpp"

namespace korvel::accounts {

namespace {

// Failures the caller can name get a JSON body with ok=false and a text. The missing session and
// the unusable cloud reply below answer with an empty body and a bare status instead.
http::Response refusal(int status, const char* error) {
    nlohmann::json j = {{"ok", false}, {"error", error}};
    return http::Response::json_text(j.dump(), status);
}

}  // namespace

// Works in two stages: session, cloud address and sync token are checked at once, then the cloud
// call and all local changes run in the closure handed to Response::later. Nothing is stored and
// no cookie is set unless the cloud accepts the switch and its reply names a business.
http::Response switch_branch_session(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto body = app::extract_json<records::SwitchBranchSessionReq>(req);
    if (!body) return body.failure;

    auto current = session_business(state->accounts, req);
    if (!current) return http::Response::empty(401);
    // Both are needed further on: the base starts the request URL, and the token goes into the
    // request body.
    const std::string base = usable_cloud_base(*state);
    if (base.empty() || util::trim(current->sync_token).empty())
        return refusal(400, "Bulut bağlantısı gerekli.");

    // Captures are copies because current and body are locals of this call, which has returned by
    // the time the closure runs.
    return http::Response::later([st = state.value, cur = *current, target = body->target_slug,
                                  base]() {
        nlohmann::json j = {{"slug", cur.slug},
                            {"sync_token", cur.sync_token},
                            {"target_slug", util::trimmed(target)}};
        // The replace handler turns invalid UTF-8 in the slugs or token into U+FFFD; with the
        // default handler dump would throw.
        auto sent = sync::cloud_http_client().post_json(
            base + "/v1/auth/switch-branch",
            j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        if (!sent) {
            util::logger(util::kLogMain)->warn("Cloud branch switch unreachable: {}", sent.error);
            return refusal(502, "API ulaşılamıyor.");
        }
        // An answer outside 2xx becomes 403 whatever its cause: a 401 and a 500 from the cloud
        // look the same to the browser. A 502 stands for no answer or an unusable one.
        const long status = sent.answer->status;
        if (status < 200 || status > 299) return refusal(403, "Şube değiştirilemedi.");
        auto resp = records::parse_json<records::RemoteAuthResp>(sent.answer->body);
        if (!resp || !resp->business) return http::Response::empty(502);

        const auto& b = *resp->business;
        auto cached =
            cache_cloud_business(st->accounts, b.name, b.slug, b.email, "", b.mode, b.status,
                                 b.sync_token);
        if (!cached) {
            // A cookie for a branch that is not kept here would leave the browser without a
            // working session while reporting success.
            util::logger(util::kLogMain)->warn("Branch switch to {} not kept: {}", b.slug,
                                               cached.error);
            return http::Response::empty(502);
        }
        save_branches(st->accounts, b.slug, b.branches);
        // A database that fails to open is logged and does not undo the switch: the branch is
        // already cached, so the browser still gets its cookie.
        try {
            open_business_db(st->business_dbs, st->data_dir, cached.business->slug,
                             cached.business->db_path);
        } catch (const db::DbError& e) {
            log_open_failure(cached.business->slug, e);
        }
        if (st->events) st->events->send("logged_in");

        auto r = http::Response::json_text(R"({"ok":true})");
        // This cookie names the business, so its code is not bound to one. Staff cookies stay as
        // they are; bound to the former slug, they do not verify for the new one.
        r.add_header("Set-Cookie", session_cookie("korvel_biz", b.slug));
        return r;
    });
}

}  // namespace korvel::accounts
