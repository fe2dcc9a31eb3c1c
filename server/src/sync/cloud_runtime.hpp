#pragma once
// Where the cloud work runs. The long-lived cloud tasks (the sync worker and, later, the event
// stream and catch-ups) share one single-threaded io_context on a thread of their own; every
// libcurl call they make goes to a small pool of blocking threads, so the loop keeps its timers
// and bus wake-ups running while a request waits on the network. Handlers that start a
// fire-and-forget cloud call (the kitchen display push) hand it to the process-wide pool of
// background cloud calls instead of blocking their worker.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace korvel::sync {

namespace asio = boost::asio;

// Runs `work` on a thread of `pool` and resumes the awaiting coroutine on its own executor
// with the result.
template <class Pool, class F>
auto run_blocking(Pool& pool, F work) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries
    // twice.
    auto task = [w = std::move(work)]() mutable -> asio::awaitable<R> { co_return w(); };
    R result = co_await asio::co_spawn(pool, std::move(task), asio::use_awaitable);
    co_return result;
}

// The pool of background cloud calls started by request handlers (the kitchen display pushes).
// Created on first use and kept until the process ends (a call still running at exit is simply
// cut off).
asio::thread_pool& background_cloud_pool();

// The threads of the storefront pulls that follow a pull asked for while another ran: apart
// from the kitchen pushes, so a flood of those behind a slow cloud never holds up an order.
// Created on first use, kept until the process ends.
asio::thread_pool& storefront_pull_pool();

// The threads of the configuration pushes started by settings handlers: threads of their own,
// so that a settings change reaches the cloud (or, when refused, its outbox row) within one
// client time-out even while kitchen display pushes pile up behind an unreachable cloud.
// Created on first use, kept until the process ends. Only the per-business push queues of
// sync/config_push.cpp post here (the whole push: request and outbox write).
asio::thread_pool& config_push_pool();

// The runtime of the long-lived cloud tasks: one thread running an io_context, plus its own
// blocking pool. stop() asks the tasks to end, lets a request already on the network finish
// (at most the client's time-out), and joins every thread; the destructor stops too.
class CloudRuntime {
public:
    CloudRuntime();
    ~CloudRuntime();
    CloudRuntime(const CloudRuntime&) = delete;
    CloudRuntime& operator=(const CloudRuntime&) = delete;

    asio::io_context& context() { return ioc_; }
    asio::thread_pool& blocking() { return blocking_; }

    // Called on the runtime's thread when stop() begins, so a task can leave its waits.
    void on_stop(std::function<void()> f);
    // Starts the runtime's thread; tasks may be spawned on context() before or after.
    void start();
    void stop();

private:
    asio::io_context ioc_{1};
    asio::thread_pool blocking_{4};
    std::vector<std::function<void()>> stoppers_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::thread thread_;
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace korvel::sync
