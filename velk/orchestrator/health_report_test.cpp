// The health report is written as text straight from each component's figures; these tests hold that text
// to the tree each component assembles for stats(), written by the JSON writer, in the states whose
// figures take the writer's less common paths: maps and lists that are empty, hold one entry or several,
// keys and values that need escaping or are Thai, and doubles that print as integers would.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/hash.h"
#include "common/json.h"
#include "common/report_text.h"
#include "common/test_support.h"
#include "velk/brain/brain_orchestrator.h"
#include "velk/chain/ledger.h"
#include "velk/crypto/keys.h"
#include "velk/network/transport.h"
#include "velk/node/node_manager.h"

namespace velk::orchestrator {
namespace {

std::string tree_text(const common::Json& j) {
    common::DumpOptions o;
    o.ensure_ascii = false;
    o.compact = true;
    return common::dumps(j, o);
}

template <class Component>
std::string report_text(const Component& c) {
    std::string out;
    common::write_object(out, [&](common::ObjectText& o) { c.write_stats(o); });
    return out;
}

TEST(ReportTextTest, FieldsAreWrittenAsTheTreeWriterWritesThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string broken = "a\xff" "b";  // invalid UTF-8 is written repaired, as by the tree writer
    common::Json tree = common::Json::object();
    std::string text;
    common::write_object(text, [&](common::ObjectText& o) {
        struct Num {
            std::string_view key;
            double value;
        };
        for (const Num& n : {Num{"zero", 0.0}, Num{"negative_zero", -0.0}, Num{"whole", 2.0}, Num{"third", 1.0 / 3},
                             Num{"big", 1e16}, Num{"small", 1.5e-05}, Num{"nan", nan}, Num{"inf", inf},
                             Num{"minus_inf", -inf}}) {
            o.field(n.key, n.value);
            tree[std::string(n.key)] = n.value;
        }
        o.field("i64_min", std::numeric_limits<int64_t>::min());
        tree["i64_min"] = std::numeric_limits<int64_t>::min();
        o.field("u64_max", std::numeric_limits<uint64_t>::max());
        tree["u64_max"] = std::numeric_limits<uint64_t>::max();
        o.field("int", -7).field("size", std::size_t{12}).field("yes", true).field("no", false);
        tree["int"] = -7;
        tree["size"] = std::size_t{12};
        tree["yes"] = true;
        tree["no"] = false;
        // A key that is not a literal is looked at when named; these need escaping.
        const std::string quoted_key = "quoted \"key\"\n";
        o.field(quoted_key, "tab\there \\ \x01 ประเทศไทย").field(std::string_view("ไทย"), 1);
        tree[quoted_key] = "tab\there \\ \x01 ประเทศไทย";
        tree["ไทย"] = 1;
        o.field("broken", broken).field("empty", "");
        tree["broken"] = broken;
        tree["empty"] = "";
        o.object("no_fields", [](common::ObjectText&) {});
        tree["no_fields"] = common::Json::object();
        o.array("no_items", [](common::ArrayText&) {});
        tree["no_items"] = common::Json::array();
        o.array("items", [&](common::ArrayText& a) {
            a.item("x").item(3).item(0.5);
            a.object([](common::ObjectText& e) { e.field("k", 1); });
            a.object([](common::ObjectText&) {});
        });
        tree["items"] = common::Json::array({"x", 3, 0.5, common::Json{{"k", 1}}, common::Json::object()});
        o.object("nested", [](common::ObjectText& n) {
            n.object("deeper", [](common::ObjectText& d) { d.field("a", 1).field("b", "2"); }).field("after", 3);
        });
        tree["nested"] = common::Json{{"deeper", {{"a", 1}, {"b", "2"}}}, {"after", 3}};
        o.raw("kept", R"({"already":"text"})");
        tree["kept"] = common::Json{{"already", "text"}};
    });
    EXPECT_EQ(text, tree_text(tree));
}

// The brain's fourteen parts with every map and list filled: roles of several kinds, attestation refusals
// counted by reason, regions whose names need escaping, a probed peer, a suspicious node, the adaptive mode,
// hardware reports, pending signatures, and the counters a distributed query leaves.
TEST(HealthReportTest, BrainPartsWrittenAsTextMatchTheirTrees) {
    brain::BrainOptions options;
    options.adaptive = false;
    options.limits = brain::ResourceConfig{};
    options.limits->schedule_start = "08:00";
    options.owner_caps = brain::OwnerCaps{};
    brain::BrainOrchestrator b(nullptr, nullptr, std::move(options));
    auto same = [&](const char* state) {
        EXPECT_EQ(report_text(b), tree_text(b.stats())) << state;
    };
    same("empty");

    b.wire_compute_handler([](const std::string&, const common::Json&) { return common::Json{{"ok", true}}; });
    const brain::NodeRole roles[] = {brain::NodeRole::MEMORY, brain::NodeRole::THINKING, brain::NodeRole::THINKING,
                                     brain::NodeRole::SENSE, brain::NodeRole::CORTEX};
    for (int i = 0; i < 5; ++i) {
        brain::NodeCapability n;
        n.node_id = "node_00" + std::to_string(i);
        n.role = roles[i];
        n.capabilities = brain::required_capabilities(n.role);
        brain::GeoLocation loc;
        loc.country_code = i < 3 ? "TH" : "JP";
        loc.region = i < 3 ? "กรุงเทพ \"กลาง\"" : "Kantō\\east";
        loc.latency_ms = 10.0 * i + 0.25;
        b.register_node(n, {}, loc, 0, true);
    }
    same("registered");

    brain::HardwareFingerprint fp;
    fp.fingerprint_hash = "shared";
    for (const char* id : {"twin-a", "twin-b", "twin-c"}) {
        brain::NodeCapability n;
        n.node_id = id;
        n.role = brain::NodeRole::SPINE;
        b.register_node(n, fp);
    }
    brain::TEEReport report;
    report.node_id = "node_001";
    report.backend = brain::TEEBackend::INTEL_SGX;
    b.tee_manager->register_node_report("node_001", report);
    report.node_id = "node_002";
    report.backend = brain::TEEBackend::SOFTWARE;
    b.tee_manager->register_node_report("node_002", report);
    const auto keys = crypto::generate_signing_keypair();
    const std::string hash = common::sha256_hex("pending block");
    ASSERT_EQ(b.sig_aggregator.add_signature("node_000", crypto::sign(hash, keys.private_key), keys.public_key, hash),
              1u);
    same("refusals and reports");

    network::TransportOptions topt;
    topt.timeout = 2.0;
    network::HTTPTransport transport(topt);
    b.wire_transport(transport);
    network::RemotePeer closed;
    closed.node_id = "peer \"closed\"";
    closed.host = "127.0.0.1";
    closed.port = 1;  // nothing listens: the probe fails at once and is remembered as legacy
    b.remote_dispatcher.detect_peer_capability(closed);

    for (int i = 0; i < 3; ++i) {
        b.challenge_mgr.add_challenge_to_bank({{"n", i}}, {{"answer", i}});
        auto c = b.challenge_mgr.issue_challenge("node_004", "q" + std::to_string(i), 0);
        ASSERT_TRUE(c);
        b.challenge_mgr.verify_response(c->challenge_id, {{"answer", "wrong"}});
    }
    ASSERT_TRUE(b.challenge_mgr.is_node_suspicious("node_004"));
    b.process_distributed_query("explain the rain cycle please", "explain", 1);
    b.resource_limiter->enable_adaptive(3600.0, 3600.0);
    same("after a query, with a probed peer, a suspicious node and the adaptive mode");
}

// The node manager's report with remote peers (names that need escaping, one stale and failing) and its
// simulated nodes spread over shards, some of them switched off by a failed test.
TEST(HealthReportTest, NodeManagerWithRemotePeersWrittenAsTextMatchesItsTree) {
    common::testing::TempRoot root;
    chain::Ledger ledger(root.path() / "chain");
    node::NodeManager nodes(ledger);
    auto same = [&](const char* state) {
        EXPECT_EQ(report_text(nodes), tree_text(nodes.stats())) << state;
    };
    same("empty");
    nodes.init_simulated_nodes(5);
    same("simulated nodes");
    network::RemotePeer fresh;
    fresh.node_id = "เพื่อน \"one\"";
    fresh.host = "10.0.0.1";
    fresh.chain_height = 42;
    fresh.latency_ms = 12.345;
    network::RemotePeer stale;
    stale.node_id = "stale\\peer";
    stale.host = "::1";
    stale.port = 8443;
    stale.last_seen = common::now() - 10'000;
    stale.failures = 7;
    nodes.add_remote_peer(fresh);
    nodes.add_remote_peer(stale);
    nodes.run_cognitive_tests(true);  // no reference shards: the nodes fail and go inactive
    same("remote peers and tested nodes");
}

}  // namespace
}  // namespace velk::orchestrator
