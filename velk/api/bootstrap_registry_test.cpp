/*
 * Runs registration, heartbeats, peer exchange and the lookups against a real PeerRegistry with a
 * file in a temporary directory. Time stands still unless a test moves it, so ages and save
 * intervals are exact. Tests compare memory, read through the registry, with the file, read
 * directly, to tell what was saved. Refusals are seen as the status or detail of the HttpError.
 * Most calls pass the same text as client address and owner; the loopback test separates them.
 */
#include "velk/api/bootstrap_registry.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/test_support.h"
#include "velk/api/http_types.h"

namespace velk::api {
namespace {

using common::Json;

// Members are built in the order they are declared, so root must stay before file, and file and
// now before reg.
struct RegistryFixture : ::testing::Test {
    common::testing::TempRoot root;
    double now = 1'000'000.0;
    std::filesystem::path file = root.path() / "peers.json";
    // The clock reads the member through this, so a later change to now reaches the registry at
    // once.
    PeerRegistry reg{file, [this] { return now; }};

    static RegisterRequest req(std::string node_id, std::string host, int64_t port = 8090,
                               std::string key = "") {
        RegisterRequest r;
        r.node_id = std::move(node_id);
        r.host = std::move(host);
        r.port = port;
        // Reads r.node_id because the parameter has already been moved from.
        r.wallet = "velk_wallet_of_" + r.node_id;
        r.ed25519_pubkey = std::move(key);
        return r;
    }
    // 200 stands for no HttpError at all. Another kind of exception is not caught and fails the
    // test.
    int status_of(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const HttpError& e) {
            return e.status();
        }
        return 200;
    }
    // Gives an empty string when nothing is thrown, so a registration wrongly accepted shows up as
    // a mismatch with the expected text.
    std::string detail_of(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const HttpError& e) {
            return e.detail();
        }
        return "";
    }
};

// register_node only compares keys as text and never parses them, so repeated letters will do.
const std::string KEY_A(64, 'a');
const std::string KEY_B(64, 'b');

// Pins the order of the parts, the separators and the cut to 16 digits. A change to any of them
// would give nodes new keys that no longer match the entries already in saved files.
TEST(NodeKeyTest, GoldenValue) {
    EXPECT_EQ(node_key("velk-0123456789abcdef", "203.0.113.5", 8090), "a8b6e748e88951e9");
}

// The cases sit just outside the limits where there is one: 3 characters against 4, 254 against
// 253, and ports 0 and 65536.
TEST_F(RegistryFixture, InvalidRegistrationsAreRefusedWithTheirTexts) {
    struct Case {
        RegisterRequest r;
        std::string detail;
    } cases[] = {
        {req("abc", "203.0.113.5"), "Invalid node_id"},
        {req("", "203.0.113.5"), "Invalid node_id"},
        {req("node-1", ""), "Invalid host"},
        {req("node-1", std::string(254, 'a')), "Invalid host"},
        {req("node-1", "evil.example/path"), "Invalid host"},
        {req("node-1", "10.0.0.1@evil"), "Invalid host"},
        {req("node-1", "169.254.1.1"), "Invalid host"},
        {req("node-1", "203.0.113.5", 0), "Invalid port"},
        {req("node-1", "203.0.113.5", 65536), "Invalid port"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail_of([&] { register_node(reg, c.r, "203.0.113.5", "203.0.113.5"); }), c.detail)
            << c.r.node_id << " " << c.r.host;
    }
    // Every check that failed here comes before the first change to the registry.
    EXPECT_EQ(reg.size(), 0u);
}

TEST_F(RegistryFixture, SameHostAndPortReplaceEachOtherFromTheSameAddress) {
    auto first = register_node(reg, req("node-one", "203.0.113.5"), "203.0.113.5", "203.0.113.5");
    auto second = register_node(reg, req("node-two", "203.0.113.5"), "203.0.113.5", "203.0.113.5");
    // The keys differ because the node ids do, so the first entry goes by eviction and not by
    // being overwritten.
    EXPECT_NE(first.node_key, second.node_key);
    EXPECT_FALSE(reg.contains(first.node_key));
    ASSERT_TRUE(reg.contains(second.node_key));
    EXPECT_EQ((*reg.get(second.node_key))["node_id"], "node-two");
    // The file holds what memory holds.
    EXPECT_TRUE(common::read_json_or(file, Json::object()).contains(second.node_key));
}

