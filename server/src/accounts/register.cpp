// GET/POST /register: a new business account, opened through the cloud.
#include <nlohmann/json.hpp>

#include "accounts/registry.hpp"
#include "accounts/signin.hpp"
#include "app/extract.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "records/cloud.hpp"
#include "records/forms.hpp"
#include "sync/cloud_http.hpp"
#include "util/log.hpp"
#include "util/trim.hpp"

namespace korvel::accounts {

// Serves both the empty form of GET and the refused form of POST. The password is not a parameter,
// so a redisplayed page keeps name, email and phone but the password must be typed again.
http::Response render_register_page(const std::string& error, const std::string& name,
                                    const std::string& email, const std::string& phone) {
    app::View v;
    v.set("page_title", "Korvel — Hesap Oluştur");
    v.set("card_width", "430px");
    v.set("card_gap", "16px");
    v.set("with_notice", false);
    v.set("has_error", !error.empty());
    v.set("error", error);
    v.set("name", name);
    v.set("email", email);
    v.set("phone", phone);
    v.set("email_placeholder", kEmailPlaceholder);
    return app::render_page("register", v);
}

http::Response register_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    // Web mode is tested before the session, so there even a signed-in browser goes to the contact
    // address and not to the home page.
    if (is_web_mode()) return http::Response::see_other(kContactUrl);
    if (session_business(state->accounts, req)) return http::Response::see_other("/");
    return render_register_page("", "", "", "");
}

http::Response register_submit(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::RegisterForm>(req);
    if (!form) return form.failure;
    // Repeated from the GET handler because a POST can arrive without the page having been opened.
    // A form that cannot be read gets its own failure first, in either mode.
    if (is_web_mode()) return http::Response::see_other(kContactUrl);

    // Holds its own copy of the form value, since the deferred job below calls it after this
    // handler has returned.
    auto again = [f = form.value](const std::string& error) {
        return render_register_page(error, f->name, f->email, f->phone);
    };
    // Empty when sync is disabled or the configured address is unusable. Unlike the sign-in,
    // registration has no local way to go on, so it stops here.
    const std::string base = usable_cloud_base(*state);
    if (base.empty()) return again("Hesap oluşturmak için bulut sunucu bağlantısı gereklidir.");

    // The cloud call may block for seconds, so it runs as a later job. The job captures copies and
    // never `req`, which belongs to the handler's call.
    return http::Response::later([st = state.value, f = form.value, base, again]() {
        std::string build_error;
        auto client = sync::CloudHttpClient::build(std::chrono::seconds(10), build_error);
        if (!build_error.empty()) return again("Bağlantı hatası: " + build_error);

        // Name, email and phone lose surrounding spaces, but the password goes out exactly as
        // typed. The sign-in sends it untrimmed too; trimming it on one side only would lock out a
        // password such as "abc ".
        nlohmann::json body = {{"name", util::trimmed(f->name)},
                               {"email", util::trimmed(f->email)},
                               {"phone", util::trimmed(f->phone)},
                               {"password", f->password}};
        // By default dump() throws on text that is not valid UTF-8; the replace handler
        // substitutes the bad bytes, so odd form input cannot end the job with an exception.
        auto sent = client.post_json(
            base + "/v1/auth/register",
            body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        if (!sent) {
            util::logger(util::kLogMain)->warn("Cloud registration unreachable: {}", sent.error);
            return again("Sunucuya ulaşılamadı. Lütfen internet bağlantınızı kontrol edin.");
        }
        // Parsed before the status is looked at: a refusal with a readable body can show the
        // cloud's own message, while an unreadable body gives the invalid-answer text even with
        // status 200.
        auto resp = records::parse_json<records::RemoteAuthResp>(sent.answer->body);
        if (!resp) return again("Sunucudan geçersiz yanıt alındı.");

        const long status = sent.answer->status;
        // Both signs of success are required: a 200 whose body says ok=false still falls through
        // to the message below.
        if (status >= 200 && status <= 299 && resp->ok) {
            if (resp->business) {
                const auto& b = *resp->business;
                // A failed caching is repaired by the business's first cloud sign-in.
                cache_cloud_business(st->accounts, b.name, b.slug, b.email, f->password, b.mode,
                                     b.status, b.sync_token);
                save_branches(st->accounts, b.slug, b.branches);
            }
            // No session cookie is set here, so the new business still has to sign in. The query
            // value "1" is what makes login_page show its registered notice. An answer without a
            // business record also ends here, with nothing cached.
            return http::Response::see_other("/login?registered=1");
        }
        return again(resp->message);
    });
}

}  // namespace korvel::accounts
