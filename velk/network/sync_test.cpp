/*
 * Tests the integrity check on single blocks and then whole synchronisation runs against fake
 * nodes on the local host. The first fixture builds a small valid chain, and its tests tamper with
 * the dictionary form of one block and compare the reason for the refusal. The second gives each
 * test a temporary root, a ledger and a transport with its own peer cache; its tests add fake
 * nodes as peers, run a ChainSync and compare the result, the ledger and the number of requests
 * the nodes saw.
 */
#include "velk/network/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/test_support.h"
#include "velk/chain/ledger.h"
#include "velk/network/sync_test_chain.h"

namespace velk::network {
namespace {

using common::Json;
using testing::FakeNode;
using testing::TestChain;

// ---- the integrity check ----

class IntegrityTest : public ::testing::Test {
  protected:
    // Yields blocks 0 to 3: genesis, two from of_transfers, and block 3 with a transaction signed
    // by wallet_, which the transaction signature test needs. The key lookup goes through chain_,
    // so the validator signatures are really verified unless a test clears it.
    IntegrityTest() : chain_(TestChain::of_transfers(2)) {
        wallet_ = crypto::create_wallet();
        chain::Transaction signed_tx(chain::TxType::TRANSFER, wallet_.address, "bob", 5, Json::object(), 0,
                                     wallet_.public_key);
        signed_tx.sign(wallet_.private_key);
        chain_.add({signed_tx});
        rules_.validator_key = [this](const std::string& id) { return chain_.key_of(id); };
    }
    // Returns a fresh dictionary on each call, so a test can tamper with it and leave chain_
    // intact for the next case.
    Json block(int i) const { return chain_.blocks[i].to_dict(); }
    BlockCheck check(const Json& b, std::optional<BlockLink> prev = std::nullopt) const {
        return check_block_integrity(b, rules_, prev);
    }

    TestChain chain_;
    crypto::WalletKeyPair wallet_;
    IntegrityRules rules_;
};

// Covers genesis, ordinary blocks and the wallet-signed one, first without a link, then block 2
// with its true predecessor.
TEST_F(IntegrityTest, BlocksOfTheSystemPass) {
    for (int i = 0; i <= 3; ++i) {
        BlockCheck c = check(block(i));
        EXPECT_TRUE(c.ok) << c.reason;
        EXPECT_EQ(c.block_hash, chain_.blocks[i].block_hash);
    }
    EXPECT_TRUE(check(block(2), BlockLink{1, chain_.blocks[1].block_hash}).ok);
    rules_.validator_key = nullptr;  // unknown keys: well-formed signatures still count
    EXPECT_TRUE(check(block(3)).ok);
}

// Each case changes block 1 and names a part of the expected reason. As the first failing check
// supplies that reason, moving the checks around in check_block_integrity can change what is
// reported here.
TEST_F(IntegrityTest, TamperedOrMalformedBlocksAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        std::function<void(Json&)> tamper;
        std::string reason_part;
    };
    // A well-formed signature over the right hash but from a foreign key: it passes the length
    // test and fails only when verified against the key of v2.
    const std::string other_sig = common::to_hex(
        crypto::sign(chain_.blocks[1].block_hash, crypto::generate_signing_keypair().private_key));
    const Case cases[] = {
        {"header field changed", [](Json& b) { b["validator"] = "v9"; }, "Block #1 hash mismatch: computed="},
        {"amount raised under the old tx hash", [](Json& b) { b["transactions"][0]["amount"] = 999'000'000; },
         "Block #1 TX #0 hash mismatch"},
        {"transaction undecodable", [](Json& b) { b["transactions"][0].erase("type"); },
         "Block #1 undecodable"},
        {"signature not Base64", [](Json& b) { b["transactions"][0]["signature"] = "%%"; },
         "Block #1 undecodable"},
        {"index not a number", [](Json& b) { b["index"] = "1"; }, "Block #? undecodable"},
        {"no validator signatures", [](Json& b) { b["signatures"] = Json::array(); },
         "Block #1 has 0 distinct validator signatures, needs 1"},
        {"empty validator signature", [](Json& b) { b["signatures"][1]["signature"] = ""; },
         "Block #1 empty signature from validator v1"},
        {"signature not hex", [](Json& b) { b["signatures"][1]["signature"] = std::string(128, 'z'); },
         "Block #1 malformed signature from validator v1"},
        {"forged validator signature", [&](Json& b) { b["signatures"][2]["signature"] = other_sig; },
         "Block #1 invalid signature from validator v2"},
        {"one signature under two names",
         [](Json& b) {
             // v7 comes last, so v1 is already recorded as the owner of this signature when v7
             // repeats it. The refusal comes before any key lookup, so it does not matter whether
             // v7 is known.
             b["signatures"].push_back({{"node_id", "v7"}, {"signature", b["signatures"][0]["signature"]}});
         },
         "Block #1 repeats one signature for validators v1 and v7"},
        {"transaction listed twice",
         [](Json& b) {
             // The copy carries a correct hash of its own, so it passes the hash check and is
             // stopped as a repeat. block_hash is removed to skip the header comparison, which
             // would otherwise come first.
             b["transactions"].push_back(b["transactions"][0]);
             b.erase("block_hash");
         },
         "Block #1 TX #1 repeats transaction"},
    };
    for (const auto& c : cases) {
        // Starts from an untouched block each time, so no case inherits the tampering of the one
        // before.
        Json b = block(1);
        c.tamper(b);
        BlockCheck r = check(b);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.reason.find(c.reason_part), std::string::npos) << c.name << ": " << r.reason;
    }
}

