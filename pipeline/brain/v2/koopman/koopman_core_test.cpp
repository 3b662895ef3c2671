/*
 * Checks the numeric helpers against small cases that can be worked out by hand. The decomposition
 * test builds data from a known linear system and expects its eigenvalues and first state back,
 * then feeds the resulting modes to the projection score. Other tests pin down boundaries,
 * tie-breaking and the exact text of error messages, so rewording a message in the implementation
 * breaks them. Each test stands alone and shares no state.
 */
#include "pipeline/brain/v2/koopman/koopman_core.h"

#include <gtest/gtest.h>

namespace pipeline::brain::v2::koopman {
namespace {

TEST(KoopmanCoreTest, CollapsePicksTheMostConfidentWorld) {
    EXPECT_THROW(collapse({}), std::invalid_argument);
    try {
        collapse({});
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "ต้องมี worlds อย่างน้อย 1");
    }
    auto one = collapse({{"W1", "a", 0.2}});
    EXPECT_EQ(one.first.world_id, "W1");
    EXPECT_EQ(one.second, "single");
    // 0.96 reaches the 0.95 threshold, while the 0.8 of the next case does not, though both are
    // the strongest in their list.
    auto win = collapse({{"W1", "a", 0.96}, {"W2", "b", 0.5}});
    EXPECT_EQ(win.first.world_id, "W1");
    EXPECT_EQ(win.second, "winner_take_all");
    auto weighted = collapse({{"W1", "a", 0.6}, {"W2", "b", 0.8}});
    EXPECT_EQ(weighted.first.world_id, "W2");
    EXPECT_EQ(weighted.second, "weighted");
    EXPECT_EQ(collapse({{"W1", "a", 0.7}, {"W2", "b", 0.7}}).first.world_id, "W1");  // first on a tie
}

TEST(KoopmanCoreTest, EigenvalueHealth) {
    struct Case {
        std::complex<double> lambda;
        const char* status;
        const char* action;
    };
    const Case cases[] = {
        {{1.0, 0}, "stable", "ปกติ ✅"},
        {{0.5, 0}, "forgetting", "trigger consolidation — |λ|=0.500 ต่ำกว่า 0.9"},
        {{1.2, 0}, "overfitting", "rebalance domain — |λ|=1.200 สูงกว่า 1.1"},
        {{1.0, 0.2}, "oscillating", "ปรับ learning rate — ระบบสั่นไม่เสถียร"},
        {{0.1, -0.5}, "oscillating", "ปรับ learning rate — ระบบสั่นไม่เสถียร"},
    };
    for (const auto& c : cases) {
        const EigenHealth h = eigenvalue_health(c.lambda);
        EXPECT_EQ(h.status, c.status);
        EXPECT_EQ(h.action, c.action);
    }
    // A purely imaginary value lies a quarter turn from the real axis, and the phase is in
    // degrees.
    EXPECT_NEAR(eigenvalue_health({0, 1}).phase, 90.0, 1e-12);
    // -1 and 1 tie on magnitude, and both beat 0.5, so the result is 1.0 whichever of the two is
    // picked.
    EXPECT_EQ(dominant_health({{0.5, 0}, {-1.0, 0}, {1.0, 0}}).magnitude, 1.0);
    EXPECT_EQ(batch_health({{1, 0}, {2, 0}}).size(), 2u);
}

TEST(KoopmanCoreTest, ConversionsAndObservables) {
    EXPECT_EQ(score_to_eigenvalue(12), 1.0);
    EXPECT_EQ(score_to_eigenvalue(-3), 0.0);
    EXPECT_DOUBLE_EQ(score_to_eigenvalue(7.5), 0.75);
    EXPECT_EQ(eigenvalue_to_score(2.0), 10.0);
    EXPECT_TRUE(is_confident(-0.8));
    EXPECT_FALSE(is_confident(0.69));
    EXPECT_TRUE(is_confident(0.4, 0.4));
    const RVector obs = encode_observable({3, 4});
    ASSERT_EQ(obs.size(), 4u);
    const double want[] = {0.6, 0.8, 0.36, 0.64};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(obs[i], want[i], 1e-12);
    EXPECT_EQ(encode_observable({3, 4}, 1).size(), 2u);
    // A zero vector skips the scaling, so no NaN appears, and it still doubles in length.
    EXPECT_EQ(encode_observable({0, 0}), (RVector{0, 0, 0, 0}));
    EXPECT_NEAR(prediction_error({1, 1, 9}, {1, 2}), 1 / std::sqrt(5.0), 1e-12);
    // The actual vector is zero, so the expected 5 is the plain length of {3, 4}.
    EXPECT_NEAR(prediction_error({3, 4}, {0, 0}), 5.0, 1e-12);
}

TEST(KoopmanCoreTest, DmdRecoversALinearSystem) {
    // x(t+1) = diag(0.9, 0.5) x(t) from (1, 1).
    RMatrix X{{1, 0.9, 0.81, 0.729}, {1, 0.5, 0.25, 0.125}};
    const DMDResult r = dmd(X);
    ASSERT_EQ(r.eigenvalues.size(), 2u);
    std::vector<double> re{r.eigenvalues[0].real(), r.eigenvalues[1].real()};
    // The eigenvalue solver promises no particular order, so the values are sorted before
    // comparison.
    std::sort(re.begin(), re.end());
    EXPECT_NEAR(re[0], 0.5, 1e-9);
    EXPECT_NEAR(re[1], 0.9, 1e-9);
    for (int f = 0; f < 2; ++f) {
        // Rebuilds one feature of the first snapshot as the sum of mode times amplitude. Both
        // features start at 1, and the imaginary parts must cancel.
        std::complex<double> x0 = 0;
        for (std::size_t k = 0; k < 2; ++k) x0 += r.modes[f][k] * r.amplitudes[k];
        EXPECT_NEAR(x0.real(), 1.0, 1e-9);
        EXPECT_NEAR(x0.imag(), 0.0, 1e-9);
    }
    EXPECT_EQ(build_K_from_dmd(r).size(), 2u);
    // Two independent modes span the whole two-feature plane, so {1, 1} is reproduced almost
    // exactly.
    EXPECT_NEAR(projection_score({1, 1}, r.modes), 1.0, 1e-9);
    try {
        // Two time steps are one short of the minimum of three.
        dmd({{1, 2}, {3, 4}});
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "X ต้องเป็น 2D array shape [features, timesteps>=3], got (2, 2)");
    }
    // Four time steps keep at most two modes even with more features.
    RMatrix wide{{1, 2, 3, 4}, {4, 1, 0, 2}, {0, 1, 5, 1}, {2, 2, 2, 9}};
    EXPECT_LE(dmd(wide).eigenvalues.size(), 2u);
}

TEST(KoopmanCoreTest, ShapeErrorsNameBothShapes) {
    try {
        interpolate_K({{1, 2}}, {{1}, {2}}, 0.5);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Shape mismatch: K1=(1, 2), K2=(2, 1)");
    }
    // t = 3 is clamped to 1 and returns the second matrix. At 0.25 below, the result is a quarter
    // of the way from zero: 0.5 and 1.
    EXPECT_EQ(interpolate_K({{0, 0}}, {{2, 4}}, 3.0), (RMatrix{{2, 4}}));
    EXPECT_EQ(interpolate_K({{0, 0}}, {{2, 4}}, 0.25), (RMatrix{{0.5, 1}}));
    try {
        project({1, 2, 3}, CMatrix{{1}, {2}});
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Dimension mismatch: x=3, modes=2");
    }
    // The same mismatch that makes project throw is turned into a score of 0 here.
    EXPECT_EQ(projection_score({1, 2, 3}, CMatrix{{1}, {2}}), 0.0);
}

}  // namespace
}  // namespace pipeline::brain::v2::koopman
