/*
 * Checks `DreamEngine` on small hand-made procedure maps. Most tests use a creativity of 0.0 to
 * shut out chance links, so that a fragment can come only from steps, tags or domains. With two
 * procedures both are sampled every time, and skipping the seed leaves exactly one partner, which
 * makes the expected scores independent of the random seed. The remaining tests cover the nightly
 * run, count limits, the history with its totals, and repeatability.
 */
#include "pipeline/brain/v2/reasoning/dream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

store::Procedure dream_proc(const std::string& name, const std::string& steps_json,
                            std::vector<std::string> tags = {}, std::string domain = "general") {
    return store::make_procedure(name, name + " desc", {"a"}, Json::parse(steps_json), Json::array(), {},
                                 std::move(tags), std::move(domain));
}

// Sets no steps, tags or domain, so two such procedures share nothing and can be linked only by
// chance.
store::Procedure bare_dream_proc(const std::string& name, const std::string& description = "") {
    store::Procedure p;
    p.name = name;
    p.description = description;
    return p;
}

// The two step lists differ in shape. The tag and domain cases need that, because equal
// fingerprints would win before tags or domains are looked at.
const char* const ADD_STEPS =
    R"([{"type": "TRANSFORM", "args": {"op": "add", "args": ["$a", 1], "result": "r"}},
                                  {"type": "RETURN", "args": {"value": "$r"}}])";
const char* const RET_STEPS = R"([{"type": "RETURN", "args": {"value": "$a"}}])";

TEST(DreamEngineTest, EachKindOfConnectionBetweenTwoProcedures) {
    struct Case {
        const char* what;
        std::vector<store::Procedure> procs;
        const char* type;
        const char* insight;
        double usefulness;
    };
    // The expected scores are 0.4 + 0.1 for a structure link, 0.2 + 0.1 for a tag link, and 0.1
    // for a link that earns only the per-fragment share.
    const std::vector<Case> cases = {
        {"same fingerprint",
         {dream_proc("a", ADD_STEPS), dream_proc("b", ADD_STEPS)},
         "structure",
         "โครงสร้างเดียวกัน: a ↔ b — อาจใช้แทนกันได้",
         0.5},
        {"shared tag",
         {dream_proc("a", ADD_STEPS, {"x", "math"}), dream_proc("b", RET_STEPS, {"math"})},
         "tag",
         "มีจุดร่วม: a + b ร่วม tags: math — ลองรวมวิธีทั้งสอง",
         0.3},
        {"different domains",
         {dream_proc("a", ADD_STEPS, {}, "math"), dream_proc("b", RET_STEPS, {}, "text")},
         "random",
         "ไอเดียใหม่: ฝัน: a (math) × b (text)",
         0.1},
    };
    for (const Case& c : cases) {
        DreamEngine engine(0.0, 7);
        // Fixing the seed topic to "a" fixes the direction of the link; a random topic could swap
        // the names in the expected text.
        const DreamResult r = engine.dream(ProcedureMap(c.procs), 1, std::string("a"));
        ASSERT_EQ(r.dreams.size(), 1u) << c.what;
        ASSERT_EQ(r.dreams[0].fragments.size(), 1u) << c.what;
        EXPECT_EQ(r.dreams[0].fragments[0].connection_type, c.type) << c.what;
        EXPECT_EQ(r.dreams[0].insight, c.insight) << c.what;
        EXPECT_DOUBLE_EQ(r.dreams[0].usefulness, c.usefulness) << c.what;
        EXPECT_EQ(r.best_insight, c.insight);
        EXPECT_EQ(r.new_connections, 1u);
    }
}

TEST(DreamEngineTest, WithoutAnyLinkOnlyChanceConnects) {
    // Bare descriptions have no steps, so they share no structure.
    const ProcedureMap bare({bare_dream_proc("x", "one"), bare_dream_proc("y", "two")});
    const ProcedureMap real({dream_proc("a", ADD_STEPS), dream_proc("b", ADD_STEPS)});
    DreamEngine never(0.0, 1);
    // The two domains are equal defaults, so the domain rule does not apply either, and at 0.0 the
    // chance rule never fires.
    for (const Dream& d : never.dream(bare, 5).dreams) EXPECT_TRUE(d.fragments.empty());
    // "a" and "b" share their steps, but links are made only from the seed to a partner. The map
    // has no "nowhere", so nothing about it can be compared.
    const DreamResult unknown_seed = never.dream(real, 5, std::string("nowhere"));
    for (const Dream& d : unknown_seed.dreams) {
        EXPECT_TRUE(d.fragments.empty());
        EXPECT_EQ(d.insight, "ไม่พบ connection ที่น่าสนใจ");
        EXPECT_EQ(d.usefulness, 0.0);
    }
    EXPECT_EQ(unknown_seed.new_connections, 0u);
}

