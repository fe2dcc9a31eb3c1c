#pragma once
// Password checks (Argon2id) are slow and large on purpose: each one takes 64 MiB and tens of
// milliseconds of a core. A flood of sign-ins must neither exhaust memory nor occupy the
// blocking threads that the terminals' work runs on, so:
// - every hash and verification (hash_password, password_matches) passes a process-wide gate
//   that lets kPasswordChecksAtOnce of them run at a time, the others waiting in arrival order;
// - the sign-in's check runs on the password lane: kPasswordChecksAtOnce threads of its own
//   with at most kPasswordQueue jobs waiting, and at most kPasswordWaitsPerClient of them from
//   one client address, so that one device flooding the sign-in cannot take the places of
//   the others. A sign-in that finds no place is refused at once instead of waiting;
// - addresses whose recent sign-ins failed (SignInFailures) share at most
//   kPasswordQueueForFailing of the places, and their checks run only when no other waits,
//   so a flood from several addresses leaves the rest of the queue to everyone else.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http/types.hpp"

namespace korvel::accounts {

inline constexpr unsigned kPasswordChecksAtOnce = 2;
inline constexpr std::size_t kPasswordQueue = 16;
inline constexpr std::size_t kPasswordWaitsPerClient = 2;
inline constexpr std::size_t kPasswordQueueForFailing = 8;

// Failed sign-ins per client address, shared by every worker. An address with
// `failures_to_count` failed checks within `window` is failing until the oldest of them is
// older than that. At most 4,096 addresses are kept; beyond that the one whose last failure
// is the oldest goes. Thread-safe.
struct SignInFailures {
    using Clock = std::chrono::steady_clock;
    std::size_t failures_to_count = 3;
    Clock::duration window = std::chrono::minutes(15);
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    void note_failure(const std::string& client);
    bool failing(const std::string& client);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> latest_;  // at most the count
};

// One place of the gate, held for the length of one hash or verification. Blocks until a
// place is free; places are handed out in the order they were asked for.
class PasswordCheckTurn {
public:
    PasswordCheckTurn();
    ~PasswordCheckTurn();
    PasswordCheckTurn(const PasswordCheckTurn&) = delete;
    PasswordCheckTurn& operator=(const PasswordCheckTurn&) = delete;
};

// Reserves a place in the lane's queue for a check asked for by `client` (the peer address)
// and returns the runner that puts a job on it (for http::Response::later_on); nullopt when
// kPasswordQueue jobs wait already, or kPasswordWaitsPerClient of that client, or, for a
// `failing` client, kPasswordQueueForFailing of failing clients. The place is given back when
// the job starts, or when the runner is dropped unused. Thread-safe.
std::optional<http::JobRunner> reserve_password_lane(const std::string& client,
                                                     bool failing = false);

}  // namespace korvel::accounts
