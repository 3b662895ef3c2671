// The background passes against small loopback stand-ins for the bootstrap node and for peers.

#include "velk/api/background.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/hash.h"
#include "common/test_support.h"
#include "velk/api/api.h"
#include "velk/api/server.h"
#include "velk/chain/ledger.h"
#include "velk/crypto/keys.h"
#include "velk/network/sync.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {
namespace {

using common::Json;

// A loopback HTTP server answering with `fn` and recording the paths it was asked for.
class Fake {
  public:
    explicit Fake(std::function<Response(Request&)> fn) : fn_(std::move(fn)) {
        ServerOptions o;
        o.host = "127.0.0.1";
        // Port 0 lets the system choose a free one, so several of these servers can run in one
        // test; port() tells which it became.
        o.port = 0;
        server_ = std::make_unique<Server>(o, [this](Request& r) {
            {
                std::lock_guard lock(mu_);
                paths_.push_back(r.path);
                bodies_.push_back(r.body);
            }
            // Called after the lock is released, so a slow answer does not hold up a test that is
            // counting requests.
            return fn_(r);
        });
        server_->start();
    }
    int port() const { return server_->port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    std::size_t count(const std::string& path) const {
        std::lock_guard lock(mu_);
        return std::count(paths_.begin(), paths_.end(), path);
    }
    // The body of the last request to `path`.
    std::string last_body(const std::string& path) const {
        std::lock_guard lock(mu_);
        // Walks backwards to find the newest match. The test-then-decrement form visits index 0
        // and stops there without the unsigned index wrapping. Both lists are filled under one
        // lock, so the same index belongs to the same request.
        for (std::size_t i = paths_.size(); i-- > 0;) {
            if (paths_[i] == path) return bodies_[i];
        }
        return "";
    }

  private:
    std::function<Response(Request&)> fn_;
    std::unique_ptr<Server> server_;
    mutable std::mutex mu_;  // guards paths_ and bodies_
    std::vector<std::string> paths_, bodies_;
};

Response json_reply(const Json& body, int status = 200) {
    Response r;
    r.status = status;
    r.body = body.dump();
    return r;
}

// A remote chain from genesis, each block signed by one validator as consensus would.
struct RemoteChain {
    RemoteChain() : blocks{chain::Block::genesis()}, key(crypto::generate_signing_keypair()) {}
    // Links the new block to the current tip by index and hash, then signs the finished block hash
    // under the name the block was built with. The blocks are not applied to a ledger here, so a
    // test must itself keep the amounts within the senders' balances.
    void add(std::vector<chain::Transaction> txs) {
        chain::Block b(blocks.back().index + 1, blocks.back().block_hash, std::move(txs), "v1");
        b.add_signature("v1", common::to_hex(crypto::sign(b.block_hash, key.private_key)));
        blocks.push_back(std::move(b));
    }
    std::vector<Json> dicts() const {
        std::vector<Json> out;
        for (const auto& b : blocks) out.push_back(b.to_dict());
        return out;
    }
    std::vector<chain::Block> blocks;
    crypto::KeyPair key;
};

// A peer that reports the chain's height and serves it on /chain/sync.
Response serve_chain(const std::vector<Json>& chain, Request& r) {
    // Genesis has height 0, so a list of four blocks reports height 3.
    if (r.path == "/health") return json_reply({{"chain", {{"chain_height", chain.size() - 1}}}});
    if (r.path == "/chain/sync") {
        const int64_t from = std::stoll(r.query_param("from_height").value_or("0"));
        const int64_t limit = std::stoll(r.query_param("limit").value_or("50"));
        Json blocks = Json::array();
        // Serves the heights from from_height up to, but not including, from_height + limit. With
        // four blocks, from 1 and limit 2, it answers blocks 1 and 2.
        for (int64_t i = from; i < static_cast<int64_t>(chain.size()) && i < from + limit; ++i)
            blocks.push_back(chain[i]);
        return json_reply({{"blocks", blocks}, {"total_height", chain.size() - 1}});
    }
    return json_reply({{"detail", "Not Found"}}, 404);
}

class BackgroundTest : public ::testing::Test {
  protected:
    BackgroundTest() {
        root.set("VELK_ALLOW_LOCAL_PEERS", "1");
        root.unset("WALLET");
        root.unset("VELK_BOOTSTRAP_URL");
        root.unset("VELK_DEFAULT_BOOTSTRAP_URL");
        root.set("VELK_IP_ECHO_URL", "http://127.0.0.1:9/ip");
    }
    // States made by one test share the data folder, which lets a test open a second one to see
    // what the first wrote.
    std::shared_ptr<NodeState> make_state() {
        NodeStateOptions o;
        o.data_dir = data;
        return std::make_shared<NodeState>(o);
    }
    network::ChainSync sync_with(const Fake& peer) {
        network::TransportOptions to;
        to.cache_file = root.path() / "peers-cache.json";
        to.timeout = 3;
        network::HTTPTransport t(to);
        network::RemotePeer p;
        p.node_id = "peer";
        p.host = "127.0.0.1";
        p.port = peer.port();
        p.last_seen = common::now();
        t.add_peer(p);
        return network::ChainSync(t);
    }
    // Accounts of a chain that holds only genesis.
    Json genesis_accounts() {
        // Has no store and a folder of its own, so it shows the plain genesis allocation whatever
        // the test did to its ledger.
        chain::Ledger fresh(root.path() / "genesis", nullptr);
        return fresh.get_all_accounts();
    }

