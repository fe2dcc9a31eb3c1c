// The business password change of the account tab. A business linked to the cloud changes its
// password there first (the cloud holds the one that counts); the local row follows.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts/store.hpp"
#include "records/forms.hpp"
#include "records/json_write.hpp"
#include "routes/settings/frame.hpp"
#include "routes/settings/handlers.hpp"
#include "sync/cloud_http.hpp"
#include "util/strings.hpp"
#include "util/trim.hpp"

namespace korvel::routes::settings {

namespace {

const char* const kAccountTab = "/settings?tab=account";
const char* const kChanged =
    "/settings?tab=account&msg=%C5%9Eifreniz%20ba%C5%9Far%C4%B1yla%20g%C3%BCncellendi.";
const char* const kMismatch = "/settings?tab=account&err=Yeni%20%C5%9Fifreler%20e%C5%9Fle%C5%9Fmiyor.";
const char* const kTooShort =
    "/settings?tab=account&err=Yeni%20%C5%9Fifre%20en%20az%206%20karakter%20olmal%C4%B1d%C4%B1r.";
const char* const kNoBusiness =
    "/settings?tab=account&err=Aktif%20i%C5%9Fletme%20oturumu%20bulunamad%C4%B1.";
const char* const kUnreachable = "/settings?tab=account&err=Sunucuya%20ba%C4%9Flan%C4%B1lamad%C4%B1.";
const char* const kRefused =
    "/settings?tab=account&err=Mevcut%20%C5%9Fifre%20hatal%C4%B1%20veya%20sunucu%20reddetti.";

std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The failure text in the Location, percent-encoded whole: raw UTF-8 is not allowed in a
// header, and an "&", "#" or "%" would cut the message short.
std::string local_failure(const std::string& text) {
    return std::string(kAccountTab) + "&err=" + util::percent_encode(text);
}

// Checks the current password and stores the new one's hash. Returns the failure text, or
// nothing on success. The slow hash checks run outside the accounts lock (every request's
// session lookup takes it); the update applies only over the password that was checked.
std::optional<std::string> change_locally(const accounts::AccountsDb& accounts, const std::string& slug,
                                          const std::string& current, const std::string& next) {
    std::string hashed;
    try {
        hashed = accounts::hash_password(next);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    try {
        std::string stored;
        {
            std::lock_guard lk(accounts.slot->mutex);
            stored = accounts.slot->conn.query_text("SELECT password FROM businesses WHERE slug = ?1", slug);
        }
        if (!accounts::password_matches(stored, current)) return std::string("Mevcut şifre hatalı.");
        std::lock_guard lk(accounts.slot->mutex);
        if (accounts.slot->conn.execute("UPDATE businesses SET password = ?1 WHERE slug = ?2 AND password = ?3",
                                        hashed, slug, stored) == 0)
            return std::string("Mevcut şifre hatalı.");  // changed meanwhile by another request
        return std::nullopt;
    } catch (const db::DbError& e) {
        return std::string(e.what());
    }
}

}  // namespace

http::Response account_change_password(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    auto form = app::extract_form<records::ChangePasswordForm>(req);
    if (!form) return form.failure;
    const accounts::StaffSession staff = accounts::staff_session(*state, req);
    if (!staff.can_settings)
        return http::Response::see_other(accounts::home_path(staff.can_pos, staff.can_online, staff.can_kds,
                                                             staff.can_reports, false));

    if (form->new_password != form->confirm_password) return http::Response::see_other(kMismatch);
    if (code_points(util::trim(form->new_password)) < 6) return http::Response::see_other(kTooShort);
    auto business = accounts::session_business(state->accounts, req);
    if (!business) return http::Response::see_other(kNoBusiness);

    const std::string token = util::trimmed(business->sync_token);
    if (state->sync.enabled && !token.empty()) {
        // The cloud may take its whole time-out: wait for it on the blocking pool, never on
        // the worker that serves the other terminals.
        return http::Response::later([st = state.value, f = form.value, slug = business->slug, token]() {
            std::string error;
            auto client = sync::CloudHttpClient::build(std::chrono::seconds(6), error);
            // Without a client the cloud was not asked; reporting success would leave the
            // cloud's password as it was.
            if (!error.empty()) return http::Response::see_other(kUnreachable);
            const nlohmann::json body = {{"current_password", f->current_password},
                                         {"new_password", f->new_password}};
            const std::string url = sync::cloud_base(st->cloud_api_url) + "/v1/venues/" +
                                    accounts::slug_url_segment(slug) + "/password";
            std::vector<std::string> headers;
            sync::set_sync_token_header(headers, token);
            auto answer = client.post_json(url, records::dump_compact(body), headers,
                                           sync::BodyLimit::none());
            // An answer past its limit is no answer to trust.
            if (!answer.headers_arrived || answer.too_large)
                return http::Response::see_other(kUnreachable);
            if (answer.status < 200 || answer.status > 299)
                return http::Response::see_other(kRefused);
            // The cloud holds the new password now (its answer's body is never read); a local
            // row that cannot follow catches up at the next sign-in through the cloud.
            change_locally(st->accounts, slug, f->current_password, f->new_password);
            return http::Response::see_other(kChanged);
        });
    }
    if (auto failure = change_locally(state->accounts, business->slug, form->current_password, form->new_password))
        return http::Response::see_other(local_failure(*failure));
    return http::Response::see_other(kChanged);
}

}  // namespace korvel::routes::settings
