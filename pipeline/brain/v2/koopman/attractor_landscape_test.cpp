/*
 * Pins down the numbers of the attractor landscape, the free-energy meter and the neuromodulators,
 * using objects built inside the tests so the process-wide ones stay untouched. The landscape
 * tests go from the raw fingerprint to activation and then to the size limit, which needs a
 * hand-driven clock. The meter and neuromodulator tests feed short update sequences whose order
 * matters, because earlier updates leave state behind.
 */
#include "pipeline/brain/v2/koopman/attractor_landscape.h"

#include <gtest/gtest.h>

#include "pipeline/brain/v2/koopman/free_energy.h"
#include "pipeline/brain/v2/koopman/neuromodulator.h"

namespace pipeline::brain::v2::koopman {
namespace {

TEST(AttractorLandscapeTest, FingerprintOfAbc) {
    const Fingerprint f = fingerprint("abc");
    const double want[16] = {0.199117, 0.265489, 0.265489, 0.730096, 0,        0, 0, 0,
                             0,        0,        0,        0,        0.464606, 0, 0, 0.265489};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(f[i], want[i], 1e-6) << i;
    EXPECT_EQ(fingerprint(""), Fingerprint{});
    EXPECT_EQ(fingerprint_similarity(fingerprint(""), f), 0.0);
    // Case and outer blanks do not count, so "ABC " gives the same fingerprint; the next test
    // relies on this to hit the "abc" attractor.
    EXPECT_NEAR(fingerprint_similarity(fingerprint("ABC "), f), 1.0, 1e-12);
}

TEST(AttractorLandscapeTest, ActivationStrengthensOrBifurcates) {
    AttractorLandscape l;
    EXPECT_FALSE(l.find_nearest("abc"));
    auto first = l.activate("abc");
    EXPECT_TRUE(first.is_new_bifurcation);
    EXPECT_EQ(first.similarity, 1.0);
    auto again = l.activate("ABC ");
    EXPECT_FALSE(again.is_new_bifurcation);
    EXPECT_NEAR(l.attractors()[0].strength, 1.1, 1e-12);
    // Creating an attractor is not a hit: two activations give a count of 1 and a strength of 1.0
    // + 0.1 = 1.1.
    EXPECT_EQ(l.attractors()[0].hit_count, 1);
    l.activate("abc");
    EXPECT_NEAR(l.attractors()[0].strength, 1.2, 1e-12);
    EXPECT_EQ(l.attractors()[0].hit_count, 2);
    auto other = l.activate("xyz");  // shares no bucket with "abc"
    EXPECT_TRUE(other.is_new_bifurcation);
    EXPECT_EQ(l.n_attractors(), 2u);
    // From 1.2, 200 steps of 1.0 would reach 201.2, so the exact 10.0 below shows the cap.
    for (int i = 0; i < 200; ++i) l.activate("abc", 1.0);
    EXPECT_EQ(l.attractors()[0].strength, 10.0);
    l.decay(0.999);
    for (const auto& a : l.attractors()) EXPECT_GE(a.strength, 0.1);
    const auto s = l.summary();
    EXPECT_EQ(s["n_attractors"], 2);
    // Counts creations, not activations: "abc" and "xyz" made one each.
    EXPECT_EQ(s["bifurcations"], 2);
    EXPECT_EQ(s["top_attractors"].size(), 2u);
}

TEST(AttractorLandscapeTest, The201stAttractorIsPruned) {
    // Blank concepts have an all-zero fingerprint, so each one bifurcates under an id of its own.
    double now = 1000.0;
    // The clock reads now by reference, so adding 60 in the loop moves the landscape's time too.
    AttractorLandscape l([&] { return now; });
    l.activate("keep me");
    // Strength climbs to the cap of 10. The first blank gets the same activation time, 1000, so
    // only strength separates the two when one must go.
    for (int i = 0; i < 10; ++i) l.activate("keep me", 1.0);
    for (int i = 1; i <= 200; ++i) {
        EXPECT_TRUE(l.activate(std::string(i, ' ')).is_new_bifurcation);
        now += 60;
    }
    EXPECT_EQ(l.n_attractors(), 200u);
    // The weakest, least recently used one went: the first blank, not the strong early concept.
    const auto kept = l.attractors();
    EXPECT_EQ(kept[0].label, "keep me");
    // Labels keep the raw text, so two blanks at index 1 mean the one-blank concept has left.
    EXPECT_EQ(kept[1].label, "  ");
}

TEST(FreeEnergyTest, StatusActionsAndTrend) {
    FreeEnergyCalculator m;
    EXPECT_EQ(m.current_F(), 0.5);
    EXPECT_EQ(m.report().status, "no_data");
    auto s = m.update(0.5, 50);
    EXPECT_DOUBLE_EQ(s.model_complexity, 0.5);
    // 0.7 * 0.5 + 0.3 * 50 / 100 = 0.5. Error and complexity tie at 0.5, which selects the
    // complexity message.
    EXPECT_DOUBLE_EQ(s.total_F, 0.5);
    EXPECT_EQ(s.status, "learning");
    EXPECT_EQ(s.action,
              "🟡 กำลังเรียนรู้ — model ซับซ้อนขึ้น");
    EXPECT_EQ(m.update(1.0, 100).status, "confused");
    s = m.update(0.1, 0);
    EXPECT_NEAR(s.total_F, 0.07, 1e-12);
    EXPECT_EQ(s.status, "stable");
    EXPECT_DOUBLE_EQ(m.update(0.4).model_complexity, 0.0);  // keeps the remembered count

    FreeEnergyCalculator rising;
    // F climbs from 0.07 to 0.49, yet four updates are fewer than the five a trend needs.
    for (int i = 0; i < 4; ++i) rising.update(0.1 + 0.2 * i, 0);
    EXPECT_EQ(rising.report().trend, "stable");
    FreeEnergyCalculator ten;
    // Dividing by 0.7 cancels the error weight, so F runs evenly from 0.1 to 0.9. The halves
    // average about 0.278 and 0.722, a rise well above 0.05.
    for (int i = 0; i < 10; ++i) ten.update((0.1 + 0.8 * i / 9.0) / 0.7, 0);
    const auto r = ten.report();
    EXPECT_EQ(r.trend, "degrading");
    EXPECT_EQ(r.recommendations.back(), "📉 F กำลังเพิ่ม → trigger knowledge consolidation");
}

TEST(NeuromodulatorTest, DriftAndWorldParameters) {
    NeuromodulatorSystem n;
    EXPECT_DOUBLE_EQ(n.state().temperature(), 0.5);
    NeuroUpdate ok;
    ok.success = true;
    auto t = n.update(ok);
    EXPECT_NEAR(t.dopamine, 0.5025, 1e-12);
    EXPECT_NEAR(t.serotonin, 0.6015, 1e-12);
    n.reset();
    NeuroUpdate urgent;
    urgent.is_urgent = true;
    t = n.update(urgent);
    EXPECT_NEAR(t.dopamine, 0.44, 1e-12);
    EXPECT_NEAR(t.norepinephrine, 0.58, 1e-12);
    n.reset();
    const Theta w1 = n.get_world_theta("W1");
    EXPECT_NEAR(w1.dopamine, 0.22, 1e-12);
    EXPECT_NEAR(w1.norepinephrine, 0.78, 1e-12);
    EXPECT_NEAR(w1.serotonin, 0.39, 1e-12);
    EXPECT_NEAR(w1.acetylcholine, 0.36, 1e-12);
    const Theta w9 = n.get_world_theta("W9");
    EXPECT_NEAR(w9.serotonin, 0.6, 1e-12);
    for (int i = 0; i < 200; ++i) {
        NeuroUpdate bad;
        bad.success = false;
        bad.error_magnitude = 1.0;
        bad.is_novel = true;
        t = n.update(bad);
    }
    EXPECT_LE(t.acetylcholine, 0.95);
    // 200 updates leave 100 entries, so the history is bounded.
    EXPECT_EQ(n.history_size(), 100u);
    EXPECT_EQ(Theta::from_dict({{"dopamine", 0.9}, {"other", 1}}).dopamine, 0.9);
}

}  // namespace
}  // namespace pipeline::brain::v2::koopman
