/*
 * Runs each check from the node's side to the verifying side within one process. Besides good
 * input, the tests feed changed results, wrong nonces, unknown ids and altered proofs, and then
 * use the totals to confirm which of these were counted.
 */
#include "velk/brain/verifiable_compute.h"

#include <gtest/gtest.h>

namespace velk::brain {
namespace {

TEST(CommitRevealTest, GoldenCommitmentAndReveals) {
    const common::Json result = {{"answer", "42"}, {"score", 0.5}};
    // A fixed nonce makes the hash repeatable, so any change to the canonical text or to the way
    // the nonce is joined shows up here.
    const std::string nonce = "00112233445566778899aabbccddeeff";
    EXPECT_EQ(commitment_hash(result, nonce), "933b440cd92d9a75f6f655b41a5c90dc842e43a22827a690b01ed34ddbf2313f");

    CommitRevealManager m;
    const auto [hash, fresh] = create_commitment(result);
    EXPECT_EQ(fresh.size(), 32u);
    EXPECT_TRUE(m.submit_commitment("a", "q", 0, hash));
    EXPECT_FALSE(m.submit_commitment("a", "q", 0, hash));
    EXPECT_TRUE(m.all_committed("q", 0, 1));
    EXPECT_FALSE(m.all_committed("q", 0, 2));
    common::Json changed = result;
    changed["score"] = 0.6;
    // Two failed reveals, one with a changed result and one with a wrong nonce, come first to show
    // that the commitment survives them.
    EXPECT_FALSE(m.verify_reveal("a", "q", 0, changed, fresh));
    EXPECT_FALSE(m.verify_reveal("a", "q", 0, result, nonce));
    EXPECT_TRUE(m.verify_reveal("a", "q", 0, result, fresh));
    EXPECT_FALSE(m.verify_reveal("b", "q", 0, result, fresh));  // no commitment: not counted
    const auto s = m.stats();
    EXPECT_EQ(s["total_reveals"], 3);
    EXPECT_EQ(s["total_mismatches"], 2);
    m.cleanup("q");
    EXPECT_EQ(m.stats()["active_queries"], 0);
}

TEST(ChallengeTest, SuspicionNeedsThreeOutcomes) {
    ChallengeManager m;
    EXPECT_FALSE(m.issue_challenge("n", "q", 0));
    m.add_challenge_to_bank({{"text", "a b"}}, {{"count", 2}});
    // The bank holds one entry, so the random pick is certain and the right count is 2. The
    // returned optional equals false only if the challenge was found, so an unknown id would fail
    // these comparisons.
    auto answer = [&](bool right) {
        const auto c = m.issue_challenge("n", "q", 0);
        return m.verify_response(c->challenge_id, right ? common::Json{{"count", 2}} : common::Json{{"count", 3}});
    };
    EXPECT_EQ(answer(false), false);
    EXPECT_EQ(answer(false), false);
    EXPECT_FALSE(m.is_node_suspicious("n"));  // 2 failed of 2
    EXPECT_EQ(answer(true), true);
    EXPECT_EQ(answer(false), false);
    EXPECT_DOUBLE_EQ(m.get_node_pass_rate("n"), 0.25);
    EXPECT_TRUE(m.is_node_suspicious("n"));  // 3 failed of 4
    // Here the optional itself must be empty; a stored false would make this check fail.
    EXPECT_FALSE(m.verify_response("unknown", {}));
    EXPECT_EQ(m.get_node_pass_rate("fresh"), 1.0);
    EXPECT_EQ(m.stats()["suspicious_nodes"], common::Json{"n"});
    m.cleanup("q");
    EXPECT_EQ(m.stats()["total_issued"], 4);
}

TEST(ProofTest, SixStepsGiveTwoIntermediatesAndLengthSeven) {
    ComputationProofBuilder b("n", "q", 0, {{"text", "x"}});
    // Links are kept after steps 3 and 6, and the final link makes the length 6 + 1 = 7.
    for (int i = 0; i < 6; ++i) b.record_step("step" + std::to_string(i), {{"i", i}});
    const auto p = b.finalize({{"done", true}});
    EXPECT_EQ(p.intermediate_hashes.size(), 2u);
    EXPECT_EQ(p.chain_length, 7);
    EXPECT_EQ(p.chain_start, canonical_result_hash({{"text", "x"}}));
    EXPECT_EQ(p.to_dict()["intermediate_count"], 2);

    ComputationProofVerifier v;
    EXPECT_TRUE(v.submit_proof(p, p.chain_start));
    EXPECT_FALSE(v.submit_proof(p, "other"));
    ComputationProof empty = p;
    empty.chain_length = 0;
    EXPECT_FALSE(v.submit_proof(empty));
    // Only the first proof was stored, so there is nothing to compare yet.
    EXPECT_TRUE(v.check_consistency("q", 0));
    ComputationProof odd = p;
    odd.chain_start = "different";
    // Accepted because no expected hash is given, which puts a second, different start beside the
    // first.
    EXPECT_TRUE(v.submit_proof(odd));
    EXPECT_FALSE(v.check_consistency("q", 0));
    // The two rejections are the wrong expected hash and the zero length.
    EXPECT_EQ(v.stats()["total_rejected"], 2);
}

}  // namespace
}  // namespace velk::brain
