#pragma once
// The ledger's running copy of the accounts: a view over the live accounts plus the accounts a sequence
// of transactions has changed, so a block or the pending queue can be checked and applied without
// touching the live state. Internal to the ledger; used under its lock only.

#include <string>

#include "velk/chain/ledger.h"

namespace velk::chain {

class RunningAccounts {
public:
    // A read-only view (check only).
    RunningAccounts(const AccountMap& base, const AccountMap& changed)
        : base_(base), view_(changed), changed_(nullptr) {}
    // A view that records changes into `changed`.
    RunningAccounts(const AccountMap& base, AccountMap& changed) : base_(base), view_(changed), changed_(&changed) {}

    const Account* find(const std::string& address) const;
    // The account to change (copied into the changes on first touch, created when unknown).
    Account& edit(const std::string& address, double now);
    // Sum of balances and locked amounts over the merged view, exact and clamped to 64 bits.
    __int128 exact_supply_sum() const;
    int64_t supply_sum() const { return clamp_supply(exact_supply_sum()); }
    static int64_t clamp_supply(__int128 total);
    // The ledger's transaction rules against this state (no hash or duplicate checks).
    Outcome check(const Transaction& tx, Origin origin) const;
    // Applies a checked transaction.
    void apply(const Transaction& tx, double now);

private:
    const AccountMap& base_;
    const AccountMap& view_;
    AccountMap* changed_;
};

}  // namespace velk::chain
