/*
 * Checks a bridge that queues question and answer pairs and posts each as tasks to a node over
 * HTTP. Queue tests set a first wait of 60 s, so the worker leaves the queue alone while it is
 * counted. Worker tests use the short waits of fast() and a fake node that records requests.
 * Because the worker runs on its own thread of control, results are read by polling stats()
 * through wait_stats() before the recorded calls are compared.
 */
#include "velk/bridge/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/brain/v3/adapter.h"
#include "tests/fakes/fake_task_node.h"

namespace velk::bridge {
namespace {

using namespace std::chrono_literals;
using tests::fakes::FakeTaskNode;

// Only the waiting is shortened: stats() still reports the unscaled throttle delay, which is why
// tests with throttle_scale 0.001 expect 0.5 and 10.0.
BridgeOptions fast(const std::string& url) {
    BridgeOptions o;
    o.node_url = url;
    o.first_wait_s = 0.01;
    o.poll_wait_s = 0.02;
    o.health_every_s = 60;
    o.http_timeout_s = 2;
    o.throttle_scale = 0.001;
    return o;
}

// Polls the bridge's statistics until `pred` holds (bounded), and returns the last map.
template <typename Pred>
common::Json wait_stats(const VELKBridge& b, Pred pred) {
    common::Json s = b.stats();
    // At most 300 sleeps of 10 ms, about 3 s. On a timeout the last map is still returned, so the
    // caller's own expectations fail and show the actual values.
    for (int i = 0; i < 300 && !pred(s); ++i) {
        std::this_thread::sleep_for(10ms);
        s = b.stats();
    }
    return s;
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(BridgeRulesTest, ThrottleFollowsTheNetworkCapacity) {
    struct Case {
        int64_t capacity;
        double delay;
    };
    // The cases sit on both sides of each step: 1 to 2, 3 to 4 and 7 to 8. A capacity of 0 gets
    // the longest delay.
    for (const auto& c : {Case{0, 10}, Case{1, 10}, Case{2, 3}, Case{3, 3}, Case{4, 1}, Case{7, 1},
                          Case{8, 0.5}, Case{50, 0.5}}) {
        EXPECT_EQ(throttle_delay(c.capacity), c.delay) << c.capacity;
    }
}

TEST(BridgeRulesTest, DefaultAddressIsThisNodesOwnPortOnLoopback) {
    common::testing::TempRoot root;
    root.set("VELK_PORT", "8123");
    EXPECT_EQ(default_node_url(), "http://127.0.0.1:8123");
    EXPECT_EQ(VELKBridge().node_url(), "http://127.0.0.1:8123");
    root.unset("VELK_PORT");
    EXPECT_EQ(default_node_url(), "http://127.0.0.1:8090");
    // A value outside the declaration's bounds (which the node refuses at start) never becomes the address.
    for (const char* bad : {"-1", "65536", "http"}) {
        root.set("VELK_PORT", bad);
        EXPECT_EQ(default_node_url(), "http://127.0.0.1:8090") << bad;
    }
}

TEST(BridgeQueueTest, IgnoredOffersChangeNothing) {
    BridgeOptions o = fast("http://127.0.0.1:9");
    o.first_wait_s = 60;
    VELKBridge b(o);
    b.verify_answer("คำถาม", "คำตอบ");  // not started
    b.start();
    // Two characters are too short for a question, and an empty side is ignored as well. These
    // offers must not count as dropped either; that counter is for a full queue.
    b.verify_answer("ab", "an answer");
    b.verify_answer("a question", "");
    b.verify_answer("", "an answer");
    const auto s = b.stats();
    EXPECT_EQ(s["queued"], 0);
    EXPECT_EQ(s["dropped"], 0);
    EXPECT_EQ(s["queue_size"], 0);
    b.stop();
    b.verify_answer("a question", "an answer");
    EXPECT_EQ(b.stats()["queued"], 0);
    EXPECT_EQ(b.stats()["running"], false);
}

TEST(BridgeQueueTest, TheTwoHundredFirstOfferDuringTheFirstWaitIsDropped) {
    BridgeOptions o = fast("http://127.0.0.1:9");
    o.first_wait_s = 60;
    VELKBridge b(o);
    b.start();
    // The first 200 offers fill the queue; the last one raises "dropped" and leaves "queued" at
    // 200.
    for (int i = 0; i < 201; ++i) b.verify_answer("question " + std::to_string(i), "answer");
    const auto s = b.stats();
    EXPECT_EQ(s["queued"], 200);
    EXPECT_EQ(s["dropped"], 1);
    EXPECT_EQ(s["queue_size"], 200);
}

TEST(BridgeWorkerTest, HealthWithoutInitializedMeansEveryItemIsDiscarded) {
    // The reply is valid JSON and even names active nodes, but without "initialized" the bridge
    // must still treat the node as down.
    FakeTaskNode node(FakeTaskNode::Options{R"({"brain": {"signal_router": {"active_nodes": 9}}})", nullptr});
    VELKBridge b(fast(node.url()));
    b.start();
    for (int i = 0; i < 3; ++i) b.verify_answer("question " + std::to_string(i), "answer");
    const auto s = wait_stats(b, [](const common::Json& j) { return j["velk_down"] == 3; });
    EXPECT_EQ(s["velk_down"], 3);
    EXPECT_EQ(s["velk_alive"], false);
    EXPECT_EQ(s["sent"], 0);
    // Discarded means never posted, not posted and failed.
    EXPECT_TRUE(node.calls("/tasks/submit").empty());
}

TEST(BridgeWorkerTest, PostsBothTasksWithExactBodiesCutBeforeTheJoin) {
    FakeTaskNode node;
    BridgeOptions o = fast(node.url());
    // In milliseconds this is 1700000000123.4, and the task ids below expect the fraction cut off.
    o.clock = [] { return 1700000000.1234; };  // every item in the same millisecond
    VELKBridge b(o);
    b.start();
    // Both texts are 100 characters over their limits of 2000 and 5000. The letters take three
    // bytes each in UTF-8, so a cut by bytes instead of characters would show up in the payloads.
    const std::string query = repeat("ถ", 2100), answer = repeat("ต", 5100);
    b.verify_answer(query, answer, "roreze3", "sess-1", 0.9);
    b.verify_answer("second question", "second answer", "roreze3", "", 0.5);
    ASSERT_TRUE(node.wait_for("/tasks/submit", 4, 5s));
    // The node can record the fourth request before the worker has counted its reply, so the
    // counters need a wait of their own.
    const auto s = wait_stats(b, [](const common::Json& j) { return j["sent"] == 2; });
    EXPECT_EQ(s["sent"], 2);
    // "sent" counts answers and "verified" counts accepted tasks: 2 answers with 2 tasks each give
    // 4.
    EXPECT_EQ(s["verified"], 4);
    EXPECT_EQ(s["failed"], 0);
    EXPECT_EQ(s["velk_alive"], true);
    EXPECT_EQ(s["active_brain_nodes"], 8);
    EXPECT_EQ(s["throttle_delay"], 0.5);

    const auto calls = node.calls("/tasks/submit");
    const common::Json brain = common::parse_json(calls[0].body), senti = common::parse_json(calls[1].body);
    std::vector<std::string> keys;
    for (auto it = brain.begin(); it != brain.end(); ++it) keys.push_back(it.key());
    // Compares the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"task_type", "query_id", "payload", "input_vector",
                                              "noise_seed", "query_hash"}));
    EXPECT_EQ(brain["task_type"], "brain_answer");
    // The id joins the millisecond and the first four letters of the task type.
    EXPECT_EQ(brain["query_id"], "bridge-1700000000123-brai");
    EXPECT_EQ(brain["payload"], (common::Json{{"text", repeat("ถ", 2000)}, {"session_id", "sess-1"}}));
    EXPECT_EQ(brain["input_vector"], common::Json::array());
    EXPECT_EQ(brain["noise_seed"], 0);
    EXPECT_EQ(brain["query_hash"], "");
    EXPECT_EQ(senti["task_type"], "sentiment_analysis");
    EXPECT_EQ(senti["query_id"], "bridge-1700000000123-sent");
    // Each part is cut before joining, giving 2000 + 1 + 5000 = 7001 characters.
    EXPECT_EQ(senti["payload"], (common::Json{{"text", repeat("ถ", 2000) + "\n" + repeat("ต", 5000)}}));
    // The second answer in the same millisecond still gets task ids of its own.
    EXPECT_EQ(common::parse_json(calls[2].body)["query_id"], "bridge-1700000000124-brai");
}

