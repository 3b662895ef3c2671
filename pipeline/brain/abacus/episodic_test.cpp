/*
 * Checks two stores built from past queries: episodes kept per user, and counts of which domain
 * followed which. Each test builds its own AbacusSetup, whose clock and flags the objects use
 * through the shared config. The persistence tests go through files: a file is saved or planted
 * first, then a new object on the same config must show what could be read from it. Caps, ties and
 * minimum counts are checked right at their edges.
 */
#include "pipeline/brain/abacus/episodic.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs.h"
#include "pipeline/brain/abacus/predictor.h"
#include "pipeline/brain/abacus/test_support.h"

namespace pipeline::brain::abacus {
namespace {

using testing::AbacusSetup;

TEST(EpisodicMemoryTest, AUserKeepsItsNewestThousand) {
    AbacusSetup setup;
    EpisodicMemory mem(setup.config);
    for (int i = 0; i < 1200; ++i) {
        setup.now += 1;
        mem.record("u1", "h" + std::to_string(i), {i % 2 ? "backend" : "devops"}, "pipeline", 0.5);
    }
    // Episodes h0 to h199 are gone; the 1,000 left are h200 to h1199, half of them odd, which
    // gives the 500 and 500 below.
    EXPECT_EQ(mem.stats(), (common::Json{{"total_episodes", 1000}, {"total_users", 1}}));
    const auto recent = mem.recall("u1", std::vector<std::string>{"backend"}, 3);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].query_hash, "h1199");
    // h1198 is passed over because even numbers were recorded under devops and the recall asks for
    // backend.
    EXPECT_EQ(recent[1].query_hash, "h1197");
    EXPECT_EQ(mem.get_user_domains("u1"), (std::map<std::string, int64_t>{{"backend", 500}, {"devops", 500}}));
    EXPECT_TRUE(mem.recall("nobody").empty());
}

TEST(EpisodicMemoryTest, TheTotalCapDropsTheOldestOverAllUsers) {
    AbacusSetup setup;
    EpisodicMemory mem(setup.config);
    // 50 users of 1,000 episodes, user k's all older than user k+1's; the 50,001st trims to 49,000.
    for (int u = 0; u < 50; ++u) {
        // Explicit times fix the age order over all users: user-0 has 1000 to 1999, user-1 has
        // 2000 to 2999, and so on up to 50999.
        for (int i = 0; i < 1000; ++i)
            mem.record("user-" + std::to_string(u), "h", {"general"}, "pipeline", 0.0, 1000.0 + u * 1000 + i);
    }
    EXPECT_EQ(mem.total(), 50000u);
    mem.record("late", "h", {"general"}, "pipeline");
    EXPECT_EQ(mem.total(), 49000u);
    EXPECT_TRUE(mem.get_user_domains("user-0").empty());
    // Going from 50,001 to 49,000 takes 1,001 drops: all 1,000 of user-0 and the oldest one of
    // user-1.
    EXPECT_EQ(mem.get_user_domains("user-1").at("general"), 999);
    EXPECT_EQ(mem.get_user_domains("late").at("general"), 1);
    EXPECT_EQ(mem.stats(), (common::Json{{"total_episodes", 49000}, {"total_users", 50}}));
}

