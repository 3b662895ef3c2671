/*
 * Pins down the knowledge expander through its public methods, from sentence extraction to a JSON
 * round trip. Facts enter either as text, where the patterns set type and confidence, or as
 * hand-built structs where a test needs exact confidences. The expected numbers follow from
 * thresholds in the expander, such as five facts to a pattern and 0.2 as the lowest inferred
 * confidence, so changing a threshold means reworking the inputs here as well.
 */
#include "pipeline/brain/v2/knowledge/knowledge_expander.h"

#include <gtest/gtest.h>

#include "pipeline/brain/v2/knowledge/knowledge_test_support.h"

namespace pipeline::brain::v2::knowledge {
namespace {

TEST(KnowledgeExpanderTest, ExtractsOneFactPerSentenceByTheFirstPatternThatFits) {
    struct Case {
        const char* text;
        const char* subject;
        const char* predicate;
        const char* obj;
        FactType type;
    };
    // Several rows fix the order of the pattern table. "was founded in 1998" could fit the
    // temporal row, but the definition row comes earlier and wins; "Wars ended in 1945" has no
    // such verb and gets through to the temporal row. The leading "The" is dropped from subjects,
    // and the point in "1.5 kg" does not end a sentence.
    const std::vector<Case> cases = {
        {"Bangkok is the capital of Thailand.", "Bangkok", "is", "capital of Thailand", FactType::DEFINITION},
        // the definition row comes before the comparison row
        {"Rust is faster than Go", "Rust", "is", "faster than Go", FactType::DEFINITION},
        {"กรุงเทพคือเมืองหลวงของไทย", "กรุงเทพ", "is", "เมืองหลวงของไทย", FactType::DEFINITION},
        {"ฝนตกหนักทำให้น้ำท่วม", "ฝนตกหนัก", "causes", "น้ำท่วม", FactType::CAUSATION},
        {"รถคันนี้ เร็ว", "รถคันนี้", "is_property", "เร็ว", FactType::PROPERTY},
        {"Smoking leads to cancer", "Smoking", "causes", "cancer", FactType::CAUSATION},
        {"The laptop weighs 1.5 kg", "laptop", "has_quantity", "1.5 kg", FactType::QUANTITY},
        {"The company was founded in 1998", "company", "is", "founded in 1998", FactType::DEFINITION},
        {"Wars ended in 1945", "Wars", "occurred_at", "1945", FactType::TEMPORAL},
    };
    for (const auto& c : cases) {
        // A new instance per case keeps the facts of one sentence from affecting the next.
        KnowledgeExpander e;
        const auto facts = e.extract_facts(c.text);
        // ASSERT rather than EXPECT, because the checks below index facts[0].
        ASSERT_EQ(facts.size(), 1u) << c.text;
        EXPECT_EQ(facts[0].subject, c.subject) << c.text;
        EXPECT_EQ(facts[0].predicate, c.predicate) << c.text;
        EXPECT_EQ(facts[0].obj, c.obj) << c.text;
        EXPECT_EQ(facts[0].fact_type, c.type) << c.text;
    }
    KnowledgeExpander e;
    const auto bangkok = e.extract_facts("Bangkok is the capital of Thailand.");
    EXPECT_NEAR(bangkok[0].confidence, 0.87, 1e-12);  // 35 characters, counted with the full stop
    EXPECT_EQ(bangkok[0].tags, (std::vector<std::string>{"programming", "thai"}));  // "capital" holds "api"
    EXPECT_EQ(bangkok[0].evidence, "Bangkok is the capital of Thailand.");
    EXPECT_TRUE(e.extract_facts("   ").empty());
    // "Hi" fits no pattern and yields nothing, so three sentences give two facts.
    EXPECT_EQ(e.extract_facts("Cats are mammals. Dogs are mammals! Hi").size(), 2u);
    // A sentence repeated within one text is returned once.
    EXPECT_EQ(e.extract_facts("Cats are mammals. Cats are mammals.").size(), 1u);
}

TEST(KnowledgeExpanderTest, ContradictionsAndRepeats) {
    KnowledgeExpander e;
    e.extract_and_add("Python is a language");
    // Same subject and predicate with another object, at similar confidence: neither side wins, so
    // both facts stay and the conflict is left to the user.
    const auto r = e.extract_and_add("Python is a snake");
    ASSERT_EQ(r.contradictions.size(), 1u);
    EXPECT_EQ(r.contradictions[0].conflict_type, "direct");
    EXPECT_EQ(r.contradictions[0].resolution, "ask_user");
    EXPECT_FALSE(r.contradictions[0].resolved);
    EXPECT_EQ(e.fact_count(), 2u);
    EXPECT_EQ(e.get_stats()["contradictions_unresolved"], 1);

    ExtractedFact f;
    f.subject = "Go";
    f.predicate = "has";
    f.obj = "goroutines";
    f.fact_type = FactType::RELATION;
    f.confidence = 0.8;
    EXPECT_FALSE(e.add_fact(f).has_value());
    f.confidence = 0.6;
    // A repeat of a known fact is merged instead of stored, and the confidence becomes the mean:
    // (0.8 + 0.6) / 2 = 0.7. The count of 3 is the two Python facts plus this one.
    EXPECT_FALSE(e.add_fact(f).has_value());
    EXPECT_EQ(e.fact_count(), 3u);
    EXPECT_NEAR(e.query_facts("go").at(0).confidence, 0.7, 1e-12);
    EXPECT_EQ(e.extract_and_add("Go has goroutines").facts.size(), 1u);  // merged, still returned
    EXPECT_EQ(e.fact_count(), 3u);

    // A much more confident new fact updates the old one, which keeps its old key.
    KnowledgeExpander u;
    ExtractedFact weak;
    weak.subject = "Sun";
    weak.predicate = "is";
    weak.obj = "planet";
    weak.confidence = 0.3;
    u.add_fact(weak);
    ExtractedFact strong = weak;
    strong.obj = "star";
    strong.confidence = 0.9;
    // 0.9 against 0.3 is a wide enough lead to settle the conflict without asking.
    const auto c = u.add_fact(strong);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->resolution, "update");
    EXPECT_EQ(u.facts()[0].obj, "star");
    // The first slot is rewritten in place and the new fact is stored as well, hence two.
    EXPECT_EQ(u.fact_count(), 2u);
}

TEST(KnowledgeExpanderTest, TransitiveInferenceAndGaps) {
    KnowledgeExpander e;
    e.extract_and_add("A causes B");
    e.extract_and_add("B causes C");
    // Runs inference as its last step, so the new fact is the last element of facts() below.
    const common::Json summary = e.nightly_expansion();
    EXPECT_EQ(summary["inferences_made"], 1);
    const auto inferred = e.query_facts("a", std::string("causes"));
    ASSERT_FALSE(inferred.empty());
    const ExtractedFact& f = e.facts().back();
    EXPECT_EQ(f.key(), "a|causes|c");
    EXPECT_NEAR(f.confidence, 0.82 * 0.82 * 0.7, 1e-9);
    EXPECT_EQ(f.source, FactSource::INFERENCE);
    // The subject comes from the lowered chain key, while the objects keep the case in which they
    // were extracted.
    EXPECT_EQ(f.evidence, "Inferred: a causes B AND B causes C");
    EXPECT_EQ(e.infer_transitive(), 0);  // already known

    KnowledgeExpander weak;
    for (const char* s : {"x", "y"}) {
        ExtractedFact w;
        w.subject = s;
        w.predicate = "causes";
        // Builds the chain x to y to z, which would give "x causes z" if the confidences were
        // higher.
        w.obj = std::string(s) == "x" ? "y" : "z";
        w.fact_type = FactType::CAUSATION;
        w.confidence = 0.5;  // 0.5 x 0.5 x 0.7 is under 0.2
        weak.add_fact(w);
    }
    EXPECT_EQ(weak.infer_transitive(), 0);

    // (Index keys match by substring either way: "quantum" would find the facts filed under "a".)
    const auto gap = KnowledgeExpander().find_gaps("quantum");
    EXPECT_TRUE(gap.what_we_know.empty());
    // With nothing known, all seven fact types are missing, and the few-facts line makes eight.
    ASSERT_EQ(gap.what_we_dont.size(), 8u);
    EXPECT_EQ(gap.what_we_dont.front(), "ไม่รู้นิยามของ 'quantum'");
    EXPECT_EQ(gap.what_we_dont.back(), "ยังมีข้อมูลน้อยเกี่ยวกับ 'quantum' (แค่ 0 facts)");
    EXPECT_EQ(gap.suggested_questions.back(), "'quantum' คืออะไร? อธิบายรายละเอียดเพิ่มเติม");
}

TEST(KnowledgeExpanderTest, GroupsOfFiveMakePatternsAndRules) {
    KnowledgeExpander e;
    // Five subjects with five facts each sit exactly on both thresholds: each subject just makes a
    // pattern, and the five patterns, which share the word "alpha", just make one rule.
    for (int s = 0; s < 5; ++s) {
        for (int i = 0; i < 5; ++i) {
            ExtractedFact f;
            f.subject = "alpha " + std::to_string(s);
            f.predicate = i < 3 ? "has" : "uses";
            f.obj = "thing " + std::to_string(i);
            f.fact_type = FactType::RELATION;
            f.confidence = 0.8;
            e.add_fact(f);
        }
    }
    const common::Json r = e.compress_knowledge();
    EXPECT_EQ(r["patterns_created"], 5);
    EXPECT_EQ(r["facts_compressed"], 25);
    EXPECT_EQ(r["rules_created"], 1);
    EXPECT_EQ(e.patterns()[0].description, "alpha 0: has (3), uses (2)");
    EXPECT_EQ(e.rules()[0].statement, "'alpha' domain has 5 known patterns");
    EXPECT_EQ(e.rules()[0].domain, "alpha");
    // The second run finds the facts covered by their keys. Five patterns still pass the size
    // gate, so it is their descriptions, already listed in the rule, that prevent a second one.
    const common::Json again = e.compress_knowledge();
    EXPECT_EQ(again["patterns_created"], 0);
    EXPECT_EQ(again["rules_created"], 0);
}

TEST(KnowledgeExpanderTest, DictRoundTripSkipsBadFacts) {
    KnowledgeExpander e;
    e.extract_and_add("Bangkok is the capital of Thailand. Water has hydrogen.");
    common::Json d = e.to_dict();
    // Three kinds of bad entry follow: one with fields missing, one with an unknown fact type, and
    // one that is not an object. Each must cost one warning and leave the two real facts loaded.
    d["facts"].push_back(common::Json{{"subject", "x"}});
    d["facts"].push_back(common::Json{{"subject", "x"},
                                      {"predicate", "is"},
                                      {"obj", "y"},
                                      {"fact_type", "opinion"},
                                      {"source", "user"},
                                      {"confidence", 0.5}});
    d["facts"].push_back("text");
    // Must name the logger the expander writes to, and must exist before the load for the warnings
    // to be caught.
    testing::LogCapture logs("cognara.v2.knowledge_expander");
    KnowledgeExpander back;
    EXPECT_EQ(back.load_from_dict(d), 2u);
    EXPECT_EQ(logs.count("Skip invalid fact"), 3);
    EXPECT_EQ(back.to_dict()["facts"], e.to_dict()["facts"]);
    EXPECT_EQ(back.get_stats()["total_extractions"], 2);
    // Shows that loading rebuilds the subject index and not just the list of facts.
    EXPECT_EQ(back.query_facts("bangkok").size(), 1u);
}

}  // namespace
}  // namespace pipeline::brain::v2::knowledge
