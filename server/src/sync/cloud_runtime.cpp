#include "sync/cloud_runtime.hpp"

#include <boost/asio/post.hpp>

#include <future>
#include <optional>

namespace korvel::sync {

asio::thread_pool& background_cloud_pool() {
    // Never destroyed: a push still waiting on the network at exit must not hold the exit up.
    static auto* pool = new asio::thread_pool(4);
    return *pool;
}

asio::thread_pool& storefront_pull_pool() {
    // Never destroyed, like the others; one pull per business runs at a time anyway.
    static auto* pool = new asio::thread_pool(2);
    return *pool;
}

asio::thread_pool& config_push_pool() {
    // Never destroyed, for the same reason; two threads: the pushes of one business go one
    // after another anyway, so only several businesses' pushes share them.
    static auto* pool = new asio::thread_pool(2);
    return *pool;
}

CloudRuntime::CloudRuntime() = default;

CloudRuntime::~CloudRuntime() { stop(); }

void CloudRuntime::on_stop(std::function<void()> f) { stoppers_.push_back(std::move(f)); }

void CloudRuntime::start() {
    if (started_) return;
    started_ = true;
    guard_.emplace(ioc_.get_executor());
    thread_ = std::thread([this] { ioc_.run(); });
}

void CloudRuntime::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (started_) {
        // The tasks end their loops on their own thread; run() returns once nothing is left,
        // which includes a request still on the blocking pool coming back.
        std::promise<void> told;
        asio::post(ioc_, [this, &told] {
            for (auto& f : stoppers_) f();
            guard_.reset();
            told.set_value();
        });
        told.get_future().wait();
        thread_.join();
    } else {
        for (auto& f : stoppers_) f();
    }
    blocking_.join();
}

}  // namespace korvel::sync
