/*
 * Checks the verifier through its public functions, mostly with small results whose preset hashes
 * decide the vote, and with an adjustable clock for expiry. Tests that need a verifier build their
 * own, so the query ids they reuse share no state. Quorum size, ties, repeated votes, trust
 * reports and eviction are covered by submitting results in a fixed order and checking what comes
 * back.
 */
#include "velk/brain/verifier.h"

#include <gtest/gtest.h>

namespace velk::brain {
namespace {

common::Json result(const std::string& hash) { return {{"verification_hash", hash}, {"n", 1}}; }

// The lambda captures this, so a Recorder must stay alive as long as the verifier may call it.
struct Recorder {
    std::vector<std::pair<std::string, double>> calls;
    RedundantVerifier::TrustCallback callback() {
        return [this](const std::string& id, double a) { calls.emplace_back(id, a); };
    }
};

TEST(VerifierTest, ResultsNeededPerExpectedCount) {
    // For 5 expected, 5 * 2/3 is 3.33, cut to 3, and adding 1 gives 4; for 1 the sum is 1 and the
    // minimum of 2 applies.
    const std::size_t expected[] = {2, 2, 3, 3, 4, 5, 5};
    for (int e = 1; e <= 7; ++e) EXPECT_EQ(results_needed(e), expected[e - 1]) << e;
}

TEST(VerifierTest, ThreeIdenticalResultsReachConsensus) {
    RedundantVerifier v;
    Recorder r;
    v.set_trust_callback(r.callback());
    EXPECT_FALSE(v.submit_result("q", 0, "a", result("h1")));
    EXPECT_FALSE(v.submit_result("q", 0, "b", result("h1")));
    auto vote = v.submit_result("q", 0, "c", result("h1"));
    ASSERT_TRUE(vote);
    EXPECT_TRUE(vote->consensus_reached);
    EXPECT_EQ(vote->agreement_ratio, 1.0);
    EXPECT_TRUE(vote->disagreeing_nodes.empty());
    EXPECT_EQ(r.calls, (std::vector<std::pair<std::string, double>>{{"a", 1.0}, {"b", 1.0}, {"c", 1.0}}));
    EXPECT_TRUE(v.is_query_fully_verified("q", 1));
    EXPECT_FALSE(v.is_query_fully_verified("q", 2));
}

TEST(VerifierTest, VoteOutcomes) {
    struct Case {
        std::vector<std::string> hashes;
        int64_t expected;
        bool consensus;
        double ratio;
        std::vector<std::string> agree;
        std::vector<std::string> disagree;
    };
    // The node count equals the quorum in each row, so the vote comes with the last submission.
    // The first two rows are ties, won by the group formed first.
    const std::vector<Case> cases = {
        {{"A", "B"}, 2, false, 0.5, {"n0"}, {"n1"}},
        {{"A", "B", "C"}, 3, false, 1.0 / 3, {"n0"}, {"n1", "n2"}},
        {{"A", "B", "B"}, 3, true, 2.0 / 3, {"n1", "n2"}, {"n0"}},
    };
    for (const auto& c : cases) {
        RedundantVerifier v;
        std::optional<VerificationResult> vote;
        for (std::size_t i = 0; i < c.hashes.size(); ++i) {
            vote = v.submit_result("q", 1, "n" + std::to_string(i), result(c.hashes[i]), c.expected);
        }
        ASSERT_TRUE(vote);
        EXPECT_EQ(vote->consensus_reached, c.consensus);
        EXPECT_DOUBLE_EQ(vote->agreement_ratio, c.ratio);
        EXPECT_EQ(vote->agreeing_nodes, c.agree);
        EXPECT_EQ(vote->disagreeing_nodes, c.disagree);
        // Where one node agrees it is n0, holding the first hash; in the last row the majority
        // begins at n1, hence index 1.
        EXPECT_EQ((*vote->consensus_result)["verification_hash"], c.hashes[c.agree.size() == 1 ? 0 : 1]);
    }
}

TEST(VerifierTest, ContentHashIgnoresTimingFieldsAndKeepsThaiRaw) {
    const common::Json a = {{"task_type", "text_stats"}, {"data", "ก ข"}, {"keywords", common::Json::array()},
                            {"compute_ms", 1.5}};
    // The fixed value pins the serialised form: a change to key order or to the escaping of
    // non-ASCII text would alter it.
    EXPECT_EQ(result_vote_hash(a), "ca0c420755d688a6");
    common::Json b = a;
    b["compute_ms"] = 99.0;
    b["timestamp"] = 5.0;
    b["node_id"] = "x";
    EXPECT_EQ(result_vote_hash(b), result_vote_hash(a));
    EXPECT_EQ(result_vote_hash({{"verification_hash", "own"}}), "own");
}

TEST(VerifierTest, SingleExpectedNeverVotesAndResubmissionReplaces) {
    RedundantVerifier v;
    // Five submissions from one node fill a single slot, while even an expected count of 1 needs
    // two distinct nodes.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(v.submit_result("q", 0, "solo", result("h"), 1));
    auto forced = v.force_verify("q", 0);
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->total_responses, 1);
    EXPECT_FALSE(v.force_verify("q", 9));
}

TEST(VerifierTest, TrustCallbackOncePerNodeAndFragment) {
    RedundantVerifier v;
    Recorder r;
    v.set_trust_callback(r.callback());
    v.submit_result("q", 0, "a", result("h"));
    v.submit_result("q", 0, "b", result("h"));
    v.submit_result("q", 0, "c", result("h"));
    v.submit_result("q", 0, "d", result("x"));
    v.submit_result("q", 0, "c", result("h"));  // re-votes, reports nobody again
    EXPECT_EQ(r.calls.size(), 4u);
    EXPECT_EQ(r.calls.back(), (std::pair<std::string, double>{"d", 0.0}));
    // Votes ran on the third, fourth and fifth submissions, while each of the four nodes was
    // reported once.
    EXPECT_EQ(v.stats()["total_verified"], 3);
}

TEST(VerifierTest, LateResultsExpireAndQueriesAreCapped) {
    auto t = std::make_shared<double>(1000.0);
    RedundantVerifier v(2.0 / 3, [t] { return *t; }, 3);
    v.submit_result("late", 0, "a", result("h"));
    *t += 301;
    // The clock now reads 1301, so "late" is 301 seconds old, past the limit of 300, and inserting
    // q1 evicts it.
    v.submit_result("q1", 0, "a", result("h"));
    EXPECT_EQ(v.stats()["pending_queries"], 1);  // "late" went
    for (const char* q : {"q2", "q3", "q4"}) {
        *t += 1;
        v.submit_result(q, 0, "a", result("h"));
    }
    // Inserting q4 made four queries against a cap of 3, so one had to go.
    EXPECT_EQ(v.stats()["pending_queries"], 3);
    EXPECT_FALSE(v.force_verify("q1", 0));  // the oldest went first
    EXPECT_TRUE(v.force_verify("q4", 0));
    v.cleanup_query("q4");
    EXPECT_EQ(v.stats()["pending_queries"], 2);
}

TEST(VerifierTest, StatsAndMapForm) {
    RedundantVerifier v;
    v.submit_result("q", 0, "a", result("h"), 2);
    auto vote = v.submit_result("q", 0, "b", result("z"), 2);
    const auto d = vote->to_dict();
    EXPECT_FALSE(d.contains("consensus_result"));
    EXPECT_EQ(d["agreement_ratio"], 0.5);
    const auto s = v.stats();
    EXPECT_EQ(s["consensus_rate"], 0.0);
    EXPECT_EQ(s["total_disagreements"], 1);
    EXPECT_EQ(s["stored_results"], 1);
    EXPECT_EQ(s["threshold"], 0.6666666666666666);
}

}  // namespace
}  // namespace velk::brain
