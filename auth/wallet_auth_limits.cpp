// The challenge store and the per-wallet rate limiter of the login service.

#include <algorithm>
#include <array>
#include <cmath>

#include "auth/wallet_auth.h"
#include "common/random.h"

namespace auth {

namespace {

// At most max_requests within the trailing window, given in seconds.
struct Limit {
    std::string_view action;
    int max_requests;
    double window;
};

// The "default" row must stay first, because limit_of falls back to index 0. No window may exceed
// LONGEST_WINDOW, since check discards older times.
constexpr std::array<Limit, 6> LIMITS{{
    {"default", 60, 60},
    {"auth", 5, 60},
    {"post", 10, 3600},
    {"vote", 60, 3600},
    {"trade", 20, 3600},
    {"transfer", 10, 60},
}};

// The longest window: a wallet with no request inside it and no ban holds nothing worth keeping.
constexpr double LONGEST_WINDOW = 3600;

const Limit& limit_of(std::string_view action) {
    for (const auto& l : LIMITS) {
        if (l.action == action) return l;
    }
    return LIMITS[0];
}

// The cast drops the fraction, so 60.0 reads "60" and not "60.000000".
std::string window_text(double w) { return std::to_string(static_cast<int64_t>(w)); }

}  // namespace

std::optional<std::string> ChallengeStore::create(const std::string& wallet) {
    const double now = clock_();
    std::lock_guard<std::mutex> lock(mu_);
    // A full store is pruned without waiting for the interval, so expired challenges cannot keep
    // new ones out.
    if (now - last_cleanup_ > CHALLENGE_CLEANUP_INTERVAL || challenges_.size() >= MAX_LIVE) {
        prune_locked(now);
        last_cleanup_ = now;
    }
    if (challenges_.size() >= MAX_LIVE) return std::nullopt;
    Challenge c;
    c.nonce = common::random_hex(32);
    c.wallet = wallet;
    c.created_at = now;
    c.expires_at = now + CHALLENGE_TTL;
    // Copied out first because c is moved into the map, while the nonce is still needed as the key
    // and the result.
    std::string nonce = c.nonce;
    challenges_.emplace(nonce, std::move(c));
    return nonce;
}

bool ChallengeStore::verify_and_consume(const std::string& nonce, const std::string& wallet) {
    const double now = clock_();
    std::lock_guard<std::mutex> lock(mu_);
    auto it = challenges_.find(nonce);
    if (it == challenges_.end()) return false;
    // Copied before the erase, which ends the life of the stored entry. The bound is inclusive: a
    // challenge made at 1000 still passes at 1300.
    const Challenge c = it->second;
    challenges_.erase(it);
    return c.wallet == wallet && now <= c.expires_at;
}

std::size_t ChallengeStore::size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return challenges_.size();
}

void ChallengeStore::prune_locked(double now) {
    for (auto it = challenges_.begin(); it != challenges_.end();) {
        if (now > it->second.expires_at)
            it = challenges_.erase(it);
        else
            ++it;
    }
}

// Tests the ban first, then the window. Requests refused during a ban are recorded nowhere, so
// they do not lengthen it.
std::pair<bool, std::string> WalletRateLimiter::check(const std::string& wallet, const std::string& action) {
    const double now = clock_();
    std::lock_guard<std::mutex> lock(mu_);
    auto it = wallets_.find(wallet);
    if (it == wallets_.end()) {
        // Pruning scans the whole table, so it runs only when a new wallet meets a full one; the
        // size is then tested again.
        if (wallets_.size() >= MAX_WALLETS) prune_locked(now);
        if (wallets_.size() >= MAX_WALLETS) return {false, "Rate limit: too many active wallets, try again later"};
        it = wallets_.emplace(wallet, Entry{}).first;
    }
    Entry& e = it->second;
    if (e.ban_until > now) {
        return {false, "Rate limited. Try again in " + std::to_string(static_cast<int64_t>(e.ban_until - now)) + "s"};
    }
    const Limit& l = limit_of(action);
    // Times are kept per wallet, not per action, so a longer window of another action still sees them.
    while (!e.times.empty() && now - e.times.front() > LONGEST_WINDOW) e.times.pop_front();
    const auto in_window = static_cast<int>(
        std::count_if(e.times.begin(), e.times.end(), [&](double t) { return now - t <= l.window; }));
    // A refused request adds a violation but no time. With "auth" at 5 per 60 s, five calls pass,
    // the next nine are refused, and the tenth refusal starts the ban. Allowed requests do not
    // lower the count.
    if (in_window >= l.max_requests) {
        ++e.violations;
        if (e.violations >= BAN_THRESHOLD) {
            e.ban_until = now + BAN_DURATION;
            // Counting starts afresh, so the wallet has ten violations again once the ban ends.
            e.violations = 0;
            return {false, "Too many violations. Banned for 3600s"};
        }
        return {false, "Rate limit: " + std::to_string(l.max_requests) + "/" + window_text(l.window) + "s exceeded"};
    }
    e.times.push_back(now);
    return {true, "ok"};
}

std::size_t WalletRateLimiter::tracked() const {
    std::lock_guard<std::mutex> lock(mu_);
    return wallets_.size();
}

void WalletRateLimiter::prune_locked(double now) {
    for (auto it = wallets_.begin(); it != wallets_.end();) {
        const Entry& e = it->second;
        // Times are appended in clock order, so the last is the newest and settles idleness alone.
        // Dropping an idle entry also forgets its violations.
        const bool idle = e.times.empty() || now - e.times.back() > LONGEST_WINDOW;
        if (idle && e.ban_until <= now)
            it = wallets_.erase(it);
        else
            ++it;
    }
}

}  // namespace auth
