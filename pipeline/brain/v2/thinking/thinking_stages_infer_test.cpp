/*
 * Checks the inference stage from its pattern detectors up to the whole stage. The detector tests
 * pass plain question text to infer_detectors and compare method, answer and provenance, and also
 * feed the results to the answer gate. Digit counting is compared with a slow direct count, and
 * the text helpers are tested by themselves. The last tests run infer_stage with scripted ports to
 * show that a failing port doesn't end the stage and that a debate result must concern the
 * question.
 */
#include <gtest/gtest.h>

#include <string>

#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"
#include "pipeline/brain/v2/thinking/thinking_stages_test_support.h"

namespace pipeline::brain::v2::thinking {
namespace {

// A null answer on a row that has a method means that only the method is compared.
struct DetectorCase {
    const char* question;
    const char* method;  // "" when no detector answers
    const char* answer;
};

TEST(InferDetectors, AnswerTheKnownShapes) {
    // Worked values: x + y = 10 and x - y = 4 give x = (10 + 4) / 2 = 7 and y = 3, in either order
    // of the equations. From 1 to 100 the digit 7 occurs 10 times as units and 10 times as tens,
    // so 20. Up to 10^12 the digit 1 occurs 10^11 times in each of 12 positions, plus once as the
    // leading digit of 10^12 itself, which gives 1200000000001.
    const DetectorCase cases[] = {
        {"ลำดับ 1, 3, 5, 7 ตัวถัดไปคืออะไร", "sequence_arithmetic",
         "ลำดับ 1, 3, 5, 7, ... เป็นลำดับเลขคณิต (ผลต่าง = 2) ตัวถัดไปคือ 9"},
        {"2, 4, 8, 16 next?", "sequence_geometric",
         "ลำดับ 2, 4, 8, 16, ... เป็นลำดับเรขาคณิต (อัตราส่วน = 2) ตัวถัดไปคือ 32"},
        {"1, 1, 2, 3, 5 ลำดับต่อไป", "sequence_fibonacci",
         "ลำดับ 1, 1, 2, 3, 5, ... เป็นลำดับฟีโบนัชชี (แต่ละตัว = ผลรวมสองตัวก่อนหน้า) ตัวถัดไปคือ 8"},
        // Differences compare exactly, so these floating-point steps read as Fibonacci.
        {"0.1, 0.2, 0.3 ถัดไป", "sequence_fibonacci", nullptr},
        {"อะไรหนักกว่า ระหว่างเหล็ก 10 kg กับสำลี 10 kg", "edge_case_detector",
         "หนักเท่ากัน คือ 10 กิโลกรัม เพราะน้ำหนักเท่ากัน ไม่ว่าจะเป็นวัสดุอะไร"},
        {"ใครหนักกว่า ระหว่างเหล็ก 10 kg กับสำลี 12 kg", "", nullptr},
        {"0 หาร 0 ได้เท่าไร", "edge_case_detector", nullptr},
        {"x + y = 10 และ x - y = 4 หาค่า", "simultaneous_equations", "x = 7, y = 3"},
        {"x - y = 4, x + y = 10", "simultaneous_equations", "x = 7, y = 3"},
        {"ตัวเลข 1 ถึง 100 มีเลข 7 กี่ครั้ง", "digit_counting", "ตัวเลข 1 ถึง 100 มีเลข 7 ปรากฏ 20 ครั้ง"},
        {"ตัวเลข 1 ถึง 1000000000000 มีเลข 1 กี่ครั้ง", "digit_counting",
         "ตัวเลข 1 ถึง 1000000000000 มีเลข 1 ปรากฏ 1200000000001 ครั้ง"},
        // More than 18 digits: no answer rather than an overflowed one.
        {"ตัวเลข 1 ถึง 1234567890123456789012 มีเลข 1 กี่ครั้ง", "", nullptr},
        {"ทองคำ เป็นธาตุ", "", nullptr},
        // A sum of the terms is asked: the next term is no answer to it.
        {"ผลรวมของ 2, 4, 6, 8 เท่าไร", "", nullptr},
        {"what is the sum of 1, 3, 5, 7?", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        auto r = infer_detectors(c.question);
        // An empty method demands that no detector answers at all; a match under some other method
        // would fail the row too.
        if (std::string(c.method).empty()) {
            EXPECT_FALSE(r.has_value()) << (r ? *r->answer : "");
            continue;
        }
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->method, c.method);
        if (c.answer) {
            EXPECT_EQ(*r->answer, c.answer);
        }
    }
}

// A detector's number carries its working: the gate admits it as it stands and refuses another value.
TEST(InferDetectors, NumbersCarryTheirWorking) {
    // These are questions whose answer is a computed number, taken from the sequence, equation and
    // digit-counting detectors.
    for (const char* q : {"ลำดับ 1, 3, 5, 7 ตัวถัดไปคืออะไร", "2, 4, 8, 16 next?", "1, 1, 2, 3, 5 ลำดับต่อไป",
                          "x + y = 10 และ x - y = 4 หาค่า", "ตัวเลข 1 ถึง 100 มีเลข 7 กี่ครั้ง",
                          "ตัวเลข 10 ถึง 1000000000000 มีเลข 0 กี่ครั้ง"}) {
        SCOPED_TRACE(q);
        auto r = infer_detectors(q);
        ASSERT_TRUE(r && r->answer);
        // The formula is the recorded working; without it the provenance would hold a bare number.
        EXPECT_FALSE(r->provenance.formula.empty()) << r->provenance.to_dict().dump();
        EXPECT_EQ(reasoning::judge_reply(q, *r->answer, r->provenance), reasoning::AnswerVerdict::Answers)
            << r->provenance.to_dict().dump();
        // Only the provenance value is changed, while the reply text stays as it was. None of
        // these questions has 1 as its result, so the gate must notice the disagreement.
        store::ReplyProvenance other = r->provenance;
        other.value = "1";
        EXPECT_EQ(reasoning::judge_reply(q, *r->answer, other), reasoning::AnswerVerdict::WrongValue);
    }
}

TEST(InferDetectors, KinshipFollowsParentsAndSiblings) {
    struct Case {
        const char* question;
        const char* answer;  // nullptr: no answer
    };
    // The relation asked for is never stated and has to be joined through the middle person. A
    // father's father gives "ปู่" and a father's mother gives "ยาย/ย่า". In the last row the first
    // statement alone would have led to "ยาย/ย่า", so "ปู่" shows that the second one replaced it.
    const Case cases[] = {
        {"ก เป็นพ่อของ ข, ข เป็นพ่อของ ค แล้ว ก เป็นอะไรของ ค", "ก เป็นปู่ของ ค"},
        {"ก เป็นแม่ของ ข, ข เป็นพ่อของ ค แล้ว ก เป็นอะไรของ ค", "ก เป็นยาย/ย่าของ ค"},
        {"A เป็นพ่อของ B และ B เป็นพ่อของ C แล้ว A เป็นอะไรของ C", "A เป็นปู่ของ C"},
        // Two children of one parent are siblings.
        {"ก เป็นลูกของ ข, ข เป็นพ่อของ ค แล้ว ก เป็นอะไรของ ค", "ก เป็นพี่น้องของ ค"},
        {"ก เป็นลูกของ ข, ข เป็นแม่ของ ค แล้ว ก เป็นอะไรของ ค", "ก เป็นพี่น้องของ ค"},
        // A parent of one's child says nothing certain.
        {"ก เป็นพ่อของ ข, ข เป็นลูกของ ค แล้ว ก เป็นอะไรของ ค", nullptr},
        // A later statement about the same pair wins.
        {"ก เป็นแม่ของ ข, ก เป็นพ่อของ ข, ข เป็นพ่อของ ค แล้ว ก เป็นอะไรของ ค", "ก เป็นปู่ของ ค"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        auto r = infer_detectors(c.question);
        if (!c.answer) {
            EXPECT_FALSE(r.has_value());
            continue;
        }
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->method, "relationship_detector");
        EXPECT_EQ(*r->answer, c.answer);
        // Grandparents and siblings are reported with the same fixed confidence.
        EXPECT_DOUBLE_EQ(r->confidence, 0.92);
    }
}

// Counts by writing out each number, with both ends included. For 99 to 101 and digit 0 the counts
// are 0, 2 and 1, so the result is 3. Zero is written "0" and counts once, and a range whose start
// is above its end gives 0. The cost grows with the range, so it suits small bounds only.
unsigned long long brute_digit_count(unsigned long long from, unsigned long long to, int digit) {
    unsigned long long n = 0;
    for (unsigned long long v = from; v <= to; ++v)
        for (char ch : std::to_string(v)) n += (ch - '0') == digit;
    return n;
}

TEST(InferDetectors, DigitCountAgreesWithBruteForce) {
    // The bounds sit around changes in digit count, such as 9 and 10 or 99 to 101, and include 0,
    // because leading zeros and partly filled blocks are where a positional formula goes wrong.
    for (unsigned long long from : {0ULL, 1ULL, 7ULL, 99ULL, 100ULL})
        for (unsigned long long to : {0ULL, 9ULL, 10ULL, 99ULL, 101ULL, 1000ULL, 2345ULL})
            for (int d = 0; d <= 9; ++d) {
                SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to) + " digit " + std::to_string(d));
                // Bounds are passed as text, which lets count_digit refuse numbers that are too
                // long before it does arithmetic on them.
                const auto got = count_digit(std::to_string(from), std::to_string(to), d);
                ASSERT_TRUE(got.has_value());
                // A reversed range such as 99 to 9 must give a present value of 0, not an empty
                // result.
                EXPECT_EQ(*got, from > to ? 0 : brute_digit_count(from, to, d));
            }
    // Eighteen digits is the longest bound accepted. The range holds one number made of eighteen
    // nines, hence 18.
    EXPECT_EQ(count_digit("999999999999999999", "999999999999999999", 9), 18u);
    EXPECT_FALSE(count_digit("1", "1000000000000000000", 1).has_value());  // 19 digits
}

