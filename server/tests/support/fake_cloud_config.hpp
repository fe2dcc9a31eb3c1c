#pragma once
// The venue configuration of one business as the cloud keeps it, served by a FakeCloud: GET
// answers the whole configuration with its version, PATCH stores the section it carries and
// raises the version by one. A PATCH is stored when it arrives and answered after `patch_delay`
// (a slow cloud whose answer is late, not its write).

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_cloud.hpp"

namespace korvel::testsupport {

class FakeCloudConfig {
public:
    FakeCloudConfig(FakeCloud& cloud, const std::string& slug, std::int64_t version = 0,
                    nlohmann::json config = nlohmann::json::object())
        : version_(version), config_(std::move(config)) {
        const std::string path = "/v1/venues/" + slug + "/config";
        cloud.handle("GET", path, [this](const FakeRequest&) {
            std::lock_guard<std::mutex> l(mu_);
            return FakeReply::json(
                200, nlohmann::json({{"config_version", version_}, {"venue_config", config_}}).dump());
        });
        cloud.handle("PATCH", path, [this](const FakeRequest& req) {
            auto patch = nlohmann::json::parse(req.body, nullptr, false);
            std::lock_guard<std::mutex> l(mu_);
            if (!patch.is_object() || !patch.contains("section") || !patch.contains("data"))
                return FakeReply::json(400, "{}");
            config_[patch["section"].get<std::string>()] = patch["data"];
            ++version_;
            ++patches_;
            FakeReply r = FakeReply::json(200, nlohmann::json({{"config_version", version_}}).dump());
            r.delay = patch_delay;
            return r;
        });
    }

    std::chrono::milliseconds patch_delay{0};

    std::int64_t version() const {
        std::lock_guard<std::mutex> l(mu_);
        return version_;
    }
    nlohmann::json section(const std::string& name) const {
        std::lock_guard<std::mutex> l(mu_);
        return config_.value(name, nlohmann::json());
    }
    int patches() const {
        std::lock_guard<std::mutex> l(mu_);
        return patches_;
    }
    // Names of the menu items the cloud holds.
    std::vector<std::string> menu_names() const {
        std::vector<std::string> out;
        for (const auto& e : section("menu"))
            if (e.is_object() && e.contains("name")) out.push_back(e["name"]);
        return out;
    }

private:
    mutable std::mutex mu_;
    std::int64_t version_;
    nlohmann::json config_;
    int patches_ = 0;
};

}  // namespace korvel::testsupport
