/*
 * Runs build_distribution on its own, then KeritManager on a real Ledger in a temporary folder,
 * from lock through payout or expiry to the balances. The manager queues transactions on the
 * ledger, while get_balance and get_account show applied blocks, so the tests call produce_block
 * before they check what a lock or payout did to an account. The wallet tests add a signing key,
 * held by the manager or lent for one query. The last two tests attach a store to check what
 * survives.
 */
#include "velk/chain/kerit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/hash.h"
#include "common/test_support.h"
#include "velk/crypto/wallet.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {
namespace {

using common::Json;
using Dist = std::vector<std::pair<std::string, int64_t>>;

// The rule behind the table: nodes split 30 percent, architect gets 20 and holders_pool 10, each
// rounded down, and treasury takes what is left. The nodes' own remainder goes one unit at a time
// to the first nodes: 300,000 over 7 is 42,857 with 1 over, so n1 gets 42,858; 1,500,000 over 7 is
// 214,285 with 5 over, so n1 to n5 get 214,286. With no nodes, treasury gets 400,000 + 300,000 =
// 700,000.
TEST(KeritDistributionTest, SharesAddUpToTheAmount) {
    struct Case {
        int64_t amount;
        std::vector<std::string> nodes;
        Dist expected;
    };
    // In the row for 7 the exact shares 2.1, 1.4 and 0.7 are cut to 2, 1 and 0, so treasury gets 7
    // - 3 = 4 and not 2.
    const Case cases[] = {
        {1'000'000, {"a", "b", "c"},
         {{"a", 100'000}, {"b", 100'000}, {"c", 100'000}, {"treasury", 400'000}, {"architect", 200'000},
          {"holders_pool", 100'000}}},
        {1'000'000, {"n1", "n2", "n3", "n4", "n5", "n6", "n7"},
         {{"n1", 42'858}, {"n2", 42'857}, {"n3", 42'857}, {"n4", 42'857}, {"n5", 42'857}, {"n6", 42'857},
          {"n7", 42'857}, {"treasury", 400'000}, {"architect", 200'000}, {"holders_pool", 100'000}}},
        {5'000'000, {"n1", "n2", "n3", "n4", "n5", "n6", "n7"},
         {{"n1", 214'286}, {"n2", 214'286}, {"n3", 214'286}, {"n4", 214'286}, {"n5", 214'286}, {"n6", 214'285},
          {"n7", 214'285}, {"treasury", 2'000'000}, {"architect", 1'000'000}, {"holders_pool", 500'000}}},
        {1'000'000, {}, {{"treasury", 700'000}, {"architect", 200'000}, {"holders_pool", 100'000}}},
        // A node listed twice collects both shares.
        {1'000'000, {"a", "a"},
         {{"a", 300'000}, {"treasury", 400'000}, {"architect", 200'000}, {"holders_pool", 100'000}}},
        // 7 does not split exactly: the remainder goes to the treasury.
        {7, {"a"}, {{"a", 2}, {"treasury", 4}, {"architect", 1}, {"holders_pool", 0}}},
    };
    for (const auto& c : cases) {
        Dist got = build_distribution(c.amount, c.nodes, {});
        EXPECT_EQ(got, c.expected) << c.amount;
        int64_t sum = 0;
        for (const auto& [a, v] : got) sum += v;
        EXPECT_EQ(sum, c.amount);
    }
}

class KeritManagerTest : public ::testing::Test {
protected:
    common::testing::TempRoot root;
    double now = 1'700'000'000.0;
    // Reads now at the time of the call, so adding to now moves time for a manager already built.
    // The ledgers in these tests are not given this clock and run on the system clock.
    common::Clock clock = [this] { return now; };
};

TEST_F(KeritManagerTest, FirstQueryGetsWelcomeCreditThenLocksAndPaysOut) {
    Ledger ledger(root.path() / "data");
    KeritManager kerit(ledger, clock, {10, 10});
    auto r = kerit.lock_for_query("query-0123456789abcdef", "alice", "qh");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Locked 1 Kerit for query query-012345");
    // The credit of 100 Kerit is in the balance without a produce_block call here, so
    // lock_for_query closed that block itself, under node_000 and without signatures.
    EXPECT_EQ(ledger.get_balance("alice"), 100'000'000);
    EXPECT_EQ(ledger.get_latest_block().validator, "node_000");
    EXPECT_TRUE(ledger.get_latest_block().signatures.empty());

    // The same id cannot be locked twice while open.
    EXPECT_FALSE(kerit.lock_for_query("query-0123456789abcdef", "alice", "qh").ok);

    ledger.produce_block("node_000");
    EXPECT_EQ(ledger.get_account("alice")->locked, 1'000'000);
    auto u = kerit.unlock_and_distribute("query-0123456789abcdef", "ah", {"n1", "n2", "n3"});
    ASSERT_TRUE(u.ok) << u.message;
    EXPECT_EQ(u.message, "Distributed 1 Kerit for query query-012345");
    EXPECT_EQ(kerit.unlock_and_distribute("query-0123456789abcdef", "ah").message,
              "Query query-0123456789abcdef already unlocked");
    EXPECT_EQ(kerit.unlock_and_distribute("nope", "ah").message, "No active lock for query nope");
    // Taken after the payout is queued but before its block, so the difference checked below is
    // this payout's share alone, whatever treasury gave or got earlier.
    int64_t treasury_before = ledger.get_balance("treasury");
    ledger.produce_block("node_000");
    EXPECT_EQ(ledger.get_account("alice")->locked, 0);
    EXPECT_EQ(ledger.get_balance("alice"), 99'000'000);
    EXPECT_EQ(ledger.get_balance("n2"), 100'000);
    EXPECT_EQ(ledger.get_balance("treasury") - treasury_before, 400'000);
    EXPECT_NO_THROW(ledger.check_supply_invariant());
    EXPECT_EQ(kerit.stats()["completed_queries"], 1);
    EXPECT_EQ(kerit.stats()["active_locks"], 0);
}

// The texts show micro-kerit as Kerit with two decimals: 500,000 is 0.50, and adding 3,500,000
// makes 4.00. The true passed for q2 raises the price from 1 to 5 Kerit, so a balance that covers
// a plain query is short for it.
TEST_F(KeritManagerTest, InsufficientBalanceTexts) {
    Ledger ledger(root.path() / "data");
    KeritManager kerit(ledger, clock, {0, 0});  // no welcome credits at all
    ledger.create_account("bob");
    // An unsigned transfer passes because treasury is a system account and submit_tx takes a
    // submission as the node's own by default.
    ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", "bob", 500'000)).ok);
    ledger.produce_block("node_000");
    EXPECT_EQ(kerit.lock_for_query("q1", "bob", "h").message, "Insufficient Kerit: 0.50 < 1.00");
    ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", "bob", 3'500'000)).ok);
    ledger.produce_block("node_000");
    EXPECT_EQ(kerit.lock_for_query("q2", "bob", "h", true).message, "Insufficient Kerit: 4.00 < 5.00");
}

// The first two new accounts use up the limit of 2, so the third gets neither credit nor lock.
// get_balance gives 0 for an unknown account too, so the last check holds whether or not the
// account was created.
TEST_F(KeritManagerTest, WelcomeCreditIsBounded) {
    Ledger ledger(root.path() / "data");
    KeritManager kerit(ledger, clock, {2, 10});
    EXPECT_TRUE(kerit.lock_for_query("q1", "invented-1", "h").ok);
    EXPECT_TRUE(kerit.lock_for_query("q2", "invented-2", "h").ok);
    auto r = kerit.lock_for_query("q3", "invented-3", "h");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Welcome credit limit reached; fund the account before querying");
    EXPECT_EQ(ledger.get_balance("invented-3"), 0);
}

TEST_F(KeritManagerTest, WalletAskersPayOnlyWithTheKeyTheNodeHolds) {
    Ledger ledger(root.path() / "data");
    const crypto::WalletKeyPair own = crypto::create_wallet();
    const crypto::WalletKeyPair other = crypto::create_wallet();
    auto signer = WalletSigner::from_key_text(common::base64_encode(own.private_key));
    ASSERT_TRUE(signer);
    EXPECT_EQ(signer->address, own.address);
    EXPECT_EQ(WalletSigner::from_key_text(common::to_hex(own.private_key))->address, own.address);
    EXPECT_FALSE(WalletSigner::from_key_text("not a key"));
    KeritManager kerit(ledger, clock, {10, 10}, signer);

    // Another wallet, named by anyone: refused before any account, credit or lock exists.
    const Json before = ledger.get_all_accounts();
    // Accounts and height are both compared, since a credit would add a block while a bare
    // create_account would add an account without one.
    const int64_t height = ledger.chain_height();
    auto refused = kerit.lock_for_query("q-other", other.address, "qh");
    EXPECT_FALSE(refused.ok);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the text free.
    EXPECT_EQ(refused.message.rfind("Signature required for wallet sender", 0), 0u) << refused.message;
    EXPECT_EQ(ledger.get_all_accounts(), before);
    EXPECT_EQ(ledger.chain_height(), height);
    EXPECT_FALSE(kerit.get_lock("q-other"));

    // The node's own wallet: credit, signed lock and signed payout, all taken by the ledger.
    auto r = kerit.lock_for_query("q-own", own.address, "qh");
    ASSERT_TRUE(r.ok) << r.message;
    ledger.produce_block("node_000");
    EXPECT_EQ(ledger.get_account(own.address)->locked, 1'000'000);
    // Copied, not referenced: get_latest_block returns a temporary that is gone after this
    // statement.
    const Transaction lock_tx = ledger.get_latest_block().transactions.back();
    EXPECT_EQ(lock_tx.tx_type, TxType::QUERY_LOCK);
    EXPECT_TRUE(lock_tx.verify_signature());
    auto u = kerit.unlock_and_distribute("q-own", "ah", {"n1"});
    ASSERT_TRUE(u.ok) << u.message;
    ledger.produce_block("node_000");
    EXPECT_EQ(ledger.get_account(own.address)->locked, 0);
    EXPECT_EQ(ledger.get_balance(own.address), 99'000'000);
    EXPECT_NO_THROW(ledger.check_supply_invariant());

    // Without a key every wallet asker is refused.
    KeritManager keyless(ledger, clock, {10, 10}, std::nullopt);
    // The wallet was credited earlier and has 99 Kerit left, so the refusal comes from the missing
    // key and not from the balance.
    EXPECT_FALSE(keyless.lock_for_query("q-3", own.address, "qh").ok);
    EXPECT_EQ(ledger.get_balance(own.address), 99'000'000);
}

// A page that holds its wallet's key sends it with the query: the loan signs that one query's lock and
// payout, never another query naming the wallet, and is gone when its request ends.
TEST_F(KeritManagerTest, LentWalletKeySignsExactlyTheQueryItCameWith) {
    Ledger ledger(root.path() / "data");
    const crypto::WalletKeyPair own = crypto::create_wallet();
    const crypto::WalletKeyPair other = crypto::create_wallet();
    const auto signer = [](const crypto::WalletKeyPair& w) {
        return *WalletSigner::from_key_text(common::base64_encode(w.private_key));
    };
    KeritManager kerit(ledger, clock, {10, 10}, std::nullopt);
    {
        // Both loans are open when q-foreign is asked: the manager then holds the right key
        // through first, yet must refuse because the loan passed is for the other wallet.
        auto first = kerit.lend_key(signer(own));
        auto foreign = kerit.lend_key(signer(other));
        // Another wallet's key is no key for this one.
        EXPECT_FALSE(kerit.lock_for_query("q-foreign", own.address, "qh", false, &foreign).ok);
        auto r = kerit.lock_for_query("q-lent", own.address, "qh", false, &first);
        ASSERT_TRUE(r.ok) << r.message;
        ledger.produce_block("node_000");
        EXPECT_TRUE(ledger.get_latest_block().transactions.back().verify_signature());
        // While it lives, another query naming the wallet is signed neither without the loan nor with it.
        struct Ask {
            const char* what;
            const KeritManager::KeyLoan* loan;
        };
        for (const Ask& ask : {Ask{"keyless", nullptr}, Ask{"with the bound loan", &first}}) {
            auto again = kerit.lock_for_query("q-other", own.address, "qh", false, ask.loan);
            EXPECT_FALSE(again.ok) << ask.what;
            EXPECT_EQ(again.message.rfind("Signature required for wallet sender", 0), 0u) << again.message;
        }
        // No loan is passed here: the manager has only the query id to find the key by, so the
        // loan must still be open.
        auto u = kerit.unlock_and_distribute("q-lent", "ah", {"n1"});
        ASSERT_TRUE(u.ok) << u.message;
        ledger.produce_block("node_000");
        // Both objects are destroyed at the end of this block, so the moved-from one has to do
        // nothing. q-lent is already paid, so ending its loan must not return the coin either.
        auto moved = std::move(first);  // a moved loan is still the one loan
    }
    EXPECT_EQ(ledger.get_balance(own.address), 99'000'000);
    EXPECT_EQ(ledger.get_account(own.address)->locked, 0);
    // A query that failed between its lock and its payout: the lock goes back when the loan ends, since
    // nobody could sign it back later.
    {
        auto loan = kerit.lend_key(signer(own));
        ASSERT_TRUE(kerit.lock_for_query("q-failed", own.address, "qh", false, &loan).ok);
    }
    // No unlock call was made: the end of the loan closed the lock. After the next block locked is
    // 0 and the balance still 99,000,000, so the failed query cost nothing.
    EXPECT_TRUE(kerit.get_lock("q-failed")->unlocked);
    ledger.produce_block("node_000");
    EXPECT_EQ(ledger.get_account(own.address)->locked, 0);
    EXPECT_EQ(ledger.get_balance(own.address), 99'000'000);
    auto after = kerit.lock_for_query("q-after", own.address, "qh");
    EXPECT_FALSE(after.ok);
    EXPECT_EQ(after.message.rfind("Signature required for wallet sender", 0), 0u) << after.message;
    EXPECT_NO_THROW(ledger.check_supply_invariant());
}

// Many askers name one wallet while its owner's query, with its key, runs: only the owner's lock is made
// and paid; every other asker is refused and the wallet pays exactly once.
TEST_F(KeritManagerTest, ConcurrentAskersNamingALentWalletAreNeverSignedForIt) {
    Ledger ledger(root.path() / "data");
    const crypto::WalletKeyPair own = crypto::create_wallet();
    KeritManager kerit(ledger, clock, {10, 10}, std::nullopt);
    constexpr int ASKERS = 8;
    constexpr int ROUNDS = 25;
    std::atomic<int> signed_for_others{0};
    std::atomic<bool> owner_done{false};
    std::vector<std::thread> askers;
    for (int a = 0; a < ASKERS; ++a) {
        askers.emplace_back([&, a] {
            // Runs at least ROUNDS times and then on for as long as the owner takes, so a slow
            // owner's thread still meets askers. Ids differ per thread and round, so no refusal
            // can be put down to an id already locked.
            for (int i = 0; i < ROUNDS || !owner_done.load(); ++i) {
                const std::string id = "q-" + std::to_string(a) + "-" + std::to_string(i);
                if (kerit.lock_for_query(id, own.address, "qh").ok) signed_for_others.fetch_add(1);
                if (i > 100'000) break;  // the owner's thread has long finished; never spin for ever
            }
        });
    }
    {
        auto loan = kerit.lend_key(*WalletSigner::from_key_text(common::base64_encode(own.private_key)));
        // No produce_block call comes between lock and payout, so the payout is checked against
        // the running state of the pending queue and not against the applied accounts.
        ASSERT_TRUE(kerit.lock_for_query("q-owner", own.address, "qh", false, &loan).ok);
        ASSERT_TRUE(kerit.unlock_and_distribute("q-owner", "ah", {"n1"}).ok);
    }
    owner_done = true;
    for (auto& t : askers) t.join();
    EXPECT_EQ(signed_for_others.load(), 0);
    ledger.produce_block("node_000");
    EXPECT_EQ(ledger.get_balance(own.address), 99'000'000);
    EXPECT_EQ(ledger.get_account(own.address)->locked, 0);
    EXPECT_NO_THROW(ledger.check_supply_invariant());
}

TEST_F(KeritManagerTest, ExpiredLockIsReturnedAlsoAfterARestart) {
    // Declared before both ledgers because they borrow it. It stays open while the first ledger
    // and manager are destroyed, which plays the part of a restart.
    persistence::VELKPersistence store(root.path() / "data" / "chain.db");
    {
        Ledger ledger(root.path() / "data", &store);
        KeritManager kerit(ledger, clock, {10, 10});
        ASSERT_TRUE(kerit.lock_for_query("q1", "carol", "h").ok);
        ledger.produce_block("node_000");
        EXPECT_EQ(ledger.get_account("carol")->locked, 1'000'000);
    }
    // A new process: the lock is known again and expires after the time-out.
    Ledger ledger(root.path() / "data", &store);
    // Nothing is handed over from the first manager: the open lock comes back through the store
    // attached to the new ledger.
    KeritManager kerit(ledger, clock, {10, 10});
    ASSERT_TRUE(kerit.get_lock("q1").has_value());
    now += 301;
    EXPECT_EQ(kerit.cleanup_expired_locks(), 1);
    ledger.produce_block("node_000");
    EXPECT_EQ(ledger.get_account("carol")->locked, 0);
    EXPECT_EQ(ledger.get_account("carol")->available(), 100'000'000);
    EXPECT_EQ(kerit.cleanup_expired_locks(), 0);
}

// Answered and expired locks leave the stored open set yet are still answered for; an expired query id
// may be locked again, and only that new lock is stored as open.
TEST_F(KeritManagerTest, ClosedLocksAreStillKnownButNotStoredAsOpen) {
    persistence::VELKPersistence store(root.path() / "data" / "chain.db");
    Ledger ledger(root.path() / "data", &store);
    KeritManager kerit(ledger, clock, {10, 10});
    // Reads the store itself and not the manager, since this list is what a new process would
    // start from.
    auto stored_ids = [&] {
        std::vector<std::string> ids;
        for (const auto& d : store.load_meta("kerit_open_locks", common::Json::array())) {
            ids.push_back(d["query_id"].get<std::string>());
        }
        return ids;
    };
    ASSERT_TRUE(kerit.lock_for_query("qa", "dave", "h").ok);
    ASSERT_TRUE(kerit.lock_for_query("qb", "dave", "h").ok);
    ASSERT_TRUE(kerit.lock_for_query("qc", "dave", "h").ok);
    ledger.produce_block("node_000");
    ASSERT_TRUE(kerit.unlock_and_distribute("qb", "answer-b", {"n1"}).ok);
    // qb leaves the list once its payout is queued, before a block is produced; the other two keep
    // the order they were locked in.
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"qa", "qc"}));
    EXPECT_EQ(kerit.stats()["active_locks"], 2);

    now += 301;
    EXPECT_EQ(kerit.cleanup_expired_locks(), 2);
    EXPECT_TRUE(stored_ids().empty());
    EXPECT_EQ(kerit.stats()["active_locks"], 0);
    for (const char* id : {"qa", "qb", "qc"}) {
        auto l = kerit.get_lock(id);
        ASSERT_TRUE(l.has_value()) << id;
        EXPECT_TRUE(l->unlocked) << id;
        EXPECT_EQ(kerit.unlock_and_distribute(id, "x").message, std::string("Query ") + id + " already unlocked");
    }
    EXPECT_EQ(kerit.get_lock("qb")->answer_hash, "answer-b");

    ledger.produce_block("node_000");
    // The new lock replaces the old record under the same id, query hash included, so qa no longer
    // reads as closed.
    ASSERT_TRUE(kerit.lock_for_query("qa", "dave", "h2").ok);
    EXPECT_FALSE(kerit.get_lock("qa")->unlocked);
    EXPECT_EQ(kerit.get_lock("qa")->query_hash, "h2");
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"qa"}));
    EXPECT_EQ(kerit.stats()["active_locks"], 1);
}

}  // namespace
}  // namespace velk::chain