TEST(DreamEngineTest, NightlyDreamLinksEveryPartnerAndKeepsTheLevel) {
    const ProcedureMap procs({bare_dream_proc("x", "one"), bare_dream_proc("y", "two")});
    // A level of 0.0 would give no links between these bare procedures. The single fragment in
    // every dream therefore shows that the nightly run uses its own creativity of 1.0.
    DreamEngine engine(0.0, 3);
    const DreamResult r = engine.nightly_dream(procs);
    ASSERT_EQ(r.dreams.size(), 10u);
    for (const Dream& d : r.dreams) {
        ASSERT_EQ(d.fragments.size(), 1u);  // the one name that is not the seed
        const DreamFragment& f = d.fragments[0];
        EXPECT_NE(f.source_proc, f.target_proc);
        EXPECT_EQ(f.description, "ถ้าเอา " + f.source_proc + " ไปใช้แทน " + f.target_proc + " จะเป็นยังไง?");
    }
    // The nightly run must leave the engine's own level untouched.
    EXPECT_EQ(engine.stats()["creativity_level"], 0.0);
    EXPECT_EQ(engine.stats()["total_dreams"], 10);
}

TEST(DreamEngineTest, BadCountsAndTinyMaps) {
    DreamEngine engine(0.7, 1);
    const ProcedureMap two({bare_dream_proc("x"), bare_dream_proc("y")});
    // 101 is refused before any dream is made, while exactly 100 is allowed.
    EXPECT_THROW(engine.dream(two, MAX_DREAM_COUNT + 1), std::invalid_argument);
    EXPECT_EQ(engine.dream(two, MAX_DREAM_COUNT).dreams.size(), 100u);
    // A single procedure has no partner, and an empty map has no topic to draw; both give an empty
    // result and do not throw.
    EXPECT_TRUE(engine.dream(ProcedureMap({bare_dream_proc("only")}), 5).dreams.empty());
    EXPECT_TRUE(engine.dream(ProcedureMap(), 5).dreams.empty());
    EXPECT_TRUE(engine.dream(two, 0).dreams.empty());
}

TEST(DreamEngineTest, BestDreamsAndStatsComeFromAllDreams) {
    DreamEngine engine(0.0, 11);
    const ProcedureMap twins({dream_proc("a", ADD_STEPS), dream_proc("b", ADD_STEPS)});
    const ProcedureMap apart(
        {dream_proc("c", ADD_STEPS, {}, "math"), dream_proc("d", RET_STEPS, {}, "text")});
    // The best dream is made second, between two weaker ones, so neither the first nor the last
    // dream can pass for the best by position.
    engine.dream(apart, 1, std::string("c"));
    engine.dream(twins, 1, std::string("a"));
    engine.dream(apart, 1, std::string("c"));
    const std::vector<Dream> best = engine.get_best_dreams(2);
    ASSERT_EQ(best.size(), 2u);
    EXPECT_EQ(best[0].seed_topic, "a");
    // Both "c" dreams score 0.1, and either would satisfy this check.
    EXPECT_EQ(best[1].seed_topic, "c");
    const Json s = engine.stats();
    EXPECT_EQ(s["total_dreams"], 3);
    // The average covers all three dreams, 0.7 / 3, not just the two returned above.
    EXPECT_NEAR(s["avg_usefulness"].get<double>(), (0.1 + 0.5 + 0.1) / 3, 1e-12);
    EXPECT_EQ(s["best_insight"], "โครงสร้างเดียวกัน: a ↔ b — อาจใช้แทนกันได้");
    // A result filled in by hand tests the text alone. The insight has 42 characters but well over
    // 50 bytes in UTF-8, so it appears whole only if the limit of 50 counts characters.
    DreamResult listed;
    listed.dreams = best;
    listed.best_insight = best[0].insight;
    listed.new_connections = 1;
    EXPECT_EQ(listed.summary(),
              "Dream: 2 ฝัน | connections ใหม่: 1 | insight: โครงสร้างเดียวกัน: a ↔ b — อาจใช้แทนกันได้");
}

TEST(DreamEngineTest, TheSameSeedDreamsTheSameDreams) {
    std::vector<store::Procedure> procs;
    // Six bare names let the sample size vary from 2 to 5, and a creativity of 0.5 makes each link
    // a real draw. Topic, sample and chance thus all depend on the generator.
    for (const char* n : {"p", "q", "r", "s", "t", "u"}) procs.push_back(bare_dream_proc(n));
    const ProcedureMap map(procs);
    DreamEngine one(0.5, 42), two(0.5, 42);
    // Each engine has its own generator, so the first run cannot shift the draws of the second.
    const DreamResult a = one.dream(map, 5), b = two.dream(map, 5);
    ASSERT_EQ(a.dreams.size(), b.dreams.size());
    for (std::size_t i = 0; i < a.dreams.size(); ++i) {
        EXPECT_EQ(a.dreams[i].seed_topic, b.dreams[i].seed_topic);
        EXPECT_EQ(a.dreams[i].fragments.size(), b.dreams[i].fragments.size());
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
