// The brain layer in the real velk_node binary: health's brain report, local-first and distributed brain
// queries, the start-up self test on the console, and a second node's answer to a foreign activation.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/fs.h"
#include "common/json.h"
#include "tests/e2e/node_process.h"
#include "tests/fakes/fake_bootstrap.h"

namespace tests::e2e {
namespace {

using tests::fakes::FakeBootstrap;

NodeOptions brain_node(const FakeBootstrap& boot) {
    NodeOptions o;
    o.env["VELK_BOOTSTRAP_URL"] = boot.url();
    o.env["VELK_IP_ECHO_URL"] = boot.url() + "/ip";
    // Admission must not depend on how busy the test machine is.
    o.env["VELK_MAX_CPU"] = "100";
    o.env["VELK_MAX_RAM_MB"] = "0";
    return o;
}

bool wait_for_text(const NodeProcess& node, const std::string& text, double timeout_s) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
        if (node.stdout_text().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(BrainNodeTest, HealthQueriesAndSelfTest) {
    FakeBootstrap boot;
    NodeProcess node(brain_node(boot));

    const auto health = common::parse_json(node.get("/health").body);
    ASSERT_TRUE(health.contains("brain")) << health.dump();
    for (const char* key : {"signal_router", "fragment_engine", "verifier", "reward_engine", "resource_limiter",
                            "remote_dispatch", "attestation", "geo_shard", "sig_aggregator", "commit_reveal",
                            "challenge_mgr", "proof_verifier", "erasure_coding", "tee"}) {
        EXPECT_TRUE(health["brain"].contains(key)) << key;
    }
    EXPECT_GE(health["brain"]["signal_router"]["active_nodes"].get<int>(), 5);

    auto reply = node.post("/brain/query", R"({"query": "สวัสดีครับ"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto body = common::parse_json(reply.body);
    EXPECT_EQ(body["self_contained"], true) << reply.body;
    EXPECT_FALSE(body["answer"].get<std::string>().empty());
    EXPECT_EQ(body["success"], true) << reply.body;

    // A question the engine has no data for is answered with its no-data reply, and that is no success.
    reply = node.post("/brain/query", R"({"query": "ดาวเคราะห์นอกระบบ HD-9999b คืออะไร"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    body = common::parse_json(reply.body);
    EXPECT_EQ(body["success"], false) << reply.body;
    EXPECT_EQ(body["provenance"]["kind"], "unknown") << reply.body;

    reply = node.post("/brain/query",
                      R"({"query": "explain how clouds make rain", "mode": "distributed", "intent": "explain"})");
    ASSERT_EQ(reply.status, 503) << reply.body;
    body = common::parse_json(reply.body);
    EXPECT_EQ(body["fragments_total"], 3);
    EXPECT_EQ(body["fragments_verified"], 3);
    EXPECT_EQ(body["consensus_reached"], true);

    EXPECT_EQ(node.post("/brain/query", R"({"query": ""})").status, 400);
    EXPECT_EQ(node.post("/brain/register-node", R"({"node_id": "x", "location": {"planet": 1}})").status, 422);

    // The start-up self test prints its report two seconds after start.
    ASSERT_TRUE(wait_for_text(node, "Self Test", 30.0)) << node.stdout_text();
    ASSERT_TRUE(wait_for_text(node, "  Result: ", 60.0)) << node.stdout_text();
    EXPECT_NE(node.stdout_text().find("[PASS] Full distributed query (E2E)"), std::string::npos);
}

// Secrets pasted into POST /brain/query in forms no issuer list holds, one split over two questions of a
// session, and one in a distributed query's intent: none reaches a reply, the node's output or a file.
TEST(BrainNodeTest, PlantedSecretsReachNoReplyLogOrFile) {
    FakeBootstrap boot;
    NodeProcess node(brain_node(boot));
    const struct {
        const char* query;
        const char* session;
        const char* mode;
        const char* intent;
    } asks[] = {
        {"redis://:PLANTEDrds9@cache.local:6379 ต่อไม่ได้", "e1", "local", "general"},
        {"curl -u admin:PLANTEDcurl7 https://api.local คืออะไร", "e2", "local", "general"},
        {"รหัสผ่านอีเมลของผมคือ PLANTEDmail ช่วยดู", "e3", "local", "general"},
        {"my api key is", "e4", "local", "general"},
        {"PLANTEDsplit99", "e4", "local", "general"},
        {"mytool --api-key=PLANTEDopt42 fails", "e5", "distributed", "general"},
        {"explain how clouds make rain", "e6", "distributed", "password: PLANTEDintent"},
        {"โทเค็นของบอทคือ 123456789:AAHPLANTEDbotTokenValue0123456789xyz", "e7", "local", "general"},
    };
    std::string replies;
    for (const auto& a : asks) {
        const common::Json body = {{"query", a.query}, {"session_id", a.session}, {"mode", a.mode}, {"intent", a.intent}};
        const auto reply = node.post("/brain/query", body.dump());
        EXPECT_EQ(reply.status, a.mode == std::string("distributed") ? 503 : 200) << a.query << " " << reply.body;
        replies += reply.body + "\n";
    }
    // The answer bridge queues verification tasks on the node's own queue: a worker's poll reads them.
    replies += node.get("/tasks/poll?node_id=probe-node-1", {{"User-Agent", "VELK-Node/1.5.7"}}).body;
    node.stop();
    EXPECT_EQ(replies.find("PLANTED"), std::string::npos) << replies;
    // The replies do name what was asked, masked: the doors were passed, not skipped.
    EXPECT_NE(replies.find("***"), std::string::npos) << replies;
    EXPECT_EQ(node.stdout_text().find("PLANTED"), std::string::npos) << node.stdout_text();
    EXPECT_EQ(node.stderr_text().find("PLANTED"), std::string::npos) << node.stderr_text();
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(node.root(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const auto text = common::read_text(it->path());
        if (text) {
            EXPECT_EQ(text->find("PLANTED"), std::string::npos) << it->path();
        }
    }
}

// POST /brain/query says success only for an answer the gate admits, in either mode: a template that
// answers nothing, another attribute or a part of a subject, the local clock for a place nobody listed and
// a bill computed from half its numbers are no success on a fresh node; the distributed mode hands out no
// answer at all, so it is never one.
TEST(BrainNodeTest, OnlyAnAdmittedAnswerIsASuccess) {
    FakeBootstrap boot;
    NodeProcess node(brain_node(boot));
    struct Case {
        const char* query;
        bool success;
    };
    const Case cases[] = {
        {"เมืองหลวงของประเทศญี่ปุ่นคืออะไร", true},
        {"12 + 8 * 3", true},
        {"วันนี้วันจันทร์ อีก 3 วันเป็นวันอะไร", true},
        {"Should I take antibiotics for a cold?", false},
        {"AI", false},
        {"?", false},
        {"What is the population of France?", false},
        {"ประชากรของเขตบางรักในกรุงเทพมีกี่คน", false},
        {"What time is it in Ouagadougou?", false},
        {"ซื้อปากกา 3 ด้าม ด้ามละ 10 บาท และสมุด 2 เล่ม เล่มละ 20 บาท รวมจ่ายเท่าไร", false},
        // every word of the question is one the answer's entry declared: a negation, a count or another year
        // asks something else
        {"ภูเขาที่สูงที่สุดในโลกคืออะไร", true},
        {"ภูเขาที่ไม่ใช่ภูเขาที่สูงที่สุดในโลกคืออะไร", false},
        {"ภูเขาที่สูงที่สุดในโลกสามลูกคืออะไร", false},
        {"ประเทศไทยมีกี่จังหวัดในปี 2500", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto reply = node.post("/brain/query", common::Json{{"query", c.query}}.dump());
        ASSERT_EQ(reply.status, 200) << reply.body;
        const auto body = common::parse_json(reply.body);
        EXPECT_EQ(body["success"], c.success) << reply.body;
    }
    for (const char* q : {"explain how clouds make rain", "เมืองหลวงของประเทศญี่ปุ่นคืออะไร"}) {
        SCOPED_TRACE(q);
        const auto reply = node.post("/brain/query", common::Json{{"query", q}, {"mode", "distributed"}}.dump());
        ASSERT_EQ(reply.status, 503) << reply.body;
        const auto body = common::parse_json(reply.body);
        EXPECT_EQ(body["success"], false) << reply.body;
        EXPECT_NE(body.value("detail", std::string()).find("gave no answer"), std::string::npos) << reply.body;
        EXPECT_EQ(body["consensus_reached"], true) << reply.body;
    }
}

// A confident local answer is handed to the answer bridge, which queues its two verification tasks on the
// node's own task queue (after its first health check, ten seconds after start).
TEST(BrainNodeTest, ConfidentAnswerQueuesTwoVerificationTasks) {
    FakeBootstrap boot;
    NodeProcess node(brain_node(boot));
    auto reply = node.post("/brain/query", R"({"query": "สวัสดีครับ"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_GT(common::parse_json(reply.body).value("confidence", 0.0), 0.3) << reply.body;

    common::Json stats;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        stats = common::parse_json(node.get("/tasks/stats").body);
        if (stats["by_type"].contains("brain_answer") && stats["by_type"].contains("sentiment_analysis")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(stats["by_type"].value("brain_answer", 0), 1) << stats.dump();
    EXPECT_EQ(stats["by_type"].value("sentiment_analysis", 0), 1) << stats.dump();
    EXPECT_EQ(stats["queue_size"], 2) << stats.dump();
}

TEST(BrainNodeTest, SecondNodeCannotOpenAnotherNodesFragment) {
    FakeBootstrap boot;
    NodeProcess first(brain_node(boot));
    NodeProcess second(brain_node(boot));
    // A fragment sealed by the first node's query keys: its payload means nothing to the second node.
    const std::string activation =
        R"({"signal_id": "sig-1", "signal_type": "activate", "source_node": "cortex", "target_role": "thinking",)"
        R"( "query_id": "q-from-first", "fragment_index": 1, "total_fragments": 3,)"
        R"( "encrypted_payload": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "key_id": "", "required_capability": "compute"})";
    const auto reply = second.post("/brain/signal/activate", activation);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto body = common::parse_json(reply.body);
    EXPECT_EQ(body["success"], false) << reply.body;
    EXPECT_EQ(body["error"], "Failed to decrypt fragment");
    // The sending node computes such fragments itself: its own distributed query still verifies.
    const auto own = common::parse_json(
        first.post("/brain/query", R"({"query": "rain falls from clouds", "mode": "distributed"})").body);
    EXPECT_EQ(own["fragments_verified"], 3);
}

}  // namespace
}  // namespace tests::e2e
