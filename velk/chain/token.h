#pragma once
// The governance token's book (Plovex): a fixed supply, staking with a cool-down and the architect's vesting
// schedule. Memory-only by design: built afresh at every start and not part of the chain.
// Thread-safe: every public method takes the book's lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/outcome.h"

namespace velk::chain {

inline constexpr int64_t TOTAL_TOKEN_SUPPLY = 1'000'000'000;

// The initial allocation, in the order the book lists it.
const std::vector<std::pair<std::string, int64_t>>& token_distribution();

struct VestingSchedule {
    std::string beneficiary;
    int64_t total_amount = 0;
    double cliff_seconds = 31'536'000;     // one year
    double vesting_seconds = 126'144'000;  // four years
    double start_time = 0.0;
    int64_t claimed = 0;

    int64_t vested(double now) const;
    int64_t claimable(double now) const;
};

struct StakeInfo {
    std::string staker;
    int64_t amount = 0;
    double staked_at = 0.0;
    double unstake_requested = 0.0;  // 0.0 = not requested
    double cooldown = 604'800;        // seven days

    bool can_unstake(double now) const;
};

class TokenManager {
public:
    explicit TokenManager(common::Clock clock = common::system_clock());

    void initialize();
    int64_t balance(const std::string& address) const;
    common::Outcome transfer(const std::string& sender, const std::string& receiver, int64_t amount);
    common::Outcome stake(const std::string& staker, int64_t amount);
    common::Outcome request_unstake(const std::string& staker, std::size_t index = 0);
    common::Outcome complete_unstake(const std::string& staker, std::size_t index = 0);
    int64_t staked_amount(const std::string& address) const;
    common::Outcome claim_vested(const std::string& beneficiary);
    common::Json info() const;
    common::Json stats() const;

private:
    common::Clock clock_;
    mutable std::mutex mu_;  // guards everything below
    std::map<std::string, int64_t> balances_;
    std::vector<std::string> holder_order_;  // addresses in the order they first held tokens
    std::map<std::string, std::vector<StakeInfo>> stakes_;
    std::map<std::string, VestingSchedule> vesting_;
    int64_t total_staked_ = 0;
    bool initialized_ = false;

    void credit(const std::string& address, int64_t amount);
};

}  // namespace velk::chain