TEST(InferHelpers, NumberTextRelevanceAndWholeWords) {
    // Whole values lose their decimal part, which is why answers read "9" and not "9.0".
    EXPECT_EQ(number_text(7.0), "7");
    EXPECT_EQ(number_text(-3.0), "-3");
    EXPECT_EQ(number_text(2.5), "2.5");
    // The shared word differs in case between question and text, so the comparison has to ignore
    // case.
    EXPECT_TRUE(is_relevant("ทำไม python ถึงนิยม", "Python เป็นภาษาที่นิยม"));
    EXPECT_FALSE(is_relevant("อธิบาย ควอนตัม", "แมวชอบนอน"));
    EXPECT_TRUE(is_relevant("อะไร", "anything"));  // no topic words: relevant
    EXPECT_TRUE(contains_whole_word("ใช้ python ได้", "python"));
    EXPECT_FALSE(contains_whole_word("pythonic code", "python"));
    // A Thai vowel mark next to a word does not join it to the word.
    EXPECT_TRUE(contains_whole_word("abc\u0E34", "abc"));
    // A Thai consonant is a letter and does extend the word, unlike the vowel mark above.
    EXPECT_FALSE(contains_whole_word("abcก", "abc"));
    // Plus signs and inner dots belong to a term, and a term may follow Thai text without a space.
    // The lone "a" is too short to be kept.
    EXPECT_EQ(latin_terms("เขียนc++ กับ node.js a"), (std::vector<std::string>{"c++", "node.js"}));
}

