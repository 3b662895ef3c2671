#include "velk/brain/brain_orchestrator.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "velk/chain/ledger.h"
#include "velk/chain/transaction.h"
#include "velk/chain/trust_score.h"
#include "velk/compute/tasks.h"
#include "velk/network/p2p.h"

namespace velk::brain {
namespace {

BrainOptions quiet(AnswerEngine engine = {}) {
    BrainOptions o;
    o.adaptive = false;
    o.limits = ResourceConfig{};
    o.limits->max_cpu_percent = 100.0;
    o.limits->max_ram_mb = 0;
    o.owner_caps = OwnerCaps{};
    o.answer_engine = engine ? std::move(engine) : AnswerEngine([](const common::Json&) -> common::Json {
        throw std::runtime_error("no engine");
    });
    return o;
}

ComputeHandler tasks() {
    return [](const std::string& t, const common::Json& p) { return compute::process_task(t, p); };
}

// The five simulated nodes as the node registers them: every third one memory, the others thinking.
void register_simulated(BrainOrchestrator& brain) {
    for (int i = 0; i < 5; ++i) {
        NodeCapability n;
        n.node_id = "node_00" + std::to_string(i);
        n.role = i % 3 == 0 ? NodeRole::MEMORY : NodeRole::THINKING;
        n.capabilities = required_capabilities(n.role);
        brain.register_node(n, {}, {}, 0, /*self_registered=*/true);
    }
}

struct FakeLedger {
    std::vector<chain::Transaction> queued;
    std::set<std::string> refuse;
    TxSink sink() {
        return [this](const chain::Transaction& tx) {
            if (refuse.count(tx.receiver)) return common::Outcome::failure("refused");
            queued.push_back(tx);
            return common::Outcome::success("TX accepted");
        };
    }
};

TEST(BrainOrchestratorTest, LocalAnswerMakesNoFragment) {
    BrainOrchestrator brain(nullptr, nullptr, quiet([](const common::Json& p) {
        return common::Json{{"answer", "สวัสดีครับ " + p["text"].get<std::string>()},
                            {"self_contained", true},
                            {"confidence", 0.9},
                            {"intent", "greeting"},
                            {"provenance", {{"kind", "conversational"}, {"subject", "greeting"}}}};
    }));
    brain.wire_compute_handler(tasks());
    register_simulated(brain);
    const auto r = brain.answer_query("สวัสดี", "s1");
    EXPECT_EQ(r["self_contained"], true);
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["intent"], "greeting");
    EXPECT_EQ(r["brain_version"], "v3");
    EXPECT_EQ(r["nodes_active"], 5);
    EXPECT_TRUE(r["distributed_verification"].contains("keyword_extract"));
    EXPECT_TRUE(r["distributed_verification"].contains("sentiment_analysis"));
    EXPECT_EQ(brain.stats()["fragment_engine"]["total_fragmented"], 0);
}

TEST(BrainOrchestratorTest, FailingEngineFallsBackToTheDistributedFlow) {
    BrainOrchestrator brain(nullptr, nullptr, quiet());
    brain.wire_compute_handler(tasks());
    register_simulated(brain);
    const auto r = brain.answer_query("hello world");
    EXPECT_EQ(r["self_contained"], false);
    EXPECT_EQ(r["intent"], "");
    EXPECT_EQ(r["brain_version"], "distributed-only");
    EXPECT_EQ(r["distributed_result"]["fragments_total"], 3);
    // The fragments verified keyword extraction, not an answer: the reply claims no verified answer.
    EXPECT_EQ(r["distributed_result"]["fragments_verified"], 3);
    EXPECT_EQ(r["answer"], "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับเรื่องนี้ ลองถามใหม่หรือถามเรื่องอื่นได้ครับ");
    EXPECT_EQ(r["confidence"], 0.0);
    // The no-data reply is no success, whatever the fragments agreed on.
    EXPECT_EQ(r["success"], false);
}

// The engine's own no-data reply is no success whatever its provenance claims, and so is any answer whose
// source nobody names; a secret pasted into the question reaches neither the engine nor the reply.
// `success` is the answer gate's verdict on the engine's answer for this question: an answer the gate
// admits is one; a template that answers nothing, an entry about something else, a sum that left numbers
// out and an answer from a producer that declared nothing are not, whatever the engine's confidence.
TEST(BrainOrchestratorTest, SuccessOnlyWhenTheGateAdmitsTheAnswer) {
    struct Case {
        const char* question;
        const char* answer;
        common::Json provenance;
        bool success;
    };
    const common::Json tokyo = {{"kind", "knowledge"}, {"entry_id", "k/1"}, {"subject", "ญี่ปุ่น|Japan"},
                                {"attribute", "capital"}, {"scope", "ประเทศ|country"}};
    const Case cases[] = {
        {"เมืองหลวงของประเทศญี่ปุ่นคืออะไร", "โตเกียว (Tokyo) ครับ", tokyo, true},
        {"What is the capital of Japan?", "Tokyo.", tokyo, true},
        {"What is the population of Japan?", "Tokyo.", tokyo, false},
        {"Which is larger, 7 or 9?", "9",
         {{"kind", "computed"}, {"operands", {"7", "9"}}, {"value", "9"}, {"formula", "max(#0, #1)"}}, true},
        // a number with no working, also when its producer calls it a word
        {"Which is larger, 7 or 9?", "9",
         {{"kind", "computed"}, {"operands", {"7", "9"}}, {"value", "9"}, {"value_kind", "word"}}, false},
        {"What is 7 times 8?", "7 × 8 = 56",
         {{"kind", "computed"}, {"operands", {"7", "8"}}, {"value", "56"}}, false},
        {"What is 7 times 8?", "7 × 8 = 56",
         {{"kind", "computed"}, {"operands", {"7", "8"}}, {"value", "56"}, {"formula", "#0 * #1"}}, true},
        {"ซื้อปากกา 3 ด้าม ด้ามละ 10 บาท และสมุด 2 เล่ม เล่มละ 20 บาท รวมเท่าไร", "3 × 10 = 30 บาท (3, 10, 2, 20)",
         {{"kind", "computed"}, {"operands", {"3", "10"}}, {"value", "30"}}, false},
        {"Should I take antibiotics for a cold?", "ขึ้นอยู่กับความชอบของคุณเลยครับ",
         {{"kind", "conversational"}, {"subject", "advice"}}, false},
        {"AI", "ช่วยพิมพ์คำถามให้ละเอียดขึ้นอีกนิดได้ไหมครับ", {{"kind", "conversational"}, {"subject", "unclear"}},
         false},
        {"What time is it in Ouagadougou?", "ตอนนี้เวลา 10:00 น. ครับ", {{"kind", "clock"}}, false},
        // a producer added here that declares nothing
        {"What causes shoulder pain?", "Shoulder pain is often caused by a rotator cuff injury.", common::Json(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        BrainOrchestrator brain(nullptr, nullptr, quiet([&c](const common::Json&) {
            common::Json a = {{"answer", c.answer}, {"self_contained", true}, {"confidence", 0.95}};
            if (!c.provenance.is_null()) a["provenance"] = c.provenance;
            return a;
        }));
        const auto r = brain.answer_query(c.question, "s");
        EXPECT_EQ(r["success"], c.success) << r.dump();
        EXPECT_EQ(r["answer"], c.answer);
    }
}

TEST(BrainOrchestratorTest, NoDataOrUnsourcedAnswerIsNoSuccessAndSecretsStayOut) {
    std::vector<std::string> seen;
    const std::vector<common::Json> provenances = {
        {{"kind", "unknown"}}, common::Json(), {{"kind", "bogus-kind"}}, {{"kind", "knowledge"}, {"entry_id", "k1"}}};
    for (std::size_t i = 0; i < provenances.size(); ++i) {
        const common::Json provenance = provenances[i];
        BrainOrchestrator brain(nullptr, nullptr, quiet([&seen, provenance](const common::Json& p) {
            seen.push_back(p["text"].get<std::string>());
            common::Json a = {{"answer", "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ " + p["text"].get<std::string>()},
                              {"self_contained", true},
                              {"confidence", 0.0}};
            if (!provenance.is_null()) a["provenance"] = provenance;
            return a;
        }));
        const auto r = brain.answer_query("my password: hunter2 ghp_0123456789abcdefABCDEF0123456789 แล้วไง", "s");
        SCOPED_TRACE(provenances[i].dump());
        EXPECT_EQ(r["success"], false);
        EXPECT_EQ(r["answer"].get<std::string>().find("hunter2"), std::string::npos) << r["answer"];
        EXPECT_EQ(r["answer"].get<std::string>().find("0123456789abcdef"), std::string::npos) << r["answer"];
    }
    for (const auto& q : seen) {
        EXPECT_EQ(q.find("hunter2"), std::string::npos) << q;
        EXPECT_EQ(q.find("ABCDEF0123456789"), std::string::npos) << q;
    }
}

// Peer messages, as a wired network hands them over, reach the router and the verifier with their
// payload's defaults, and an announcement the router cannot take changes nothing.
TEST(BrainOrchestratorTest, PeerResultCapabilityAndHeartbeatMessagesReachTheirComponents) {
    BrainOrchestrator brain(nullptr, nullptr, quiet());
    network::P2PNetwork::Options net_options;
    net_options.sender = [](const network::PeerInfo&, const network::P2PMessage&) { return true; };
    network::P2PNetwork net(network::P2PNode("cortex-under-test"), net_options);
    brain.wire_p2p(net);
    std::map<std::string, network::P2PNode> peers;
    auto peer = [&](const std::string& id) -> network::P2PNode& {
        auto it = peers.find(id);
        if (it == peers.end()) {
            it =
                peers
                    .emplace(id, network::P2PNode(id, "10.0.2." + std::to_string(peers.size() + 1) + ":8090"))
                    .first;
            EXPECT_TRUE(net.add_peer(network::PeerInfo(id, it->second.address, it->second.public_key())));
        }
        return it->second;
    };
    NodeCapability quiet_node;
    quiet_node.node_id = "hb-1";
    quiet_node.role = NodeRole::THINKING;
    quiet_node.last_heartbeat = 0.0;  // silent since the epoch: not active
    brain.register_node(quiet_node);

    using network::MessageType;
    struct Case {
        const char* name;
        const char* sender;
        MessageType type;
        common::Json payload;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"capability with every field",
         "cap-1",
         MessageType::SIGNAL_CAPABILITY,
         {{"role", "memory"},
          {"capabilities", {"search"}},
          {"max_concurrent", 5},
          {"available_ram_mb", 2048},
          {"available_cpu_percent", 55.5},
          {"knowledge_shards", {"s1"}}},
         [&] {
             const auto n = brain.signal_router.get_node("cap-1");
             ASSERT_TRUE(n);
             EXPECT_EQ(n->role, NodeRole::MEMORY);
             EXPECT_EQ(n->capabilities, (std::vector<std::string>{"search"}));
             EXPECT_EQ(n->max_concurrent, 5);
             EXPECT_EQ(n->available_ram_mb, 2048);
             EXPECT_DOUBLE_EQ(n->available_cpu_percent, 55.5);
             EXPECT_EQ(n->knowledge_shards, (std::vector<std::string>{"s1"}));
         }},
        {"capability with the defaults", "cap-2", MessageType::SIGNAL_CAPABILITY, common::Json::object(),
         [&] {
             const auto n = brain.signal_router.get_node("cap-2");
             ASSERT_TRUE(n);
             EXPECT_EQ(n->role, NodeRole::SPINE);
             EXPECT_TRUE(n->capabilities.empty());
             EXPECT_EQ(n->max_concurrent, 3);
             EXPECT_EQ(n->available_ram_mb, 512);
             EXPECT_DOUBLE_EQ(n->available_cpu_percent, 30.0);
         }},
        {"capability with an unknown role",
         "cap-3",
         MessageType::SIGNAL_CAPABILITY,
         {{"role", "wizard"}},
         [&] { EXPECT_FALSE(brain.signal_router.get_node("cap-3")); }},
        {"heartbeat of a known node", "hb-1", MessageType::SIGNAL_BRAIN_HEARTBEAT, common::Json::object(),
         [&] {
             const auto n = brain.signal_router.get_node("hb-1");
             ASSERT_TRUE(n);
             EXPECT_TRUE(n->is_active());
         }},
        {"heartbeat of a stranger", "hb-2", MessageType::SIGNAL_BRAIN_HEARTBEAT, common::Json::object(),
         [&] { EXPECT_FALSE(brain.signal_router.get_node("hb-2")); }},
        {"first of three results",
         "r-1",
         MessageType::SIGNAL_RESULT,
         {{"query_id", "q1"}, {"fragment_index", 1}, {"result", {{"verification_hash", "h"}}}},
         [&] { EXPECT_FALSE(brain.verifier.get_verification("q1", 1)); }},
        {"second of three",
         "r-2",
         MessageType::SIGNAL_RESULT,
         {{"query_id", "q1"}, {"fragment_index", 1}, {"result", {{"verification_hash", "h"}}}},
         [&] { EXPECT_FALSE(brain.verifier.get_verification("q1", 1)); }},  // expected_count defaults to 3
        {"third agrees",
         "r-3",
         MessageType::SIGNAL_RESULT,
         {{"query_id", "q1"}, {"fragment_index", 1}, {"result", {{"verification_hash", "h"}}}},
         [&] {
             const auto v = brain.verifier.get_verification("q1", 1);
             ASSERT_TRUE(v);
             EXPECT_TRUE(v->consensus_reached);
             EXPECT_EQ(v->agreeing_nodes, (std::vector<std::string>{"r-1", "r-2", "r-3"}));
         }},
        {"a result without its keys",
         "r-4",
         MessageType::SIGNAL_RESULT,
         {{"expected_count", 2}},
         [&] { EXPECT_FALSE(brain.verifier.get_verification("", 0)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(net.receive_message(peer(c.sender).create_message(c.type, c.payload)));
        c.check();
    }
}

TEST(BrainOrchestratorTest, SimulatedNodesReachConsensusAndRewardsWaitForARound) {
    common::testing::TempRoot root;
    chain::Ledger ledger(root.path() / "chain");
    chain::TrustScoreEngine trust;
    BrainOrchestrator brain(&trust, &ledger, quiet());
    brain.wire_compute_handler(tasks());
    register_simulated(brain);
    const int64_t before = ledger.get_balance("node_rewards");
    const auto r = brain.process_distributed_query("explain the rain cycle please", "explain", 1);
    EXPECT_EQ(r.fragments_total, 3);
    EXPECT_EQ(r.fragments_verified, 3);
    EXPECT_TRUE(r.consensus_reached);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.participating_nodes.size(), 5u);
    EXPECT_EQ(r.assembled_parts.size(), 3u);
    ASSERT_FALSE(r.rewards_distributed.empty());
    EXPECT_EQ(r.rewards_distributed.front(), (std::pair<std::string, int64_t>{"treasury", 150000}));
    EXPECT_EQ(ledger.pending_count(), r.rewards_distributed.size());
    EXPECT_EQ(ledger.get_balance("node_rewards"), before);
    EXPECT_EQ(ledger.get_balance("node_000"), 0);
    EXPECT_EQ(trust.get_metrics("node_001")->compute_accuracy > 500, true);
    const auto s = brain.stats();
    EXPECT_EQ(s["fragment_engine"]["active_queries"], 0);
    EXPECT_EQ(s["verifier"]["stored_results"], 0);
    EXPECT_EQ(s["queries_processed"], 1);
}

TEST(BrainOrchestratorTest, OnlyAcceptedRewardsAreListedAndStrangersNodesAreNotPaid) {
    FakeLedger ledger;
    ledger.refuse = {"architect"};
    BrainOrchestrator brain(nullptr, nullptr, quiet());
    brain.wire_reward_sink(ledger.sink());
    brain.wire_compute_handler(tasks());
    for (const char* id : {"mine-1", "mine-2"}) {
        NodeCapability n;
        n.node_id = id;
        n.role = NodeRole::THINKING;
        brain.register_node(n, {}, {}, 0, true);
    }
    NodeCapability stranger;
    stranger.node_id = "caller-wallet";
    stranger.role = NodeRole::MEMORY;
    brain.register_node(stranger);  // as POST /brain/register-node does
    NodeCapability stranger2 = stranger;
    stranger2.node_id = "caller-wallet-2";
    brain.register_node(stranger2);
    const auto r = brain.process_distributed_query("one two three", "", 1);
    std::map<std::string, int64_t> paid(r.rewards_distributed.begin(), r.rewards_distributed.end());
    EXPECT_FALSE(paid.count("architect"));
    EXPECT_FALSE(paid.count("caller-wallet"));
    EXPECT_FALSE(paid.count("caller-wallet-2"));
    EXPECT_TRUE(paid.count("mine-1"));
    EXPECT_EQ(paid.size(), ledger.queued.size());
    for (const auto& tx : ledger.queued) EXPECT_NE(tx.receiver, "caller-wallet");
    EXPECT_EQ(brain.self_registered_nodes(), (std::vector<std::string>{"mine-1", "mine-2"}));
}

TEST(BrainOrchestratorTest, NoRouteLeavesTheQueryUnverifiedAndCleansUpAfterFailures) {
    BrainOrchestrator brain(nullptr, nullptr, quiet());
    auto r = brain.process_distributed_query("nobody is listening", "", 1);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.fragments_verified, 0);
    EXPECT_FALSE(r.consensus_reached);

    brain.wire_compute_handler([](const std::string&, const common::Json&) -> common::Json {
        throw std::runtime_error("processor crashed");
    });
    register_simulated(brain);
    r = brain.process_distributed_query("this will fail", "", 2);
    EXPECT_FALSE(r.success);
    const auto s = brain.stats();
    EXPECT_EQ(s["fragment_engine"]["active_queries"], 0);
    EXPECT_EQ(s["fragment_engine"]["stored_fragment_keys"], 0);
    EXPECT_EQ(s["verifier"]["pending_queries"], 0);
}

TEST(BrainOrchestratorTest, WorkerSideComputesOwnFragmentsAndRefusesForeignOnes) {
    BrainOrchestrator brain(nullptr, nullptr, quiet());
    brain.wire_compute_handler(tasks());
    const auto fragments = brain.fragment_engine.fragment_query("a b c", "", 1, FragmentStrategy::KEYWORD, "own");
    NeuralSignal s;
    s.signal_id = fragments[1].fragment_id;
    s.query_id = "own";
    s.fragment_index = 1;
    s.encrypted_payload = fragments[1].encrypted_data;
    auto r = brain.process_incoming_signal(s);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->node_id, "local");

    BrainOrchestrator other(nullptr, nullptr, quiet());
    r = other.process_incoming_signal(s);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->error, "Failed to decrypt fragment");
    EXPECT_EQ(other.resource_limiter->stats()["active_tasks"], 0);

    auto busy = quiet();
    busy.limits->max_concurrent_tasks = 0;
    BrainOrchestrator full(nullptr, nullptr, std::move(busy));
    EXPECT_FALSE(full.process_incoming_signal(s));
}

TEST(BrainOrchestratorTest, AttestationAndLocationAtRegistration) {
    BrainOrchestrator brain(nullptr, nullptr, quiet());
    HardwareFingerprint fp;
    fp.fingerprint_hash = "same";
    NodeCapability a;
    a.node_id = "a";
    GeoLocation loc;
    loc.country_code = "TH";
    EXPECT_FALSE(brain.register_node(a, fp, loc));
    NodeCapability b;
    b.node_id = "b";
    const auto rejected = brain.register_node(b, fp);
    ASSERT_TRUE(rejected);
    EXPECT_FALSE(rejected->valid);
    EXPECT_FALSE(brain.signal_router.get_node("b"));
    EXPECT_EQ(brain.stats()["geo_shard"]["total_nodes"], 1);
    const auto keys = brain.stats();
    EXPECT_EQ(keys.size(), 16u);
}

TEST(BrainOrchestratorTest, ConcurrentQueriesLeaveNoKeysVotesOrPendingItems) {
    FakeLedger ledger;
    BrainOrchestrator brain(nullptr, nullptr, quiet());
    std::mutex ledger_mu;
    brain.wire_reward_sink([&](const chain::Transaction& tx) {
        std::lock_guard lock(ledger_mu);
        return ledger.sink()(tx);
    });
    brain.wire_compute_handler(tasks());
    register_simulated(brain);
    std::vector<std::thread> threads;
    std::atomic<int> verified{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const auto r = brain.process_distributed_query("query number " + std::to_string(t) + " about things", "",
                                                           t % 3 + 1);
            if (r.consensus_reached) ++verified;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(verified, 8);
    const auto s = brain.stats();
    EXPECT_EQ(s["fragment_engine"]["active_queries"], 0);
    EXPECT_EQ(s["fragment_engine"]["stored_fragment_keys"], 0);
    EXPECT_EQ(s["verifier"]["pending_queries"], 0);
    EXPECT_EQ(s["verifier"]["stored_results"], 0);
    EXPECT_EQ(s["signal_router"]["pending_queries"], 0);
    EXPECT_EQ(s["resource_limiter"]["active_tasks"], 0);
}

}  // namespace
}  // namespace velk::brain
