/*
 * Runs HTTPTransport against fake HTTP servers on the loopback address and checks peer health,
 * request results, broadcasts, bootstrap discovery and the cache file. The fixture supplies a
 * temporary root, the setting that lets local peers be dialled, and options that name one cache
 * file, so transports made from them meet in that file as separate instances do. Handlers shape
 * the replies; the tests then compare what the server received, what the table holds and what was
 * written to disk. Peers are aged by setting last_seen back, not by waiting.
 */
#include "velk/network/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "common/clock.h"
#include "common/fs.h"
#include "common/test_support.h"
#include "velk/network/test_peer_server.h"
#include "velk/network/worker_pool.h"

namespace velk::network {
namespace {

using common::Json;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::TestPeerServer;

FakeResponse json_reply(const Json& j, int status = 200) {
    FakeResponse r;
    r.status = status;
    r.body = j.dump();
    return r;
}

class TransportTest : public ::testing::Test {
  protected:
    // Set before the test body creates a transport; a test that needs the refusal sets it back to
    // "0" itself.
    TransportTest() { root_.set("VELK_ALLOW_LOCAL_PEERS", "1"); }

    TransportOptions options() const {
        TransportOptions o;
        o.cache_file = root_.path() / "peers.json";
        // Applies to requests that pass no time-out; the fixed ones, such as ping and broadcast,
        // have their own fields in TransportOptions.
        o.timeout = 2.0;
        return o;
    }
    static RemotePeer local_peer(const std::string& id, int port) {
        RemotePeer p;
        p.node_id = id;
        p.host = "127.0.0.1";
        p.port = port;
        // Makes the peer count as alive as soon as it is added, because add_peer keeps the given
        // last_seen. Tests that need an offline peer overwrite it.
        p.last_seen = common::now();
        return p;
    }
    Json cache_on_disk() const { return common::read_json_or(root_.path() / "peers.json", Json()); }

    // A fixture member, so the folder and the settings outlive the transports that live in a
    // test's body.
    common::testing::TempRoot root_;
};

TEST(RemotePeerTest, BaseUrlSchemeFollowsPortAndNetworkDomain) {
    common::testing::TempRoot root;
    root.set("VELK_NETWORK_DOMAIN", "velk.example");
    struct Case {
        const char* host;
        int port;
        const char* url;
    };
    // On port 8090 the domain alone decides: the seed host under velk.example gets https, the
    // other one http. The last two cases show that an IPv6 host gets brackets once, even if it
    // already came with them.
    const Case cases[] = {
        {"node.example.org", 8443, "https://node.example.org:8443"},
        {"node.example.org", 443, "https://node.example.org:443"},
        {"node.example.org", 8090, "http://node.example.org:8090"},
        {"seed.velk.example", 8090, "https://seed.velk.example:8090"},
        {"2001:db8::7", 8090, "http://[2001:db8::7]:8090"},
        {"[2001:db8::7]", 8443, "https://[2001:db8::7]:8443"},
    };
    for (const auto& c : cases) {
        RemotePeer p;
        p.host = c.host;
        p.port = c.port;
        EXPECT_EQ(p.base_url(), c.url) << c.host << ":" << c.port;
        EXPECT_EQ(p.is_tls(), std::string(c.url).starts_with("https")) << c.host;
    }
}

TEST_F(TransportTest, FifthFailureMakesAPeerUnhealthy) {
    TestPeerServer fake([](const FakeRequest&) { return json_reply({{"detail", "boom"}}, 500); });
    HTTPTransport t(options());
    RemotePeer p = local_peer("n1", fake.port());
    // 60 s is well inside the 300 s limit, so the peer stays alive by age and the failure count
    // alone decides its health.
    p.last_seen = common::now() - 60;
    t.add_peer(p);
    // `p` is the test's own copy and does not change; the failures gather in the table row found
    // by its node id. Four are still below the limit of 5, the next request reaches it.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(t.get(p, "/health"));
    EXPECT_EQ(t.get_peer("n1")->failures, 4);
    EXPECT_EQ(t.get_alive_peers().size(), 1u);
    EXPECT_FALSE(t.get(p, "/health"));
    EXPECT_TRUE(t.get_alive_peers().empty());
    EXPECT_FALSE(t.get_best_peer());
    EXPECT_EQ(t.stats()["errors"], 5);
}

TEST_F(TransportTest, PingReadsChainHeightFromEitherReplyShape) {
    // Atomic because the handler reads it on another thread: the test's thread is blocked in ping
    // while the server answers.
    std::atomic<int> shape{0};
    TestPeerServer fake([&](const FakeRequest&) {
        return shape == 0 ? json_reply({{"chain", {{"chain_height", 12}}}})
                          : json_reply({{"chain_height", 7}});
    });
    HTTPTransport t(options());
    RemotePeer p = local_peer("n1", fake.port());
    t.add_peer(p);
    ASSERT_TRUE(t.ping(p));
    EXPECT_EQ(t.get_peer("n1")->chain_height, 12);
    shape = 1;
    ASSERT_TRUE(t.ping(p));
    // The height drops from 12 to 7: the latest reply replaces the stored value, even when it is
    // lower.
    EXPECT_EQ(t.get_peer("n1")->chain_height, 7);
    // The User-Agent of the house client reaches the other node.
    auto seen = fake.requests_to("/health");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].headers["user-agent"], "VELK-Node/1.5.7");
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].headers.count("content-type"), 0u);
}

