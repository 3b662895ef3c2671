/*
 * Checks the concept network from word splitting to growth, using small networks built from
 * question and answer entries. Two fixtures supply the data: one with everyday topics for the
 * reasoner, one with overlapping physics terms for discovery and compression. Expected scores and
 * counts follow from the exact words in those entries, so changing a word can break several tests.
 * One test rebuilds the network while another thread reads it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/text.h"
#include "pipeline/brain/v2/knowledge/concept_set_network.h"

namespace pipeline::brain::v2::knowledge {
namespace {

// Makes one entry in the JSON shape that build() reads, with subject and tags empty unless given.
common::Json entry(const std::string& q, const std::string& a, const std::string& subject = "",
                   std::vector<std::string> tags = {}) {
    return common::Json{{"question", q}, {"answer", a}, {"subject", subject}, {"tags", tags}};
}

// The sleep callback does nothing, so tests do not wait during builds. The network holds mutexes
// and cannot be copied or moved, so it has to be returned directly as a fresh object.
ConceptNetwork quiet_network() {
    return ConceptNetwork(20000, [](double) {});
}

TEST(ConceptSetTest, PropertiesAndBuildRules) {
    std::string thai;
    // Appends 45 Thai characters, which are more than 45 bytes, so the pieces of 30 and 15
    // expected below are counted in characters.
    for (int i = 0; i < 45; ++i) thai += "ก";
    EXPECT_EQ(concept_properties(thai), make_set({common::cp_prefix(thai, 30), common::cp_prefix(thai, 15)}));
    // Single letters are too short for the pattern, and "the", "is" and the Thai word are stop
    // words. The lone digit 7 is dropped while 42 stays, and "Python" comes back in lower case.
    EXPECT_EQ(concept_properties("a x the is 7 42 Python และ"), (PropertySet{"42", "python"}));

    ConceptNetwork net = quiet_network();
    common::Json entries = common::Json::object();
    // An empty question is not replaced by the title. Entry e4 has no question key at all and does
    // take its title as the name.
    entries["e1"] = common::Json{{"question", ""}, {"title", "Has a title"}, {"answer", "words here"}};
    entries["e2"] = entry("What is rust", "a systems language");
    entries["e3"] = entry("What is rust", "memory safety without garbage collection");
    entries["e4"] = common::Json{{"title", "Title only entry"}, {"answer", "body"}};
    EXPECT_EQ(net.build(entries), 3u);  // e1 skipped, e2 and e3 both counted
    EXPECT_TRUE(net.built());
    const auto store = net.store();
    // Entries e2 and e3 have the same question and end up as one concept, next to the one from e4.
    EXPECT_EQ(store->size(), 2u);
    EXPECT_EQ(store->get("Has a title"), nullptr);
    ASSERT_NE(store->get_by_source("e2"), nullptr);
    // The older source still leads to the shared name, although the concept itself now carries e3
    // as its source.
    EXPECT_EQ(store->get_by_source("e2")->name, "What is rust");
    EXPECT_EQ(store->get("What is rust")->source_id, "e3");
    EXPECT_TRUE(has_property(store->get("What is rust")->properties, "garbage"));
}

class ConceptReasonerTest : public ::testing::Test {
  protected:
    // The words are chosen for their relations: the second concept has every property of the first
    // plus "roofs", the third shares only "convert" and "energy" with the first, and the fourth
    // shares no property with the others.
    void SetUp() override {
        common::Json e = common::Json::object();
        e["1"] = entry("solar energy", "panels convert sunlight", "energy");
        e["2"] = entry("solar energy panels", "panels convert sunlight roofs", "energy");
        e["3"] = entry("wind energy", "turbines convert wind", "energy");
        e["4"] = entry("cooking rice", "boil water", "food");
        net_.build(e);
    }
    ConceptNetwork net_ = quiet_network();
};

TEST_F(ConceptReasonerTest, CompareAndPrerequisites) {
    const auto c = net_.compare("solar energy", "solar energy panels");
    EXPECT_EQ(c["relationship"], "subset");
    EXPECT_EQ(c["differences_b"], (common::Json{"roofs"}));
    EXPECT_EQ(net_.compare("solar energy panels", "solar energy")["relationship"], "superset");
    EXPECT_EQ(net_.compare("solar energy", "wind energy")["relationship"], "overlap");
    EXPECT_EQ(net_.compare("wind energy", "cooking rice")["relationship"], "disjoint");
    // Names that are not stored take the nearest concepts' sets, and the relationship stays unknown.
    const auto u = net_.compare("solar panels?", "rice cooking");
    EXPECT_EQ(u["relationship"], "unknown");
    EXPECT_EQ(u["differences_b"], (common::Json{"boil", "cooking", "rice", "water"}));
    EXPECT_GT(u["differences_a"].size(), 0u);

    EXPECT_EQ(net_.prerequisites("solar energy panels"), std::vector<std::string>{"solar energy"});
    EXPECT_TRUE(net_.prerequisites("solar energy").empty());
    EXPECT_TRUE(net_.prerequisites("nowhere").empty());
    ConceptNetwork twins = quiet_network();
    common::Json same = common::Json::object();
    // Both questions hold the same two words in a different order, which gives two names with
    // equal property sets.
    same["a"] = entry("alpha beta", "");
    same["b"] = entry("beta alpha", "");
    twins.build(same);
    EXPECT_TRUE(twins.prerequisites("alpha beta").empty());  // equal sets: not a proper subset
}

TEST_F(ConceptReasonerTest, InferTopicConfidenceDoublesTheBestScore) {
    ConceptNetwork net = quiet_network();
    net.store();
    common::Json e = common::Json::object();
    e["1"] = entry("aa bb cc", "", "letters");  // query "aa bb cc dd ee": 3/5 = 0.6
    e["2"] = entry("xx yy zz qq rr", "");
    net.build(e);
    // The doubled score of 1.2 is capped at 1.0, while the subject sum checked below stays at the
    // plain 0.6. The second entry has no subject and no word in common with the query.
    auto t = net.infer_topic("aa bb cc dd ee");
    EXPECT_EQ(t["topic"], "aa bb cc");
    EXPECT_DOUBLE_EQ(t["confidence"].get<double>(), 1.0);
    EXPECT_EQ(t["subjects"], common::Json::array({common::Json::array({"letters", 0.6})}));
    // The longer query lowers the score enough to show the doubling below the cap.
    t = net.infer_topic("aa bb cc dd ee ff gg hh ii jj");  // 3/10 = 0.3
    EXPECT_DOUBLE_EQ(t["confidence"].get<double>(), 0.6);
    EXPECT_EQ(net.infer_topic("nothing matches")["topic"], "");
}

// "solar energy panels" is the only possible bridge, because the two end points are excluded and
// "cooking rice" shares no property with either.
TEST_F(ConceptReasonerTest, BridgesAndSimilarity) {
    const auto bridges = net_.find_bridges("solar energy", "wind energy");
    ASSERT_EQ(bridges.size(), 1u);
    EXPECT_EQ(bridges[0].name, "solar energy panels");
    const auto sim = net_.find_similar("solar energy");
    ASSERT_GE(sim.size(), 2u);
    EXPECT_EQ(sim[0].first, "solar energy");
    EXPECT_EQ(net_.stats()["total_subjects"], 2);
}

TEST_F(ConceptReasonerTest, ReadersDuringARebuildSeeACompleteStore) {
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // Both sizes are read from one held store. Two separate store() calls could return
            // different versions and fail without any error in the network.
            const auto s = net_.store();
            const std::size_t n = s->size();
            // The fixture's four concepts were published before this thread started and builds
            // only add, so no reader may see fewer.
            EXPECT_GE(n, 4u);
            EXPECT_EQ(s->concepts().size(), n);
            net_.find_similar("energy");
            net_.prerequisites("solar energy panels");
            reads.fetch_add(1);
        }
    });
    for (int round = 0; round < 20; ++round) {
        common::Json more = common::Json::object();
        for (int i = 0; i < 200; ++i) {
            // Multiplying the round by 1000 keeps the names distinct, since the inner index stays
            // below 200: round 1 starts at 1000 while round 0 ends at 199. Repeated names would
            // replace concepts and spoil the final count.
            more["r" + std::to_string(round) + "_" + std::to_string(i)] =
                entry("energy topic " + std::to_string(round * 1000 + i), "more energy words", "energy");
        }
        net_.build(more);
    }
    // The reader must stop and be joined before the test ends, as it uses the fixture's network.
    stop.store(true);
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(net_.store()->size(), 4u + 20u * 200u);  // building again adds
}

class ConceptGrowthTest : public ::testing::Test {
  protected:
    // The answers are empty, so the question words are the only properties. The physics concepts
    // share "orbit", "gravity" and "mass" with each other and with the astronomy one, but only
    // "orbit" and "gravity" with biology.
    void SetUp() override {
        common::Json e = common::Json::object();
        e["p1"] = entry("orbit gravity mass", "", "physics");
        e["p2"] = entry("orbit gravity mass velocity", "", "physics");
        e["p3"] = entry("orbit gravity mass energy", "", "physics");
        e["a1"] = entry("orbit gravity mass planets", "", "astronomy");
        e["b1"] = entry("orbit gravity cells", "", "biology");
        net_.build(e);
    }
    ConceptNetwork net_ = quiet_network();
};

TEST_F(ConceptGrowthTest, DefaultRuleAcceptsStrongBridgesOnly) {
    ViralGrowthController g(net_);
    EXPECT_TRUE(g.grow_cycle().empty());  // auto growth off, no force: nothing, not even a log entry
    EXPECT_EQ(g.stats()["total_cycles"], 0);
    // Forcing runs the cycle with auto growth still off, so the accepted concepts wait in the
    // queue and the store does not change yet.
    const auto accepted = g.grow_cycle(true);
    ASSERT_FALSE(accepted.empty());
    for (const auto& d : accepted) {
        EXPECT_EQ(d.operation, "bridge");    // "intersection" is not an allowed operation
        EXPECT_GE(d.properties.size(), 3u);  // two shared properties give 0.4, under 0.5
    }
    EXPECT_EQ(g.pending_count(), accepted.size());
    EXPECT_EQ(g.stats()["total_cycles"], 1);
    const std::size_t before = net_.store()->size();
    // Index 5 lies past the end of the queue and is skipped, so only the first entry is approved
    // and added to the store.
    EXPECT_EQ(g.approve_pending(std::vector<int64_t>{5, 0}), 1u);
    EXPECT_EQ(net_.store()->size(), before + 1);
    EXPECT_NE(net_.store()->get(accepted[0].name), nullptr);
    // Without indices the whole remaining queue is rejected.
    EXPECT_EQ(g.reject_pending(), accepted.size() - 1);
}

TEST_F(ConceptGrowthTest, DiscoveriesAndTheirTexts) {
    const auto store = net_.store();
    EmergenceEngine& e = net_.emergence();
    // Joining a concept with itself gives 0.5 for complete overlap, and the pair without common
    // properties further down gives 0.9.
    const auto same = e.create_by_union(*store, "orbit gravity mass", "orbit gravity mass");
    ASSERT_TRUE(same);
    EXPECT_DOUBLE_EQ(same->confidence, 0.5);
    // An empty name asks the engine to build one from the two concept names.
    const auto apart = e.create_by_union(*store, "orbit gravity mass", "orbit gravity cells", "");
    ASSERT_TRUE(apart);
    EXPECT_EQ(apart->name, "orbit gravity mass × orbit gravity cells");
    EXPECT_EQ(apart->explanation,
              "จุดเชื่อม: gravity, orbit | จาก orbit gravity mass: mass | จาก orbit gravity cells: cells");
    net_.add_concepts({{"x", {"a1", "b1"}}, {"y", {"c1", "d1"}}});
    // Fetches the store again, because the pointer taken at the start still shows the version
    // without x and y.
    EXPECT_DOUBLE_EQ(e.create_by_union(*net_.store(), "x", "y")->confidence, 0.9);

    // The two differing properties are "mass" on one side and "cells" on the other.
    const auto gap = e.discover_gaps(*store, "orbit gravity mass", "orbit gravity cells");
    EXPECT_EQ(gap->name, "Gap[orbit gravity mass △ orbit gravity cells]");
    EXPECT_EQ(gap->explanation, "สิ่งที่ต่างกัน 2 properties → ควรเรียนเพิ่ม");
    // The second concept adds "velocity" to the first, and the text proposes the same step for the
    // third.
    const auto analogy = e.discover_analogy(*store, "orbit gravity mass", "orbit gravity mass velocity",
                                            "orbit gravity cells");
    EXPECT_EQ(analogy->name, "Analogy[orbit gravity mass:orbit gravity mass velocity≈orbit gravity cells:?]");
    EXPECT_EQ(
        analogy->explanation,
        "orbit gravity mass→orbit gravity mass velocity transformation: +velocity → apply to orbit gravity "
        "cells");
    const auto u = e.find_universal_patterns(
        *store, {"orbit gravity mass", "orbit gravity mass velocity", "orbit gravity mass energy"});
    EXPECT_EQ(u->name,
              "Universal[orbit gravity mass,orbit gravity mass velocity,orbit gravity mass energy...]");
    EXPECT_EQ(u->explanation, "สิ่งที่ 3 concepts มีร่วมกัน: gravity, mass, orbit");
    EXPECT_DOUBLE_EQ(u->confidence, 0.6);
    const auto bridges = e.discover_cross_domain(*store, "physics", "astronomy");
    ASSERT_FALSE(bridges.empty());
    EXPECT_EQ(bridges[0].explanation, "เชื่อม physics↔astronomy ผ่าน: gravity, mass, orbit");
    EXPECT_EQ(e.generate_hypotheses(*store, "orbit gravity mass velocity").size(), 11u);  // 6 + 4 + 1
}

TEST_F(ConceptGrowthTest, PatternCompressorNeedsThreeSharedProperties) {
    PatternCompressor p(net_);
    // Astronomy and biology have one concept each, too few to form a group.
    EXPECT_EQ(p.compress(), 1u);  // physics shares orbit, gravity, mass
    ASSERT_EQ(p.patterns().size(), 1u);
    EXPECT_EQ(p.patterns()[0].pattern_id, "pat_physics");
    EXPECT_EQ(p.patterns()[0].description, "Shared pattern for physics (3 concepts)");
    // The three concepts have 3 + 4 + 4 = 11 properties. Keeping the three shared ones once, plus
    // "velocity" and "energy", takes 5.
    EXPECT_DOUBLE_EQ(p.patterns()[0].compression_ratio, 11.0 / 5.0);
    EXPECT_EQ(p.get_diff("orbit gravity mass velocity"), (PropertySet{"velocity"}));
    EXPECT_FALSE(p.get_diff("missing").has_value());
    EXPECT_EQ(p.compress(3, 4), 0u);  // four shared properties asked, three there

    ConceptNetwork two = quiet_network();
    common::Json e = common::Json::object();
    e["1"] = entry("acid base alpha", "", "chem");
    e["2"] = entry("acid base beta", "", "chem");
    e["3"] = entry("acid base gamma", "", "chem");
    two.build(e);
    PatternCompressor q(two);
    EXPECT_EQ(q.compress(), 0u);  // only "acid" and "base" are shared
    // No pattern was recorded, so the difference is the concept's full set.
    EXPECT_EQ(q.get_diff("acid base alpha"), (PropertySet{"acid", "alpha", "base"}));
}

}  // namespace
}  // namespace pipeline::brain::v2::knowledge