TEST_F(IntegrityTest, TransactionSignaturesAreVerified) {
    Json b = block(3);
    // Signed by another key than the one it carries.
    chain::Transaction tx = chain::Transaction::from_dict(b["transactions"][0]);
    // The transaction keeps the wallet's public key but is signed by another one. The expected
    // reason names the signature, so the block and transaction hash checks before it must still
    // pass.
    tx.sign(crypto::create_wallet().private_key);
    b["transactions"][0] = tx.to_dict();
    BlockCheck r = check(b);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "Block #3 TX #0 invalid signature from " + wallet_.address.substr(0, 20));
    // A system sender's transaction is not signature-checked here (the ledger applies its own rules).
    EXPECT_TRUE(sync_skips_signature("treasury"));
    EXPECT_FALSE(sync_skips_signature("velk_0123"));
}

// Three copies of the same entry from v1 are allowed as repeats but make one signer, below the
// minimum of two.
TEST_F(IntegrityTest, RepeatedSignerCountsOnce) {
    rules_.min_validator_signatures = 2;
    Json b = block(1);
    Json only_v1 = Json::array({b["signatures"][0], b["signatures"][0], b["signatures"][0]});
    b["signatures"] = only_v1;
    BlockCheck r = check(b);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "Block #1 has 1 distinct validator signatures, needs 2");
    EXPECT_TRUE(check(block(1)).ok);  // v1 twice, v2, v3: three signers
}

// Without block_hash the validators' signatures are still verified against the recomputed hash, so
// an unchanged block passes. Changing the amount afterwards trips the transaction hash check.
TEST_F(IntegrityTest, MissingBlockHashSkipsOnlyTheHashCheck) {
    Json b = block(1);
    b.erase("block_hash");
    EXPECT_TRUE(check(b).ok);
    b["transactions"][0]["amount"] = 5;
    EXPECT_FALSE(check(b).ok);
}

TEST_F(IntegrityTest, BrokenLinksAndFakeGenesisAreRefused) {
    // The index is right here and only the previous hash is wrong; the index gap further down has
    // its own case.
    BlockCheck r = check(block(2), BlockLink{1, std::string(64, 'a')});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason.find("Block #2 does not link"), std::string::npos) << r.reason;
    EXPECT_FALSE(check(block(3), BlockLink{1, chain_.blocks[1].block_hash}).ok);  // index gap
    // A block with index 0 that is not the built-in genesis. It has no predecessor to link to and
    // no transactions, so it is the comparison with Block::genesis() that refuses it.
    chain::Block fake(0, "", {}, "genesis");
    r = check(fake.to_dict());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "Block #0 is not the genesis block");
}