TEST(BridgeWorkerTest, OneFailedSubmissionDoesNotStopTheOther) {
    FakeTaskNode node(
        FakeTaskNode::Options{R"({"initialized": true})", [](const std::string& body) {
                                  // Brain tasks always fail here. The first answer's sentiment
                                  // task is queued, so that answer counts as sent; the second gets
                                  // "full", which is no acceptance despite status 200, so both its
                                  // tasks fail.
                                  if (body.find("\"brain_answer\"") != std::string::npos)
                                      return std::make_pair(500, std::string("oops"));
                                  if (body.find("fail both") != std::string::npos)
                                      return std::make_pair(200, std::string(R"({"status": "full"})"));
                                  return std::make_pair(200, std::string(R"({"status": "queued"})"));
                              }});
    VELKBridge b(fast(node.url()));
    b.start();
    b.verify_answer("a question", "an answer");
    b.verify_answer("fail both please", "an answer");
    const auto s = wait_stats(
        b, [](const common::Json& j) { return j["sent"].get<int>() + j["failed"].get<int>() == 2; });
    EXPECT_EQ(s["sent"], 1);
    EXPECT_EQ(s["verified"], 1);
    EXPECT_EQ(s["failed"], 1);
    // Two answers with two posts each: a failed brain task neither skips the sentiment task nor is
    // posted again.
    EXPECT_EQ(node.calls("/tasks/submit").size(), 4u);
    EXPECT_EQ(s["throttle_delay"], 10.0);  // no capacity reported
}

TEST(BridgeSinkTest, RecomputedAnswersAreNotBridged) {
    common::testing::TempRoot root;
    FakeTaskNode node;
    // Must come before the bridge's first use, so that its default address leads to the fake node.
    root.set("VELK_PORT", std::to_string(node.port()));
    install_answer_bridge();
    auto& adapter = pipeline::brain::v3::get_roreze3_adapter();
    {
        NoBridgeScope recomputing;
        EXPECT_TRUE(bridging_suppressed());
        const auto r = adapter.ask("สวัสดีครับ", "s");
        // Shows the answer was a confident one, so that the missing offer is due to the scope and
        // not to a low score.
        ASSERT_GT(r["confidence"].get<double>(), 0.3) << r.dump();
    }
    EXPECT_FALSE(bridging_suppressed());
    // Nothing above touched the bridge: its first use comes with the next confident answer.
    adapter.ask("สวัสดีครับ", "s");
    const auto s = get_velk_bridge().stats();
    // One, not two: the answer given inside the scope was not queued later.
    EXPECT_EQ(s["queued"], 1);
    EXPECT_EQ(get_velk_bridge().node_url(), node.url());
}

}  // namespace
}  // namespace velk::bridge