TEST_F(TransportTest, CachedPeersAreNotAliveUntilTheyAnswer) {
    TestPeerServer fake([](const FakeRequest&) { return json_reply({{"chain_height", 3}}); });
    {
        // This transport writes the peer with a current last_seen and is gone before the next one
        // loads the file, so the 0 checked below comes from loading.
        HTTPTransport first(options());
        first.add_peer(local_peer("cached", fake.port()));
    }
    HTTPTransport t(options());
    ASSERT_TRUE(t.get_peer("cached"));
    EXPECT_EQ(t.get_peer("cached")->last_seen, 0.0);
    EXPECT_TRUE(t.get_alive_peers().empty());
    Json report = t.health_check_all();
    // The one peer appears in two figures: alive after its ping, and reconnected because it was
    // not alive before it.
    EXPECT_EQ(report, Json({{"alive", 1}, {"reconnected", 1}, {"dead", 0}}));
    EXPECT_EQ(t.get_alive_peers().size(), 1u);
    EXPECT_EQ(t.get_peer("cached")->chain_height, 3);
    // Second pass: alive already, so not counted as reconnected.
    EXPECT_EQ(t.health_check_all()["reconnected"], 0);
}

TEST_F(TransportTest, ReconnectPingsOnlyOfflinePeers) {
    TestPeerServer fake([](const FakeRequest&) { return json_reply({{"chain_height", 1}}); });
    HTTPTransport t(options());
    RemotePeer offline = local_peer("offline", fake.port());
    // 600 s is past the 300 s limit, so this peer counts as offline.
    offline.last_seen = common::now() - 600;
    t.add_peer(offline);
    t.add_peer(local_peer("online", fake.port()));
    EXPECT_EQ(t.reconnect_offline_peers(), 1);
    // Both peers point at the same server, so a single request shows that the online one was not
    // pinged.
    EXPECT_EQ(fake.requests_to("/health").size(), 1u);
    EXPECT_TRUE(t.get_peer("offline")->is_alive(common::now()));
}

TEST_F(TransportTest, PostSendsJsonAndCountsSent) {
    // Sends the request body back inside the reply, so one comparison covers both what was posted
    // and how the reply was parsed.
    TestPeerServer fake([](const FakeRequest& r) { return json_reply({{"echo", Json::parse(r.body)}}); });
    HTTPTransport t(options());
    RemotePeer p = local_peer("n1", fake.port());
    t.add_peer(p);
    auto reply = t.send_compute(p, "q1", Json::array({0.5, 1.0}), 7);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["echo"], Json({{"query_id", "q1"}, {"input_vector", {0.5, 1.0}}, {"noise_seed", 7}}));
    auto seen = fake.requests_to("/node/compute");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers["content-type"], "application/json");
    Json s = t.stats();
    EXPECT_EQ(s["sent"], 1);
    EXPECT_EQ(s["received"], 1);
    EXPECT_EQ(s["tls_connections"], 0);
}

