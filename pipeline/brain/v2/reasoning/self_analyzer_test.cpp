/*
 * Drives SelfAnalyzer through its public calls and pins the texts and counts it reports. Most
 * tests build a fresh AnalyzerFixture, log successes and failures through it, run analyze() and
 * compare the returned patterns, rules, principles and insights. Some then look into the contrast
 * memory and compression engine shared with the analyzer, because an analysis also writes what it
 * learned there. The last test uses the analyzer a ReasoningEngine owns, so its first failure
 * comes from a real procedure run.
 */
#include "pipeline/brain/v2/reasoning/self_analyzer.h"

#include <gtest/gtest.h>

#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// The two stores come before the analyzer because members are initialised in declaration order and
// the analyzer's initialiser copies both pointers. The clock returns a constant, so no result
// depends on the time of the run.
struct AnalyzerFixture {
    std::shared_ptr<store::ContrastMemory> contrasts = std::make_shared<store::ContrastMemory>();
    std::shared_ptr<store::CompressionEngine> compression = std::make_shared<store::CompressionEngine>();
    SelfAnalyzer analyzer{contrasts, compression, nullptr, [] { return 1700000000.0; }};

    void fail(const std::string& problem, const std::string& method, const std::string& error) {
        analyzer.record_failure(problem, method, method, Json::object(), error);
    }
    void succeed(const std::string& problem, const std::string& method, double ms = 0.0) {
        analyzer.record_success(problem, method, method, Json::object(), Json(), ms);
    }
};

