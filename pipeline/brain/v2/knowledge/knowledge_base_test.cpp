/*
 * Runs the knowledge base from its literal tables up to answers drawn from live stores. The early
 * tests pin the built-in rows, their order and the scoring arithmetic. The later ones build small
 * procedure, graph and contrast stores, hand their addresses to a base, and check which source
 * wins and how the Thai answer is worded. Each store is declared before the base that points to
 * it, because the base keeps plain pointers and must not outlive them. Many expectations are exact
 * strings or scores, so a change to a table, a weight or a template shows up here.
 */
#include "pipeline/brain/v2/knowledge/knowledge_base.h"

#include <gtest/gtest.h>

#include <set>

#include "common/text.h"
#include "pipeline/brain/v2/knowledge/knowledge_base_tables.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::knowledge {
namespace {

using common::Json;
namespace st = store;

TEST(KnowledgeBaseTablesTest, SizesAndRows) {
    EXPECT_EQ(tables::BUILTIN_FACTS.size(), 102u);
    EXPECT_EQ(tables::STOP_WORDS.size(), 31u);
    EXPECT_EQ(tables::TECHNOLOGY_KEYWORDS.size(), 25u);
    EXPECT_EQ(tables::WORLD_KEYWORDS.size(), 18u);
    // The expected counts add up to the table size: 25 + 20 + 10 + 10 + 10 + 7 + 7 + 13 = 102. The
    // category "life" has keywords but no built-in row, so it is absent from the map.
    std::map<std::string, int> per_category;
    std::string previous;
    std::vector<std::string> order;
    for (const auto& row : tables::BUILTIN_FACTS) {
        ++per_category[std::string(row.category)];
        // A category is appended whenever it differs from the row before, so one that came back
        // later would be listed twice. The comparison with `order` therefore also proves that the
        // rows of a category stand together.
        if (row.category != previous) order.emplace_back(row.category);
        previous = row.category;
        // The two shares are added, so a question of mostly Latin text passes when its answer
        // makes up for it, for instance 0.1 + 0.6.
        EXPECT_GE(common::thai_share(std::string(row.question)) + common::thai_share(std::string(row.answer)), 0.5)
            << row.topic;
        // The length is counted in code points, not bytes: a Thai letter takes three bytes in
        // UTF-8, so a byte limit would cut the allowed text to about a third.
        const std::size_t n = common::cp_length(row.answer);
        EXPECT_TRUE(n >= 100 && n <= 260) << row.topic << " " << n;
    }
    EXPECT_EQ(per_category, (std::map<std::string, int>{{"math", 25}, {"science", 20}, {"geography", 10}, {"history", 10},
                                                         {"technology", 10}, {"language", 7}, {"thai_culture", 7}, {"world", 13}}));
    EXPECT_EQ(order, (std::vector<std::string>{"math", "science", "geography", "history", "technology", "language",
                                               "thai_culture", "world"}));
}

TEST(KnowledgeBaseTest, FreshBase) {
    const KnowledgeBase kb;
    EXPECT_EQ(kb.count(), 102u);
    const Json s = kb.stats();
    EXPECT_EQ(s["sources"], Json::parse(R"({"builtin": 102})"));
    // Categories come back in the order their first fact was added, not sorted, so reordering the
    // built-in rows changes this result.
    EXPECT_EQ(kb.get_categories(), (std::vector<std::string>{"math", "science", "geography", "history", "technology",
                                                             "language", "thai_culture", "world"}));
    EXPECT_EQ(kb.get_by_category("world").size(), 13u);
    EXPECT_EQ(kb.to_string(), "KnowledgeBase(facts=102)");
}

TEST(KnowledgeBaseTest, BuiltinQuestions) {
    const KnowledgeBase kb;
    const KnowledgeResult provinces = kb.query("ประเทศไทยมีกี่จังหวัด");
    EXPECT_EQ(provinces.source, "builtin");
    EXPECT_DOUBLE_EQ(provinces.confidence, 1.0);
    EXPECT_EQ(provinces.facts.at(0).topic, "จังหวัดไทย");

    // Thai is written without spaces, so the whole question is a single token; the category has to
    // come from keywords found inside it.
    EXPECT_EQ(KnowledgeBase::classify("น้ำเดือดที่กี่องศา"), "science");
    const KnowledgeResult boiling = kb.query("น้ำเดือดที่กี่องศา");
    EXPECT_EQ(boiling.facts.at(0).topic, "จุดเดือดน้ำ");
    EXPECT_EQ(boiling.best_answer, boiling.facts[0].answer);
    EXPECT_DOUBLE_EQ(boiling.confidence, 1.0);
    ASSERT_GE(boiling.facts.size(), 2u);
    // Facts whose keywords ("องศา") sit inside the one-word question follow at lower scores.
    EXPECT_NE(std::find(boiling.facts[1].keywords.begin(), boiling.facts[1].keywords.end(), "องศา"),
              boiling.facts[1].keywords.end());

    const KnowledgeResult empty = kb.query("");
    EXPECT_TRUE(empty.facts.empty());
    EXPECT_EQ(empty.best_answer, "");
    EXPECT_EQ(empty.source, "none");
    EXPECT_EQ(empty.confidence, 0.0);

    // Only stop words: no keywords, yet every fact whose question holds the text gets the 0.5 bonus.
    EXPECT_TRUE(KnowledgeBase::parse_query("อะไร").keywords.empty());
    // The confidence is the bare 0.5 bonus, since there is no keyword overlap to add to it.
    const KnowledgeResult stop = kb.query("อะไร");
    ASSERT_FALSE(stop.facts.empty());
    EXPECT_DOUBLE_EQ(stop.confidence, 0.5);
    for (const auto& f : stop.facts) EXPECT_NE(f.question.find("อะไร"), std::string::npos);
}

TEST(KnowledgeBaseTest, ParsingAndScoring) {
    struct Case {
        const char* question;
        const char* category;
    };
    // A question that holds none of the listed keywords gets an empty category, as the second case
    // shows; it is not forced into a default one.
    for (const Case c : {Case{"เลข กับ น้ำ", "math"}, Case{"หนังสือ", ""}, Case{"Python code", "technology"},
                         Case{"สงกรานต์ปีนี้", "thai_culture"}})
        EXPECT_EQ(KnowledgeBase::classify(c.question), c.category) << c.question;
    // Keywords are lower-cased and stripped of punctuation. "What" and "is" go as stop words, "a"
    // is shorter than two characters, and the topic here is the first keyword left.
    const KnowledgeQuery q = KnowledgeBase::parse_query("  What is (DNA)? a cell, ok  ");
    EXPECT_EQ(q.keywords, (std::vector<std::string>{"dna", "cell", "ok"}));
    EXPECT_EQ(q.topic, "dna");
    const KnowledgeFact f{"t", "science", "q", "about dna", {"Cell"}, 0.5, "learned"};
    // "cell" equals a keyword of the fact regardless of case and earns 2, "dna" is a word of the
    // answer and earns 1, "zzz" earns 0. The mean over three keywords is 1.0, times 1.3 for the
    // matching category and 0.5 for the fact's confidence, which gives 0.65.
    EXPECT_DOUBLE_EQ(KnowledgeBase::score_fact(f, {"cell", "dna", "zzz"}, "science"), (2 + 1 + 0) / 3.0 * 1.3 * 0.5);
    // A keyword counts only as a whole word: "ce" is neither "cell" nor a word of the fact.
    EXPECT_DOUBLE_EQ(KnowledgeBase::score_fact(f, {"ce"}, ""), 0.0);
    // One word hit in the answer out of one keyword gives 1.0, and with no category there is no
    // 1.3 factor, so the confidence alone halves it.
    EXPECT_DOUBLE_EQ(KnowledgeBase::score_fact(f, {"about"}, ""), 1.0 * 0.5);
    EXPECT_EQ(KnowledgeBase::score_fact(f, {}, ""), 0.0);
}

TEST(KnowledgeBaseTest, LiveSources) {
    st::ProcedureStore procs;
    procs.add(st::make_procedure("fibonacci", "computes Fibonacci numbers", {"n"}, Json::array()));
    st::ConnectionGraph graph;
    graph.add_node(1, "sequence", st::NodeType::CONCEPT);
    graph.add_node(2, "series", st::NodeType::CONCEPT);
    graph.add_edge(1, 2, st::LinkType::SIMILAR);
    st::ContrastMemory contrasts;
    contrasts.learn_correct("sorting", "merge sort", "stable and n log n");
    // Three mistakes are stored so that the limit shows: the answer checked at the end names the
    // first two and leaves out "stooge sort".
    contrasts.learn_mistake("sorting", "bubble sort", "quadratic");
    contrasts.learn_mistake("sorting", "bogo sort", "random");
    contrasts.learn_mistake("sorting", "stooge sort", "slow");
    const KnowledgeBase kb(&procs, &graph, &contrasts);

    const KnowledgeResult r = kb.query("fibonacci sequence");
    // 99 means not found. A result holds at most 10 facts, so the two assertions after the loop
    // fail if either source is missing, as well as when the graph fact ranks ahead of the
    // procedure fact.
    std::size_t procedure_at = 99, graph_at = 99;
    for (std::size_t i = 0; i < r.facts.size(); ++i) {
        if (r.facts[i].source == "procedure") procedure_at = i;
        if (r.facts[i].source == "graph") graph_at = i;
    }
    ASSERT_LT(procedure_at, graph_at);
    ASSERT_LT(graph_at, r.facts.size());
    EXPECT_EQ(r.facts[procedure_at].question, "fibonacci คืออะไร");
    EXPECT_EQ(r.facts[graph_at].answer, "sequence เชื่อมโยงกับ: series");
    EXPECT_EQ(r.facts[graph_at].question, "sequence เกี่ยวข้องกับอะไร");
    // Alone, the procedure fact scores 0.4 x 0.8 + 0.3 x 0.8.
    st::ProcedureStore only;
    only.add(st::make_procedure("zzfib", "d", {}, Json::array()));
    const KnowledgeBase kb2(&only);
    EXPECT_NEAR(kb2.query("zzfib sequence").confidence, 0.56, 1e-12);
    st::ConnectionGraph lone;
    lone.add_node(1, "zzseq", st::NodeType::CONCEPT);
    lone.add_node(2, "zzother", st::NodeType::CONCEPT);
    lone.add_edge(2, 1, st::LinkType::USES);  // an incoming neighbour counts too
    const KnowledgeBase kb3(nullptr, &lone);
    // A graph fact alone scores 0.21, well below the 0.56 of a procedure fact alone, which agrees
    // with the ranking asserted above.
    EXPECT_NEAR(kb3.query("zzseq").confidence, 0.21, 1e-12);
    EXPECT_EQ(kb3.query("zzseq").best_answer, "zzseq เชื่อมโยงกับ: zzother");

    const KnowledgeResult c = kb.query("sorting");
    ASSERT_FALSE(c.facts.empty());
    EXPECT_EQ(c.source, "contrast");
    EXPECT_EQ(c.best_answer, "สำหรับ sorting: วิธีที่ดีที่สุดคือ merge sort — stable and n log n หลีกเลี่ยง: bubble sort, bogo sort");
}

TEST(KnowledgeBaseTest, LearningAndSearch) {
    KnowledgeBase kb;
    // Of the three examples, one has both inputs and an expected value, one has empty inputs and
    // one expects null. The usage answer below quotes the complete one.
    st::Procedure p = st::make_procedure("gcd", "หา ห.ร.ม.", {"a", "b"}, Json::array(),
                                         Json::parse(R"([{"inputs": {"a": 12, "b": 18}, "expected": 6},
                                                         {"inputs": {}, "expected": 1},
                                                         {"inputs": {"a": 1}, "expected": null}])"));
    p.tags = {"number"};
    p.domain = "math";
    const auto learned = kb.learn_from_procedure(p);
    ASSERT_EQ(learned.size(), 2u);
    EXPECT_EQ(learned[0].category, "math");
    // The keywords are the procedure's name followed by its tags; the words of the description are
    // not added.
    EXPECT_EQ(learned[0].keywords, (std::vector<std::string>{"gcd", "number"}));
    EXPECT_EQ(learned[1].question, "gcd ใช้อย่างไร");
    // The inputs are printed in Python dict style with single quotes, not as JSON, so a plain JSON
    // dump would break this text.
    EXPECT_EQ(learned[1].answer, "หา ห.ร.ม. ตัวอย่าง: input={'a': 12, 'b': 18} -> output=6");
    EXPECT_DOUBLE_EQ(learned[1].confidence, 0.85);
    struct Domain {
        const char* domain;
        const char* category;
    };
    // A domain with no category of its own, such as "cooking", falls back to "technology".
    for (const Domain d : {Domain{"science", "science"}, Domain{"data_structure", "technology"}, Domain{"cooking", "technology"}}) {
        st::Procedure q = st::make_procedure("x", "y", {}, Json::array());
        q.domain = d.domain;
        EXPECT_EQ(kb.learn_from_procedure(q).at(0).category, d.category) << d.domain;
    }
    // Without a description there is nothing to answer with, so no fact is made.
    EXPECT_TRUE(kb.learn_from_procedure(st::make_procedure("nodesc", "", {}, Json::array())).empty());

    st::Contrast c;
    c.concept_name = "การค้นหา";
    c.learn_correct("binary search", "เร็ว");
    c.learn_from_mistake("linear scan", "ช้า");
    // This mistake has no reason. The result below holds one fact, for the mistake that does give
    // a reason.
    c.learn_from_mistake("guess", "");
    const auto from_contrast = kb.learn_from_contrast(c);
    ASSERT_EQ(from_contrast.size(), 1u);
    EXPECT_EQ(from_contrast[0].question, "ทำไมไม่ใช้ linear scan สำหรับ การค้นหา");
    EXPECT_EQ(from_contrast[0].answer, "ไม่ควรใช้ linear scan เพราะ ช้า ควรใช้ binary search แทน เพราะ เร็ว");

    // Learned facts are found by search but not scored by query.
    const auto found = kb.search({"gcd"});
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const KnowledgeFact& f) { return f.source == "procedure"; }));
    EXPECT_NE(kb.query("gcd").source, "procedure");
    // An empty keyword list returns nothing; it does not reach the scan over all facts that the
    // next check relies on.
    EXPECT_TRUE(kb.search({}).empty());
    // No candidate from the index: every fact is scored, so a word inside an answer still finds its fact.
    const auto fallback = kb.search({"Torvalds"});
    ASSERT_FALSE(fallback.empty());
    EXPECT_EQ(fallback[0].topic, "Git");
    const KnowledgeFact added = kb.add_fact("t", "life", "นอนหลับ กี่ชั่วโมง", "ผู้ใหญ่ควรนอน 7-9 ชั่วโมง");
    // Keywords follow the text order, question first and then answer, and "7-9" leaves none
    // behind.
    EXPECT_EQ(added.keywords, (std::vector<std::string>{"นอนหลับ", "กี่ชั่วโมง", "ผู้ใหญ่ควรนอน", "ชั่วโมง"}));
    // No built-in fact is in "life", so the fact just added opens that category and puts it last.
    EXPECT_EQ(kb.get_categories().back(), "life");
}

}  // namespace
}  // namespace pipeline::brain::v2::knowledge
