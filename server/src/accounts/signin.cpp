// GET/POST /login and POST /logout.
#include "accounts/signin.hpp"

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "accounts/cookies.hpp"
#include "accounts/password_lane.hpp"
#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "db/config_sync.hpp"
#include "db/outbox.hpp"
#include "db/settings.hpp"
#include "records/cloud.hpp"
#include "records/forms.hpp"
#include "sync/cloud_http.hpp"
#include "sync/config_pull.hpp"
#include "sync/event_catch_up.hpp"
#include "util/env.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/trim.hpp"

namespace korvel::accounts {

namespace {

constexpr const char* kDemoSlug = "demo-restoran";

// GET /login's query: only "registered" is looked at.
struct LoginQuery {
    std::optional<std::string> registered;

    static constexpr std::string_view record_name = "LoginQuery";
    static auto fields() { return std::tuple{records::field("registered", &LoginQuery::registered)}; }
};

std::string client_version() {
    return util::env_var("KORVEL_CLIENT_VERSION").value_or("0.3.0");
}

void set_offline(const app::AppState& state) {
    if (state.sync.online) state.sync.online->store(false, std::memory_order_relaxed);
}

// The sign-in decided by the cloud: a business, an error text, or nullopt when the local
// check must decide (no client, no answer, an unreadable answer).
std::optional<BusinessResult> cloud_sign_in(const app::AppState& state, const std::string& base,
                                            const records::LoginForm& form) {
    std::string build_error;
    auto client = sync::CloudHttpClient::build(std::chrono::seconds(5), build_error);
    if (!build_error.empty()) {
        set_offline(state);
        return std::nullopt;
    }
    nlohmann::json body = {{"email", util::trimmed(form.email)},
                           {"password", form.password},
                           {"client_version", client_version()}};
    auto sent = client.post_json(
        base + "/v1/auth/login",
        body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (sent.no_answer()) {
        util::logger(util::kLogMain)->warn("Cloud sign-in unreachable, checking locally: {}",
                                           sent.error);
        set_offline(state);
        return std::nullopt;
    }
    // The cloud answered but its body broke off or passed its limit: unreadable, so the local
    // check decides; the cloud itself is reachable.
    if (!sent.answer) return std::nullopt;
    auto resp = records::parse_json<records::RemoteAuthResp>(sent.answer->body);
    if (!resp) return std::nullopt;

    const long status = sent.answer->status;
    BusinessResult out;
    if (status >= 200 && status <= 299 && resp->ok && resp->business) {
        const auto& b = *resp->business;
        out = cache_cloud_business(state.accounts, b.name, b.slug, b.email, form.password,
                                   b.mode, b.status, b.sync_token);
        if (out) save_branches(state.accounts, b.slug, b.branches);
        return out;
    }
    if (status == 403) suspend_businesses_with_email(state.accounts, form.email);
    out.error = resp->message;
    return out;
}

// The answer of a successful sign-in (after its database steps, which may take a while).
http::Response signed_in(const app::AppState& state, const Business& business) {
    after_sign_in(state, business);
    auto r = http::Response::see_other("/");
    r.add_header("Set-Cookie", session_cookie("korvel_biz", business.slug));
    return r;
}

// The check against the accounts database waits its turn on the password lane, holding no
// blocking thread; when the lane has no place for this client the sign-in is refused at once,
// with its own text: the password was never checked. A failed check counts against the
// client's address, so that a flooding address soon waits behind everyone else. A success goes
// back to the blocking pool for its database steps, keeping the lane for password checks.
http::Response local_sign_in(std::shared_ptr<app::AppState> st,
                             std::shared_ptr<records::LoginForm> f, const std::string& client,
                             const std::string& lang) {
    auto runner = reserve_password_lane(client, st->sign_in_failures->failing(client));
    if (!runner) {
        auto r = render_login_page(lang == "en" ? kSignInBusyEn : kSignInBusyTr, "",
                                   is_web_mode());
        if (r.status == 200) r.status = 429;
        return r;
    }
    return http::Response::later_on(std::move(*runner), [st, f, client]() {
        BusinessResult result = authenticate_business(st->accounts, f->email, f->password);
        if (!result) {
            st->sign_in_failures->note_failure(client);
            return render_login_page(result.error, "", is_web_mode());
        }
        return http::Response::later(
            [st, business = *result.business]() { return signed_in(*st, business); });
    });
}

}  // namespace

std::string usable_cloud_base(const app::AppState& state) {
    if (!state.sync.enabled) return {};
    std::string base = sync::cloud_base(state.cloud_api_url);
    return sync::cloud_base_usable(base) ? base : std::string();
}

void suspend_businesses_with_email(const AccountsDb& accounts, const std::string& typed_email) {
    const std::string email = util::ascii_lower(util::trim(typed_email));
    std::lock_guard<std::mutex> lk(accounts.slot->mutex);
    try {
        accounts.slot->conn.execute(
            "UPDATE businesses SET status = 'suspended' WHERE lower(email) = ?1", email);
    } catch (const db::DbError&) {
    }
}

bool write_first_sign_in_defaults(const db::Db& d, const Business& business) {
    if (business.slug == kDemoSlug) return false;
    try {
        auto conn = db::lock_conn(d);
        auto st = conn->prepare(
            "SELECT config_version, setup_completed FROM pos_settings WHERE id = 1");
        if (!st.step()) return false;
        if (st.int64(0) != 0 || st.int64(1) != 0) return false;
        if (db::count_unsynced_config_patches(*conn) != 0) return false;
    } catch (const db::DbError&) {
        // What the venue holds cannot be told; writing defaults could undo its set-up.
        return false;
    }
    try {
        db::save_general_settings(d, business.name, 10, "₺", "Thank you!", "tr", "", "", "",
                                  false, "14:00", "17:00", 20, "");
    } catch (const db::DbError& e) {
        util::logger(util::kLogMain)
            ->warn("First sign-in settings of {} not written: {}", business.slug, e.what());
        return false;
    }
    return true;
}

void after_sign_in(const app::AppState& state, const Business& business) {
    db::Db d;
    try {
        d = open_business_db(state.business_dbs, state.data_dir, business.slug, business.db_path);
    } catch (const db::DbError& e) {
        log_open_failure(business.slug, e);
        return;
    }
    if (state.events) state.events->send("logged_in");

    // The cloud's configuration, unless a local change still waits to reach it (the cloud's
    // copy would undo that change here).
    bool applied = false;
    std::optional<sync::CloudHttpClient> client;
    const std::string base = usable_cloud_base(state);
    const std::string token = util::trimmed(business.sync_token);
    if (!base.empty() && !token.empty() && !db::count_pending_config_patches(d)) {
        std::string build_error;
        auto built = sync::CloudHttpClient::build(std::chrono::seconds(3), build_error);
        if (build_error.empty()) client = std::move(built);
    }
    if (client) {
        applied = sync::pull_config_since_local(*client, d, base, business.slug, token);
        // The other terminals' sales, on the same client, whatever the pull gave. The sign-in
        // waits for the first page only; a long backlog goes on in the background.
        sync::catch_up_at_sign_in(*client, base, business.slug, token, d, state.events);
    }

    if (!applied) write_first_sign_in_defaults(d, business);
}

http::Response render_login_page(const std::string& error, const std::string& notice,
                                 bool web_mode) {
    app::View v;
    v.set("page_title", "Korvel — İşletme Girişi");
    v.set("card_width", "420px");
    v.set("card_gap", "18px");
    v.set("with_notice", true);
    v.set("has_error", !error.empty());
    v.set("error", error);
    v.set("has_notice", !notice.empty());
    v.set("notice", notice);
    v.set("web_mode", web_mode);
    v.set("contact_url", kContactUrl);
    v.set("email_placeholder", kEmailPlaceholder);
    return app::render_page("login", v);
}

http::Response login_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto query = app::extract_query<LoginQuery>(req);
    if (!query) return query.failure;

