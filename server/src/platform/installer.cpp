#include "platform/installer.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace korvel::platform {

namespace {

std::mutex& verifier_mutex() {
    static std::mutex mu;
    return mu;
}

InstallerVerifier& replaced_verifier() {
    static InstallerVerifier v;
    return v;
}

}  // namespace

std::string_view pinned_installer_signer() { return KORVEL_INSTALLER_SIGNER; }

bool verify_installer(const std::filesystem::path& file, std::string_view pinned_signer,
                      std::string& reason) {
    InstallerVerifier v;
    {
        std::lock_guard<std::mutex> l(verifier_mutex());
        v = replaced_verifier();
    }
    if (v) return v(file, pinned_signer, reason);
    // No code-signature verification exists for installers on this platform; an installer
    // that cannot be checked never runs.
    reason = "no code-signature verifier on this platform";
    return false;
}

void set_installer_verifier(InstallerVerifier verifier) {
    std::lock_guard<std::mutex> l(verifier_mutex());
    replaced_verifier() = std::move(verifier);
}

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    std::string& error) {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        error = std::strerror(rc);
        return false;
    }
    // Nobody waits for the installer; a thread of its own collects its exit so that it leaves
    // no zombie behind while the server still runs.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace korvel::platform