TEST_F(TransportTest, FailedRequestsReturnNothing) {
    struct Case {
        const char* name;
        FakeResponse answer;
    };
    FakeResponse not_json;
    not_json.body = "<html>";
    FakeResponse slow;
    slow.delay_s = 1.0;
    FakeResponse refused;
    refused.status = 404;
    // The slow answer takes 1 s against the 0.2 s passed to get below. A 404 is a failure here,
    // unlike in a broadcast, where a 4xx counts as an answer.
    const Case cases[] = {{"not json", not_json}, {"time-out", slow}, {"http error", refused}};
    for (const auto& c : cases) {
        TestPeerServer fake([&](const FakeRequest&) { return c.answer; });
        HTTPTransport t(options());
        RemotePeer p = local_peer("n1", fake.port());
        // From the second round on, the new transport has loaded "n1" from the shared cache file
        // with the previous server's port; adding it again replaces that row.
        t.add_peer(p);
        EXPECT_FALSE(t.get(p, "/x", 0.2)) << c.name;
        EXPECT_EQ(t.get_peer("n1")->failures, 1) << c.name;
    }
    HTTPTransport t(options());
    // "gone" was not added to the table, so this also covers a request to a peer that has no row
    // to update.
    EXPECT_FALSE(t.get(local_peer("gone", 1), "/health", 0.5));  // nothing listens on port 1
}

TEST_F(TransportTest, LocalPeersAreNotDialledWithoutTheSetting) {
    TestPeerServer fake([](const FakeRequest&) { return json_reply({}); });
    root_.set("VELK_ALLOW_LOCAL_PEERS", "0");
    HTTPTransport t(options());
    RemotePeer p = local_peer("n1", fake.port());
    t.add_peer(p);
    EXPECT_FALSE(t.ping(p));
    // The refusal comes before any connection is made, yet the next line shows that it counts as a
    // failure of the peer.
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(t.get_peer("n1")->failures, 1);
}

TEST_F(TransportTest, FetchBlocksAsksFromHeightWithLimit) {
    TestPeerServer fake([](const FakeRequest& r) {
        // Returns the requested height as the block's index, which ties the query to the block
        // that comes back.
        return json_reply({{"blocks", {{{"index", std::stoi(r.query.at("from_height"))}}}}});
    });
    HTTPTransport t(options());
    RemotePeer p = local_peer("n1", fake.port());
    // The peer was not added to the table: a request needs just the RemotePeer it is given.
    auto blocks = t.fetch_blocks(p, 4, 20);
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), 1u);
    EXPECT_EQ((*blocks)[0]["index"], 4);
    EXPECT_EQ(fake.requests()[0].target, "/chain/sync?from_height=4&limit=20");
}

TEST_F(TransportTest, BroadcastCountsAnswersAndSkipsUnhealthyPeers) {
    TestPeerServer accepts([](const FakeRequest&) { return json_reply({{"status", "accepted"}}); });
    TestPeerServer refuses([](const FakeRequest&) { return json_reply({{"status", "rejected"}}); });
    TestPeerServer broken([](const FakeRequest&) { return json_reply({}, 500); });
    HTTPTransport t(options());
    EXPECT_EQ(t.broadcast_block({{"index", 1}}), 0);  // no peers: nothing sent
    t.add_peer(local_peer("a", accepts.port()));
    t.add_peer(local_peer("b", refuses.port()));
    t.add_peer(local_peer("c", broken.port()));
    RemotePeer stale = local_peer("stale", accepts.port());
    // One second past the 300 s limit, so the peer is not alive and gets no block.
    stale.last_seen = common::now() - 301;
    t.add_peer(stale);
    // "a" and "b" answer, and the "rejected" in b's reply still counts. The 500 from "c" does not,
    // and "stale" is not asked, which leaves 2.
    EXPECT_EQ(t.broadcast_block({{"index", 1}}), 2);
    // "stale" shares this server with "a", so a second request here would mean that it had been
    // asked.
    EXPECT_EQ(accepts.requests_to("/node/block").size(), 1u);
    EXPECT_EQ(Json::parse(refuses.requests_to("/node/block")[0].body), Json({{"index", 1}}));
}

TEST_F(TransportTest, BroadcastRefusalsCountAsAnswersAndKeepThePeerHealthy) {
    struct Case {
        const char* name;
        int status;
        int answered;
        bool healthy_after_five;
    };
    const std::vector<Case> cases = {
        {"400 refusal", 400, 1, true},
        {"409 already known", 409, 1, true},
        {"500 server error", 500, 0, false},
    };
    for (const auto& c : cases) {
        TestPeerServer peer([&](const FakeRequest&) { return json_reply({{"detail", "Block rejected"}}, c.status); });
        HTTPTransport t(options());
        t.add_peer(local_peer("p", peer.port()));
        // Five is the number of failures that makes a peer unhealthy. For 400 and 409 the sixth
        // broadcast is still answered, which shows that refusals do not add to that count.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(t.broadcast_block({{"index", i}}), c.answered) << c.name;
        EXPECT_EQ(t.broadcast_block({{"index", 9}}), c.healthy_after_five ? 1 : 0) << c.name;
    }
}

