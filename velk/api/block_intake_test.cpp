/*
 * Pushes hand-built block bodies through receive_block against a real ledger in a temporary
 * directory, then compares the reply and the ledger's state with what was there before. The
 * fixture funds one wallet from the treasury and offers helpers that build that wallet's
 * transactions and a block linking to the current tip. Cases start from a well-formed block and
 * spoil one thing, so the expected reason shows which check refused it. Accepted blocks move the
 * tip, so tables that contain them depend on their order. The last test checks address matching
 * and needs no ledger.
 */
#include "velk/api/block_intake.h"

#include <gtest/gtest.h>

#include "common/hash.h"
#include "common/random.h"
#include "common/test_support.h"
#include "velk/chain/ledger.h"
#include "velk/crypto/wallet.h"

namespace velk::api {
namespace {

using chain::Transaction;
using chain::TxType;
using common::Json;

struct BlockIntakeFixture : ::testing::Test {
    common::testing::TempRoot root;
    // Declared after root, so the directory exists before the ledger opens it and outlives it on
    // teardown.
    chain::Ledger ledger{root.path() / "data"};
    crypto::WalletKeyPair alice = crypto::create_wallet();

    // Leaves alice with 10,000,000 in the tip block. The overspend figures and the replay case
    // below depend on this transfer being there.
    void SetUp() override {
        ASSERT_TRUE(
            ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", alice.address, 10'000'000)).ok);
        ASSERT_TRUE(ledger.produce_block("node_000"));
    }

    // With sign false the public key is left empty too, so the transaction carries no proof at
    // all. The amount goes in unchecked, which lets a case sign a negative one.
    Transaction from_alice(const std::string& to, int64_t amount, bool sign = true) {
        Transaction tx(TxType::TRANSFER, alice.address, to, amount, Json::object(), 0,
                       sign ? alice.public_key : "");
        if (sign) tx.sign(alice.private_key);
        return tx;
    }

    // The dictionary form a peer's transport posts: the next block with a validator vote.
    Json next_block(const std::vector<Transaction>& txs) {
        chain::Block last = ledger.get_latest_block();
        chain::Block b(last.index + 1, last.block_hash, txs, "node_000");
        // Random hex passes because a vote is checked for its form and counted, not verified
        // against a validator's key.
        b.add_signature("node_000", common::random_hex(64));
        return b.to_dict();
    }

    struct Snapshot {
        int64_t height;
        Json accounts;
        std::size_t pending;
    };
    Snapshot snapshot() { return {ledger.chain_height(), ledger.get_all_accounts(), ledger.pending_count()}; }
};

// All blocks are built up front on the same tip. That works because no case may change the ledger:
// if one were accepted, the later blocks would answer already_have instead of their own reason.
TEST_F(BlockIntakeFixture, RefusedBlocksLeaveTheLedgerUnchanged) {
    const Transaction applied = ledger.get_latest_block().transactions.at(0);
    const chain::Block last = ledger.get_latest_block();

    struct Case {
        const char* what;
        Json block;
        bool trusted;
        std::string status;
        std::string reason;  // part of the reason
    };
    std::vector<Case> cases;
    {
        Json b = next_block({from_alice("bob_wallet", 1)});
        // The index is compared with the height before any hash is computed, so the block_hash
        // left over from the original index plays no part here or in the next case.
        b["index"] = last.index;
        cases.push_back({"index behind", b, true, "already_have", ""});
    }
    {
        Json b = next_block({from_alice("bob_wallet", 1)});
        b["index"] = last.index + 2;
        cases.push_back({"too far ahead", b, true, "too_far_ahead", ""});
    }
    {
        Json b = next_block({from_alice("bob_wallet", 1)});
        b["prev_hash"] = std::string(64, 'e');
        cases.push_back({"prev_hash mismatch", b, true, "rejected", "prev_hash mismatch"});
    }
    {
        Json b = next_block({from_alice("bob_wallet", 1)});
        b["block_hash"] = std::string(64, 'f');
        cases.push_back({"bad block hash", b, true, "rejected", "block_hash invalid"});
    }
    // Each transfer is affordable alone. In order, the first takes 10,000,000 down to 4,000,000
    // and the second then asks for 6,000,000, so the whole block is refused and bob_wallet gets
    // nothing either.
    cases.push_back({"overspend within one block",
                     next_block({from_alice("bob_wallet", 6'000'000), from_alice("carol_wallet", 6'000'000)}),
                     true, "rejected", "Insufficient balance: 4000000 < 6000000"});
    cases.push_back({"negative amount", next_block({from_alice("bob_wallet", -5)}), true, "rejected",
                     "Amount must not be negative"});
    // A trusted source skips authorise_remote, so this refusal has to come from a check that
    // applies to every source: trust does not replace a wallet's signature.
    cases.push_back({"unsigned wallet debit", next_block({from_alice("bob_wallet", 5, false)}), true,
                     "rejected", "Signature required for wallet sender"});
    cases.push_back({"replayed transaction", next_block({applied}), true, "rejected", "already in chain"});
    cases.push_back({"system account debit from a stranger",
                     next_block({Transaction(TxType::TRANSFER, "treasury", "mallory_wallet", 1'000'000)}),
                     false, "rejected", "Invalid TX: Sender treasury can only be debited by this node"});
    {
        Transaction tx = from_alice("bob_wallet", 5);
        // The old tx_hash travels with the new amount. decode_tx keeps a sent hash, so the
        // integrity check recomputes it and finds the difference.
        tx.amount = 5'000'000;  // changed after hashing and signing
        cases.push_back(
            {"transaction content changed", next_block({tx}), true, "rejected", "TX #0 hash mismatch"});
    }
    {
        // A pushed block needs no votes, but votes that are sent must be well formed.
        Json b = next_block({from_alice("bob_wallet", 1)});
        // The block hash is compared before votes are checked, so reaching this reason also shows
        // that replacing the votes does not alter the block's hash.
        b["signatures"] = Json::array({{{"node_id", "node_000"}, {"signature", "zz"}}});
        cases.push_back({"malformed validator signature", b, true, "rejected", "malformed signature"});
    }
    {
        Json b = next_block({from_alice("bob_wallet", 1)});
        // decode_tx fills in type, data, amount, timestamp and hash when they are missing, but has
        // no default for the sender.
        b["transactions"][0].erase("sender");
        cases.push_back({"undecodable transaction", b, true, "rejected", "undecodable"});
    }

    for (const auto& c : cases) {
        const Snapshot before = snapshot();
        Json out = receive_block(ledger, c.block, c.trusted);
        EXPECT_EQ(out["status"], c.status) << c.what << ": " << out.dump();
        EXPECT_EQ(out["my_height"], before.height) << c.what;
        // already_have and too_far_ahead replies carry no reason, so those cases leave it empty.
        if (!c.reason.empty()) {
            EXPECT_NE(out.value("reason", "").find(c.reason), std::string::npos)
                << c.what << ": " << out.dump();
        }
        EXPECT_EQ(ledger.chain_height(), before.height) << c.what;
        EXPECT_EQ(ledger.get_all_accounts(), before.accounts) << c.what;
        EXPECT_TRUE(ledger.stats()["supply_check"].get<bool>()) << c.what;
    }
}

TEST_F(BlockIntakeFixture, NextBlockIsAppliedOnceAndItsPendingCopyDropped) {
    const Transaction tx = from_alice("bob_wallet", 2'000'000);
    // Puts the transaction in the pending pool first, as if a peer had relayed it, so the block
    // below has a copy to drop.
    ASSERT_TRUE(ledger.submit_tx(tx, chain::Origin::kRemote).ok);
    ASSERT_EQ(ledger.pending_count(), 1u);
    Json block = next_block({tx});
    Json out = receive_block(ledger, block, false);
    EXPECT_EQ(out["status"], "accepted") << out.dump();
    EXPECT_EQ(out["received_index"], block["index"]);
    EXPECT_EQ(out["my_height"], ledger.chain_height());
    EXPECT_EQ(ledger.pending_count(), 0u);
    EXPECT_EQ(ledger.get_balance("bob_wallet"), 2'000'000);
    // The height now equals the block's index, so the second push stops at the index check and
    // cannot pay bob_wallet twice.
    EXPECT_EQ(receive_block(ledger, block, false)["status"], "already_have");
}

TEST_F(BlockIntakeFixture, EmptyLinksMeanTheNextBlockAndTrustedSourcesPayFromSystemAccounts) {
    Json block = next_block({Transaction(TxType::TRANSFER, "treasury", "node_wallet", 800'000)});
    // A blank prev_hash is replaced by the tip's hash, and a blank block_hash skips the comparison
    // so the computed one is stored. The last check confirms that the real link was saved.
    block["prev_hash"] = "";
    block["block_hash"] = "";
    Json out = receive_block(ledger, block, true);
    EXPECT_EQ(out["status"], "accepted") << out.dump();
    EXPECT_EQ(ledger.get_balance("node_wallet"), 800'000);
    EXPECT_EQ(ledger.get_latest_block().prev_hash, ledger.get_block(ledger.chain_height() - 1)->block_hash);
}

TEST_F(BlockIntakeFixture, ThePushFormWithoutVotesOrTimestampsIsTakenAndStillChecked) {
    // The form a peer following the wire description sends: no "signatures", no "timestamp" on the block
    // or its transactions, no block hash or prev_hash.
    const int64_t next = ledger.chain_height() + 1;
    const Transaction signed_tx = from_alice("carol_wallet", 1'000'000);
    Json tx = signed_tx.to_dict();
    struct Case {
        const char* name;
        Json transactions;
        bool trusted;
        std::string status;
    };
    Json unsigned_from_alice = {{"sender", alice.address}, {"receiver", "mallory"}, {"amount", 5}};
    Json bare_treasury = {{"sender", "treasury"}, {"receiver", "mallory"}, {"amount", 5}};
    // Having no timestamp, it is stamped on arrival, so the sent hash cannot match. The source is
    // trusted, which rules out authorisation as the cause.
    Json hash_without_time = {{"sender", "treasury"}, {"receiver", "x"}, {"amount", 5}, {"tx_hash", std::string(64, 'a')}};
    const std::vector<Case> cases = {
        {"unsigned wallet spend", Json::array({unsigned_from_alice}), false, "rejected"},
        {"treasury spend from a stranger", Json::array({bare_treasury}), false, "rejected"},
        {"sent hash that the content does not give", Json::array({hash_without_time}), true, "rejected"},
        {"empty block", Json::array(), false, "accepted"},
        {"signed transfer in its dictionary form", Json::array({tx}), false, "accepted"},
        {"treasury payout from the bootstrap node, short form", Json::array({bare_treasury}), true, "accepted"},
    };
    for (const auto& c : cases) {
        const Snapshot before = snapshot();
        // The index is read afresh each round because accepted cases raise the height.
        Json body = {{"index", ledger.chain_height() + 1}, {"transactions", c.transactions}, {"validator", "node_000"}};
        Json out = receive_block(ledger, body, c.trusted);
        EXPECT_EQ(out["status"], c.status) << c.name << ": " << out.dump();
        if (c.status == "rejected") {
            EXPECT_EQ(ledger.chain_height(), before.height) << c.name;
            EXPECT_EQ(ledger.get_all_accounts(), before.accounts) << c.name;
        }
    }
    // Three of the six cases are accepted. From a starting height h, next is h + 1 and the end is
    // h + 3, which is next + 2.
    EXPECT_EQ(ledger.chain_height(), next + 2);
    EXPECT_EQ(ledger.get_balance("carol_wallet"), 1'000'000);
    // Three cases try to pay mallory 5, and just the trusted payout goes through.
    EXPECT_EQ(ledger.get_balance("mallory"), 5);
}

// Covers transactions that move no coin but change an account, where a balance check would notice
// nothing.
TEST_F(BlockIntakeFixture, AStrangersBlockChangesNoAccountItsWalletDidNotSign) {
    const Json as_validator = {{"node_type", "validator"}};
    Transaction signed_register(TxType::REGISTER_NODE, alice.address, "", 0, as_validator, 0, alice.public_key);
    signed_register.sign(alice.private_key);
    struct Case {
        const char* name;
        Transaction tx;
        bool trusted;
        std::string status;
        std::string reason;
    };
    // The refused unsigned registration of alice comes before the signed one, so the account
    // comparison after it still sees her original type.
    const std::vector<Case> cases = {
        {"treasury registered by a stranger", Transaction(TxType::REGISTER_NODE, "treasury", "", 0, as_validator),
         false, "rejected", "Sender treasury can only be changed by this node"},
        {"treasury registered by the bootstrap node",
         Transaction(TxType::REGISTER_NODE, "treasury", "", 0, as_validator), true, "rejected",
         "Account type of treasury cannot change"},
        {"node score by a stranger", Transaction(TxType::COGNITIVE_RESULT, "node_000", "", 0, Json{{"score", 0}}),
         false, "rejected", "Sender node_000 can only be changed by this node"},
        {"wallet registered unsigned by a stranger",
         Transaction(TxType::REGISTER_NODE, alice.address, "", 0, as_validator), false, "rejected",
         "Signature required for wallet sender"},
        {"node registered by the bootstrap node", Transaction(TxType::REGISTER_NODE, "node_777", "", 0), true,
         "accepted", ""},
        {"wallet registration it signed", signed_register, false, "accepted", ""},
    };
    for (const auto& c : cases) {
        const Snapshot before = snapshot();
        // The block is built inside the loop, so it links to the current tip even after an
        // accepted case.
        Json out = receive_block(ledger, next_block({c.tx}), c.trusted);
        EXPECT_EQ(out["status"], c.status) << c.name << ": " << out.dump();
        if (c.status == "rejected") {
            EXPECT_NE(out.value("reason", "").find(c.reason), std::string::npos) << c.name << ": " << out.dump();
            EXPECT_EQ(ledger.get_all_accounts(), before.accounts) << c.name;
            EXPECT_EQ(ledger.chain_height(), before.height) << c.name;
        }
    }
    EXPECT_EQ(ledger.get_account("treasury")->account_type, "treasury");
    EXPECT_EQ(ledger.get_account(alice.address)->account_type, "validator");
    // node_777 was registered without a node_type, so this is the type the ledger gives by
    // default.
    EXPECT_EQ(ledger.get_account("node_777")->account_type, "cognitive");
}

TEST(BootstrapAddressTest, MatchesTheBootstrapHostsAddresses) {
    EXPECT_TRUE(is_bootstrap_address("127.0.0.1", "http://127.0.0.1:8090"));
    // The IPv4-mapped form loses its ::ffff: prefix before the lookup, so both spellings of a
    // client address match.
    EXPECT_TRUE(is_bootstrap_address("::ffff:127.0.0.1", "http://127.0.0.1:8090"));
    EXPECT_FALSE(is_bootstrap_address("203.0.113.5", "http://127.0.0.1:8090"));
    EXPECT_FALSE(is_bootstrap_address("127.0.0.1", ""));
    EXPECT_FALSE(is_bootstrap_address("127.0.0.1", "ftp://127.0.0.1"));
}

}  // namespace
}  // namespace velk::api
