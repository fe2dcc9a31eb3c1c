/*
 * Limits how many password checks run at once and how many may wait. reserve_password_lane takes a
 * place in the queue or refuses immediately; the runner it returns pushes a job together with that
 * place, and a worker thread gives the place back just before running the job. SignInFailures
 * records recent failures per client, and PasswordCheckTurn is a separate scoped gate for checks
 * made on the caller's own thread. Lane, gate and failure record each have their own mutex.
 */
#include "accounts/password_lane.hpp"

#include <algorithm>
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
    // If two may run at once, tickets 0 and 1 pass immediately and ticket 2 waits until a finished
    // turn raises this to 3.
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
    // Jobs already queued still run: a worker returns when stop_ is set and both queues are empty,
    // and join waits for that.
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
        Place(Lane* l, std::string client, bool failing)
            : lane_(l), client_(std::move(client)), failing_(failing) {}
        ~Place() { give_back(); }
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        void give_back() {
            // The exchange lets one caller through, so the counts drop once although both run()
            // and the destructor call this.
            if (held_.exchange(false)) lane_->release_place(client_, failing_);
        }
        bool failing() const { return failing_; }

    private:
        Lane* lane_;
        std::string client_;
        bool failing_;
        std::atomic<bool> held_{true};
    };

    // Returns null when any of three limits is reached: all places, those for failing clients, or
    // this client's own. A failing check counts towards all three. The counters change after the
    // last test, so a refusal leaves no trace.
    std::shared_ptr<Place> reserve(const std::string& client, bool failing) {
        std::lock_guard lk(m_);
        if (places_taken_ >= kPasswordQueue) return nullptr;
        if (failing && failing_places_taken_ >= kPasswordQueueForFailing) return nullptr;
        auto own = waiting_per_client_.find(client);
        if (own != waiting_per_client_.end() && own->second >= kPasswordWaitsPerClient)
            return nullptr;
        ++waiting_per_client_[client];
        ++places_taken_;
        if (failing) ++failing_places_taken_;
        return std::make_shared<Place>(this, client, failing);
    }

    void push(std::function<void()> job, std::shared_ptr<Place> place) {
        {
            std::lock_guard lk(m_);
            auto& queue = place && place->failing() ? failing_queue_ : queue_;
            queue.push_back({std::move(job), std::move(place)});
        }
        cv_.notify_one();
    }

private:
    struct Entry {
        std::function<void()> job;
        std::shared_ptr<Place> place;
    };

    void release_place(const std::string& client, bool failing) {
        std::lock_guard lk(m_);
        --places_taken_;
        if (failing) --failing_places_taken_;
        auto it = waiting_per_client_.find(client);
        if (it != waiting_per_client_.end() && --it->second == 0) waiting_per_client_.erase(it);
    }

    void run() {
        for (;;) {
            Entry e;
            {
                std::unique_lock lk(m_);
                cv_.wait(lk, [this] { return stop_ || !queue_.empty() || !failing_queue_.empty(); });
                // The checks of failing addresses run only when no other waits.
                auto& queue = !queue_.empty() ? queue_ : failing_queue_;
                // The wait ends with both queues empty only when stop_ is set.
                if (queue.empty()) return;
                // Moving the entry out leaves no Place for pop_front to destroy. One destroyed
                // here would call release_place and lock m_ a second time on this thread.
                e = std::move(queue.front());
                queue.pop_front();
            }
            // Running, no longer waiting: its place goes to the next sign-in.
            if (e.place) e.place->give_back();
            // An exception leaving a thread's function would end the process, so it is logged and
            // the worker goes on.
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
    std::deque<Entry> failing_queue_;
    std::size_t places_taken_ = 0;
    std::size_t failing_places_taken_ = 0;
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

// Keeps the newest failures_to_count times, at least one, so back() is always valid for a stored
// client. A new client arriving at 4096 entries first clears out expired ones; if that frees
// nothing, the client whose last failure is oldest makes room.
void SignInFailures::note_failure(const std::string& client) {
    std::lock_guard lk(mutex_);
    const Clock::time_point t = now();
    if (latest_.size() >= 4096 && !latest_.count(client)) {
        std::erase_if(latest_, [&](const auto& kv) { return t - kv.second.back() >= window; });
        if (latest_.size() >= 4096)
            latest_.erase(std::min_element(latest_.begin(), latest_.end(),
                                           [](const auto& a, const auto& b) {
                                               return a.second.back() < b.second.back();
                                           }));
    }
    auto& times = latest_[client];
    times.push_back(t);
    while (times.size() > std::max<std::size_t>(failures_to_count, 1)) times.pop_front();
}

bool SignInFailures::failing(const std::string& client) {
    std::lock_guard lk(mutex_);
    auto it = latest_.find(client);
    if (it == latest_.end()) return false;
    const Clock::time_point t = now();
    if (t - it->second.back() >= window) {
        latest_.erase(it);
        return false;
    }
    // With 3 failures to count, front() is the third-latest, so this one comparison tells whether
    // all three lie within the window.
    return it->second.size() >= failures_to_count && t - it->second.front() < window;
}

// Blocks until the ticket is admitted; the turn lasts as long as the object, so it should enclose
// just the check.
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
    // Wakes all waiters because just one holds the admitted ticket; notify_one could wake another,
    // which would go back to sleep.
    g.cv.notify_all();
}

// The runner shares ownership of the place, so dropping it unused frees the place through the
// destructor.
std::optional<http::JobRunner> reserve_password_lane(const std::string& client, bool failing) {
    Lane& l = lane();
    auto place = l.reserve(client, failing);
    if (!place) return std::nullopt;
    return http::JobRunner([&l, place](std::function<void()> job) { l.push(std::move(job), place); });
}

}  // namespace korvel::accounts
