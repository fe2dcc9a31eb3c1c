#pragma once
// What the operating system offers for update installers: checking a downloaded file's code
// signature, and starting it as a process of its own.
//
// Linux has no code-signing verifier for installers, so verify_installer refuses every file
// here; nothing downloaded can run. Tests put a verifier of their own in its place with
// set_installer_verifier to try the rest of the installation.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// The signer an installer must carry: the build's pinned maker certificate; empty when the
// build pins none (then no installer is ever accepted).
std::string_view pinned_installer_signer();

// Whether `file` carries a valid code signature over its unaltered bytes, chaining to a
// trusted root, made by `pinned_signer`. False for an empty pin, and always false on a
// platform without a verifier (this one). Blocks on the file: call it off the HTTP workers.
// `reason` says why a file was refused.
using InstallerVerifier = std::function<bool(const std::filesystem::path& file,
                                             std::string_view pinned_signer,
                                             std::string& reason)>;
bool verify_installer(const std::filesystem::path& file, std::string_view pinned_signer,
                      std::string& reason);

// Replaces the verifier that verify_installer asks (an empty function restores the
// platform's own). For tests only; thread-safe.
void set_installer_verifier(InstallerVerifier verifier);

// Starts `program` with exactly `args`, inheriting the server's environment, working
// directory and standard streams, and returns without waiting for it (its exit is collected
// in the background). False, with `error`, when it cannot be started.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    std::string& error);

}  // namespace korvel::platform