// Wording decides the type, and case does not matter ("TYPE" still matches). The word "exceeded"
// appears under both infinite_recursion and infinite_loop, so it cannot settle a type by itself.
TEST(SelfAnalyzerTest, ErrorTextsFallIntoTheirTypes) {
    struct Case {
        const char* error;
        const char* type;
    };
    const Case cases[] = {
        {"Procedure not found: x", "null_reference"},
        {"Max call depth (50) exceeded", "infinite_recursion"},
        {"Expected 6, got 5", "wrong_result"},
        {"division by zero", "division_by_zero"},
        {"list index out of bounds", "index_out_of_range"},
        {"unsupported operand TYPE", "type_mismatch"},
        {"loop exceeded 10000 iterations", "infinite_loop"},
        {"undefined variable q", "undefined_variable"},
        {"expected a value", "unknown"},  // "expected" alone is not a wrong result
        {"", "unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_error(c.error), c.type) << c.error;
}

// With no records the rate must come out as 0% instead of a division by zero, and the run still
// counts in total_analyses.
TEST(SelfAnalyzerTest, EmptyLogAnalysesToZerosAndTheLowRateInsight) {
    AnalyzerFixture f;
    const AnalysisResult r = f.analyzer.analyze();
    EXPECT_EQ(r.total_records, 0u);
    EXPECT_TRUE(r.patterns_found.empty());
    EXPECT_TRUE(r.rules_extracted.empty());
    EXPECT_EQ(r.insights, std::vector<std::string>{"success rate ต่ำ (0%) — ต้องแก้ไข procedures"});
    EXPECT_EQ(r.to_dict()["success_rate"], "0.0%");
    EXPECT_EQ(f.analyzer.stats()["total_analyses"], 1);
}

TEST(SelfAnalyzerTest, APatternNeedsTwoFailuresOfOneType) {
    AnalyzerFixture f;
    f.fail("p1", "m", "Procedure not found: a");
    EXPECT_TRUE(f.analyzer.analyze().patterns_found.empty());
    // The second failure has other wording and another problem but the same type, which is what
    // brings the count to the threshold of two.
    f.fail("p2", "m", "None value");
    const AnalysisResult r = f.analyzer.analyze();
    ASSERT_EQ(r.patterns_found.size(), 1u);
    EXPECT_EQ(r.patterns_found[0].pattern_name, "failure_null_reference");
    EXPECT_EQ(r.patterns_found[0].occurrences, 2u);
    EXPECT_EQ(r.patterns_found[0].root_cause, "ไม่ได้ตรวจสอบค่า null/None ก่อนใช้งาน");
    ASSERT_FALSE(r.rules_extracted.empty());
    EXPECT_EQ(r.rules_extracted[0], "[null_reference] ตรวจสอบ null/None ก่อนใช้ค่าเสมอ (เจอ 2 ครั้ง)");
    EXPECT_EQ(r.insights.back(),
              "failure ที่เจอบ่อยที่สุด: null_reference (2 ครั้ง) — ไม่ได้ตรวจสอบค่า null/None ก่อนใช้งาน");
}

TEST(SelfAnalyzerTest, SuccessPatternsAndUnreliableMethods) {
    AnalyzerFixture f;
    for (int i = 0; i < 4; ++i) f.succeed("q" + std::to_string(i), "direct");
    // Two successes and one failure give "shaky" 2/3, or 67%, low enough to be flagged. Its two
    // successes earn no success rule, while the four of "direct" do, and the single "boom" is too
    // few for a failure rule.
    f.succeed("a", "shaky");
    f.succeed("b", "shaky");
    f.fail("c", "shaky", "boom");
    const AnalysisResult r = f.analyzer.analyze();
    EXPECT_EQ(r.rules_extracted, std::vector<std::string>{"[success_pattern] direct ทำงานได้ดี (4 ครั้ง)"});
    // 6 of 7 is 86 %: the middle rate.
    EXPECT_EQ(r.insights[0], "success rate ปานกลาง (86%) — ควรตรวจ failure patterns");
    EXPECT_EQ(r.insights.back(), "method 'shaky' มี reliability ต่ำ (67%) — ควรปรับปรุง");
    // The same 6/7 is shown with one decimal here and as a whole percent in the insight text.
    EXPECT_EQ(r.to_dict()["success_rate"], "85.7%");
}

TEST(SelfAnalyzerTest, LongProblemIsListedOnceByItsFirstFiftyCharacters) {
    AnalyzerFixture f;
    const std::string problem(80, 'x');
    // Both wordings must classify as division_by_zero, otherwise each type would have one failure
    // and no pattern would form.
    f.fail(problem, "m", "division by zero");
    f.fail(problem, "m", "zero divisor");
    const AnalysisResult r = f.analyzer.analyze();
    ASSERT_EQ(r.patterns_found.size(), 1u);
    EXPECT_EQ(r.patterns_found[0].problems_affected, std::vector<std::string>{std::string(50, 'x')});
    EXPECT_EQ(r.patterns_found[0].methods_affected, std::vector<std::string>{"m"});
}

TEST(SelfAnalyzerTest, PrinciplesNeedTwoRulesOfAGroup) {
    AnalyzerFixture f;
    // Three pairs of errors, each pair sharing a type, so each type just reaches two failures and
    // yields one rule.
    for (const char* e :
         {"not found", "not found", "division by zero", "zero", "Expected 1, got 2", "expected 3 got 4"})
        f.fail("p", "m", e);
    const AnalysisResult r = f.analyzer.analyze();
    ASSERT_EQ(r.rules_extracted.size(), 3u);
    // null and zero are safety rules; only the wrong-result rule speaks of tests and edges.
    EXPECT_EQ(r.principles_extracted,
              std::vector<std::string>{
                  "Safety Principle: ตรวจ input ทุกครั้งก่อน execute — null, type, range ต้องผ่านหมดก่อนทำงาน"});
}

// An analysis reads the whole log again each time, so the same two failures are seen three times.
// Learning has to be idempotent in both stores, while the rules_extracted total grows by one per
// run and ends at 3.
TEST(SelfAnalyzerTest, RepeatedAnalysesLearnEachMistakeOnce) {
    AnalyzerFixture f;
    f.fail("sum list", "loop_sum", "Procedure not found: a");
    f.fail("sum list", "loop_sum", "Procedure not found: b");
    f.analyzer.analyze();
    f.analyzer.analyze();
    f.analyzer.analyze();
    const store::Contrast* c = f.contrasts->get("sum list");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->wrong.size(), 1u);
    EXPECT_EQ(c->wrong[0].name, "loop_sum");
    EXPECT_EQ(c->wrong[0].reason, "null_reference: ไม่ได้ตรวจสอบค่า null/None ก่อนใช้งาน");
    // The rule's example is replaced by name, so it stays one example too.
    EXPECT_EQ(f.compression->examples.size(), 1u);
    EXPECT_EQ(f.compression->examples.begin()->second.method, "self_analysis");
    // The cumulative rule list still counts every extraction.
    EXPECT_EQ(f.analyzer.stats()["rules_extracted"], 3);
}

TEST(SelfAnalyzerTest, CompareMethodsOverOneProblem) {
    AnalyzerFixture f;
    f.succeed("2+2", "direct", 10.0);
    f.succeed("2+2", "direct", 20.0);
    f.fail("2+2", "guess", "wrong");
    f.succeed("other", "direct", 99.0);
    const Json cmp = f.analyzer.compare_methods("2+2");
    // The average is (10 + 20) / 2 = 15; the 99 ms run belongs to another problem and must stay
    // out. The extra parentheses keep the commas of the braced value from splitting the macro's
    // arguments.
    EXPECT_EQ(cmp["direct"],
              (Json{{"success", 2}, {"failure", 0}, {"reliability", "100%"}, {"avg_time_ms", 15.0}}));
    EXPECT_EQ(cmp["guess"]["reliability"], "0%");
    EXPECT_TRUE(f.analyzer.compare_methods("never").empty());
}

TEST(SelfAnalyzerTest, LogKeepsTheNewestRecordsWhileTotalsRunOn) {
    AnalyzerFixture f;
    // Five records beyond the cap push out p0 to p4, so p5 becomes the oldest one kept, while
    // total_records still counts the dropped ones.
    for (std::size_t i = 0; i < MAX_ANALYZER_ENTRIES + 5; ++i) f.succeed("p" + std::to_string(i), "m");
    const auto kept = f.analyzer.records();
    ASSERT_EQ(kept.size(), MAX_ANALYZER_ENTRIES);
    EXPECT_EQ(kept.front().problem, "p5");
    EXPECT_EQ(f.analyzer.stats()["total_records"], MAX_ANALYZER_ENTRIES + 5);
}

TEST(SelfAnalyzerTest, RestoredRecordsAreCountedButNotCategorised) {
    AnalyzerFixture f;
    ExecutionRecord failed;
    failed.problem = "p";
    failed.method = "m";
    failed.success = false;
    failed.error = "division by zero";
    // Two failures of one type would form a pattern if recorded normally. Restoring adds them to
    // the log and the counts but leaves failure_patterns at 0, and the fixture's clock does not
    // stamp them.
    f.analyzer.restore_records({failed, failed});
    EXPECT_EQ(f.analyzer.stats()["failure_records"], 2);
    EXPECT_EQ(f.analyzer.stats()["failure_patterns"], 0);
    EXPECT_EQ(f.analyzer.records()[0].timestamp, 0.0);  // kept as saved
}

TEST(SelfAnalyzerTest, RecordingAndAnalysingFromManyThreads) {
    AnalyzerFixture f;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&f, t] {
            // Each thread logs 100 failures under its own problem and 100 successes under the
            // shared "p", and analyses at i = 0, 50, 100 and 150. Recording and analysis therefore
            // overlap between threads.
            for (int i = 0; i < 200; ++i) {
                if (i % 2)
                    f.fail("p" + std::to_string(t), "m", "division by zero");
                else
                    f.succeed("p", "m");
                if (i % 50 == 0) f.analyzer.analyze();
            }
        });
    // The joins must come before the totals are read: 4 threads of 200 records make 800.
    for (auto& th : threads) th.join();
    EXPECT_EQ(f.analyzer.stats()["total_records"], 800);
    EXPECT_EQ(f.contrasts->get("p0")->wrong.size(), 1u);
}

