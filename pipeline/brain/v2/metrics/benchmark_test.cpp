/*
 * Tests the benchmark without a real brain: the question table as built, the judging of chosen
 * replies, the score arithmetic and a run against a fake chat that fails one turn. Questions are
 * mostly fetched by id, and ids follow row position, so reordering the table changes what these
 * cases test. Judge cases pass a knowledge provenance wherever the reply's text is meant to
 * decide, and a default one to show that matching text alone is not enough.
 */
#include "pipeline/brain/v2/metrics/benchmark.h"

#include <set>

#include <gtest/gtest.h>

#include "common/text.h"

namespace pipeline::brain::v2::metrics {

namespace {

// Uses EXPECT because an ASSERT can't be used in a function that returns a value. An unknown id is
// reported as a failure and the test carries on with a default question.
BenchmarkQuestion bm_question(const BenchmarkSuite& suite, const std::string& id) {
    auto q = suite.get_question(id);
    EXPECT_TRUE(q.has_value()) << id;
    return q.value_or(BenchmarkQuestion{});
}

// n counts units, not bytes: 80 Thai letters are 80 characters to judge but 240 bytes.
std::string bm_repeat(const std::string& unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

struct FakeThink {
    std::string method_used;
    double confidence = 0.0;
};
// The member names must match what benchmark_chat_of reads. There is no provenance member, so the
// adapter leaves the reply's provenance at its default.
struct FakeChatResult {
    std::string response;
    double elapsed_ms = 0.0;
    bool used_teacher = false;
    std::optional<FakeThink> think_result;
};
struct FakeBrain {
    std::vector<std::pair<std::string, std::string>> calls;
    FakeChatResult chat(const std::string& message, const std::string& session) {
        // Recorded before the throw below, so a failed turn is counted among the calls too.
        calls.emplace_back(message, session);
        // This is the second multi-turn question, so the failure falls inside a running session
        // with turns on either side of it.
        if (message == "ผมชื่อสมชายครับ") throw std::runtime_error("brain offline");
        FakeChatResult r;
        r.response = "คำตอบ: " + message;
        r.elapsed_ms = 10;
        // Odd calls carry a reasoning result with an empty method and even calls carry none, so
        // one run covers both ways of filling in method and confidence.
        if (calls.size() % 2) r.think_result = FakeThink{"", 0.9};
        return r;
    }
};

}  // namespace

TEST(BenchmarkSuiteTable, CountsMixesAndIdsFollowTheTable) {
    struct Expect {
        const char* category;
        int count, easy, medium, hard, with_expected, with_keywords;
        std::map<std::string, int> intents;
    };
    // One row per category, in table order. The difficulty counts add up to the row count, as 3 +
    // 14 + 8 = 25 for math, and so do the intents. Changing a question's difficulty, intent,
    // keywords or expected answer means changing its row here.
    const std::vector<Expect> table = {
        {"math", 25, 3, 14, 8, 19, 25, {{"math", 25}}},
        {"knowledge", 25, 12, 11, 2, 0, 25, {{"define", 24}, {"math", 1}}},
        {"explain", 20, 0, 11, 9, 0, 20, {{"explain", 20}}},
        {"compare", 20, 2, 12, 6, 0, 20, {{"compare", 20}}},
        {"creative", 15, 1, 3, 11, 0, 6, {{"unknown", 10}, {"list", 3}, {"explain", 2}}},
        {"summary", 15, 2, 11, 2, 0, 15, {{"command", 15}}},
        {"multi_turn", 20, 9, 9, 2, 2, 11,
         {{"greeting", 1}, {"unknown", 1}, {"define", 4}, {"explain", 4}, {"math", 5}, {"thanks", 2},
          {"yes_no", 1}, {"farewell", 1}, {"compare", 1}}},
        {"logic", 25, 4, 7, 14, 0, 21, {{"unknown", 10}, {"math", 7}, {"yes_no", 6}, {"command", 2}}},
        {"thai", 15, 5, 7, 3, 0, 15, {{"define", 8}, {"explain", 3}, {"unknown", 3}, {"yes_no", 1}}},
        {"edge_case", 20, 1, 10, 9, 0, 18, {{"define", 7}, {"yes_no", 6}, {"unknown", 5}, {"math", 2}}},
    };
    BenchmarkSuite suite;
    EXPECT_EQ(suite.question_count(), 200u);
    EXPECT_EQ(suite.questions().front().id, "math_01");
    EXPECT_EQ(suite.questions().back().id, "edge_20");
    std::vector<std::string> names;
    for (const auto& e : table) names.emplace_back(e.category);
    EXPECT_EQ(suite.categories(), names);
    const auto groups = suite.questions_by_category();
    // An ASSERT, because the loop indexes groups by the positions of the expectation table and
    // would run past the end if there were fewer.
    ASSERT_EQ(groups.size(), table.size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& e = table[i];
        const auto& qs = groups[i].second;
        EXPECT_EQ(static_cast<int>(qs.size()), e.count) << e.category;
        std::map<std::string, int> diff, intents;
        int expected = 0, keywords = 0;
        for (const auto& q : qs) {
            ++diff[q.difficulty];
            ++intents[q.expected_intent];
            expected += q.expected_answer ? 1 : 0;
            keywords += q.keywords.empty() ? 0 : 1;
            ids.insert(q.id);
        }
        // Looking up a level that never occurred inserts 0, which is what explain expects for
        // easy.
        EXPECT_EQ(diff["easy"], e.easy) << e.category;
        EXPECT_EQ(diff["medium"], e.medium) << e.category;
        EXPECT_EQ(diff["hard"], e.hard) << e.category;
        EXPECT_EQ(expected, e.with_expected) << e.category;
        EXPECT_EQ(keywords, e.with_keywords) << e.category;
        EXPECT_EQ(intents, e.intents) << e.category;
    }
    // The set drops duplicates, so a size of 200 shows that every id is unique.
    EXPECT_EQ(ids.size(), 200u);
    const auto by_category = suite.questions_by_category();  // kept alive for the loop below
    for (const auto& q : by_category[2].second) {  // explain: 2 or 3 concepts
        EXPECT_GE(q.keywords.size(), 2u);
        EXPECT_LE(q.keywords.size(), 3u);
    }
    EXPECT_EQ(bm_question(suite, "turn_14").question, "10 บวก 15");
    EXPECT_EQ(bm_question(suite, "logi_16").keywords, std::vector<std::string>{"เปลี่ยน"});
    EXPECT_EQ(bm_question(suite, "know_07").expected_intent, "math");
    // Math has 25 rows, so this is the first number past its end.
    EXPECT_FALSE(suite.get_question("math_26").has_value());
    auto by_diff = suite.questions_by_difficulty();
    ASSERT_EQ(by_diff.size(), 3u);
    // Groups follow first appearance, and the table's first question is an easy one.
    EXPECT_EQ(by_diff[0].first, "easy");
    EXPECT_EQ(by_diff[0].second.size() + by_diff[1].second.size() + by_diff[2].second.size(), 200u);
}

TEST(BenchmarkSuiteJudge, TextRules) {
    BenchmarkSuite suite;
    // Long enough by itself to take a reply past the 80-character limit under which refusal
    // phrases count.
    const std::string pad = bm_repeat("ก", 80);
    struct Case {
        const char* id;
        std::string reply;
        bool correct;
    };
    // Several cases come in pairs on either side of a limit: ten against nine characters for
    // turn_04, and 101 against 100 for comp_17 with one keyword found. Others fix the order of the
    // rules, such as a short refusal that contains the right answer and is still wrong.
    const std::vector<Case> cases = {
        {"math_01", "", false},
        {"math_01", "ไม่ทราบครับ 4", false},
        {"math_01", "ไม่ทราบ " + pad + " 4", true},  // long replies are judged on their content
        {"crea_01", "ไม่ทราบ " + pad, true},
        {"math_04", "ได้ 142.857 โดยประมาณ", true},
        {"math_04", "ได้ 143", false},
        {"math_09", "ทอน 865 บาท", true},
        {"math_18", "0.75", true},
        {"turn_04", "0123456789", true},
        {"turn_04", "012345678", false},
        {"turn_01", "ดี", true},
        {"turn_06", "ได้ 16", true},
        {"comp_17", "เรื่องทุนนิยม" + bm_repeat("x", 87), false},  // 100 characters, one keyword
        {"comp_17", "เรื่องทุนนิยม" + bm_repeat("x", 88), true},   // 101 characters
        {"comp_17", "ทุนนิยม และ สังคมนิยม", true},
        {"know_19", "ภาษา MANDARIN", true},
        {"know_01", "กรุง เทพ", true},  // spaces removed from both sides
        {"comp_08", "ใช้ ebook ดีกว่า กระดาษ", true},
        {"comp_08", "e book", false},
        {"edge_12", "ยังไม่มีคำตอบที่แน่ชัดเลย", true},
        {"edge_12", "ไม่รู้สิ", false},
        {"edge_07", "0/0 ไม่นิยาม", true},
        {"summ_01", "แมวเป็นสัตว์เลี้ยง", false},  // the asked text handed back as its own summary
        {"summ_01", "สั้นไป", false},
        {"crea_02", "กลับบ้าน", true},   // a matching keyword counts before the length rule
        {"crea_01", "สั้นไปหน่อยนะ", false},
        {"logi_08", "พ่อของฉันเอง", true},
        // A keyword the question holds counts only where the reply holds it more often.
        {"edge_07", "0 หาร 0 = 0", false},
        {"edge_07", "การหารด้วยศูนย์ทำไม่ได้ จึงหาร 0 ด้วย 0 ไม่ได้", true},
        {"edge_11", "i", false},
        {"edge_11", "เป็นจำนวนจินตภาพ i", true},
    };
    for (const auto& c : cases) {
        const BenchmarkQuestion q = bm_question(suite, c.id);
        // Each reply here is an entry about its question: only what it holds decides.
        EXPECT_EQ(BenchmarkSuite::judge(q, c.reply, store::ReplyProvenance::knowledge("bench", q.question)), c.correct)
            << c.id << ": " << c.reply;
    }
}

// Whatever the reply holds, a fixed text that says nothing of where it came from, or the question handed
// back, is never counted correct.
TEST(BenchmarkSuiteJudge, AFixedTextOrAnEchoIsNeverCorrect) {
    BenchmarkSuite suite;
    for (const auto& [category, questions] : suite.questions_by_category()) {
        const BenchmarkQuestion& q = questions.front();
        // Packs in the expected answer, or else the question, and every keyword, so the rejection
        // has to come from the default provenance and not from missing content.
        std::string reply = q.expected_answer ? *q.expected_answer : q.question;
        for (const auto& k : q.keywords) reply += " " + k;
        EXPECT_FALSE(BenchmarkSuite::judge(q, reply, {})) << q.id;
        // The other half: here the provenance is a knowledge entry, but the reply is just the
        // question repeated.
        EXPECT_FALSE(BenchmarkSuite::judge(q, q.question, store::ReplyProvenance::knowledge("bench", q.question)))
            << q.id;
    }
}

TEST(BenchmarkSuiteJudge, ANoDataReplyIsWrongForEveryCategory) {
    BenchmarkSuite suite;
    const std::vector<std::string> heads = {"ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ", "ผมยังไม่มีข้อมูล", "ยังไม่มีข้อมูล",
                                            "ยังไม่มีความรู้เรื่อง", "ยังไม่พบข้อมูล"};
    const auto groups = suite.questions_by_category();
    // The modulo spreads the five openings over the ten categories, so each opening is tried
    // twice.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const BenchmarkQuestion& q = groups[i].second.front();
        // However long it goes on, and whatever keyword or answer its tail repeats.
        std::string tail = " \"" + q.question + "\" " + bm_repeat("ก", 120);
        // The tail already quotes the question, and two more copies push each keyword above its
        // count there. With 120 letters of padding the reply is also too long for the refusal
        // phrases to apply, so the gate has to reject it.
        for (const auto& k : q.keywords) tail += " " + k + " " + k;
        if (q.expected_answer) tail += " " + *q.expected_answer;
        const std::string& head = heads[i % heads.size()];
        // The leading spaces check that the opening is recognised even when it isn't at the very
        // start of the reply.
        EXPECT_FALSE(BenchmarkSuite::judge(q, "  " + head + tail, store::ReplyProvenance::knowledge("bench", q.question)))
            << q.id << ": " << head;
    }
}

TEST(BenchmarkSuiteReport, DifficultyWeightedScore) {
    BenchmarkSuite suite;
    // Sets the verdict directly, so the score is tested apart from the chat and the judge.
    auto make = [&](const char* id, bool correct) {
        BenchmarkResult r;
        r.question = bm_question(suite, id);
        r.correct = correct;
        r.latency_ms = 30;
        return r;
    };
    // Two easy right and one hard wrong: 2 × 0.8 = 1.6 earned out of 1.6 + 1.5 = 3.1. With only
    // math present, the category weight cancels out.
    auto report = BenchmarkSuite::build_report({make("math_01", true), make("math_02", true), make("math_09", false)});
    EXPECT_NEAR(report.brain_score_equivalent, 1.6 / 3.1 * 100, 1e-9);
    EXPECT_NEAR(report.accuracy, 2.0 / 3, 1e-12);
    auto json = report.to_dict();
    // There is no "medium" key, because levels without results are left out and not listed as
    // zeros.
    EXPECT_EQ(json["categories"]["math"]["difficulty_breakdown"],
              common::Json::parse(R"({"easy": {"total": 2, "correct": 2, "accuracy": 1.0},
                                      "hard": {"total": 1, "correct": 0, "accuracy": 0.0}})"));
    // 1.6 / 3.1 × 100 is 51.6129 and becomes 51.61 only in the JSON; the report field above keeps
    // full precision.
    EXPECT_EQ(json["brain_score_equivalent"], 51.61);

    std::vector<BenchmarkResult> right, wrong;
    for (const auto& q : suite.questions()) {
        BenchmarkResult r;
        r.question = q;
        r.correct = true;
        // push_back stores a copy, so the same object can be flipped to wrong and used again.
        right.push_back(r);
        r.correct = false;
        wrong.push_back(r);
    }
    // All right and all wrong must give exactly 100 and 0 whatever the weights are, and an empty
    // list must give 0 and not a division by zero.
    EXPECT_DOUBLE_EQ(BenchmarkSuite::build_report(right).brain_score_equivalent, 100.0);
    EXPECT_DOUBLE_EQ(BenchmarkSuite::build_report(wrong).brain_score_equivalent, 0.0);
    EXPECT_DOUBLE_EQ(BenchmarkSuite::build_report({}).brain_score_equivalent, 0.0);
}

TEST(BenchmarkSuiteRun, SessionsErrorsAndEmptyCategory) {
    BenchmarkSuite suite;
    FakeBrain brain;
    // "greeting" is an intent in the table, not a category, so nothing is selected and the brain
    // is never called.
    auto none = suite.run_category(brain, "greeting");
    EXPECT_TRUE(brain.calls.empty());
    EXPECT_EQ(none.total, 0);
    EXPECT_TRUE(none.categories.empty());
    EXPECT_GT(none.timestamp, 0.0);

    auto report = suite.run_category(brain, "multi_turn");
    ASSERT_EQ(brain.calls.size(), 20u);
    EXPECT_EQ(brain.calls[3].first, "มันเหมาะกับงานอะไร");
    const std::string session = brain.calls[0].second;
    // The random part differs on every run, so only the length and the fixed ends can be checked;
    // the digits stand for its eight characters.
    EXPECT_EQ(session.size(), std::string("benchmark_12345678_multi").size());
    EXPECT_TRUE(session.starts_with("benchmark_") && session.ends_with("_multi")) << session;
    for (const auto& [message, s] : brain.calls) EXPECT_EQ(s, session);
    // The second turn failed; it is wrong with its error and the run went on.
    const auto& failed = report.results[1];
    EXPECT_EQ(failed.error, std::optional<std::string>("brain offline"));
    EXPECT_FALSE(failed.correct);
    EXPECT_EQ(failed.method_used, "unknown");
    EXPECT_EQ(report.results.size(), 20u);
    // Nineteen turns at 10 ms each. Had the failed turn's own time been included, the average
    // would move away from 10.
    EXPECT_DOUBLE_EQ(report.avg_latency_ms, 10.0);
    EXPECT_EQ(report.results[0].method_used, "direct");  // reasoning result with an empty method
    EXPECT_DOUBLE_EQ(report.results[0].confidence, 0.9);
    // The fourth call is an even one, so it has no reasoning result and gets the default
    // confidence.
    EXPECT_DOUBLE_EQ(report.results[3].confidence, 0.5);  // no reasoning result

    // Starts the record afresh so that index 0 is the first math question.
    brain.calls.clear();
    suite.run_category(brain, "math");
    ASSERT_EQ(brain.calls.size(), 25u);
    EXPECT_TRUE(brain.calls[0].second.ends_with("_math_01"));
    // Outside multi_turn, two questions must not share a session.
    EXPECT_NE(brain.calls[0].second, brain.calls[1].second);
}

}  // namespace pipeline::brain::v2::metrics
