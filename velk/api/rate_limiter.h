#pragma once
// Per-client request counting with bans. A client that is refused five times (since its last ban ended)
// is banned for an hour. The table holds at most `capacity` clients: once it is full, clients it does not
// hold yet share one overflow bucket with the same limits, so rotating addresses cannot grow it without
// bound. Thread-safe: any thread may call any member.

#include <cstddef>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"

namespace velk::api {

class RateLimiter {
  public:
    static constexpr int VIOLATIONS_BEFORE_BAN = 5;
    static constexpr double BAN_SECONDS = 3600.0;
    // A client with refusals but no ban is remembered this long after its last refusal, so the tables
    // cannot grow without bound while violations still add up across windows.
    static constexpr double VIOLATION_MEMORY_SECONDS = 86400.0;

    static constexpr std::size_t DEFAULT_CAPACITY = 100000;

    explicit RateLimiter(int max_requests = 30, double window_seconds = 60.0,
                         common::Clock clock = common::system_clock(),
                         std::size_t capacity = DEFAULT_CAPACITY);

    // Counts the request and answers whether it is allowed (see the class comment for bans).
    bool check(const std::string& client);
    // Requests left in the current window; records nothing.
    int remaining(const std::string& client);
    // True while a ban lasts; an expired ban is removed and its refusal count starts again.
    bool is_banned(const std::string& client);

    int limit() const { return max_requests_; }
    double window() const { return window_; }
    std::size_t capacity() const { return capacity_; }
    // Number of clients currently held, the overflow bucket not counted (for tests of pruning).
    std::size_t tracked_clients();

  private:
    struct Entry {
        // Times of the requests counted in the window, oldest first; a vector, not a deque, so that a
        // client seen once costs a few dozen bytes rather than a deque's first block.
        std::vector<double> times;
        int violations = 0;
        double ban_until = 0.0;  // 0: no ban
        double last_violation = 0.0;
    };
    void drop_old(Entry& e, double now) const;
    void maybe_prune(double now);
    // The client's entry, or the overflow bucket when the table is full and does not hold it; mu_ held.
    Entry& entry_for(const std::string& client);
    // The client's entry if it has one (its own, or the overflow bucket past capacity); mu_ held.
    Entry* find(const std::string& client);

    const int max_requests_;
    const double window_;
    common::Clock clock_;
    const std::size_t capacity_;
    std::mutex mu_;  // guards clients_, overflow_ and last_prune_
    // Entries (the overflow bucket among them) whose ban_until is set; changed under mu_. The security
    // filter asks is_banned() on every request: while nobody is banned it answers without the lock.
    std::atomic<std::size_t> bans_{0};
    std::unordered_map<std::string, Entry> clients_;
    Entry overflow_;
    double last_prune_ = 0.0;
};

}  // namespace velk::api