// ---- synchronisation against fake nodes ----

class SyncTest : public ::testing::Test {
  protected:
    SyncTest() : ledger_(root_.path() / "ledger") { root_.set("VELK_ALLOW_LOCAL_PEERS", "1"); }

    HTTPTransport transport() const {
        TransportOptions o;
        // A cache file under the temporary root keeps the tests away from the node's own peer
        // cache and from each other.
        o.cache_file = root_.path() / "peers.json";
        o.timeout = 2.0;
        o.fetch_timeout = 2.0;
        o.ping_timeout = 2.0;
        return HTTPTransport(o);
    }
    // Sets no chain height, so the heights the tests rely on have to come from the pings of the
    // run itself.
    static RemotePeer peer_at(const std::string& id, int port) {
        RemotePeer p;
        p.node_id = id;
        p.host = "127.0.0.1";
        p.port = port;
        p.last_seen = common::now();
        return p;
    }
    // Copies of a transport share their peers: tests add peers to `t` later, or read their health
    // from it, and see the same state as the ChainSync. `chain` is held by pointer and must
    // outlive the sync; without it no validator key is known.
    ChainSync make_sync(HTTPTransport t, const TestChain* chain = nullptr) {
        SyncOptions o;
        if (chain) o.rules.validator_key = [chain](const std::string& id) { return chain->key_of(id); };
        return ChainSync(std::move(t), o);
    }

    // Must stay declared before ledger_, whose path is taken from it during construction.
    common::testing::TempRoot root_;
    chain::Ledger ledger_;
};

// Traces a full catch-up from 0 to 4 with batches of 3: the first brings blocks 0 to 2 and the
// second 3 and 4. Genesis is already held, so four blocks are applied and its refusal is no error.
TEST_F(SyncTest, CatchesUpFromTheHighestPeer) {
    TestChain chain = TestChain::of_transfers(4);
    std::vector<Json> all = chain.dicts();
    FakeNode low(std::vector<Json>(all.begin(), all.begin() + 2), 1);
    FakeNode high(chain.dicts(), chain.height());
    HTTPTransport t = transport();
    t.add_peer(peer_at("low", low.port()));
    t.add_peer(peer_at("high", high.port()));
    ChainSync sync = make_sync(t, &chain);
    Json r = sync.sync_blocks(ledger_.chain_height(), ledger_apply_fn(ledger_), 3);
    EXPECT_EQ(r["status"], "synced") << r.dump();
    EXPECT_EQ(r["peer"], "high");
    EXPECT_EQ(r["local_height"], 4);
    EXPECT_EQ(r["target_height"], 4);
    EXPECT_EQ(r["blocks_applied"], 4);
    EXPECT_EQ(r["errors"], 0);
    EXPECT_EQ(r["batches"], 2);
    EXPECT_EQ(ledger_.chain_height(), 4);
    EXPECT_EQ(ledger_.get_latest_block().block_hash, chain.blocks[4].block_hash);
    EXPECT_EQ(ledger_.get_balance("alice"), 4'000'006);
    // The lower peer is pinged for its height but never asked for blocks.
    EXPECT_EQ(low.sync_requests(), 0u);
    Json s = sync.stats();
    EXPECT_EQ(s["blocks_synced"], 4);
    EXPECT_EQ(s["syncing"], false);
    EXPECT_GT(s["last_sync"].get<double>(), 0.0);
}

// Neither status needs a download: first there is no peer at all, then the only peer is level with
// the local height of 10, for which no blocks have to exist.
TEST_F(SyncTest, StatusesWithoutWork) {
    HTTPTransport t = transport();
    ChainSync none = make_sync(t);
    EXPECT_EQ(none.sync_blocks(0), Json({{"status", "no_peers"}, {"blocks_synced", 0}}));
    FakeNode level({}, 10);
    t.add_peer(peer_at("level", level.port()));
    EXPECT_EQ(none.sync_blocks(10),
              Json({{"status", "up_to_date"}, {"local_height", 10}, {"peer_height", 10}}));
}

