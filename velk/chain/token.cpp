/*
 * Keeps the token book in memory: balances, stakes and vesting schedules, guarded by one mutex.
 * initialize() credits the fixed distribution once; after that a transfer moves tokens between
 * balances, and a stake moves them out of balances_ into a stake record, so balances plus
 * total_staked_ keep adding up to the supply. Unstaking takes two calls, a request that stamps the
 * time and a completion that succeeds once the cooldown has passed. Refusals are returned before
 * anything in the book has changed.
 */
#include "velk/chain/token.h"

#include <algorithm>

namespace velk::chain {

// The list is built on the first call and stays allocated, so the returned reference remains valid
// even while other statics are being destroyed. The five amounts must add up to
// TOTAL_TOKEN_SUPPLY: 300 + 250 + 200 + 150 + 100 million is 1,000 million.
const std::vector<std::pair<std::string, int64_t>>& token_distribution() {
    static const auto* dist = new std::vector<std::pair<std::string, int64_t>>{
        {"treasury", 300'000'000}, {"architect", 250'000'000}, {"node_rewards", 200'000'000},
        {"community", 150'000'000}, {"investors", 100'000'000}};
    return *dist;
}

// Release is linear from start_time, not from the cliff, so passing the cliff frees the time
// already served at once. With the defaults that is 31,536,000 / 126,144,000, a quarter. A time
// before start_time gives a negative elapsed and falls under the cliff test.
int64_t VestingSchedule::vested(double now) const {
    double elapsed = now - start_time;
    if (elapsed < cliff_seconds) return 0;
    if (elapsed >= vesting_seconds) return total_amount;
    return static_cast<int64_t>(static_cast<double>(total_amount) * elapsed / vesting_seconds);
}

// If the clock steps back, vested() can drop below claimed; the floor of zero keeps the result
// from going negative.
int64_t VestingSchedule::claimable(double now) const { return std::max<int64_t>(0, vested(now) - claimed); }

bool StakeInfo::can_unstake(double now) const {
    return unstake_requested > 0.0 && now - unstake_requested > cooldown;
}

TokenManager::TokenManager(common::Clock clock) : clock_(std::move(clock)) {}

// Callers must already hold mu_; std::mutex is not recursive, so this must not lock it again. An
// address enters holder_order_ only when its balance entry is created, which keeps it listed once.
void TokenManager::credit(const std::string& address, int64_t amount) {
    auto [it, inserted] = balances_.emplace(address, 0);
    if (inserted) holder_order_.push_back(address);
    it->second += amount;
}

void TokenManager::initialize() {
    std::lock_guard<std::mutex> lock(mu_);
    // Without this a second call would credit the distribution again and double the balances.
    if (initialized_) return;
    for (const auto& [address, amount] : token_distribution()) credit(address, amount);
    VestingSchedule schedule;
    schedule.beneficiary = "architect";
    schedule.total_amount = 250'000'000;
    schedule.start_time = clock_();
    vesting_["architect"] = schedule;
    initialized_ = true;
}

int64_t TokenManager::balance(const std::string& address) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = balances_.find(address);
    return it == balances_.end() ? 0 : it->second;
}

common::Outcome TokenManager::transfer(const std::string& sender, const std::string& receiver, int64_t amount) {
    std::lock_guard<std::mutex> lock(mu_);
    if (amount <= 0) return common::Outcome::failure("Amount must be positive");
    // Looked up with count() first, because operator[] on an unknown sender would add a balance
    // entry that holder_order_ lacks.
    int64_t have = balances_.count(sender) ? balances_[sender] : 0;
    if (have < amount) {
        return common::Outcome::failure("Insufficient token balance: " + std::to_string(have) + " < " +
                                        std::to_string(amount));
    }
    balances_[sender] -= amount;
    credit(receiver, amount);
    return common::Outcome::success("Transferred " + std::to_string(amount) + " Plovex tokens");
}

