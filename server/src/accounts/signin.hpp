#pragma once
// Business sign-in, sign-out, registration and branch switch: the handlers of /login,
// /logout, /register and /api/session/branch, their pages, and the steps they share.

#include <string>

#include "accounts/store.hpp"
#include "db/db.hpp"
#include "http/types.hpp"

namespace korvel::app {
struct AppState;
}

namespace korvel::accounts {

// Where web-mode visitors are sent to open an account.
inline constexpr const char* kContactUrl = "https://korvel.app/iletisim";
// The example address in the e-mail fields.
inline constexpr const char* kEmailPlaceholder = "ornek@isletme.com";
// The notice of GET /login?registered=1.
inline constexpr const char* kRegisteredNotice =
    "Hesabınız oluşturuldu! Şimdi e-posta ve şifrenizle giriş yapabilirsiniz.";

// The sign-in page's text when the password checks have no place for the client (status 429).
inline constexpr const char* kSignInBusyTr =
    "Çok fazla giriş denemesi. Lütfen biraz sonra tekrar deneyin.";
inline constexpr const char* kSignInBusyEn =
    "Too many sign-in attempts. Please try again in a moment.";

http::Response login_page(http::Request& req);
http::Response login_submit(http::Request& req);
http::Response logout_submit(http::Request& req);
http::Response register_page(http::Request& req);
http::Response register_submit(http::Request& req);
http::Response switch_branch_session(http::Request& req);

http::Response render_login_page(const std::string& error, const std::string& notice,
                                 bool web_mode);
http::Response render_register_page(const std::string& error, const std::string& name,
                                    const std::string& email, const std::string& phone);

// The configured cloud base URL without trailing "/", when the cloud is enabled and that base
// can be called; empty otherwise.
std::string usable_cloud_base(const app::AppState& state);

// Marks 'suspended' every business whose e-mail, lower-cased, is the typed e-mail trimmed and
// ASCII-lower-cased. Failures are ignored.
void suspend_businesses_with_email(const AccountsDb& accounts, const std::string& typed_email);

// After a sign-in: opens the business's database, announces "logged_in", applies the cloud's
// newer venue configuration (with the cloud enabled, a sync token and no local configuration
// change waiting in the outbox; at most 3 s per request), catches up the first page of the
// cloud's events on the same client (the rest of a long backlog goes on in the background)
// and, when no configuration was applied, writes the first-sign-in settings into a venue that
// has never been configured. Never fails.
void after_sign_in(const app::AppState& state, const Business& business);

// Writes the first-sign-in general settings when the venue is still unconfigured: not the
// demo business, `config_version` 0, `setup_completed` 0 and no unsynced "config_patch". Returns
// whether they were written.
bool write_first_sign_in_defaults(const db::Db& db, const Business& business);

}  // namespace korvel::accounts