// The node claims height 5 but serves nothing. With no other peer to turn to, the run stops after
// the first batch, well before the limit of three, and running out of peers is the one error.
TEST_F(SyncTest, OnePeerWithEmptyBatchesGivesPartialWithOneError) {
    FakeNode empty({}, 5);
    HTTPTransport t = transport();
    t.add_peer(peer_at("empty", empty.port()));
    Json r = make_sync(t).sync_blocks(0, ledger_apply_fn(ledger_));
    EXPECT_EQ(r["status"], "partial");
    EXPECT_EQ(r["errors"], 1);
    EXPECT_EQ(r["batches"], 1);
    EXPECT_EQ(r["local_height"], 0);
}

// An empty batch hands over to the other peer, so the two take turns. Each is left at its third
// empty batch, which makes 2 x 3 = 6.
TEST_F(SyncTest, TwoEmptyPeersAreLeftInsteadOfAskedAHundredTimes) {
    FakeNode a({}, 5), b({}, 4);
    HTTPTransport t = transport();
    t.add_peer(peer_at("a", a.port()));
    t.add_peer(peer_at("b", b.port()));
    Json r = make_sync(t).sync_blocks(0, ledger_apply_fn(ledger_));
    EXPECT_EQ(r["status"], "partial");
    EXPECT_EQ(r["batches"], 6);
    EXPECT_EQ(a.sync_requests() + b.sync_requests(), 6u);
    EXPECT_TRUE(t.get_alive_peers().empty());  // both marked unhealthy
}

// The bad peer claims 9 and is therefore asked first. Block 1 fails its transaction hash check in
// every batch, and the ledger stays at 0 until the good peer takes over and brings blocks 1 to 3.
TEST_F(SyncTest, TamperedBlocksChangeNothingAndTheGoodPeerIsUsed) {
    TestChain chain = TestChain::of_transfers(3);
    std::vector<Json> forged = chain.dicts();
    forged[1]["transactions"][0]["receiver"] = "mallory";  // old tx hash kept, block hash still matches
    FakeNode bad(forged, 9);
    FakeNode good(chain.dicts(), chain.height());
    HTTPTransport t = transport();
    t.add_peer(peer_at("bad", bad.port()));
    t.add_peer(peer_at("good", good.port()));
    Json r = make_sync(t, &chain).sync_blocks(0, ledger_apply_fn(ledger_));
    EXPECT_EQ(bad.sync_requests(), 3u);  // three batches without progress, then it is left
    EXPECT_FALSE(t.get_peer("bad")->is_healthy(common::now()));
    EXPECT_EQ(r["peer"], "good");
    EXPECT_EQ(r["status"], "partial");  // the target was the bad peer's claimed height
    EXPECT_EQ(ledger_.chain_height(), 3);
    EXPECT_EQ(ledger_.get_balance("mallory"), 0);
    EXPECT_EQ(ledger_.get_balance("alice"), 3'000'003);
}

