#include "accounts/password_lane.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/log.hpp"

namespace korvel::accounts {

namespace {

// A counting gate that admits in ticket order, so a check asked for outside the lane (a
// password change, a cloud sign-in's hash) waits behind at most the checks already waiting.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t next_ticket = 0;
    std::uint64_t admitted = kPasswordChecksAtOnce;  // tickets below this may run
};

Gate& gate() {
    static Gate g;
    return g;
}

class Lane {
public:
    Lane() {
        for (unsigned i = 0; i < kPasswordChecksAtOnce; ++i) threads_.emplace_back([this] { run(); });
    }
    ~Lane() {
        {
            std::lock_guard lk(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // A reserved place in the queue, given back once (when its job starts, or when dropped).
    class Place {
    public:
        Place(Lane* l, std::string client) : lane_(l), client_(std::move(client)) {}
        ~Place() { give_back(); }
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        void give_back() {
            if (held_.exchange(false)) lane_->release_place(client_);
        }

    private:
        Lane* lane_;
        std::string client_;
        std::atomic<bool> held_{true};
    };

    std::shared_ptr<Place> reserve(const std::string& client) {
        std::lock_guard lk(m_);
        if (places_taken_ >= kPasswordQueue) return nullptr;
        std::size_t& own = waiting_per_client_[client];
        if (own >= kPasswordWaitsPerClient) return nullptr;
        ++own;
        ++places_taken_;
        return std::make_shared<Place>(this, client);
    }

    void push(std::function<void()> job, std::shared_ptr<Place> place) {
        {
            std::lock_guard lk(m_);
            queue_.push_back({std::move(job), std::move(place)});
        }
        cv_.notify_one();
    }

private:
    struct Entry {
        std::function<void()> job;
        std::shared_ptr<Place> place;
    };

    void release_place(const std::string& client) {
        std::lock_guard lk(m_);
        --places_taken_;
        auto it = waiting_per_client_.find(client);
        if (it != waiting_per_client_.end() && --it->second == 0) waiting_per_client_.erase(it);
    }

    void run() {
        for (;;) {
            Entry e;
            {
                std::unique_lock lk(m_);
                cv_.wait(lk, [this] { return stop_ || !queue_.empty(); });
                if (queue_.empty()) return;
                e = std::move(queue_.front());
                queue_.pop_front();
            }
            // Running, no longer waiting: its place goes to the next sign-in.
            if (e.place) e.place->give_back();
            try {
                e.job();
            } catch (const std::exception& x) {
                util::logger(util::kLogMain)->error("password check failed: {}", x.what());
            }
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Entry> queue_;
    std::size_t places_taken_ = 0;
    // Only clients with a waiting check have an entry: at most kPasswordQueue of them.
    std::map<std::string, std::size_t> waiting_per_client_;
    bool stop_ = false;
    std::vector<std::thread> threads_;  // last: started once the rest exists
};

Lane& lane() {
    static Lane l;
    return l;
}

}  // namespace

PasswordCheckTurn::PasswordCheckTurn() {
    Gate& g = gate();
    std::unique_lock lk(g.m);
    const std::uint64_t ticket = g.next_ticket++;
    g.cv.wait(lk, [&] { return ticket < g.admitted; });
}

PasswordCheckTurn::~PasswordCheckTurn() {
    Gate& g = gate();
    {
        std::lock_guard lk(g.m);
        ++g.admitted;
    }
    g.cv.notify_all();
}

std::optional<http::JobRunner> reserve_password_lane(const std::string& client) {
    Lane& l = lane();
    auto place = l.reserve(client);
    if (!place) return std::nullopt;
    return http::JobRunner([&l, place](std::function<void()> job) { l.push(std::move(job), place); });
}

}  // namespace korvel::accounts