TEST_F(RegistryFixture, LocalHostIsTheCallersAddressAndNeedsTheLocalSetting) {
    EXPECT_EQ(detail_of([&] { register_node(reg, req("node-one", "localhost"), "127.0.0.1", "127.0.0.1"); }),
              "Invalid host");
    root.set("VELK_ALLOW_LOCAL_PEERS", "1");
    auto r = register_node(reg, req("node-one", "localhost", 9001), "127.0.0.1", "127.0.0.1");
    EXPECT_EQ((*reg.get(r.node_key))["host"], "127.0.0.1");
    // The key is made from the address that replaced "localhost", not from the name sent.
    EXPECT_EQ(r.node_key, node_key("node-one", "127.0.0.1", 9001));
    // Another node id from that address and port replaces it.
    auto other = register_node(reg, req("node-two", "127.0.0.1", 9001), "127.0.0.1", "127.0.0.1");
    EXPECT_FALSE(reg.contains(r.node_key));
    EXPECT_TRUE(reg.contains(other.node_key));
    SaveThrottle throttle;
    // A sender that shares the loopback address but is not the local client (a page under a rebinding
    // name, a tunnel's client) owns nothing the local client registered.
    for (const char* owner : {"nonlocal:127.0.0.1", "relayed:127.0.0.1", "tunnel:10.1.2.3"}) {
        // A new node id gives a new key, so the refusal comes from the scan, which finds the same
        // host and port held by another owner.
        EXPECT_EQ(
            status_of([&] { register_node(reg, req("page-node", "127.0.0.1", 9001), "127.0.0.1", owner); }),
            403)
            << owner;
        // Here the key is the one already stored, so the check on the existing entry refuses
        // before any scan.
        EXPECT_EQ(
            status_of([&] { register_node(reg, req("node-two", "127.0.0.1", 9001), "127.0.0.1", owner); }),
            403)
            << owner;
        // The owner check comes before the throttle is asked, so these refusals neither change the
        // entry nor use up a save.
        EXPECT_EQ(status_of([&] { heartbeat_node(reg, throttle, other.node_key, owner); }), 403) << owner;
    }
    EXPECT_EQ((*reg.get(other.node_key))["node_id"], "node-two");
}

TEST_F(RegistryFixture, AnotherAddressCannotEvictOrReplaceAnAliveEntry) {
    auto mine = register_node(reg, req("node-one", "203.0.113.5"), "203.0.113.5", "203.0.113.5");
    // Same host and port named from elsewhere: neither eviction nor a replacement of the same node key.
    EXPECT_EQ(status_of([&] {
                  // Another node id on the same host and port would have to evict, and the scan
                  // refuses that.
                  register_node(reg, req("intruder", "203.0.113.5"), "198.51.100.7", "198.51.100.7");
              }),
              403);
    EXPECT_EQ(status_of([&] {
                  // The same id, host and port give the same key, so this would overwrite the
                  // entry directly.
                  register_node(reg, req("node-one", "203.0.113.5"), "198.51.100.7", "198.51.100.7");
              }),
              403);
    EXPECT_EQ((*reg.get(mine.node_key))["wallet"], "velk_wallet_of_node-one");
    EXPECT_EQ(reg.size(), 1u);
    // Once the entry has aged out of the alive set the host and port are free again.
    now += PEER_ALIVE_SECONDS + 1;
    // The clock is now past the alive time, so the old entry no longer has an owner and the scan
    // evicts it under its different key.
    register_node(reg, req("newcomer", "203.0.113.5"), "198.51.100.7", "198.51.100.7");
    EXPECT_FALSE(reg.contains(mine.node_key));
}

