#pragma once
// AppState: the one record through which handlers reach the shared objects of the server.
// Built once by start-up; every worker gets a copy, and every copy shares the default
// database, the accounts database, the registry, the event bus and the online flag. Only
// `data_dir`, `cloud_api_url` and `sync.enabled` are plain values, fixed after start-up.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "accounts/password_lane.hpp"
#include "accounts/registry.hpp"
#include "accounts/staff_pin.hpp"
#include "accounts/store.hpp"
#include "app/events.hpp"
#include "app/post_pacer.hpp"
#include "db/db.hpp"

namespace korvel::app {

// The label held in `cloud_api_url` when no cloud API base URL is configured.
inline constexpr const char* kCloudOffLabel = "Not configured (Local-Only)";

// State of the cloud link.
struct SyncStatus {
    // A cloud API base URL is configured; fixed for the life of the process.
    bool enabled = false;
    // Whether the cloud is currently reachable; starts equal to `enabled`. Written only by the
    // cloud tasks, read without a lock by the session gate and the cloud handlers.
    std::shared_ptr<std::atomic<bool>> online = std::make_shared<std::atomic<bool>>(false);

    bool is_online() const { return online && online->load(std::memory_order_relaxed); }
};

struct AppState {
    std::filesystem::path data_dir;   // chosen at start-up
    std::string cloud_api_url;        // as configured (not trimmed), or kCloudOffLabel
    db::Db db;                        // the default database: requests without a business
    accounts::AccountsDb accounts;
    accounts::BusinessDbRegistry business_dbs;
    EventSender events;               // send only; sending never fails or blocks
    SyncStatus sync;
    // Wrong staff PINs per member, shared by every worker.
    std::shared_ptr<accounts::PinLockout> pin_lockout = std::make_shared<accounts::PinLockout>();
    // Failed sign-ins per address, so that failing addresses cannot take everyone's places.
    std::shared_ptr<accounts::SignInFailures> sign_in_failures =
        std::make_shared<accounts::SignInFailures>();
    // Posts without a session, paced per client address: the public order form and the
    // kitchen displays' "ready".
    std::shared_ptr<PostPacer> public_order_pacer =
        std::make_shared<PostPacer>(PostPacer::public_orders());
    std::shared_ptr<PostPacer> kds_ready_pacer =
        std::make_shared<PostPacer>(PostPacer::kitchen_ready());

    // True when cloud calls may be made: the cloud is enabled and the URL is an http(s) one.
    bool cloud_calls_allowed() const {
        return sync.enabled && (cloud_api_url.rfind("http://", 0) == 0 ||
                                cloud_api_url.rfind("https://", 0) == 0);
    }
};

}  // namespace korvel::app
