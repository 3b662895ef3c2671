/*
 * Limits each client with a sliding window of request times and turns repeated refusals into a
 * timed ban. check() is the path that records: it prunes the table, picks the client's entry or
 * the shared overflow one, clears an expired ban, drops old times, then counts or refuses.
 * remaining() and is_banned() look an entry up without creating one. bans_ must change together
 * with each ban_until that is set or cleared, because is_banned() trusts a zero there and skips
 * the lock.
 */
#include "velk/api/rate_limiter.h"

#include <algorithm>

namespace velk::api {

RateLimiter::RateLimiter(int max_requests, double window_seconds, common::Clock clock, std::size_t capacity)
    : max_requests_(max_requests),
      window_(window_seconds),
      clock_(std::move(clock)),
      capacity_(std::max<std::size_t>(1, capacity)) {}

// Times are appended in clock order, so everything before the first live one has expired. With a
// 60 s window at time 1060, a request from 1000 is dropped, since 60 < 60 is false.
void RateLimiter::drop_old(Entry& e, double now) const {
    auto keep = std::find_if(e.times.begin(), e.times.end(), [&](double t) { return now - t < window_; });
    e.times.erase(e.times.begin(), keep);
    // An emptied entry gives its storage back: a table of clients seen once stays small.
    if (e.times.empty()) e.times.shrink_to_fit();
}

RateLimiter::Entry& RateLimiter::entry_for(const std::string& client) {
    auto it = clients_.find(client);
    if (it != clients_.end()) return it->second;
    if (clients_.size() >= capacity_) return overflow_;
    return clients_[client];
}

RateLimiter::Entry* RateLimiter::find(const std::string& client) {
    auto it = clients_.find(client);
    if (it != clients_.end()) return &it->second;
    return clients_.size() >= capacity_ ? &overflow_ : nullptr;
}

// Scans the whole table at most once per window or per 60 s, whichever is shorter, so most checks
// skip the cost. overflow_ is not in clients_ and is never removed here.
void RateLimiter::maybe_prune(double now) {
    if (now - last_prune_ < std::min(window_, 60.0)) return;
    last_prune_ = now;
    for (auto it = clients_.begin(); it != clients_.end();) {
        Entry& e = it->second;
        drop_old(e, now);
        bool banned = e.ban_until > 0.0 && now < e.ban_until;
        bool remembered = e.violations > 0 && now - e.last_violation < VIOLATION_MEMORY_SECONDS;
        if (e.times.empty() && !banned && !remembered) {
            // A ban that ran out without check() or is_banned() noticing is still counted in
            // bans_, so it is taken off before the entry goes.
            if (e.ban_until > 0.0) bans_.fetch_sub(1);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

bool RateLimiter::check(const std::string& client) {
    double now = clock_();
    std::lock_guard lock(mu_);
    // Pruning comes before entry_for(): it can free a slot for a new client, and it could erase
    // the entry that the reference below points to.
    maybe_prune(now);
    Entry& e = entry_for(client);
    if (e.ban_until > 0.0) {
        // Refusals during a ban are not counted, so they do not lengthen it.
        if (now < e.ban_until) return false;
        e.ban_until = 0.0;
        e.violations = 0;
        bans_.fetch_sub(1);
    }
    drop_old(e, now);
    if (static_cast<int>(e.times.size()) >= max_requests_) {
        e.violations += 1;
        e.last_violation = now;
        if (e.violations >= VIOLATIONS_BEFORE_BAN) {
            e.ban_until = now + BAN_SECONDS;
            bans_.fetch_add(1);
        }
        // A refused request is not added to times, so it does not delay the moment the window
        // frees up.
        return false;
    }
    e.times.push_back(now);
    return true;
}

int RateLimiter::remaining(const std::string& client) {
    double now = clock_();
    std::lock_guard lock(mu_);
    const Entry* e = find(client);
    if (e == nullptr) return max_requests_;
    int live = 0;
    for (double t : e->times) {
        if (now - t < window_) ++live;
    }
    return std::max(0, max_requests_ - live);
}

bool RateLimiter::is_banned(const std::string& client) {
    if (bans_.load() == 0) return false;
    double now = clock_();
    std::lock_guard lock(mu_);
    Entry* e = find(client);
    if (e == nullptr || e->ban_until == 0.0) return false;
    if (now < e->ban_until) return true;
    // The ban has ended: the count of refusals starts again here, as it does when check() finds the
    // expired ban. Leaving it at five would re-ban the client on its very next refusal, because the
    // security filter asks is_banned() before any limiter's check() sees the expiry.
    e->ban_until = 0.0;
    e->violations = 0;
    bans_.fetch_sub(1);
    return false;
}

std::size_t RateLimiter::tracked_clients() {
    double now = clock_();
    std::lock_guard lock(mu_);
    // Makes the time since the last prune exceed any interval, so the count is taken after a full
    // scan.
    last_prune_ = -1e300;
    maybe_prune(now);
    return clients_.size();
}

}  // namespace velk::api