TEST_F(RegistryFixture, AnEntryBoundToAKeyNeedsThatKey) {
    auto mine = register_node(reg, req("node-one", "203.0.113.5", 8090, KEY_A), "203.0.113.5", "203.0.113.5");
    EXPECT_EQ(status_of([&] {
                  register_node(reg, req("node-one", "203.0.113.5", 8090, KEY_B), "203.0.113.5",
                                "203.0.113.5");
              }),
              403);
    EXPECT_EQ(status_of([&] {
                  // Leaving the key out is no way round it: an empty key differs from the bound
                  // one like any other.
                  register_node(reg, req("node-one", "203.0.113.5", 8090, ""), "203.0.113.5", "203.0.113.5");
              }),
              403);
    // The node id stays with its key on other hosts too.
    EXPECT_EQ(status_of([&] {
                  // Host and node key are both new here, so only the node-id check inside the scan
                  // can refuse.
                  register_node(reg, req("node-one", "198.51.100.7", 8090, KEY_B), "198.51.100.7",
                                "198.51.100.7");
              }),
              403);
    EXPECT_EQ(node_pubkey(reg.entries(), "node-one"), KEY_A);
    // The key's owner re-registers and keeps its first registration time.
    now += 10;
    register_node(reg, req("node-one", "203.0.113.5", 8090, KEY_A), "203.0.113.5", "203.0.113.5");
    // The registration time stays at 1000000 while last_seen moves on to 1000010.
    EXPECT_EQ((*reg.get(mine.node_key))["registered_at"], 1'000'000.0);
    EXPECT_EQ((*reg.get(mine.node_key))["last_seen"], now);
}

TEST_F(RegistryFixture, OneAddressHoldsABoundedNumberOfRegistrations) {
    for (std::size_t i = 0; i < MAX_ENTRIES_PER_ADDRESS; ++i) {
        // Each port from 9000 to 9063 is used once, so no registration evicts another and all 64
        // places are filled.
        register_node(reg, req("node-" + std::to_string(i), "203.0.113.5", 9000 + static_cast<int64_t>(i)),
                      "203.0.113.5", "203.0.113.5");
    }
    EXPECT_EQ(detail_of([&] {
                  // Port 8000 is free, so nothing is evicted and the count stays at 64, which is
                  // refused.
                  register_node(reg, req("node-extra", "203.0.113.5", 8000), "203.0.113.5", "203.0.113.5");
              }),
              "Too many registrations from this address");
    // Re-registering a held entry, or replacing one on its host and port, still works.
    register_node(reg, req("node-0", "203.0.113.5", 9000), "203.0.113.5", "203.0.113.5");
    // Port 9001 is held by node-1. Its eviction brings the count from 64 to 63, so the newcomer
    // fits.
    register_node(reg, req("node-new", "203.0.113.5", 9001), "203.0.113.5", "203.0.113.5");
    // The limit is counted per owner, so a different client starts from zero.
    EXPECT_EQ(
        status_of([&] { register_node(reg, req("node-x", "198.51.100.7"), "198.51.100.7", "198.51.100.7"); }),
        200);
}

TEST_F(RegistryFixture, HeartbeatsComeFromTheRegisteredAddressAndAreSavedAtMostOncePerInterval) {
    SaveThrottle throttle;
    // The entry is looked up before the owner is compared, so an unknown key gives 404 whoever
    // sends it.
    EXPECT_EQ(detail_of([&] { heartbeat_node(reg, throttle, "0123456789abcdef", "203.0.113.5"); }),
              "Node not registered. Call /network/bootstrap/register first.");
    auto mine = register_node(reg, req("node-one", "203.0.113.5"), "203.0.113.5", "203.0.113.5");
    now += 5;
    EXPECT_EQ(status_of([&] { heartbeat_node(reg, throttle, mine.node_key, "198.51.100.7"); }), 403);
    EXPECT_EQ((*reg.get(mine.node_key))["last_seen"], 1'000'000.0);

    heartbeat_node(reg, throttle, mine.node_key, "203.0.113.5");  // first one writes
    // Registration saves without telling the throttle, so the first heartbeat is still due and the
    // file shows 1000005.
    EXPECT_EQ(common::read_json_or(file, Json::object())[mine.node_key]["last_seen"], now);
    now += 5;
    heartbeat_node(reg, throttle, mine.node_key, "203.0.113.5");  // within the interval: memory only
    EXPECT_EQ((*reg.get(mine.node_key))["last_seen"], now);
    // Memory is at 1000010 but the file still holds 1000005, as only 5 of the 30 seconds have
    // passed since the last heartbeat write.
    EXPECT_EQ(common::read_json_or(file, Json::object())[mine.node_key]["last_seen"], now - 5);
    now += HEARTBEAT_SAVE_INTERVAL;
    // The clock is at 1000040, 35 seconds after the last heartbeat write, so this one is saved.
    heartbeat_node(reg, throttle, mine.node_key, "203.0.113.5");
    EXPECT_EQ(common::read_json_or(file, Json::object())[mine.node_key]["last_seen"], now);
}