common::Outcome TokenManager::stake(const std::string& staker, int64_t amount) {
    std::lock_guard<std::mutex> lock(mu_);
    if (amount <= 0) return common::Outcome::failure("Amount must be positive");
    auto it = balances_.find(staker);
    if (it == balances_.end() || it->second < amount) return common::Outcome::failure("Insufficient balance to stake");
    it->second -= amount;
    StakeInfo info;
    info.staker = staker;
    info.amount = amount;
    info.staked_at = clock_();
    stakes_[staker].push_back(info);
    total_staked_ += amount;
    return common::Outcome::success("Staked " + std::to_string(amount) + " Plovex tokens");
}

common::Outcome TokenManager::request_unstake(const std::string& staker, std::size_t index) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = stakes_.find(staker);
    if (it == stakes_.end() || index >= it->second.size()) return common::Outcome::failure("No stake at that index");
    StakeInfo& s = it->second[index];
    // A repeated request is refused, so it cannot restart the cooldown.
    if (s.unstake_requested > 0.0) return common::Outcome::failure("Unstake already requested");
    s.unstake_requested = clock_();
    return common::Outcome::success("Unstake requested. Available after " +
                                    std::to_string(static_cast<int64_t>(s.cooldown) / 86'400) + " days.");
}

common::Outcome TokenManager::complete_unstake(const std::string& staker, std::size_t index) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = stakes_.find(staker);
    if (it == stakes_.end() || index >= it->second.size()) return common::Outcome::failure("No stake at that index");
    // A copy, because erase() below destroys the element while the message still needs its amount.
    StakeInfo s = it->second[index];
    if (!s.can_unstake(clock_())) return common::Outcome::failure("Cooldown not complete");
    credit(staker, s.amount);
    total_staked_ -= s.amount;
    // Later stakes of this staker move down one place: after index 0 is erased, the stake at index
    // 2 is found at index 1.
    it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(index));
    return common::Outcome::success("Unstaked " + std::to_string(s.amount) + " Plovex tokens");
}

int64_t TokenManager::staked_amount(const std::string& address) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = stakes_.find(address);
    if (it == stakes_.end()) return 0;
    int64_t sum = 0;
    for (const auto& s : it->second) sum += s.amount;
    return sum;
}

common::Outcome TokenManager::claim_vested(const std::string& beneficiary) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = vesting_.find(beneficiary);
    if (it == vesting_.end()) return common::Outcome::failure("No vesting schedule");
    int64_t amount = it->second.claimable(clock_());
    if (amount <= 0) return common::Outcome::failure("Nothing to claim yet");
    // The allocation was credited in full at initialisation; a claim only records the release, so the
    // circulating amount can never exceed the fixed supply.
    it->second.claimed += amount;
    return common::Outcome::success("Claimed " + std::to_string(amount) + " vested tokens");
}

common::Json TokenManager::info() const {
    std::lock_guard<std::mutex> lock(mu_);
    common::Json dist = common::Json::object();
    for (const auto& [address, amount] : token_distribution()) dist[address] = amount;
    common::Json holders = common::Json::array();
    for (const auto& a : holder_order_) {
        // at() finds each address, since credit() adds to both containers together. Someone who
        // has staked or sent everything stays in holder_order_ but is not counted.
        if (balances_.at(a) > 0) holders.push_back(a);
    }
    return {{"total_supply", TOTAL_TOKEN_SUPPLY},
            {"distribution", dist},
            {"total_staked", total_staked_},
            {"holders", holders.size()}};
}

common::Json TokenManager::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    int64_t circulating = 0;
    std::size_t holders = 0;
    for (const auto& [a, b] : balances_) {
        circulating += b;
        if (b > 0) ++holders;
    }
    return {{"total_supply", TOTAL_TOKEN_SUPPLY},
            {"circulating", circulating},
            {"total_staked", total_staked_},
            {"holders", holders},
            {"vesting_schedules", vesting_.size()}};
}

}  // namespace velk::chain