TEST(SelfAnalyzerTest, TheReasoningEngineLogsIntoItsOwnAnalyzer) {
    ReasoningEngine engine;
    engine.register_procedure(
        store::make_procedure("broken", "returns what it never set", {},
                              Json::parse(R"([{"type": "RETURN", "args": {"value": "$gone"}}])")));
    engine.think("broken please");
    EXPECT_EQ(engine.stats()["analyzer"]["failure_records"], 1);
    auto* analyzer = dynamic_cast<SelfAnalyzer*>(engine.engines().analyzer.get());
    ASSERT_NE(analyzer, nullptr);
    EXPECT_EQ(analyzer->records()[0].error, "Variable not found: gone");
    // A second failure is added by hand because a pattern needs two. The single pattern expected
    // below shows that "Variable not found: gone" is classed as null_reference too.
    analyzer->record_failure("broken please", "broken", "broken", Json::object(), "Procedure not found: y");
    // Run this before taking the shared lock below: the analysis locks the store itself, and a
    // thread must not lock a std::shared_mutex it already holds.
    const AnalysisResult r = analyzer->analyze();
    ASSERT_EQ(r.patterns_found.size(), 1u);
    EXPECT_EQ(r.patterns_found[0].error_type, "null_reference");
    // The analysis learned into the engine's own contrast memory, under its store lock.
    std::shared_lock lock(engine.store_mutex());
    ASSERT_NE(engine.contrasts()->get("broken please"), nullptr);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
