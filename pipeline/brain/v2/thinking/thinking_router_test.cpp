/*
 * Checks the router through its public methods, mostly at the values where a result flips: 59 and
 * 60 characters, 79 and 80, a confidence on and just under its bar, the 257th cache entry and the
 * 1,001st feedback record. Expected values are written out from the routing tables, so a change of
 * weight, level or budget there has to be repeated here. The last test runs routing and feedback
 * from several threads at once and checks the final totals.
 */
#include "pipeline/brain/v2/thinking/thinking_router.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::thinking {
namespace {

using Engines = std::vector<std::string>;

// One question and intent with the decision expected for it. genius_count has no field, since it
// follows from `assembly`.
struct RouteCase {
    const char* name;
    std::string question;
    std::string intent;
    std::string type;
    int level;
    std::string strategy;
    Engines engines;
    double max_time_ms;
    bool assembly;
};

TEST(ThinkingRouterTest, RoutesTheEdgeCases) {
    // "should we " has ten characters, so with these 49 the question is 59 long, one short of the
    // assembly minimum.
    const std::string z49(49, 'z');
    const std::vector<RouteCase> cases = {
        {"empty question", "", "unknown", "factual", 0, "core_facts", {"core_facts", "retrieve", "infer"}, 500, false},
        {"17 characters with why", "why do cats purr?", "unknown", "causal", 1, "single_engine",
         {"retrieve", "causal_engine", "chain"}, 2000, false},
        {"59 characters never convene", "should we " + z49, "unknown", "decision", 2, "multi_engine",
         {"retrieve", "chain", "compose"}, 4000, false},
        {"60 characters with a decision signal", "should we " + z49 + "z", "unknown", "decision", 2,
         "genius_assembly", {"retrieve", "chain", "compose"}, 4000, true},
        {"causal beats compare", "ทำไมต้องเปรียบเทียบ", "unknown", "causal", 1, "single_engine",
         {"retrieve", "causal_engine", "chain"}, 2000, false},
        {"plus and equals only", "2+3=", "unknown", "math", 0, "core_facts", {"math_fast_path"}, 100, false},
        {"how_to without any signal", "ซ่อมรถจักรยาน", "how_to", "procedural", 1, "single_engine",
         {"retrieve", "goal_backtracker", "chain"}, 2000, false},
        {"how_to with why stays causal", "why fix bikes", "how_to", "causal", 1, "single_engine",
         {"retrieve", "causal_engine", "chain"}, 2000, false},
        {"if inside difference is no signal", "the difference", "unknown", "factual", 0, "core_facts",
         {"core_facts", "retrieve", "infer"}, 500, false},
        {"capitals are lowered", "WHY ÉTÉ ΣΟΦΊΑ", "unknown", "causal", 1, "single_engine",
         {"retrieve", "causal_engine", "chain"}, 2000, false},
        {"an unmapped intent leaves factual", "zzz", "greeting", "factual", 0, "core_facts",
         {"core_facts", "retrieve", "infer"}, 500, false},
    };
    for (const auto& c : cases) {
        // A new router for each case, so no decision can come from an earlier case's cache.
        ThinkingRouter router;
        const RouteDecision d = router.route(c.question, c.intent, {"ignored"});
        EXPECT_EQ(d.thinking_type, c.type) << c.name;
        EXPECT_EQ(d.level, c.level) << c.name;
        EXPECT_EQ(d.strategy, c.strategy) << c.name;
        EXPECT_EQ(d.engines, c.engines) << c.name;
        EXPECT_EQ(d.max_time_ms, c.max_time_ms) << c.name;
        EXPECT_EQ(d.use_genius_assembly, c.assembly) << c.name;
        EXPECT_EQ(d.genius_count, c.assembly ? 5 : 0) << c.name;
    }
}

// Checks the text of `reason`, which shows the merge and the ranking of signals that the other
// fields hide. In the last question "and" adds 0.3 and three types add 0.5, which lifts
// counterfactual from its row level of 1 to 2.
TEST(ThinkingRouterTest, ReasonListsTheStrongestSignalsAndTheMergedIntent) {
    ThinkingRouter router;
    EXPECT_EQ(router.route("ทำไมต้องเปรียบเทียบ", "unknown").reason,
              "type=causal, level=1, signals={'causal': 0.9, 'compare': 0.85}");
    // The intent's type is added at 0.5 but the question's own signal stays primary.
    EXPECT_EQ(router.route("why fix bikes", "how_to").reason,
              "type=causal, level=1, signals={'causal': 0.9, 'procedural': 0.5}");
    // Only the three strongest, equal weights in table order.
    EXPECT_EQ(router.route("what if we compare and analyze", "unknown").reason,
              "type=counterfactual, level=2, signals={'counterfactual': 0.85, 'compare': 0.85, 'analysis': 0.85}");
}

TEST(ThinkingRouterTest, ComplexityCountsCharactersAndSumsInOrder) {
    ThinkingRouter router;
    struct Case {
        const char* name;
        std::string question;
        int complexity;
    };
    // Sums sit on or near the bounds. Two signals give exactly 0.3, which already counts as level
    // 1. Eighty letters earn 0.2 from the pattern and 0.1 for passing 60 characters, while
    // seventy-nine earn only the 0.1.
    const std::vector<Case> cases = {
        {"one signal", "ทำไม", 0},
        {"two signals add 0.3", "ทำไมต้องเปรียบเทียบ", 1},
        // 30 Thai characters are 90 bytes: the 80-character pattern must not fire (0.2 alone stays level 0).
        {"thai counted by characters", "ทุก" + std::string() + [] {
             // Three characters of "ทุก", thirteen pairs and a final one make the 30.
             std::string s;
             for (int i = 0; i < 13; ++i) s += "นา";
             return s + "น";
         }(),
         0},
        {"eighty latin characters fire", std::string(80, 'z'), 1},
        {"seventy-nine do not", std::string(79, 'z'), 0},
        // Three 0.3 boosts come to 0.8999999999999999, below 0.9.
        {"three boosts stay level 2", "zz and zz? deep zz?", 2},
        {"three signals add 0.5", "why compare and explain", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(router.analyze_question(c.question).complexity_level, c.complexity) << c.name;
    // Of the two hyphens only the one between 7 and 2 counts, and "difference" does not contain
    // "differ" as a word, so math is the sole signal.
    const QuestionDNA dna = router.analyze_question("the difference - hyphen 7 - 2");
    // ASSERT, because the next line reads the first element and must not run on an empty list.
    ASSERT_EQ(dna.signals.size(), 1u);
    EXPECT_EQ(dna.signals[0].first, "math");
    EXPECT_EQ(dna.required_engines, Engines{"math_fast_path"});
}

TEST(ThinkingRouterTest, SignalsMatchWholeWordsOnly) {
    // The shipped dictionary knows the word; the process-wide cutter of a test may not have read it.
    store::ThaiWordCutter::get_instance().add_word("ลบล้าง");
    struct Case {
        std::string question;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"What is object-oriented programming?", "factual"},  // a hyphen between letters is no minus
        {"show the copyright notice", "factual"},            // no "right" inside "copyright"
        {"what is the difference", "factual"},               // neither "if" nor "differ" inside "difference"
        {"อธิบายการลบล้างความผิด", "explain"},               // "ลบ" only inside the cut word "ลบล้าง"
        {"how do they differ", "compare"},
        {"ลบ 3 ออกจาก 10", "math"},
        {"12 - 5", "math"},
    };
    ThinkingRouter router;
    for (const Case& c : cases) EXPECT_EQ(router.analyze_question(c.question).thinking_type, c.type) << c.question;
}

// The steps build on each other: the order in which keys enter the cache decides which one is
// evicted later.
TEST(ThinkingRouterTest, CacheReturnsCopiesEvictsTheOldestAndSkipsHugeQuestions) {
    ThinkingRouter router;
    // Stored under the trimmed, lower-cased text, which is why the lookups below can use "why
    // now?".
    RouteDecision first = router.route("  Why Now?  ", "unknown");
    first.engines.clear();  // a caller's copy, not the cached entry
    EXPECT_TRUE(router.is_cached("why now?", "unknown"));
    // The same text with another intent is another key.
    EXPECT_FALSE(router.is_cached("why now?", "explain"));
    EXPECT_EQ(router.route("why now?", "unknown").engines, (Engines{"retrieve", "causal_engine", "chain"}));
    // Unicode spaces at the ends are trimmed from the key as well.
    router.route("\u00a0\u3000ทำไม\u2003 ", "unknown");
    EXPECT_TRUE(router.is_cached("ทำไม", "unknown"));
    EXPECT_EQ(router.cache_size(), 2u);

    // Two entries exist already, so these 254 fill the cache to its limit without evicting any.
    for (int i = 2; i < 256; ++i) router.route("question " + std::to_string(i), "unknown");
    EXPECT_EQ(router.cache_size(), 256u);
    // A hit does not refresh the entry: the first one cached is still the first out.
    router.route("why now?", "unknown");
    // The 257th key pushes out "why now?", although it was read a moment ago.
    router.route("question 256", "unknown");
    EXPECT_EQ(router.cache_size(), 256u);
    EXPECT_FALSE(router.is_cached("why now?", "unknown"));
    EXPECT_TRUE(router.is_cached("ทำไม", "unknown"));

    const std::string huge(2001, 'z');
    EXPECT_EQ(router.route(huge, "unknown").thinking_type, "factual");
    EXPECT_FALSE(router.is_cached(huge, "unknown"));
    // Had the long question been stored, this entry, now the oldest, would have been evicted.
    EXPECT_TRUE(router.is_cached("ทำไม", "unknown"));
    // 2,001 characters take 6,003 bytes here, so the quick byte check fails and the character
    // count has to decide.
    const std::string huge_thai = [] {
        std::string s;
        for (int i = 0; i < 2001; ++i) s += "ก";
        return s;
    }();
    router.route(huge_thai, "unknown");
    EXPECT_FALSE(router.is_cached(huge_thai, "unknown"));
    // Exactly at the limit, which still counts as cacheable.
    const std::string largest(2000, 'z');
    router.route(largest, "unknown");
    EXPECT_TRUE(router.is_cached(largest, "unknown"));
}

// For each level it tries the bar itself, which must not escalate, and a value under it, which
// must.
TEST(ThinkingRouterTest, EscalatesBelowTheBarOfTheLevel) {
    ThinkingRouter router;
    const RouteDecision causal = router.route("why do cats purr?", "unknown");
    ASSERT_EQ(causal.level, 1);

    EXPECT_FALSE(router.escalate(causal, 0.5).has_value());
    const auto up = router.escalate(causal, 0.49);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->level, 2);
    EXPECT_EQ(up->strategy, "genius_assembly");
    EXPECT_TRUE(up->use_genius_assembly);
    EXPECT_EQ(up->genius_count, 5);
    // The causal row's 2000 times 1.5.
    EXPECT_EQ(up->max_time_ms, 3000.0);
    EXPECT_EQ(up->engines, causal.engines);
    EXPECT_EQ(up->reason, "Escalated from L1, confidence=0.49 < 0.5");

    // The empty question is factual at level 0, whose bar is 0.7. One step up reaches level 1,
    // still below the level that convenes the assembly, with 500 times 1.5 as budget.
    RouteDecision l0 = router.route("", "unknown");
    const auto from0 = router.escalate(l0, 0.69);
    ASSERT_TRUE(from0.has_value());
    EXPECT_EQ(from0->level, 1);
    EXPECT_EQ(from0->strategy, "multi_engine");
    EXPECT_FALSE(from0->use_genius_assembly);
    EXPECT_EQ(from0->max_time_ms, 750.0);
    EXPECT_FALSE(router.escalate(l0, 0.7).has_value());

    // Setting the level by hand is enough, because escalate() reads only level and type from the
    // decision.
    RouteDecision l3 = causal;
    l3.level = 3;
    EXPECT_FALSE(router.escalate(l3, 0.3).has_value());
    const auto teacher = router.escalate(l3, 0.2);
    ASSERT_TRUE(teacher.has_value());
    EXPECT_EQ(teacher->level, 4);
    EXPECT_EQ(teacher->strategy, "teacher");
    EXPECT_EQ(teacher->engines, Engines{"teacher"});
    EXPECT_EQ(teacher->max_time_ms, 10000.0);
    EXPECT_FALSE(teacher->use_genius_assembly);
    // Confidence is printed with two decimals and the bar in its short form, hence 0.20 beside
    // 0.3.
    EXPECT_EQ(teacher->reason, "Escalated from L3, confidence=0.20 < 0.3");

    RouteDecision l4 = *teacher;  // any other level uses 0.5
    EXPECT_TRUE(router.escalate(l4, 0.49).has_value());
    EXPECT_FALSE(router.escalate(l4, 0.5).has_value());
}

TEST(ThinkingRouterTest, FeedbackHistoryIsCutAndAccuracyCounted) {
    // A fixed clock makes the recorded times independent of the real time.
    ThinkingRouter router([] { return 1700000000.0; });
    EXPECT_EQ(router.get_accuracy("causal"), 0.5);
    // Every fourth record is wrong, so 750 of 1,000 are correct. The count ends exactly at the
    // limit, which does not yet trigger a cut.
    for (int i = 0; i < 1000; ++i) router.record_feedback("causal", 1, i % 4 != 0, 12.0);
    EXPECT_EQ(router.history_size(), 1000u);
    // Record 1,001 triggers the cut, so 500 remain with this one among them.
    router.record_feedback("math", 0, false, 1.0);
    EXPECT_EQ(router.history_size(), 500u);
    EXPECT_DOUBLE_EQ(router.get_accuracy("causal"), 0.75);  // counters are not cut with the history
    EXPECT_EQ(router.get_accuracy("math"), 0.0);
    // A type without records reports the neutral 0.5, unlike math above, whose single wrong answer
    // gives 0.
    EXPECT_EQ(router.get_accuracy("factual"), 0.5);
}

TEST(ThinkingRouterTest, ConcurrentRoutingAndFeedbackStayConsistent) {
    ThinkingRouter router;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it; the router can be shared by
        // reference since the threads are joined before it goes out of scope.
        threads.emplace_back([&router, t] {
            for (int i = 0; i < 300; ++i) {
                // 7 and 300 have no common factor, so each thread visits all 300 questions, in its
                // own order. That is more than the cache holds, so eviction runs under contention.
                const auto d = router.route("why question " + std::to_string((i * 7 + t) % 300), "unknown");
                router.record_feedback(d.thinking_type, d.level, i % 2 == 0, 1.0);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(router.cache_size(), 256u);
    // "why" makes each question causal, and even values of i are half of each thread's records:
    // 600 correct of 1,200.
    EXPECT_DOUBLE_EQ(router.get_accuracy("causal"), 0.5);
    EXPECT_EQ(router.history_size(), 699u);  // 1,200 records: cut to 500 at the 1,001st, then 199 more
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
