/*
 * Checks signal routing, node activity and message signing through the public interface, with no
 * network. Most router tests freeze time with FakeClock, build records with node() and signals
 * with signal_for(), then compare chosen ids, scores or stats() figures with values worked out by
 * hand. Tests that use the router's default system clock must give nodes a current heartbeat
 * wherever activity matters. The message tests pin the hash and the wire form, and the last test
 * runs the router from several threads at once.
 */
#include "velk/brain/signal.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "velk/brain/geo_shard.h"
#include "velk/crypto/keys.h"

namespace velk::brain {
namespace {

struct FakeClock {
    // The time is shared by pointer, so each clock handed out by clock() sees later writes to *t,
    // and the lambda's own copy of the pointer keeps the value alive.
    std::shared_ptr<double> t = std::make_shared<double>(1000.0);
    common::Clock clock() const {
        auto p = t;
        return [p] { return *p; };
    }
};

// The default heartbeat equals FakeClock's starting time, so such a node is fresh there. Under the
// system clock it is long expired, and tests that route or list nodes there pass common::now()
// instead.
NodeCapability node(const std::string& id, NodeRole role, double heartbeat = 1000.0,
                    std::vector<std::string> caps = {}) {
    NodeCapability n;
    n.node_id = id;
    n.role = role;
    n.capabilities = std::move(caps);
    n.last_heartbeat = heartbeat;
    return n;
}

NeuralSignal signal_for(NodeRole role, const std::string& capability = "") {
    NeuralSignal s;
    s.target_role = role;
    s.required_capability = capability;
    return s;
}

TEST(SignalRouterTest, FiveEqualNodesScore550AndTheFirstThreeRegisteredWin) {
    FakeClock fc;
    SignalRouter router(fc.clock());
    for (const char* id : {"n1", "n2", "n3", "n4", "n5"}) router.register_node(node(id, NodeRole::THINKING));
    // 0.3 * 500 trust + 0.25 * 500 accuracy + 150 * 0.5 success rate + 100 without a geographic
    // manager + 0.1 * 1000 load = 150 + 125 + 75 + 100 + 100 = 550. With all five tied,
    // registration order decides.
    for (const auto& n : router.get_active_nodes()) EXPECT_DOUBLE_EQ(router.score_node(n, std::nullopt), 550.0);
    EXPECT_EQ(router.route_signal(signal_for(NodeRole::THINKING, "compute")),
              (std::vector<std::string>{"n1", "n2", "n3"}));
    EXPECT_EQ(router.stats()["signals_routed"], 1);
}

TEST(SignalRouterTest, SenseSignalWithoutSenseNodesGoesToActiveNonCortexNodes) {
    FakeClock fc;
    SignalRouter router(fc.clock());
    router.register_node(node("cortex", NodeRole::CORTEX));
    router.register_node(node("mem", NodeRole::MEMORY));
    // This heartbeat is 400 s old against a 300 s limit, so the node has the right kind of role
    // for the fallback but is no longer active.
    router.register_node(node("stale", NodeRole::THINKING, 1000.0 - 400));
    router.register_node(node("think", NodeRole::THINKING));
    EXPECT_EQ(router.route_signal(signal_for(NodeRole::SENSE, "data_fetch")),
              (std::vector<std::string>{"mem", "think"}));

    // With only a cortex node registered the fallback has no candidate either, which gives an
    // empty list and one failed signal.
    SignalRouter empty(fc.clock());
    empty.register_node(node("cortex", NodeRole::CORTEX));
    EXPECT_TRUE(empty.route_signal(signal_for(NodeRole::SENSE)).empty());
    EXPECT_EQ(empty.stats()["signals_failed"], 1);
}

TEST(SignalRouterTest, CapabilityFilterKeepsNodesThatListItOrListNothing) {
    FakeClock fc;
    SignalRouter router(fc.clock());
    router.register_node(node("other", NodeRole::THINKING, 1000.0, {"reason"}));
    router.register_node(node("blank", NodeRole::THINKING));
    router.register_node(node("match", NodeRole::THINKING, 1000.0, {"compute"}));
    // "other" lists capabilities but not the wanted one, so it drops out. The remaining two score
    // the same and keep their registration order.
    EXPECT_EQ(router.route_signal(signal_for(NodeRole::THINKING, "compute")),
              (std::vector<std::string>{"blank", "match"}));
}

TEST(SignalRouterTest, LoadFactorWrapsEveryHundredTasks) {
    SignalRouter router;
    struct Case {
        int64_t completed;
        double load;
    };
    // The load part is 1000 - 10 * (completed % 100): 99 tasks give 10, and 100 tasks start again
    // at 1000. The success rate changes as well, from 0.5 without tasks to 1.0, so the totals are
    // 550, 526 and 625.
    for (const auto& c : {Case{0, 1000}, Case{99, 10}, Case{100, 1000}}) {
        auto n = node("x", NodeRole::THINKING);
        n.tasks_completed = c.completed;
        const double base = 0.3 * 500 + 0.25 * 500 + 150 * n.success_rate() + 100;
        EXPECT_DOUBLE_EQ(router.score_node(n, std::nullopt), base + 0.1 * c.load) << c.completed;
    }
}

TEST(SignalRouterTest, GeographicBonusForTheSourceRegionAndLowLatency) {
    FakeClock fc;
    GeoShardManager geo(fc.clock());
    SignalRouter router(fc.clock());
    router.set_geo_shard(&geo);
    GeoLocation th;
    th.country_code = "TH";
    th.latency_ms = 20;
    GeoLocation us;
    us.country_code = "US";
    us.latency_ms = 250;
    geo.register_node("cortex", th);
    geo.register_node("near", th);
    geo.register_node("far", us);
    // "far" is registered first on purpose: if the geographic part had no effect, the tie would
    // put it ahead of "near".
    router.register_node(node("far", NodeRole::THINKING));
    router.register_node(node("near", NodeRole::THINKING));
    auto s = signal_for(NodeRole::THINKING);
    s.source_node = "cortex";
    const auto region = geo.get_node_region("cortex");
    // 450 is the 550 of an untouched node less the flat 100 that applies without a geographic
    // manager. "near" gains 200 for sharing the source's region and 180 for its 20 ms latency;
    // "far", at 250 ms in another region, gains nothing.
    EXPECT_DOUBLE_EQ(router.score_node(*router.get_node("near"), region), 450 + 200 + 180);
    EXPECT_DOUBLE_EQ(router.score_node(*router.get_node("far"), region), 450);
    EXPECT_EQ(router.route_signal(s), (std::vector<std::string>{"near", "far"}));
}

TEST(NodeCapabilityTest, ActiveUntilThreeHundredSecondsAfterTheHeartbeat) {
    const auto n = node("x", NodeRole::MEMORY, 1000.0);
    EXPECT_TRUE(n.is_active(1299.0));
    // The limit itself is outside: an age of 299 s is active, an age of exactly 300 s is not.
    EXPECT_FALSE(n.is_active(1300.0));
    FakeClock fc;
    SignalRouter router(fc.clock());
    router.register_node(n);
    *fc.t = 1300.0;
    EXPECT_TRUE(router.get_active_nodes().empty());
    EXPECT_TRUE(router.update_heartbeat("x"));
    EXPECT_FALSE(router.update_heartbeat("ghost"));
    EXPECT_EQ(router.get_active_nodes().size(), 1u);
    *fc.t = 1700.0;
    // The heartbeat was renewed at 1300, so at 1700 it is 400 s old and the record is removed, not
    // merely hidden from the active list.
    EXPECT_EQ(router.prune_inactive_nodes(), 1u);
    EXPECT_FALSE(router.get_node("x"));
}

TEST(NodeCapabilityTest, MapFormListsFieldsThenDerivedValues) {
    // to_dict() takes no time argument, so the heartbeat has to be current by the real clock for
    // "is_active" to be true.
    auto n = node("x", NodeRole::SENSE, common::now());
    n.tasks_completed = 2;
    n.tasks_failed = 1;
    const auto d = n.to_dict();
    EXPECT_EQ(d["role"], "sense");
    EXPECT_EQ(d["success_rate"], 0.667);
    EXPECT_EQ(d["is_active"], true);
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    EXPECT_EQ(keys.front(), "node_id");
    EXPECT_EQ(keys.back(), "success_rate");
    // Twelve stored fields plus the two derived values; a new field in the record changes this
    // count.
    EXPECT_EQ(keys.size(), 14u);
}

TEST(NeuralSignalTest, DefaultWireSignalAndItsHash) {
    const auto s = NeuralSignal::from_dict({{"query_id", "q1"}});
    EXPECT_EQ(s.signal_type, SignalType::ACTIVATE);
    EXPECT_EQ(s.target_role, NodeRole::THINKING);
    EXPECT_EQ(s.signal_id, "");
    EXPECT_EQ(s.timestamp, 0.0);
    EXPECT_EQ(s.ttl, 3);
    // A fixed hash is possible because missing keys become an empty id and timestamp 0.0, while a
    // default-constructed signal gets a fresh id and the current time. A change to the canonical
    // JSON breaks this value, and with it signatures made over the earlier form.
    EXPECT_EQ(s.compute_hash(), "360f22542ed13f04d08b62121c0d0eebd553929a97a6b53c425964254bd775bc");
}

TEST(NeuralSignalTest, WireFormRoundTripsPayloadAndSignature) {
    NeuralSignal s;
    s.query_id = "คำถาม";
    // The explicit length matters: the first byte is zero, so without it the string would be
    // empty. The bytes are not valid UTF-8 either, which makes the Base64 step necessary.
    s.encrypted_payload = std::string("\x00\x01\xff", 3);
    const auto keys = crypto::generate_signing_keypair();
    s.sign(keys.private_key);
    const auto back = NeuralSignal::from_dict(s.to_dict());
    EXPECT_EQ(back.encrypted_payload, s.encrypted_payload);
    EXPECT_EQ(back.signature, s.signature);
    EXPECT_EQ(back.compute_hash(), s.compute_hash());
    EXPECT_TRUE(back.verify(keys.public_key));
    EXPECT_EQ(NeuralSignal().to_dict()["encrypted_payload"], "");
}

TEST(NeuralSignalTest, SignatureCoversIdentityButNotHopCount) {
    const auto keys = crypto::generate_signing_keypair();
    NeuralSignal s;
    s.query_id = "q1";
    s.sign(keys.private_key);
    EXPECT_TRUE(s.verify(keys.public_key));
    // A hop may lower ttl without invalidating the signature, because neither ttl nor the
    // verification hash enters compute_hash(). The query id does, so changing it must fail.
    s.ttl = 1;
    s.verification_hash = "changed";
    EXPECT_TRUE(s.verify(keys.public_key));
    s.query_id = "q2";
    EXPECT_FALSE(s.verify(keys.public_key));
    EXPECT_FALSE(NeuralSignal().verify(keys.public_key));
}

TEST(NeuralSignalTest, UnknownEnumerationTextsAreRefused) {
    EXPECT_THROW(NeuralSignal::from_dict({{"target_role", "overlord"}}), std::invalid_argument);
    EXPECT_THROW(NeuralSignal::from_dict({{"signal_type", "explode"}}), std::invalid_argument);
    // A known key with a value of the wrong kind raises the same exception type as an unknown
    // enumeration text.
    EXPECT_THROW(NeuralSignal::from_dict({{"fragment_index", "zero"}}), std::invalid_argument);
    EXPECT_THROW(role_from("Thinking"), std::invalid_argument);
    EXPECT_EQ(role_from("spine"), NodeRole::SPINE);
    EXPECT_EQ(required_capabilities(NodeRole::THINKING).size(), 4u);
}

TEST(SignalRouterTest, FullRegistryRefusesNewIdsButReplacesKnownOnes) {
    SignalRouter router(common::system_clock(), 2);
    router.register_node(node("a", NodeRole::MEMORY, common::now()));
    router.register_node(node("b", NodeRole::MEMORY, common::now()));
    // Capacity counts ids, not calls: a third id is refused, while registering "a" again replaces
    // its record even though the registry is full.
    EXPECT_THROW(router.register_node(node("c", NodeRole::MEMORY)), RegistryFullError);
    router.register_node(node("a", NodeRole::THINKING, common::now()));
    EXPECT_EQ(router.get_node("a")->role, NodeRole::THINKING);
    EXPECT_EQ(router.get_active_nodes().front().node_id, "a");  // keeps its registration place
    EXPECT_EQ(router.stats()["total_nodes"], 2);
}

TEST(SignalRouterTest, PendingResultsCountTasksAndAreCleanedUp) {
    SignalRouter router;
    router.register_node(node("a", NodeRole::MEMORY, common::now()));
    router.record_result("q", 0, "a", {{"x", 1}});
    // An unregistered node's result still joins the fragment's list, but no task counter exists
    // for it. Both results belong to one query, so "pending_queries" stays 1.
    const auto list = router.record_result("q", 0, "ghost", {{"x", 2}});
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(router.get_node("a")->tasks_completed, 1);
    EXPECT_EQ(router.stats()["pending_queries"], 1);
    router.cleanup_query("q");
    EXPECT_EQ(router.stats()["pending_queries"], 0);
}

TEST(SignalRouterTest, ConcurrentRegistrationHeartbeatsAndRouting) {
    SignalRouter router;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop variable changes while threads start; the shared
        // objects are captured by reference and outlive the joins below.
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                // Over 200 steps each thread passes through all 30 ids, so threads keep replacing
                // the same records.
                const std::string id = "n" + std::to_string((t * 7 + i) % 30);
                router.register_node(node(id, NodeRole::THINKING, common::now()));
                router.update_heartbeat(id);
                router.route_signal(signal_for(NodeRole::THINKING));
                router.record_result("q" + std::to_string(t), i % 3, id, {{"i", i}});
                if (i % 50 == 0) router.cleanup_query("q" + std::to_string(t));
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(router.stats()["total_nodes"], 30);
    // 6 threads * 200 signals. None can fail, since each thread registers a fresh node just before
    // routing and nothing removes nodes.
    EXPECT_EQ(router.stats()["signals_routed"], 1200);
}

}  // namespace
}  // namespace velk::brain
