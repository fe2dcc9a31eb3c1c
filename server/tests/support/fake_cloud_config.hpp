#pragma once
// The venue configuration of one business as the cloud keeps it, served by a FakeCloud: GET
// answers the whole configuration with its version (and /health the version alone), PATCH
// stores the section it carries and raises the version by one, and the business's event stream
// announces every new version. A PATCH is stored when it arrives and answered after
// `patch_delay` (a slow cloud whose answer is late, not its write).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_cloud.hpp"

namespace korvel::testsupport {

class FakeCloudConfig {
public:
    // The state lives as long as any connection of the fake that serves it.
    FakeCloudConfig(FakeCloud& cloud, const std::string& slug, std::int64_t version = 0,
                    nlohmann::json config = nlohmann::json::object())
        : s_(std::make_shared<State>()) {
        s_->version = version;
        s_->config = std::move(config);
        const std::string path = "/v1/venues/" + slug + "/config";
        auto s = s_;
        cloud.handle("GET", path, [s](const FakeRequest&) {
            std::lock_guard<std::mutex> l(s->mu);
            return FakeReply::json(
                200, nlohmann::json({{"config_version", s->version}, {"venue_config", s->config}})
                         .dump());
        });
        cloud.handle("GET", "/health", [s](const FakeRequest&) {
            std::lock_guard<std::mutex> l(s->mu);
            return FakeReply::json(200, nlohmann::json({{"config_version", s->version}}).dump());
        });
        cloud.handle("GET", "/v1/venues/" + slug + "/stream", [s](const FakeRequest&) {
            FakeReply r;
            auto seen = std::make_shared<std::int64_t>();
            {
                std::lock_guard<std::mutex> l(s->mu);
                *seen = s->version;
            }
            r.feed = [s, seen]() -> std::optional<std::string> {
                std::unique_lock<std::mutex> l(s->mu);
                if (!s->changed.wait_for(l, std::chrono::milliseconds(100),
                                         [&] { return s->version > *seen; }))
                    return std::string();
                *seen = s->version;
                return "event: config_updated\ndata: {\"config_version\":" +
                       std::to_string(s->version) + "}\n\n";
            };
            return r;
        });
        cloud.handle("PATCH", path, [s](const FakeRequest& req) {
            auto patch = nlohmann::json::parse(req.body, nullptr, false);
            std::lock_guard<std::mutex> l(s->mu);
            if (!patch.is_object() || !patch.contains("section") || !patch.contains("data"))
                return FakeReply::json(400, "{}");
            s->config[patch["section"].get<std::string>()] = patch["data"];
            ++s->version;
            ++s->patches;
            s->changed.notify_all();
            FakeReply r =
                FakeReply::json(200, nlohmann::json({{"config_version", s->version}}).dump());
            r.delay = s->patch_delay;
            return r;
        });
    }

    void set_patch_delay(std::chrono::milliseconds d) {
        std::lock_guard<std::mutex> l(s_->mu);
        s_->patch_delay = d;
    }
    std::int64_t version() const {
        std::lock_guard<std::mutex> l(s_->mu);
        return s_->version;
    }
    nlohmann::json section(const std::string& name) const {
        std::lock_guard<std::mutex> l(s_->mu);
        return s_->config.value(name, nlohmann::json());
    }
    int patches() const {
        std::lock_guard<std::mutex> l(s_->mu);
        return s_->patches;
    }
    // Names of the menu items the cloud holds.
    std::vector<std::string> menu_names() const {
        std::vector<std::string> out;
        for (const auto& e : section("menu"))
            if (e.is_object() && e.contains("name")) out.push_back(e["name"]);
        return out;
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable changed;
        std::int64_t version = 0;
        nlohmann::json config;
        int patches = 0;
        std::chrono::milliseconds patch_delay{0};
    };
    std::shared_ptr<State> s_;
};

}  // namespace korvel::testsupport