TEST_F(TransportTest, AsyncBroadcastReturnsBeforeSlowPeersAnswer) {
    // The peer answers once the test lets it (or after a minute): a broadcast that waited for it would
    // take that minute.
    std::promise<void> release;
    // A shared_future can be copied into the handler and waited on in more than one call; a plain
    // future allows one get and no copies.
    const std::shared_future<void> released = release.get_future().share();
    TestPeerServer fake([released](const FakeRequest&) {
        released.wait_for(std::chrono::seconds(60));
        return FakeResponse{};
    });
    HTTPTransport t(options());
    t.add_peer(local_peer("slow", fake.port()));
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.broadcast_block_async({{"index", 2}}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // Must come before wait_idle, or the pool stays busy until the handler's wait or the request
    // runs out. Once the pool is idle the queued broadcast is over and the request can be counted.
    release.set_value();
    get_background_pool().wait_idle();
    EXPECT_EQ(fake.requests_to("/node/block").size(), 1u);
}

TEST_F(TransportTest, DiscoveryAddsBootstrapFirstAndSkipsUnusableHosts) {
    // Of the five entries, "nohost" has no host, "evil" has characters no host can have, and 70000
    // is above 65535. "p1" is kept, and so is the last one, which gets the defaults "unknown" and
    // 8090. With the bootstrap itself that makes three.
    TestPeerServer boot([](const FakeRequest&) {
        return json_reply({{"chain_height", 9},
                           {"peers",
                            {{{"node_id", "p1"}, {"host", "127.0.0.1"}, {"port", 9001}, {"chain_height", 4}},
                             {{"node_id", "nohost"}},
                             {{"node_id", "evil"}, {"host", "x.org/steal?"}},
                             {{"node_id", "badport"}, {"host", "10.0.0.1"}, {"port", 70000}},
                             {{"host", "10.0.0.2"}}}}});
    });
    HTTPTransport t(options());
    auto added = t.discover_from_bootstrap("http://127.0.0.1:" + std::to_string(boot.port()));
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[0].node_id, "bootstrap");
    EXPECT_EQ(added[0].port, boot.port());
    EXPECT_EQ(added[0].chain_height, 9);
    EXPECT_EQ(added[1].node_id, "p1");
    EXPECT_EQ(added[1].chain_height, 4);
    EXPECT_EQ(added[2].node_id, "unknown");
    EXPECT_EQ(added[2].port, 8090);
    Json disk = cache_on_disk();
    ASSERT_EQ(disk.size(), 3u);
    // The file started empty, so its order is the table's order, with the bootstrap first.
    EXPECT_EQ(disk[0]["node_id"], "bootstrap");
    EXPECT_EQ(boot.requests()[0].path, "/network/bootstrap/peers");
    EXPECT_EQ(boot.requests()[0].headers["user-agent"], "VELK-Node/1.5.7");
    // An unreachable bootstrap gives an empty list and changes nothing.
    EXPECT_TRUE(t.discover_from_bootstrap("http://127.0.0.1:1").empty());
    EXPECT_EQ(t.peers().size(), 3u);
}

TEST(BootstrapPeerTest, PortComesFromTheUrlOrItsScheme) {
    common::testing::TempRoot root;
    // Supplies the host for the last case, whose URL has a port but no host.
    root.set("VELK_DEFAULT_BOOTSTRAP_URL", "https://seed.example.org");
    struct Case {
        const char* url;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"https://boot.example.org", "boot.example.org", 443},
        {"http://boot.example.org", "boot.example.org", 8090},
        {"http://boot.example.org:9999/", "boot.example.org", 9999},
        {"https://:8443", "seed.example.org", 8443},
    };
    for (const auto& c : cases) {
        RemotePeer p = HTTPTransport::bootstrap_peer_for(c.url);
        EXPECT_EQ(p.node_id, "bootstrap");
        EXPECT_EQ(p.host, c.host) << c.url;
        EXPECT_EQ(p.port, c.port) << c.url;
    }
    // A scheme other than http or https throws; it does not fall back to the default host.
    EXPECT_THROW(HTTPTransport::bootstrap_peer_for("file:///etc/passwd"), std::invalid_argument);
}