// Runs each kind of damage against a new ledger, with the damaged node as the only peer. The list
// index equals the block's height, as genesis sits at 0.
TEST_F(SyncTest, BadBatchesFromTheOnlyPeerChangeNothing) {
    TestChain chain = TestChain::of_transfers(2);
    struct Case {
        const char* name;
        std::function<void(std::vector<Json>&)> tamper;
        int64_t height_after;  // the sound blocks before the bad one are kept
        int batches;           // three without progress, plus those that made some
    };
    const TestChain* keys = &chain;
    // Signs the true hash with a foreign key, so the refusal depends on the validator key lookup
    // set up in the loop.
    const std::string forged_sig = common::to_hex(
        crypto::sign(chain.blocks[1].block_hash, crypto::generate_signing_keypair().private_key));
    const Case cases[] = {
        {"amount under old hash",
         [](std::vector<Json>& b) { b[1]["transactions"][0]["amount"] = 900'000'000'000; }, 0, 3},
        {"forged validator signature",
         [&](std::vector<Json>& b) { b[1]["signatures"][1]["signature"] = forged_sig; }, 0, 3},
        {"broken link",
         [](std::vector<Json>& b) {
             // With block_hash gone the header comparison is skipped, and block 2 is refused for
             // not linking to block 1. Block 1 is applied in the first batch, then three batches
             // bring no progress: 1 + 3 = 4.
             b[2]["prev_hash"] = std::string(64, 'f');
             b[2].erase("block_hash");
         },
         1, 4},
        {"undecodable transaction", [](std::vector<Json>& b) { b[1]["transactions"][0]["type"] = "steal"; },
         0, 3},
    };
    for (const auto& c : cases) {
        // A separate root and ledger for each case, so that every run starts at height 0 and an
        // unchanged ledger can be told from a changed one.
        common::testing::TempRoot root;
        root.set("VELK_ALLOW_LOCAL_PEERS", "1");
        chain::Ledger ledger(root.path() / "ledger");
        const Json accounts_before = ledger.get_all_accounts();
        std::vector<Json> blocks = chain.dicts();
        c.tamper(blocks);
        FakeNode node(blocks, chain.height());
        TransportOptions o;
        o.cache_file = root.path() / "peers.json";
        HTTPTransport t(o);
        t.add_peer(peer_at("n", node.port()));
        SyncOptions so;
        so.rules.validator_key = [keys](const std::string& id) { return keys->key_of(id); };
        ChainSync sync(t, so);
        Json r = sync.sync_blocks(0, ledger_apply_fn(ledger));
        EXPECT_EQ(r["status"], "partial") << c.name << r.dump();
        EXPECT_GT(r["errors"].get<int>(), 0) << c.name;
        EXPECT_EQ(r["batches"], c.batches) << c.name;
        EXPECT_EQ(ledger.chain_height(), c.height_after) << c.name;
        // Applies to the cases that add no block; in the broken link case block 1 is kept and its
        // transfers may change the accounts.
        if (c.height_after == 0) {
            EXPECT_EQ(ledger.get_all_accounts(), accounts_before) << c.name;
        }
    }
}

// The first batch starts at the local height itself, so genesis is received and counted along with
// blocks 1 to 3. That gives four, while the ledger stays at 0.
TEST_F(SyncTest, WithoutAnApplyFunctionBlocksAreFetchedAndCounted) {
    TestChain chain = TestChain::of_transfers(3);
    FakeNode node(chain.dicts(), chain.height());
    HTTPTransport t = transport();
    t.add_peer(peer_at("n", node.port()));
    Json r = make_sync(t, &chain).sync_blocks(0);
    EXPECT_EQ(r["status"], "synced");
    EXPECT_EQ(r["blocks_received"], 4);
    EXPECT_EQ(r["blocks_applied"], 4);
    EXPECT_EQ(ledger_.chain_height(), 0);
}

// Block 0 is accepted, block 1 throws, and block 2 is then refused because it does not link to
// block 0. The run asks for block 1 again in later batches, so the function is called at least
// three times before the peer is left.
TEST_F(SyncTest, ApplyErrorsAreCountedAndTheRunGoesOn) {
    TestChain chain = TestChain::of_transfers(2);
    FakeNode node(chain.dicts(), chain.height());
    HTTPTransport t = transport();
    t.add_peer(peer_at("n", node.port()));
    int calls = 0;
    Json r = make_sync(t, &chain).sync_blocks(0, [&](const Json& b) {
        ++calls;
        if (b["index"] == 1) throw std::runtime_error("disk full");
        return true;
    });
    EXPECT_GE(r["errors"].get<int>(), 1);
    EXPECT_EQ(r["status"], "partial");
    EXPECT_GE(calls, 3);
}

// Holds the first run inside its apply function while a second instance tries to start. The two
// condition flags make the overlap certain instead of leaving it to timing.
TEST_F(SyncTest, OnlyOneSyncRunsInTheProcess) {
    TestChain chain = TestChain::of_transfers(1);
    FakeNode node(chain.dicts(), chain.height());
    HTTPTransport t = transport();
    t.add_peer(peer_at("n", node.port()));
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    std::thread first([&] {
        make_sync(t, &chain).sync_blocks(0, [&](const Json&) {
            std::unique_lock<std::mutex> lock(m);
            inside = true;
            cv.notify_all();
            // Waiting releases `m`, which lets the main thread take it to see `inside` and later
            // to set `release`. Block 1 brings a second call, which passes straight through
            // because `release` stays true.
            cv.wait(lock, [&] { return release; });
            return true;
        });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return inside; });
    }
    // Another instance, as the periodic task makes one per run.
    EXPECT_EQ(make_sync(t, &chain).sync_blocks(0), Json({{"status", "already_syncing"}}));
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    first.join();
    // Shows that the process-wide flag was given back: after the join a new run gets as far as
    // comparing heights, 1 against 5.
    EXPECT_EQ(make_sync(t, &chain).sync_blocks(5)["status"], "up_to_date");
}

// An equal hash at height 1 gives no report; an invented one does. The reported height of 3 has to
// be learned from the peer, because peer_at sets none.
TEST_F(SyncTest, ForkIsReportedWhenAPeerHoldsALongerDifferentChain) {
    TestChain theirs = TestChain::of_transfers(3);
    FakeNode node(theirs.dicts(), theirs.height());
    HTTPTransport t = transport();
    t.add_peer(peer_at("n", node.port()));
    ChainSync sync = make_sync(t, &theirs);
    EXPECT_FALSE(sync.detect_fork(1, theirs.blocks[1].block_hash));
    auto fork = sync.detect_fork(1, std::string(64, 'e'));
    ASSERT_TRUE(fork);
    EXPECT_EQ((*fork)["status"], "fork_detected");
    EXPECT_EQ((*fork)["peer_hash"], theirs.blocks[1].block_hash);
    EXPECT_EQ((*fork)["peer_height"], 3);
    EXPECT_EQ((*fork)["peer_id"], "n");
    EXPECT_EQ((*fork)["resolution"], "peer_chain_longer");
}

// With the default interval of 30 the times are 1000, 1010 and 1035: the first call runs because
// last_sync_ is 0, the second comes 10 seconds later and is held back, the third comes after 35
// and runs.
TEST_F(SyncTest, PeriodicSyncWaitsForTheInterval) {
    FakeNode node({}, 0);
    HTTPTransport t = transport();
    t.add_peer(peer_at("n", node.port()));
    double now = 1000.0;
    SyncOptions o;
    o.clock = [&] { return now; };
    ChainSync sync(t, o);
    // A peer above the local height is needed: an "up_to_date" run does not record last_sync_, and
    // the second call would then not be held back.
    FakeNode ahead(TestChain::of_transfers(1).dicts(), 1);
    t.add_peer(peer_at("ahead", ahead.port()));
    ASSERT_TRUE(sync.periodic_sync(0));  // never synced: runs
    now += 10;
    EXPECT_FALSE(sync.periodic_sync(0));
    now += 25;
    EXPECT_TRUE(sync.periodic_sync(0));
}

// The reply lists a single peer, and the expected count of 2 takes in the bootstrap node as well.
// Its height of 2 loses to the 3 that the listed peer reports when pinged.
TEST_F(SyncTest, DiscoveryGoesThroughTheBootstrap) {
    FakeNode peer({}, 3);
    testing::TestPeerServer boot([&](const testing::FakeRequest&) {
        testing::FakeResponse r;
        r.body = Json{{"chain_height", 2},
                      {"peers", {{{"node_id", "p"}, {"host", "127.0.0.1"}, {"port", peer.port()}}}}}
                     .dump();
        return r;
    });
    HTTPTransport t = transport();
    ChainSync sync = make_sync(t);
    EXPECT_EQ(sync.discover_peers("http://127.0.0.1:" + std::to_string(boot.port())), 2);
    auto best = sync.find_best_peer();
    ASSERT_TRUE(best);
    EXPECT_EQ(best->node_id, "p");
    EXPECT_EQ(best->chain_height, 3);
}

}  // namespace
}  // namespace velk::network
