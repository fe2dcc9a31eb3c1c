/*
 * Tells the page whether a newer version exists, then downloads, verifies and starts its
 * installer. The two handlers are linked by process-wide state: version_check stores the installer
 * URL the cloud named, and install_update accepts only that URL, so a successful check has to come
 * first. Network and file work runs in delayed answers. An install that fails after its temporary
 * folder was made removes the folder again; one that succeeds ends with the program's exit.
 */
#include "routes/support/update.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "accounts/delayed_exit.hpp"
#include "app/extract.hpp"
#include "app/page_frame.hpp"
#include "app/state.hpp"
#include "platform/installer.hpp"
#include "records/json_write.hpp"
#include "records/requests.hpp"
#include "sync/cloud_http.hpp"
#include "util/env.hpp"
#include "util/trim.hpp"

namespace korvel::routes::support {

namespace {

constexpr const char* kDefaultVersion = "0.3.0";
constexpr const char* kInstallerName = "Korvel-Setup.exe";
// Far above any installer the maker ships; the file goes to disk, never to memory.
constexpr std::size_t kInstallerLimit = 512ull * 1024 * 1024;

// State shared by requests and delayed answers; mu guards both other fields.
struct Shared {
    std::mutex mu;
    // Empty until a check brings a non-blank download_url. A later readable reply without one
    // clears it, while a failed check leaves it as it was.
    std::optional<std::string> offered;
    std::filesystem::path ca_file;
};

// The function-local static is built on first use, which C++ makes thread-safe; the fields still
// need the lock.
Shared& shared() {
    static Shared s;
    return s;
}

// Reads one version number and gives 0 for anything it can't read: "12" is 12, "+7" is 7, and "",
// "7a" or a number beyond 64 bits is 0.
std::uint64_t version_part(std::string_view p) {
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    if (p.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return 0;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned arithmetic would wrap silently. With v at
        // 1844674407370955161 a next digit of 5 still fits exactly, while 6 gives 0.
        if (v > (UINT64_MAX - d) / 10) return 0;
        v = v * 10 + d;
    }
    return v;
}

http::Response json_answer(int status, const nlohmann::json& body) {
    return http::Response::json_text(records::dump_compact(body), status);
}

http::Response install_failure(int status, const char* error = nullptr) {
    nlohmann::json j = {{"ok", false}};
    if (error) j["error"] = error;
    return json_answer(status, j);
}

// A fresh folder of our own under the system's temporary folder, readable by nobody else, so
// that nothing can be put in the installer's place between its check and its start.
std::optional<std::filesystem::path> private_folder() {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return std::nullopt;
    std::string pattern = (tmp / "korvel-update-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so from here pattern holds
    // the real path.
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    ::chmod(pattern.c_str(), 0700);
    return std::filesystem::path(pattern);
}

// The error code overload keeps a file system error from throwing; a folder that can't be removed
// does not change the answer.
void remove_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

std::array<std::uint64_t, 3> parse_version(std::string_view text) {
    std::string_view s = util::trim(text);
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    while (!s.empty() && s.front() == 'V') s.remove_prefix(1);
    std::array<std::string_view, 3> parts{};  // missing ones stay empty, which reads as 0
    for (std::size_t n = 0; n < 3; ++n) {
        const auto dot = s.find('.');
        parts[n] = s.substr(0, dot);
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    std::string_view patch = parts[2];
    if (auto dash = patch.find('-'); dash != std::string_view::npos) patch = patch.substr(0, dash);
    return {version_part(parts[0]), version_part(parts[1]), version_part(patch)};
}

// An unset variable and a blank one both fall back to the default version.
std::string running_version() {
    auto v = util::env_var("KORVEL_CLIENT_VERSION");
    if (!v) return kDefaultVersion;
    std::string t = util::trimmed(*v);
    return t.empty() ? std::string(kDefaultVersion) : t;
}

// Returns a copy, so the caller can compare it after the lock is released.
std::optional<std::string> offered_installer_url() {
    std::lock_guard<std::mutex> l(shared().mu);
    return shared().offered;
}

void set_offered_installer_url(std::optional<std::string> url) {
    std::lock_guard<std::mutex> l(shared().mu);
    shared().offered = std::move(url);
}

// Takes effect from the next download, which copies the path when it starts.
void set_installer_download_ca_file(std::filesystem::path ca_file) {
    std::lock_guard<std::mutex> l(shared().mu);
    shared().ca_file = std::move(ca_file);
}

// Failures of the cloud call still answer 200, with "ok" false; the page has to read the body, not
// the status.
http::Response version_check(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    const std::string current = running_version();
    const std::string base = sync::cloud_base(state->cloud_api_url);
    // Without a usable cloud this is no failure: the answer is "ok" with no update, and the stored
    // offer is left alone.
    if (!state->sync.enabled || !sync::cloud_base_usable(base)) {
        return json_answer(200, {{"ok", true}, {"update_available", false},
                                 {"current_version", current}});
    }
    return http::Response::later([base, current]() {
        const nlohmann::json failed = {{"ok", false}, {"update_available", false},
                                       {"current_version", current}};
        std::string error;
        auto client = sync::CloudHttpClient::build(std::chrono::seconds(3), error);
        if (!error.empty()) return json_answer(200, failed);
        sync::CloudResult r = client.get(base + "/v1/version");
        if (!r.ok()) return json_answer(200, failed);
        // The false turns exceptions off, so bad JSON comes back as a discarded value.
        nlohmann::json body = nlohmann::json::parse(r.answer->body, nullptr, false);
        if (body.is_discarded()) return json_answer(200, failed);

        // These defaults stand for fields that are missing or not strings. With latest equal to
        // current, a reply such as {} reports no update.
        std::string latest = current;
        std::string url = app::kMakerSiteUrl;
        std::string notes;
        std::optional<std::string> offered;
        if (body.is_object()) {
            if (auto it = body.find("latest_version"); it != body.end() && it->is_string())
                latest = it->get<std::string>();
            if (auto it = body.find("download_url"); it != body.end() && it->is_string()) {
                url = it->get<std::string>();
                // The page gets the URL as sent, but the offer is trimmed, because install_update
                // trims the posted URL before comparing them.
                std::string trimmed = util::trimmed(url);
                if (!trimmed.empty()) offered = std::move(trimmed);
            }
            if (auto it = body.find("release_notes"); it != body.end() && it->is_string())
                notes = it->get<std::string>();
        }
        // The maker's site stands in for a missing URL on the page, but is never offered for
        // installation.
        set_offered_installer_url(std::move(offered));
        // Arrays compare number by number from the left, so 0.10.0 is newer than 0.3.0, which a
        // comparison of the texts would get wrong.
        const bool newer = parse_version(latest) > parse_version(current);
        return json_answer(200, {{"ok", true},
                                 {"update_available", newer},
                                 {"current_version", current},
                                 {"latest_version", latest},
                                 {"download_url", url},
                                 {"release_notes", notes}});
    });
}

http::Response install_update(http::Request& req) {
    auto body = app::extract_json<records::InstallUpdateReq>(req);
    if (!body) return body.failure;
    const std::string url = util::trimmed(body->download_url);
    const auto offered = offered_installer_url();
    if (url.rfind("https://", 0) != 0 || !offered || *offered != url)
        return install_failure(400, "Invalid download URL");

    return http::Response::later([url]() {
        sync::CloudClientSettings settings;
        settings.total_timeout = std::chrono::seconds(120);
        {
            // The lock covers only this copy. Held through the download, it would block version
            // checks for up to 120 seconds.
            std::lock_guard<std::mutex> l(shared().mu);
            settings.ca_file = shared().ca_file;
        }
        std::string error;
        auto client = sync::CloudHttpClient::build(settings, error);
        if (!error.empty()) return install_failure(500);

        auto folder = private_folder();
        if (!folder) return install_failure(500);
        const std::filesystem::path file = *folder / kInstallerName;
        sync::CloudResult r = client.download_to_file(url, file, kInstallerLimit);
        // A local write error answers 500, and trouble with the remote side answers 502.
        // file_failed is tested first, so a full disk is not reported as a network failure.
        if (!r.ok()) {
            remove_folder(*folder);
            if (r.file_failed) return install_failure(500);
            if (r.no_answer()) return install_failure(502, "Failed to download installer");
            if (r.answer) {
                const std::string text = "HTTP " + sync::status_with_reason(r.answer->status);
                return install_failure(502, text.c_str());
            }
            return install_failure(502);  // the body broke off or passed its limit
        }

        std::string reason;
        // Has to pass before the file is made executable and started. A refused installer is
        // deleted, and the client sees the same text as for a failed download.
        if (!platform::verify_installer(file, platform::pinned_installer_signer(), reason)) {
            remove_folder(*folder);
            return install_failure(502, "Failed to download installer");
        }
        std::error_code ec;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
        std::string start_error;
        // ec is tested first, so nothing is started when setting the permissions failed.
        if (ec || !platform::start_detached(file, {"/SILENT", "/CLOSEAPPLICATIONS",
                                                   "/RESTARTAPPLICATIONS"},
                                            start_error)) {
            remove_folder(*folder);
            return install_failure(500);
        }
        // The installer replaces this program; the answer leaves before the exit.
        accounts::delayed_exit();
        // The folder stays on this path, since the started installer runs from the file inside it.
        return json_answer(200, {{"ok", true}});
    });
}

}  // namespace korvel::routes::support