    if (auto biz = session_business(state->accounts, req)) {
        // Exactly the sessions the gate admits go home.
        if (!util::trim(biz->sync_token).empty() || !state->sync.enabled ||
            !state->sync.is_online())
            return http::Response::see_other("/");
    }
    const bool registered = query->registered && *query->registered == "1";
    return render_login_page("", registered ? kRegisteredNotice : "", is_web_mode());
}

http::Response login_submit(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::LoginForm>(req);
    if (!form) return form.failure;

    auto st = state.value;
    auto f = form.value;
    const std::string client = req.peer;
    const std::string lang = request_lang(req);
    if (usable_cloud_base(*st).empty()) return local_sign_in(st, f, client, lang);
    // The cloud call takes time: off the worker. Only when the cloud cannot decide does the
    // local check follow.
    return http::Response::later([st, f, client, lang]() {
        const std::string base = usable_cloud_base(*st);
        std::optional<BusinessResult> result;
        if (!base.empty()) result = cloud_sign_in(*st, base, *f);
        if (!result) return local_sign_in(st, f, client, lang);
        if (!*result) return render_login_page(result->error, "", is_web_mode());
        return signed_in(*st, *result->business);
    });
}

http::Response logout_submit(http::Request&) {
    auto r = http::Response::see_other("/login");
    r.add_header("Set-Cookie", removal_cookie("korvel_biz"));
    return r;
}

}  // namespace korvel::accounts