// With no collaborators set and no detector shape in the question, the stage must report failure
// under its own name and not invent an answer.
TEST(InferStage, EmptyEngineFallsThroughToNoInference) {
    auto p = testing::stage_pipeline();
    auto ctx = testing::stage_context("อธิบายเรื่องที่ไม่มีใครรู้จัก");
    auto r = infer_stage(*p, ctx);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.method, "no_inference");
    EXPECT_EQ(r.stage, "infer");
}

// Returns a chosen conclusion with three rounds won and none lost, the counts that appear in the
// method "debate:3v0". Only the conclusion text varies between cases.
struct ScriptedDebate : DebatePort {
    explicit ScriptedDebate(std::string conclusion = "Supported: pro wins 3/3 rounds")
        : conclusion(std::move(conclusion)) {}
    std::optional<DebateOutcome> debate(const std::string&, int rounds) override {
        // Checked inside the port because the number of rounds is chosen by the stage and can't be
        // seen in its result.
        EXPECT_EQ(rounds, 3);
        return DebateOutcome{conclusion, 1.0, 3, 0};
    }
    std::string conclusion;
};
// Throws on every call. The debate can answer only if infer_stage catches this and goes on to the
// next port.
struct ThrowingAbstraction : AbstractionPort {
    std::optional<Principle> principle_for(const std::vector<std::string>&) override {
        throw std::runtime_error("broken");
    }
};

TEST(InferStage, ThrowingPortIsSkippedAndDebateAnswersOnlyOnTheSubject) {
    struct Case {
        std::string question, conclusion;
        bool taken;
    };
    // The win count is the same in each row, so the wording decides. The first conclusion repeats
    // the question's words about choosing a way and is taken; the English verdict names nothing
    // from either question and is not.
    const std::vector<Case> cases = {
        {"ควรเลือกทางไหนดีในชีวิต", "ควรเลือกทางที่ใจรัก: ฝ่ายเห็นด้วยชนะ 3/3 รอบ", true},
        {"What is object-oriented programming?", "Supported: pro wins 3/3 rounds", false},
        {"ควรเลือกทางไหนดีในชีวิต", "Supported: pro wins 3/3 rounds", false},
    };
    for (const Case& c : cases) {
        ThinkingCollaborators collab;
        collab.abstraction = std::make_shared<ThrowingAbstraction>();
        collab.adversarial_debate = std::make_shared<ScriptedDebate>(c.conclusion);
        auto p = testing::stage_pipeline(std::move(collab));
        auto ctx = testing::stage_context(c.question);
        auto r = infer_stage(*p, ctx);
        // A row with taken = false only demands that the debate is not the answer; it leaves open
        // how the stage ends.
        EXPECT_EQ(r.success && r.method == "debate:3v0", c.taken) << c.question << " / " << c.conclusion;
        if (c.taken) {
            EXPECT_EQ(r.sources, std::vector<std::string>{"adversarial_debate"});
        }
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
