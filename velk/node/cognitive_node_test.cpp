/*
 * Checks the node's arithmetic and repeatable noise, then the variance check, scoring and
 * cross-validation of the tester. The scoring cases give the tester a reference matrix before
 * running nodes of the same shard against it. Questions are picked at random, so the expected
 * scores must hold for whichever five are drawn.
 */
#include "velk/node/cognitive_node.h"

#include <gtest/gtest.h>

#include "velk/node/cognitive_test.h"

namespace velk::node {
namespace {

TEST(CognitiveNodeTest, ComputeWithAndWithoutShard) {
    CognitiveNode n("node_x", 1);
    Vector in = {0.5, 0.25};
    EXPECT_EQ(n.compute(in), in);
    EXPECT_EQ(n.queries_processed, 0);
    n.load_shard({{1.0, 2.0}, {4.0, 4.0}, {0.2}});
    // Row by row: 0.5 * 1 + 0.25 * 2 = 1.0; 0.5 * 4 + 0.25 * 4 = 3.0, cut to 1.0; and 0.5 * 0.2 =
    // 0.1 from the single value of the last row.
    EXPECT_EQ(n.compute(in), (Vector{1.0, 1.0, 0.1}));  // clamped, and short rows use what they have
    EXPECT_EQ(n.queries_processed, 1);
    EXPECT_EQ(n.str(), "CognitiveNode(node_x shard=1 rep=0.50)");
}

TEST(CognitiveNodeTest, NoiseRepeatsForTheSameSeed) {
    CognitiveNode n("a");
    n.load_shard({{0.5, 0.5}, {0.1, 0.1}});
    Vector in = {0.5, 0.5};
    auto a = n.compute_with_noise(in, 7);
    auto b = n.compute_with_noise(in, 7);
    auto c = n.compute_with_noise(in, 8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    for (double v : a) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
}

TEST(CognitiveTestTest, GradientCheckBands) {
    Vector in = {1.0};
    EXPECT_FALSE(gradient_check({}, {0.5}));
    EXPECT_FALSE(gradient_check(in, {}));
    EXPECT_TRUE(gradient_check(in, {0.3, 0.3, 0.3}));  // constant: variance 0
    // Values with population variance 0.08 fall in the noise band.
    double d = std::sqrt(0.08);
    // The values are about 0.217 and 0.783; each lies d from the mean 0.5, so the variance is d *
    // d = 0.08.
    EXPECT_FALSE(gradient_check(in, {0.5 - d, 0.5 + d}));
}

TEST(CognitiveTestTest, ConstantOutputFailsWhenTheReferenceIsKnown) {
    CognitiveTest tester;
    // With weights of 1/24 each expected value is the mean of the 24 inputs.
    Rows reference(8, Vector(24, 1.0 / 24));
    tester.set_reference_matrix(0, reference);

    CognitiveNode honest("honest", 0);
    honest.load_shard(reference);
    auto [ok, score, details] = tester.run_test(honest);
    EXPECT_TRUE(ok);
    EXPECT_EQ(score, 1.0);
    EXPECT_EQ(details["total"], 5);

    CognitiveNode cheat("cheat", 0);  // constant output, structured but wrong
    // Weights of 0.9 give 0.9 times the sum of the inputs, which is cut to 1.0 once that sum
    // passes about 1.11.
    cheat.load_shard(Rows(8, Vector(24, 0.9)));
    auto [ok2, score2, details2] = tester.run_test(cheat);
    EXPECT_FALSE(ok2);
    EXPECT_EQ(score2, 0.0);
    // One failed run moves the starting reputation to 0.9 * 0.5 + 0.1 * 0 = 0.45.
    EXPECT_NEAR(cheat.reputation, 0.45, 1e-12);
    EXPECT_EQ(tester.get_node_history("cheat").size(), 1u);
    EXPECT_EQ(tester.stats()["total_tests"], 2);
}

TEST(CognitiveTestTest, ResultOfAnotherLengthIsNotClose) {
    CognitiveTest tester;
    Rows reference(8, Vector(24, 1.0 / 24));
    tester.set_reference_matrix(0, reference);
    struct Case {
        const char* name;
        Rows shard;
    };
    Rows longer = reference;
    // The first eight values still match the reference exactly, so only the ninth can make this
    // fail.
    longer.push_back(Vector(24, 0.5));
    Rows shorter(reference.begin(), reference.end() - 1);
    for (const auto& c : {Case{"one value too many", longer}, Case{"one value too few", shorter}}) {
        CognitiveNode n(c.name, 0);
        n.load_shard(c.shard);
        auto [ok, score, details] = tester.run_test(n);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(score, 0.0) << c.name;
    }
}

TEST(CognitiveTestTest, CrossValidationNeedsTwoNodes) {
    CognitiveTest tester;
    CognitiveNode a("a");
    std::vector<CognitiveNode*> one = {&a};
    auto r = tester.cross_validate(one, {0.1, 0.2});
    EXPECT_EQ(r["valid"], true);
    EXPECT_EQ(r["reason"], "Not enough nodes for cross-validation");

    // Neither node has a shard, so both return the input; the single pair has cosine 1 and the
    // agreement rate is 1 / 1.
    CognitiveNode b("b");
    std::vector<CognitiveNode*> two = {&a, &b};
    auto r2 = tester.cross_validate(two, {0.1, 0.2});
    EXPECT_EQ(r2["valid"], true);
    EXPECT_EQ(r2["agreement_rate"], 1.0);
    EXPECT_EQ(r2["node_count"], 2);
}

}  // namespace
}  // namespace velk::node