TEST_F(RegistryFixture, PeersLearnedFromOthersNeverBindOrShadowANodeId) {
    // An outsider names a node before that node registers, with a key and wallet of its own choosing.
    Json learned = Json::parse(R"([{"node_id": "node-two", "host": "198.51.100.9", "port": 8090,
                                    "ed25519_pubkey": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
                                    "wallet": "velk_mallory"}])");
    // The peer is accepted, but its sent key and wallet are not copied into the entry.
    ASSERT_EQ(add_exchanged_peers(reg, learned), 1u);
    EXPECT_FALSE(has_node_id(reg.entries(), "node-two"));
    EXPECT_EQ(node_pubkey(reg.entries(), "node-two"), "");
    EXPECT_EQ(registered_wallet(reg.entries(), "node-two"), "");

    // The real node then registers with its key: the learned entry, first in order, does not hide it.
    register_node(reg, req("node-two", "203.0.113.5", 8090, KEY_B), "203.0.113.5", "203.0.113.5");
    // The learned entry survives because its host differs from the registered one. With the same
    // host and port it would have been evicted.
    ASSERT_TRUE(reg.contains("198.51.100.9:8090"));
    EXPECT_TRUE(has_node_id(reg.entries(), "node-two"));
    EXPECT_EQ(node_pubkey(reg.entries(), "node-two"), KEY_B);
    EXPECT_EQ(registered_wallet(reg.entries(), "node-two"), "velk_wallet_of_node-two");
    EXPECT_TRUE(is_learned_key("198.51.100.9:8090"));
    EXPECT_FALSE(is_learned_key(node_key("node-two", "203.0.113.5", 8090)));
}

TEST_F(RegistryFixture, ExchangedPeersAreAddedOnceWithClampedTimesAndDialableHosts) {
    Json peers = Json::parse(R"([
        {"node_id": "p1", "host": " 203.0.113.9 ", "port": 8091, "last_seen": 9e18},
        {"node_id": "p2", "host": "198.51.100.2", "last_seen": 10.0},
        {"node_id": "", "host": "198.51.100.3"},
        {"node_id": "p4", "host": "127.0.0.1"},
        {"node_id": "p5", "host": "bad/host"},
        {"node_id": "p6", "host": "198.51.100.6", "port": 70000},
        "not a map"
    ])");
    // Only p1 and p2 pass. The others fail on an empty id, a loopback host, a malformed host, a
    // port above 65535 and an item that is no object, and none of them stops the loop.
    EXPECT_EQ(add_exchanged_peers(reg, peers), 2u);
    // The spaces around the host were stripped before the key was built.
    auto p1 = reg.get("203.0.113.9:8091");
    ASSERT_TRUE(p1);
    EXPECT_EQ((*p1)["last_seen"], now);  // a future time is clamped to the present
    EXPECT_EQ((*p1)["version"], "1.0.0");
    // No port was sent, so the key carries the default 8090. A past time is kept as sent.
    EXPECT_EQ((*reg.get("198.51.100.2:8090"))["last_seen"], 10.0);
    EXPECT_EQ(add_exchanged_peers(reg, peers), 0u);  // present keys are left unchanged
    EXPECT_THROW(add_exchanged_peers(reg, Json::object()), std::invalid_argument);
}

}  // namespace
}  // namespace velk::api