    common::testing::TempRoot root;
    // Must be declared after root, because its initialiser reads root's path.
    std::filesystem::path data = root.path() / "data";
};

TEST_F(BackgroundTest, FailingBootstrapBacksOffToFiveMinutesAndOneSuccessResets) {
    // Atomic because the server's handler reads it on another thread while the test changes it.
    std::atomic<bool> up{false};
    Fake boot([&](Request& r) {
        // The trailing newline checks that the looked-up address is trimmed before it is sent as
        // the host.
        if (r.path == "/ip") {
            Response ip;
            ip.body = "198.51.100.20\n";
            ip.content_type = "text/plain";
            return ip;
        }
        // Other requests, such as those for the master cache, get 404, so the pass must cope with
        // an unreachable rest of the service and still return its delay.
        if (r.path != "/network/bootstrap/register") return json_reply({}, 404);
        if (!up) return json_reply({{"detail", "down"}}, 500);
        // Of the three peers one is usable but claims to have been seen far in the future, one has
        // a host that does not fit into a URL, and one has no host.
        return json_reply(
            {{"status", "registered"},
             {"node_key", "nk-1"},
             {"peers",
              {{{"host", "198.51.100.7"}, {"port", 8091}, {"node_id", "p1"}, {"last_seen", 9e12}},
               {{"host", "bad host/x"}, {"node_id", "p2"}},
               {{"node_id", "p3"}}}},
             {"bootstrap_node", {{"chain_height", 12}}}});
    });
    root.set("VELK_BOOTSTRAP_URL", boot.url());
    root.set("VELK_IP_ECHO_URL", boot.url() + "/ip");
    ApiOptions ao;
    ao.data_dir = data;
    Api api(ao);
    auto state = make_state();
    DiscoveryTask task(api, state);
    std::vector<double> sleeps;
    for (int i = 0; i < 7; ++i) sleeps.push_back(task.run());
    // The start-up failure is not counted, so the first delay is 10. The next four runs have 1 to
    // 4 failures and give 20 to 160; the sixth has 5 and would give 320, cut to 300, and the
    // seventh stays there.
    EXPECT_EQ(sleeps, (std::vector<double>{10, 20, 40, 80, 160, 300, 300}));
    EXPECT_EQ(task.node_key(), "");
    // Each run tries to register once; the backing off lies in the delay returned, not in skipped
    // attempts.
    EXPECT_EQ(boot.count("/network/bootstrap/register"), 7u);

    up = true;
    // This is a later pass, not a start-up one, so its success is what sets the count back to 0
    // and the delay to 10.
    EXPECT_EQ(task.run(), 10);
    EXPECT_EQ(task.failures(), 0);
    EXPECT_EQ(task.node_key(), "nk-1");
    // Only the peer with a usable host is learned, and its word on last_seen is clamped to now.
    ASSERT_EQ(state->registry().size(), 1u);
    Json p1 = state->registry().get("198.51.100.7:8091").value();
    EXPECT_LE(p1["last_seen"].get<double>(), state->now());
    EXPECT_EQ(p1["node_id"], "p1");
    Json sent = common::parse_json(boot.last_body("/network/bootstrap/register"));
    EXPECT_EQ(sent["host"], "198.51.100.20");
    // An Ed25519 public key has 32 bytes, which makes 64 hex digits. A length of 0 here would mean
    // that the identity could not be loaded.
    EXPECT_EQ(sent["ed25519_pubkey"].get<std::string>().size(), 64u);
    EXPECT_EQ(sent["port"], 8090);
}

TEST_F(BackgroundTest, FirstSyncEndsAsGenesisAllocationPlusTheRemoteTransactions) {
    RemoteChain remote;
    remote.add({chain::Transaction(chain::TxType::TRANSFER, "treasury", "alice", 5'000'000)});
    // Two senders in one block, with alice paid again, so that the final balances depend on both
    // blocks being applied in full.
    remote.add({chain::Transaction(chain::TxType::TRANSFER, "treasury", "bob", 7'000'000),
                chain::Transaction(chain::TxType::TRANSFER, "ecosystem", "alice", 1'000'000)});
    // An empty block still counts as a block: it brings the adopted number and the height to 3.
    remote.add({});
    const std::vector<Json> chain = remote.dicts();
    Fake peer([&](Request& r) { return serve_chain(chain, r); });

    velk::orchestrator::VELKOrchestrator o(data);  // not initialised: genesis only
    // Height 0 leads adopt_by_append to append block by block instead of replacing the chain.
    ASSERT_EQ(o.ledger->chain_height(), 0);
    network::ChainSync sync = sync_with(peer);
    Json report = sync_pass(o, sync);
    EXPECT_EQ(report["first_sync"], true);
    EXPECT_EQ(report["adopted"], 3) << report.dump();
    EXPECT_EQ(o.ledger->chain_height(), 3);
    // remote.blocks has genesis at index 0, so index 3 is the tip.
    EXPECT_EQ(o.ledger->get_latest_block().block_hash, remote.blocks[3].block_hash);

    Json expected = genesis_accounts();
    auto balance = [&](const char* a) {
        // An account missing from the genesis allocation counts as 0, so the sums below hold with
        // or without it.
        return expected.contains(a) ? expected[a]["balance"].get<int64_t>() : 0;
    };
    const int64_t treasury = balance("treasury"), ecosystem = balance("ecosystem");
    // The treasury paid 5,000,000 and 7,000,000, together 12,000,000; alice got 5,000,000 from it
    // and 1,000,000 from the ecosystem account.
    EXPECT_EQ(o.ledger->get_balance("treasury"), treasury - 12'000'000);
    EXPECT_EQ(o.ledger->get_balance("ecosystem"), ecosystem - 1'000'000);
    EXPECT_EQ(o.ledger->get_balance("alice"), 6'000'000);
    EXPECT_EQ(o.ledger->get_balance("bob"), 7'000'000);
    // The remaining genesis accounts took part in no transaction and must come out unchanged,
    // which would show a genesis applied twice or not at all.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (it.key() == "treasury" || it.key() == "ecosystem") continue;
        EXPECT_EQ(o.ledger->get_balance(it.key()), it.value()["balance"].get<int64_t>()) << it.key();
    }
    EXPECT_EQ(o.ledger->stats()["supply_check"], true);
}

TEST_F(BackgroundTest, FirstSyncOverAChainOfItsOwnHandsOverOnlyCheckedBlocks) {
    RemoteChain remote;
    remote.add({chain::Transaction(chain::TxType::TRANSFER, "treasury", "alice", 5'000'000)});
    remote.add({chain::Transaction(chain::TxType::TRANSFER, "treasury", "alice", 6'000'000)});
    std::vector<Json> chain = remote.dicts();
    Fake peer([&](Request& r) { return serve_chain(chain, r); });

    {
        // The default takes the network's chain in place of the node's own start blocks.
        velk::orchestrator::VELKOrchestrator own(data / "own");
        own.initialize();  // the node's own block 1 (the test account's funding)
        // Height 1 is still a first sync, but no longer genesis alone, so the default adoption
        // goes through replace_chain.
        ASSERT_EQ(own.ledger->chain_height(), 1);
        network::ChainSync sync = sync_with(peer);
        Json report = sync_pass(own, sync);
        // Two remote blocks against a local height of 1, with a different tip hash, meet the
        // condition for replacement.
        EXPECT_EQ(report["adopted"], 2) << report.dump();
        EXPECT_EQ(own.ledger->chain_height(), 2);
        EXPECT_EQ(own.ledger->get_balance("alice"), 11'000'000);
        // The funding was in the node's own block 1; a zero balance shows that this block was
        // undone and not merely built upon.
        EXPECT_EQ(own.ledger->get_balance("test_user"), 0);
        EXPECT_EQ(own.ledger->stats()["supply_check"], true);
    }

    velk::orchestrator::VELKOrchestrator o(data);
    o.initialize();
    ASSERT_EQ(o.ledger->chain_height(), 1);
    std::vector<chain::Block> handed;
    // Records what it is given and reports success without touching the ledger, so the test sees
    // exactly which blocks sync_pass hands over.
    auto adopt = [&](velk::orchestrator::VELKOrchestrator&, const std::vector<chain::Block>& blocks) {
        handed = blocks;
        return common::Outcome{true, "ok"};
    };
    // A tampered second block (its transaction's receiver changed after hashing) is refused in the scratch
    // ledger, so only the first block is handed over.
    chain[2]["transactions"][0]["receiver"] = "mallory";
    network::ChainSync sync = sync_with(peer);
    Json report = sync_pass(o, sync, adopt);
    // One accepted block is as long as the local height of 1 and ends in another hash, so it is
    // still offered for adoption.
    ASSERT_EQ(handed.size(), 1u) << report.dump();
    EXPECT_EQ(handed[0].block_hash, remote.blocks[1].block_hash);
}

TEST_F(BackgroundTest, ForgedSynchronisedBlocksChangeNothing) {
    RemoteChain remote;
    for (int i = 0; i < 5; ++i) {
        remote.add({chain::Transaction(chain::TxType::TRANSFER, "treasury", "alice", 1'000'000 + i)});
    }
    velk::orchestrator::VELKOrchestrator o(data);
    // Height 3 is the lowest that is no first sync, so the forged blocks below meet the live
    // ledger directly, without a scratch ledger in between.
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(o.ledger->append_block(remote.blocks[i]).ok);
    const Json before = o.ledger->get_all_accounts();

    struct Case {
        const char* name;
        std::function<void(std::vector<Json>&)> forge;
    };
    // Each case changes block 4, the next one the ledger would take, and leaves the rest of the
    // chain as it was. The first two alter a transaction but keep the old block hash, so they are
    // caught only if the hash is computed again.
    const std::vector<Case> cases = {
        {"receiver changed", [](std::vector<Json>& c) { c[4]["transactions"][0]["receiver"] = "mallory"; }},
        {"amount raised", [](std::vector<Json>& c) { c[4]["transactions"][0]["amount"] = 900'000'000; }},
        {"block hash replaced", [](std::vector<Json>& c) { c[4]["block_hash"] = std::string(64, 'a'); }},
        {"unsigned", [](std::vector<Json>& c) { c[4]["signatures"] = Json::array(); }},
        {"undecodable transaction", [](std::vector<Json>& c) { c[4]["transactions"][0]["type"] = "gift"; }},
    };
    for (const auto& c : cases) {
        // A fresh copy per case, so the forgeries do not add up.
        std::vector<Json> chain = remote.dicts();
        c.forge(chain);
        // Five entries are genesis and blocks 1 to 4; the genuine block 5 is cut off.
        chain.resize(5);  // the forged block is the peer's tip
        Fake peer([&](Request& r) { return serve_chain(chain, r); });
        network::ChainSync sync = sync_with(peer);
        Json report = sync_pass(o, sync);
        EXPECT_EQ(report["first_sync"], false) << c.name;
        EXPECT_EQ(o.ledger->chain_height(), 3) << c.name << " " << report.dump();
        // The height alone would not show a transaction applied from a block that was then
        // refused, so the accounts are compared too.
        EXPECT_EQ(o.ledger->get_all_accounts(), before) << c.name;
    }
    // The genuine block goes through the same path.
    std::vector<Json> chain = remote.dicts();
    Fake peer([&](Request& r) { return serve_chain(chain, r); });
    network::ChainSync sync = sync_with(peer);
    // The ledger stands at 3 and the whole chain reaches 5, so blocks 4 and 5 are applied. This
    // also shows that the refusals above came from the forgeries and not from the setup.
    EXPECT_EQ(sync_pass(o, sync)["blocks_applied"], 2);
    EXPECT_EQ(o.ledger->chain_height(), 5);
}

TEST_F(BackgroundTest, HeartbeatMonitorPingsStaleEntriesAndPrunesExpiredOnes) {
    Fake peer([](Request& r) {
        return r.path == "/health" ? json_reply({{"status", "ok"}}) : json_reply({}, 404);
    });
    Fake gone([](Request&) { return json_reply({}, 500); });
    auto state = make_state();
    const double now = state->now();
    auto entry = [&](int port, double age) {
        return Json{{"node_id", "n"}, {"host", "127.0.0.1"}, {"port", port}, {"last_seen", now - age}};
    };
    // The ages of 10, 301, 400 and 3601 s fall on both sides of the 300 s and 3600 s limits. The
    // entries have plain names as keys, since the monitor dials by the host and port inside them.
    state->registry().put("fresh", entry(peer.port(), 10));
    state->registry().put("stale", entry(peer.port(), 301));
    state->registry().put("expired", entry(gone.port(), 3601));
    state->registry().put("offline", entry(gone.port(), 400));
    Json r = heartbeat_monitor_pass(*state, 2.0);
    // Stale and offline are pinged, stale alone answers, and expired is the one removed; offline
    // stays in the registry for a later pass.
    EXPECT_EQ(r, Json({{"pinged", 2}, {"recovered", 1}, {"pruned", 1}}));
    EXPECT_EQ(peer.count("/health"), 1u);  // the fresh entry is left alone
    EXPECT_EQ(gone.count("/health"), 1u);  // the expired one is removed without a ping
    EXPECT_FALSE(state->registry().contains("expired"));
    EXPECT_GE(entry_last_seen(state->registry().get("stale").value()), now);

    // Hosts learned from peers are dialled on loopback only where the setting allows it.
    root.set("VELK_ALLOW_LOCAL_PEERS", "0");
    // The first pass refreshed this entry, so it is made stale again; otherwise it would be
    // skipped for its age and the setting would not be tested.
    state->registry().put("stale", entry(peer.port(), 301));
    heartbeat_monitor_pass(*state, 2.0);
    // Still the one request from the first pass: the entry is old enough for a ping, but its host
    // is now refused.
    EXPECT_EQ(peer.count("/health"), 1u);
    // The registry was written.
    NodeStateOptions o;
    o.data_dir = data;
    // A second state on the same folder has to read the registry from disk, so a removal made just
    // in memory would fail here.
    NodeState reloaded(o);
    EXPECT_FALSE(reloaded.registry().contains("expired"));
}

TEST_F(BackgroundTest, PeerExchangePostsToBothAliveEntriesAndLearnsUsableHosts) {
    auto answer = [](const char* host) {
        return [host](Request&) {
            // The second host has an @ in it and must be refused; the first differs per server, so
            // each server contributes one new peer.
            return json_reply({{"status", "ok"},
                               {"peers",
                                {{{"node_id", "x"}, {"host", host}, {"port", 8095}},
                                 {{"node_id", "bad"}, {"host", "a@b"}, {"port", 8090}}}}});
        };
    };
    Fake a(answer("203.0.113.1")), b(answer("203.0.113.2"));
    auto state = make_state();
    const double now = state->now();
    state->registry().put(
        "a", Json{{"node_id", "na"}, {"host", "127.0.0.1"}, {"port", a.port()}, {"last_seen", now}});
    state->registry().put(
        "b", Json{{"node_id", "nb"}, {"host", "127.0.0.1"}, {"port", b.port()}, {"last_seen", now}});
    // At 4000 s this entry is too old to count as alive, so it is neither sent nor asked.
    state->registry().put(
        "old", Json{{"node_id", "no"}, {"host", "127.0.0.1"}, {"port", 1}, {"last_seen", now - 4000}});
    // Two alive entries are below the limit of three, so both are asked whatever the shuffle does,
    // and 1 + 1 new peers are added.
    EXPECT_EQ(peer_exchange_pass(*state, 3.0), 2u);
    ASSERT_EQ(a.count("/node/exchange-peers"), 1u);
    ASSERT_EQ(b.count("/node/exchange-peers"), 1u);
    Json sent = common::parse_json(a.last_body("/node/exchange-peers"));
    // The body is built before the first request, so a peer learned from one server does not show
    // up in what the other receives, and the count is 2 in either order.
    ASSERT_EQ(sent["peers"].size(), 2u);  // the alive entries only
    // The five keys are those the exchange sends; a sixth would mean that another part of the
    // entry, such as last_seen, leaves the node.
    EXPECT_EQ(sent["peers"][0].size(), 5u);
    EXPECT_TRUE(state->registry().contains("203.0.113.1:8095"));
    EXPECT_TRUE(state->registry().contains("203.0.113.2:8095"));
    EXPECT_FALSE(state->registry().contains("a@b:8090"));
    EXPECT_FALSE(state->registry().get("203.0.113.1:8095").value().contains("wallet"));
}

TEST_F(BackgroundTest, MasterCacheComesFromTheBootstrapOrFromThisNodeWhenItIsTheMaster) {
    Fake boot([](Request& r) {
        if (r.path == "/brain/stats") {
            return json_reply({{"signal_router", {{"active_nodes", 4}}},
                               {"queries_processed", 17},
                               {"verifier", {{"consensus_rate", 0.75}}},
                               {"geo_shard", {{"total_regions", 2}}}});
        }
        if (r.path == "/network/bootstrap/peers") return json_reply({{"peers", Json::array({1, 2, 3})}});
        // Compares the raw target, because the point is the encoding: the slash in the wallet must
        // arrive as %2F.
        if (r.target == "/account/velk_w%2Fx") return json_reply({{"balance", 12.5}});
        return json_reply({}, 404);
    });
    root.set("VELK_BOOTSTRAP_URL", boot.url());
    root.set("WALLET", "velk_w/x");
    ApiOptions ao;
    ao.data_dir = data;
    Api api(ao);
    auto state = make_state();
    // No orchestrator is set on the api yet, so the figures can come only from the bootstrap node.
    refresh_master_cache(api, *state);
    Json m = state->master_cache();
    EXPECT_EQ(m["brain_nodes"], 4);
    EXPECT_EQ(m["brain_queries"], 17);
    EXPECT_EQ(m["brain_consensus"], 0.75);
    EXPECT_EQ(m["brain_attested"], 0);  // missing in the reply
    EXPECT_EQ(m["brain_regions"], 2);
    EXPECT_EQ(m["master_peers"], 3);
    EXPECT_EQ(m["master_balance"], 12.5);

    // The master reads its own registry, ledger and brain (no brain nodes before initialisation).
    root.set("VELK_MASTER_HOST", "127.0.0.1");
    auto o = std::make_shared<velk::orchestrator::VELKOrchestrator>(data);
    o->ledger->create_account("velk_w/x");
    // Both conditions for the master branch, an orchestrator and the master host setting, are now
    // in place, though the bootstrap URL is still set; the local branch has to win.
    api.set_orchestrator(o);
    state->registry().put("k", Json{{"host", "h"}, {"last_seen", state->now()}});
    refresh_master_cache(api, *state);
    m = state->master_cache();
    // The earlier figures of 3 peers, 12.5 balance, 4 nodes and 2 regions are still in the cache,
    // so these values show that the local ones replaced them.
    EXPECT_EQ(m["master_peers"], 1);
    EXPECT_EQ(m["master_balance"], 0.0);
    EXPECT_EQ(m["brain_nodes"], 0);
    EXPECT_EQ(m["brain_regions"], 0);
}

}  // namespace
}  // namespace velk::api