TEST_F(TransportTest, CacheWritesFromTwoInstancesAreMerged) {
    // Both transports are made before the file exists, so neither table holds the other's peer.
    // When `b` saves, "from_a" survives because the save merges with the file.
    HTTPTransport a(options());
    HTTPTransport b(options());
    a.add_peer(local_peer("from_a", 9001));
    b.add_peer(local_peer("from_b", 9002));
    Json disk = cache_on_disk();
    ASSERT_EQ(disk.size(), 2u);
    EXPECT_EQ(disk[0]["node_id"], "from_a");
    EXPECT_EQ(disk[1]["node_id"], "from_b");
    // Comparing the whole object pins the stored fields to these six. last_seen is taken from the
    // entry itself because its value differs from run to run.
    EXPECT_EQ(disk[1], Json({{"node_id", "from_b"},
                             {"host", "127.0.0.1"},
                             {"port", 9002},
                             {"version", "1.0.0"},
                             {"chain_height", 0},
                             {"last_seen", disk[1]["last_seen"]}}));
    // The entry is still in the file at this point, so the save has to use the removal mark to
    // drop it, while keeping "from_b", which `a` does not know.
    a.remove_peer("from_a");
    disk = cache_on_disk();
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_EQ(disk[0]["node_id"], "from_b");
    HTTPTransport c(options());
    EXPECT_EQ(c.peers().size(), 1u);
}

TEST_F(TransportTest, FutureLastSeenInTheCacheDoesNotWinMerges) {
    HTTPTransport t(options());
    common::write_json_atomic(root_.path() / "peers.json",
                              Json::array({{{"node_id", "x"}, {"host", "10.9.9.9"}, {"last_seen", 9e15}}}));
    RemotePeer fresh = local_peer("x", 9001);
    fresh.host = "10.1.1.1";
    t.add_peer(fresh);
    Json disk = cache_on_disk();
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_EQ(disk[0]["host"], "10.1.1.1");
}

TEST_F(TransportTest, DamagedCacheIsSetAsideAndNotLost) {
    const auto path = root_.path() / "peers.json";
    // JSON that breaks off in the middle, so it cannot be parsed; the constructor must cope with
    // it and start with an empty table.
    common::write_atomic(path, "[{\"node_id\": \"x\", \"host\"");
    HTTPTransport t(options());
    EXPECT_TRUE(t.peers().empty());
    t.add_peer(local_peer("fresh", 9001));
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(root_.path())) {
        if (e.path().filename().string().starts_with("peers.json.corrupt-")) ++aside;
    }
    // One copy in total: the load and the later save together set the damaged file aside once, and
    // the last line reads the new file written in its place.
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(cache_on_disk().size(), 1u);
}

TEST_F(TransportTest, DefaultCacheLivesInTheNodeDataFolder) {
    // No cache_file is set, so the path is derived from the node's data folder, which here lies
    // under the temporary root.
    TransportOptions o;
    HTTPTransport t(o);
    EXPECT_EQ(t.cache_file().filename(), "discovered_peers.json");
    EXPECT_EQ(t.cache_file().parent_path().filename(), "data");
    EXPECT_TRUE(t.cache_file().string().starts_with(root_.path().string()));
}

TEST_F(TransportTest, SharedTableSurvivesConcurrentUse) {
    TestPeerServer fake([](const FakeRequest&) { return json_reply({{"chain_height", 5}}); });
    HTTPTransport t(options());
    t.add_peer(local_peer("base", fake.port()));
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) {
                // "base" is not removed during the test, so the optional holds a value and may be
                // dereferenced.
                t.ping(*t.get_peer("base"));
                // Thread and round numbers make the ids distinct: 6 threads times 5 rounds add 30
                // peers, and "base" makes 31. The same 30 rounds give the 30 received replies.
                t.add_peer(local_peer("p" + std::to_string(i) + "_" + std::to_string(k), fake.port()));
                (void)t.stats();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(t.peers().size(), 31u);
    EXPECT_EQ(t.stats()["received"], 30);
    // Saves from different threads overlap, and one may write an older copy of the table. Merging
    // with the file keeps the peers that another thread has already written.
    EXPECT_EQ(cache_on_disk().size(), 31u);
}

}  // namespace
}  // namespace velk::network