TEST(EpisodicMemoryTest, SavedEpisodesComeBackAndABadLineKeepsWhatCameBefore) {
    AbacusSetup setup;
    {
        EpisodicMemory mem(setup.config);
        mem.record("ผู้ใช้", "h1", {"legal"}, "flash_hit", 0.9);
        mem.record("b", "h2", {}, "pipeline");
        mem.record("ผู้ใช้", "h3", {"medical", "legal"}, "pipeline", 0.4);
        mem.save();
    }
    auto text = *common::read_text(setup.file("episodic.jsonl"));
    EXPECT_NE(text.find("\"user_id\": \"ผู้ใช้\""), std::string::npos);
    const auto second_line = text.find('\n') + 1;
    // Replaces only the second line and keeps the valid third one, so the total of 1 below shows
    // that reading stops at the bad line instead of skipping it.
    const std::string damaged = text.substr(0, second_line) + "{\"user_id\": \"b\", \"extra\": 1}\n" +
                                text.substr(text.find('\n', second_line) + 1);
    common::write_atomic(setup.file("episodic.jsonl"), damaged);
    EpisodicMemory again(setup.config);
    EXPECT_EQ(again.total(), 1u);
    EXPECT_EQ(again.recall("ผู้ใช้")[0].result_type, "flash_hit");
    again.save();
    // The damaged file went aside whole before the rewrite.
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(setup.config->data_dir)) {
        if (e.path().filename().string().starts_with("episodic.jsonl.corrupt-")) {
            ++aside;
            EXPECT_EQ(*common::read_text(e.path()), damaged);
        }
    }
    EXPECT_EQ(aside, 1);
}

TEST(EpisodicMemoryTest, OffFlagRecordsNothing) {
    AbacusSetup setup;
    setup.config->flags.episodic_memory = false;
    EpisodicMemory mem(setup.config);
    mem.record("u", "h", {"general"}, "pipeline");
    EXPECT_EQ(mem.total(), 0u);
}

TEST(QueryPredictorTest, PredictsOnlyFromTransitionsSeenFiveTimes) {
    AbacusSetup setup;
    QueryPredictor p(setup.config);
    // Each update counts a step from the previous call's domain to its own. Four rounds give
    // backend to devops 4 times and devops to backend 3 times; the update after the loop makes the
    // latter 4.
    for (int i = 0; i < 4; ++i) {
        p.update({"backend"});
        p.update({"devops"});
    }
    p.update({"backend"});
    EXPECT_EQ(p.get_transition_count("backend", "devops"), 4);
    EXPECT_TRUE(p.predict({"backend"}).empty());
    p.update({"devops"});
    const auto predicted = p.predict({"backend"});
    ASSERT_EQ(predicted.size(), 1u);
    EXPECT_EQ(predicted[0].first, "devops");
    EXPECT_EQ(predicted[0].second, 1.0);
    p.save();
    QueryPredictor again(setup.config);
    EXPECT_EQ(again.get_transition_count("backend", "devops"), 5);
    // Nine is the 5 steps from backend to devops plus the 4 back.
    EXPECT_EQ(again.stats(), (common::Json{{"domains_tracked", 2}, {"total_transitions", 9}}));
}

TEST(QueryPredictorTest, SharesAreTopThreeLargestFirst) {
    AbacusSetup setup;
    QueryPredictor p(setup.config);
    const std::vector<std::pair<std::string, int>> counts = {
        {"frontend", 5}, {"devops", 10}, {"security", 5}, {"business", 20}};
    for (const auto& [to, n] : counts) {
        for (int i = 0; i < n; ++i) {
            p.update({"backend"});
            p.update({to});
        }
    }
    const auto predicted = p.predict({"backend"});
    ASSERT_EQ(predicted.size(), 3u);
    EXPECT_EQ(predicted[0].first, "business");
    EXPECT_EQ(predicted[1].first, "devops");
    EXPECT_EQ(predicted[2].first, "frontend");  // tie with security: first scored wins
    // The share is taken over all 40 steps out of backend, including security's 5 that the top
    // three leave out: 20 / 40 = 0.5.
    EXPECT_DOUBLE_EQ(predicted[0].second, 0.5);
}

TEST(QueryPredictorTest, ADamagedFileLeavesNoTransitions) {
    AbacusSetup setup;
    std::filesystem::create_directories(setup.config->data_dir);
    common::write_atomic(setup.file("transitions.json"), "{\"backend\": {\"devops\": -3}}");
    QueryPredictor p(setup.config);
    EXPECT_EQ(p.get_transition_count("backend", "devops"), 0);
}

}  // namespace
}  // namespace pipeline::brain::abacus
