#pragma once
// The version check and the update installation of the pages' update dialog.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/types.hpp"

namespace korvel::routes::support {

// (major, minor, patch) of a version text: white space trimmed, leading "v" then leading "V"
// characters dropped, split at "."; the patch is cut before its first "-". A part that is
// missing, empty, not decimal digits (one leading "+" allowed) or beyond 64 bits counts as 0.
std::array<std::uint64_t, 3> parse_version(std::string_view text);

// KORVEL_CLIENT_VERSION trimmed; "0.3.0" when unset, not valid text or blank.
std::string running_version();

// The installer URL of the latest answered version check (trimmed), or nothing: one value for
// the whole process, behind a lock; empty after start-up.
std::optional<std::string> offered_installer_url();
void set_offered_installer_url(std::optional<std::string> url);

// Trusts the given certificates (PEM) instead of the system's store for installer downloads.
// Only tests call it, for their loopback https server.
void set_installer_download_ca_file(std::filesystem::path ca_file);

// GET /api/version-check: always 200 JSON; asks the cloud (3 s, off the HTTP workers) only
// when it is enabled with an http(s) base.
http::Response version_check(http::Request& req);

// POST /api/update/install: downloads the offered https installer into a fresh private folder,
// starts it only when the platform's verifier accepts it (signer pinned by the build), then
// ends the server 400 ms later. Every refusal leaves the server running and nothing behind.
http::Response install_update(http::Request& req);

}  // namespace korvel::routes::support
