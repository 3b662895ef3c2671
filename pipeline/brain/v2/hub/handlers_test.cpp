/*
 * Calls the hub's maths, code, advice, unknown and knowledge handlers directly on a HubRig, each
 * with an intent from intent_of and a JSON context, and compares the reply and the optional result
 * with exact expectations. The learned search, the thinking pipeline and the parallel worlds are
 * replaced by lambdas through BrainOptions, so that a test decides what each source says and how
 * sure it is. Limits are probed with values on either side of them, such as 5.9 and 6.0. The
 * expected texts are compared whole, so a change of wording in a handler has to be made here as
 * well.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/text.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/store/computation_record.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using language::IntentType;
using testing::HubRig;
using testing::intent_of;

// The message is left empty, so the answer can come only from the entities. Each reply is then
// checked a second time through the provenance of its computation, first as it is and then with a
// wrong value put in.
TEST(MathHandlerTest, EntityCasesAnswerExactly) {
    struct Case {
        Json entities;
        const char* reply;
    };
    // Rows that look alike differ in one rule. Three triangle numbers are sides (3, 4, 5: half sum
    // 6, root of 6·3·2·1 = 6), two are base and height (10·5/2 = 25). Fractions are reduced only
    // in the result (2/4 * 1/2 = 2/8 = 1/4), and an unknown frac_op counts as plus. The mod result
    // is not negative here: -7 = 3·(-3) + 2. The lcm of 0 and 0 is 0 and no division by zero. 25
    // factorial and 2 ^ 100 do not fit 64 bits and must still come out digit for digit.
    const Case cases[] = {
        {{{"operation", "percent_of"}, {"a", 15}, {"b", 200}}, "15% ของ 200 = 30"},
        {{{"operation", "triangle_area"}, {"numbers", {3, 4, 5}}}, "สามเหลี่ยมด้าน 3, 4, 5 พื้นที่ = 6 ตร.หน่วย"},
        {{{"operation", "triangle_area"}, {"numbers", {10.0, 5.0}}}, "สามเหลี่ยม ฐาน 10 สูง 5 พื้นที่ = 25 ตร.หน่วย"},
        {{{"operation", "fraction"}, {"n1", 1}, {"d1", 2}, {"n2", 1}, {"d2", 3}}, "1/2 + 1/3 = 5/6"},
        {{{"operation", "fraction"}, {"n1", 2}, {"d1", 4}, {"n2", 1}, {"d2", 2}, {"frac_op", "*"}}, "2/4 * 1/2 = 1/4"},
        {{{"operation", "fraction"}, {"n1", 3}, {"d1", 4}, {"n2", 1}, {"d2", 4}, {"frac_op", "-"}}, "3/4 - 1/4 = 1/2"},
        {{{"operation", "fraction"}, {"n1", 1}, {"d1", 2}, {"n2", 1}, {"d2", 2}, {"frac_op", "?"}}, "1/2 + 1/2 = 1"},
        {{{"operation", "sqrt"}, {"a", 16}, {"expression", "√16"}}, "√16 = 4"},
        {{{"operation", "factorial"}, {"a", 25}}, "25 = 15511210043330985984000000"},
        {{{"operation", "word_change"}, {"quantity", 3.0}, {"unit_price", 15.0}, {"paid", 100.0}},
         "ซื้อ 3 ชิ้น ชิ้นละ 15 บาท = 45 บาท\nจ่าย 100 บาท ทอน 55 บาท"},
        {{{"operation", "word_total"}, {"quantity", 4.0}, {"unit_price", 2.5}}, "4 ชิ้น ชิ้นละ 2.5 บาท = 10 บาท"},
        {{{"operation", "simple_algebra"}, {"operator", "+"}, {"operand", 5.0}, {"result", 12.0}}, "X + 5 = 12 → X = 7"},
        {{{"operation", "simple_algebra"}, {"operator", "-"}, {"operand", 5.0}, {"result", 12.0}}, "X - 5 = 12 → X = 17"},
        {{{"operation", "mod"}, {"a", -7}, {"b", 3}}, "-7 mod 3 = 2"},
        {{{"operation", "gcd"}, {"a", 12}, {"b", 18}}, "ห.ร.ม. ของ 12 กับ 18 = 6"},
        {{{"operation", "lcm"}, {"a", 4}, {"b", 6}}, "ค.ร.น. ของ 4 กับ 6 = 12"},
        {{{"operation", "lcm"}, {"a", 0}, {"b", 0}}, "ค.ร.น. ของ 0 กับ 0 = 0"},
        {{{"operation", "percent_change"}, {"a", 200}, {"b", 150}}, "200 → 150 = ลดลง 25.00%"},
        {{{"operation", "mean"}, {"numbers", {1, 2, 4}}}, "ค่าเฉลี่ยของ 1, 2, 4 = 2.3333333333333335"},
        {{{"operation", "add"}, {"a", 0.1}, {"b", 0.2}}, "0.1 + 0.2 = 0.30000000000000004"},
        {{{"operation", "div"}, {"a", 10}, {"b", 4}}, "10 ÷ 4 = 2.5"},
        {{{"operation", "pow"}, {"a", 2}, {"b", 100}}, "2 ^ 100 = 1267650600228229401496703205376"},
        {{{"operation", "mul"}, {"a", 6}, {"b", 7}}, "6 × 7 = 42"},
    };
    HubRig rig;
    for (const auto& c : cases) {
        Json context = Json::object();
        // Created before the handler runs and read after it, so that the provenance taken below
        // covers the computation made in between.
        store::ComputationRecord record;
        // No words beside the numbers: a bare sum, as far as the message goes.
        const ProcessResult r = rig->_handle_math(intent_of("", IntentType::MATH, c.entities), context);
        EXPECT_EQ(r.reply, c.reply) << c.entities.dump();
        // A computed sum is handed back as reply text only; the result stays empty, unlike the
        // memory answers tested further down.
        EXPECT_FALSE(r.result) << c.entities.dump();
        // Each value carries its working, which the gate works out again.
        const store::ReplyProvenance p = record.provenance("", r.reply);
        // Agrees means that the working kept in the provenance gives the value in the reply again,
        // with an empty question as in the intent.
        EXPECT_EQ(store::check_recomputed(p, "", r.reply), store::Recomputation::Agrees)
            << c.entities.dump() << " " << p.to_dict().dump();
        // The counter-check: only the value is changed, to one that no row yields, so a check that
        // agreed with everything would fail here.
        store::ReplyProvenance wrong = p;
        wrong.value = "987654321";
        EXPECT_EQ(store::check_recomputed(wrong, "", r.reply), store::Recomputation::Disagrees)
            << c.entities.dump();
    }
}

// Here the message text matters as well as the entities. The entities may hold a well-formed
// operation while the words around the numbers show that no sum was asked for, and then the
// handler must stay silent.
TEST(MathHandlerTest, ABareSumIsAnsweredHereAndAnythingElseIsNoSum) {
    struct Case {
        const char* text;
        Json entities;
        const char* reply;  // nullptr: no sum, so nothing is said here and the message is passed on
    };
    // The silent rows carry entities that cover only part of the message: "081-234-5678" arrives
    // as 81 minus 234 with the last group lost, and "1e308 * 10" as 308 times 10. Answering from
    // the entities alone would give a confident wrong sum. Division and mod by zero are different:
    // the sum is plain, so the reply says that it is undefined.
    const Case cases[] = {
        {"7 หาร 0", {{"operation", "div"}, {"a", 7}, {"b", 0}}, "7 หาร 0 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"},
        {"1 mod 0", {{"operation", "mod"}, {"a", 1}, {"b", 0}}, "1 หาร 0 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"},
        // Past the bounds of exact numbers there is no value to say: nothing, not a text without one.
        {"10 ^ 100000", {{"operation", "pow"}, {"a", 10}, {"b", 100000}}, ""},
        {"ห.ร.ม. ของ 12 กับ 18", {{"operation", "gcd"}, {"a", 12}, {"b", 18}}, "ห.ร.ม. ของ 12 กับ 18 = 6"},
        {"โทร 081-234-5678 ได้ไหม", {{"operation", "sub"}, {"a", 81}, {"b", 234}}, nullptr},
        {"ห้อง 101-105 ว่างไหม", {{"operation", "sub"}, {"a", 101}, {"b", 105}}, nullptr},
        {"2 ** 10", {{"operation", "pow"}, {"a", 2}, {"b", 10}}, "2 ^ 10 = 1024"},
        // Alone in the message, a phone number, a date, an id or a number in scientific notation is still
        // no sum.
        {"081-234-5678", {{"operation", "sub"}, {"a", 81}, {"b", 234}}, nullptr},
        {"16/12/2026", {{"operation", "div"}, {"a", 16}, {"b", 12}}, nullptr},
        {"INV-2024-0012", {{"operation", "sub"}, {"a", 2024}, {"b", 12}}, nullptr},
        {"1e308 * 10", {{"operation", "mul"}, {"a", 308}, {"b", 10}}, nullptr},
    };
    // An empty learned search keeps a remembered answer from standing in for the sum, so whatever
    // is said below was computed.
    HubRig rig([](BrainOptions& o) {
        o.learned_search = [](const std::string&, int, const std::string&) { return std::vector<Json>{}; };
    });
    for (const Case& c : cases) {
        Json context = Json::object();
        const ProcessResult r = rig->_handle_math(intent_of(c.text, IntentType::MATH, c.entities), context);
        // The row for 10 ^ 100000 comes this way too: its expected text is empty but not nullptr,
        // since it is a sum without a sayable value and not a message that is no sum.
        if (c.reply) {
            EXPECT_EQ(r.reply, c.reply) << c.text;
            EXPECT_FALSE(r.result) << c.text;
        } else {
            // The reasoning engine computed nothing either: no "081 - 234 =" without a value.
            EXPECT_EQ(r.reply, "") << c.text;
            EXPECT_FALSE(r.result) << c.text;
        }
    }
}

// The other side of the exact cases: operations the handler knows, with operands that give no
// value. The message is a phrase without numbers, so it cannot supply a sum of its own either.
TEST(MathHandlerTest, FailingComputationsFallThrough) {
    // Each row fails for its own reason. Dividing by 0/2 is a division by zero although both
    // denominators are fine; sides 1, 2 and 10 do not close because 1 + 2 < 10; a change from 0
    // has no percentage; and 10.0 to the power 1000.0 passes the largest double, about 1.8e308,
    // while the integer power fails on the bound for exact numbers.
    const Json cases[] = {
        {{"operation", "div"}, {"a", 1}, {"b", 0}},
        {{"operation", "mod"}, {"a", 1}, {"b", 0}},
        {{"operation", "fraction"}, {"n1", 1}, {"d1", 0}, {"n2", 1}, {"d2", 2}},
        {{"operation", "fraction"}, {"n1", 1}, {"d1", 2}, {"n2", 0}, {"d2", 2}, {"frac_op", "/"}},
        {{"operation", "sqrt"}, {"a", -4}},
        {{"operation", "factorial"}, {"a", 100000}},  // past the bound of exact integers
        {{"operation", "pow"}, {"a", 10}, {"b", 100000}},
        {{"operation", "pow"}, {"a", 10.0}, {"b", 1000.0}},  // float overflow
        {{"operation", "triangle_area"}, {"numbers", {1, 2, 10}}},  // no such triangle
        {{"operation", "percent_change"}, {"a", 0}, {"b", 5}},
    };
    // With no remembered answers the only way left to a reply would be a computed value, which
    // none of the rows has.
    HubRig rig([](BrainOptions& o) {
        o.learned_search = [](const std::string&, int, const std::string&) { return std::vector<Json>{}; };
    });
    for (const auto& entities : cases) {
        Json context = Json::object();
        const ProcessResult r = rig->_handle_math(intent_of("โจทย์ที่คำนวณไม่ได้", IntentType::MATH, entities), context);
        // Nothing computed, here or by the reasoning engine: nothing is said and the message is passed on,
        // rather than the math template without its value.
        EXPECT_EQ(r.reply, "") << entities.dump();
        // An empty reply alone would not prove the point: a result object without text would still
        // count as an answer to the caller.
        EXPECT_FALSE(r.result) << entities.dump();
    }
}

// A question without entities gives nothing to compute, so the learned search decides. Its answer
// is used only if the score reaches 6, the language fits the question and the text is not too
// short.
TEST(MathHandlerTest, KnowledgeMemoryAnswersFromScoreSix) {
    struct Case {
        double score;
        const char* question;
        const char* answer;
        bool from_memory;
    };
    // The first two rows differ only in the score and so fix the limit as inclusive. The last
    // three share a score of 9.0, which shows that a high score does not outweigh a wrong language
    // or a too short answer.
    const Case cases[] = {
        {6.0, "สูตรพื้นที่วงกลมคืออะไร", "พื้นที่วงกลมเท่ากับพายคูณรัศมียกกำลังสอง", true},
        {5.9, "สูตรพื้นที่วงกลมคืออะไร", "พื้นที่วงกลมเท่ากับพายคูณรัศมียกกำลังสอง", false},
        {9.0, "สูตรพื้นที่วงกลมคืออะไร", "The area of a circle is pi r squared", false},  // English for Thai
        {9.0, "circle area formula", "The area of a circle is pi r squared", true},
        {9.0, "สูตรพื้นที่วงกลมคืออะไร", "สั้น", false},  // too short
    };
    for (const auto& c : cases) {
        // A new rig for each row, as the search lambda returns that row's answer and score. It
        // captures the row by reference, which holds because the rig ends with the loop body.
        HubRig rig([&](BrainOptions& o) {
            o.learned_search = [&](const std::string&, int, const std::string&) {
                return std::vector<Json>{Json{{"answer", c.answer}, {"_search_score", c.score}}};
            };
        });
        Json context = Json::object();
        const ProcessResult r = rig->_handle_math(intent_of(c.question, IntentType::MATH), context);
        // Without the memory's answer the reasoning engine computes nothing, so nothing is said.
        EXPECT_EQ(r.result.has_value(), c.from_memory) << c.score << " " << c.answer;
        if (c.from_memory) {
            ASSERT_TRUE(r.result);
            EXPECT_EQ(r.result->method_used, "knowledge_memory");
            EXPECT_EQ(r.reply, c.answer);
            // The confidence grows with the score up to a cap: 6.0 gives 0.5 + 0.30 = 0.80, and
            // 9.0 gives 0.5 + 0.45 = 0.95, just at the cap.
            EXPECT_DOUBLE_EQ(r.result->confidence, std::min(0.5 + 0.05 * c.score, 0.95));
        }
        // The handler leaves what the search found in the context even when it does not use it as
        // the answer, so this holds for the refused rows too.
        EXPECT_EQ(context["_km_results"].size(), 1u);
    }
}

// Covers both ends of the code handler: a teacher that has an answer, whose code is returned and
// learned, and a rig whose teacher was given none, where a fixed sentence names the request.
TEST(CodeHandlerTest, TeacherWritesCodeAndItIsLearned) {
    HubRig rig;
    // The question asked below does not contain this key, so the scripted answer is reached
    // through what the handler itself asks the teacher.
    rig.teacher->answers["เขียนโค้ด Python"] = "def is_even(n):\n    return n % 2 == 0";
    Json context = Json::object();
    const ProcessResult r = rig->_handle_code(intent_of("เขียนฟังก์ชันหาเลขคู่", IntentType::CODE), context);
    EXPECT_TRUE(r.used_teacher);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->method_used, "teacher_code");
    EXPECT_TRUE(r.result->learned);
    // The learned flag is only a claim; the single map in the memory shows that the answer was
    // really stored.
    EXPECT_EQ(rig->memory->read().maps.size(), 1u);

    // A second rig, so that the code learned by the first one cannot answer here.
    HubRig silent;
    const ProcessResult none = silent->_handle_code(intent_of("write a parser", IntentType::CODE), context);
    EXPECT_EQ(none.reply, "ยังไม่มีโค้ดสำหรับ write a parser ครับ");
}

// A memory answer of 588 characters has to be shortened at a sentence end. A score of 3.0 is
// enough for advice, while the maths handler asks for 6.
TEST(AdviceHandlerTest, LongMemoryAnswerIsCutAtTheLastFullStopWithin500) {
    std::string sentence(40, 'a');
    std::string answer;
    for (int i = 0; i < 14; ++i) answer += sentence + ". ";  // 588 characters, full stops every 42
    HubRig rig([&](BrainOptions& o) {
        o.learned_search = [&](const std::string&, int, const std::string&) {
            return std::vector<Json>{Json{{"answer", answer}, {"_search_score", 3.0}}};
        };
    });
    Json context = Json::object();
    auto intent = intent_of("การออม", IntentType::ADVICE);
    // The heading of the reply names the topic, so it is set here and expected again in the text
    // below.
    intent.topic = "การออม";
    // Sentence i, counted from 0, has its full stop at 42·i + 40, so i = 10 gives 460 and i = 11
    // gives 502. The expected cut takes 42·10 + 41 = 461 characters, which keeps the stop at 460
    // itself.
    const ProcessResult r = rig->_handle_advice(intent, context);
    // The 12th full stop lies at 502, past 500: the cut keeps the 11th (at 460).
    EXPECT_EQ(r.reply, "แนะนำเรื่อง การออม ครับ:\n\n" + answer.substr(0, 42 * 10 + 41) + "...\n\nอยากรู้เพิ่มเติมเรื่องไหนครับ?");
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->method_used, "advice_knowledge");
    // The result carries the finished reply with heading and closing question, not the bare memory
    // text.
    EXPECT_EQ(r.result->answer, r.reply);
}

// With an empty memory the advice comes from the pipeline, and if that fails too the user is asked
// to say more.
TEST(AdviceHandlerTest, WithoutMemoryThePipelineOrAQuestionBack) {
    std::string long_answer(600, 'b');
    // Cutting at this full stop would leave 51 of 600 characters, so a stop this early is passed
    // over and the text is cut hard at 500.
    long_answer[50] = '.';  // before position 100: cut at 500 instead
    HubRig rig([&](BrainOptions& o) {
        o.learned_search = [](const std::string&, int, const std::string&) { return std::vector<Json>{}; };
        // Answers one question and fails on any other, so a single rig serves both halves of the
        // test.
        o.pipeline_think = [&](const std::string& q, const language::Intent&, const Json&) {
            return q == "ลงทุน" ? testing::pipeline_answer(long_answer, 0.7) : testing::pipeline_failure();
        };
    });
    Json context = Json::object();
    auto intent = intent_of("ลงทุน", IntentType::ADVICE);
    // Unlike the memory answer, the pipeline's answer gets no heading with the topic, only the
    // closing question.
    EXPECT_EQ(rig->_handle_advice(intent, context).reply,
              long_answer.substr(0, 500) + "...\n\nอยากรู้เพิ่มเติมเรื่องไหนครับ?");
    auto other = intent_of("ท่องเที่ยว", IntentType::ADVICE);
    EXPECT_EQ(rig->_handle_advice(other, context).reply,
              "ยินดีแนะนำครับ! ช่วยบอกเพิ่มเติมได้ไหมว่าสนใจเรื่อง ท่องเที่ยว ด้านไหนเป็นพิเศษ?");
}

// Asking back needs a short vague text and a confidence below 0.3 together. Each later call breaks
// one of the two conditions and must reach the pipeline.
TEST(UnknownHandlerTest, ShortVagueQuestionIsAskedToClarifyBelowConfidence03) {
    // Counts the pipeline calls, so the test can tell a question back that skipped the pipeline
    // from one given after it.
    std::atomic<int> thinks{0};
    HubRig rig([&](BrainOptions& o) {
        o.pipeline_think = [&](const std::string&, const language::Intent&, const Json&) {
            thinks.fetch_add(1);
            return testing::pipeline_answer("คำตอบจากไปป์ไลน์ที่ยาวพอ", 0.6);
        };
    });
    const std::string vague = "การเรียน ชีวิต ทำ ข้อมูล";  // 24 characters: too long to be vague
    const std::string short_vague = "การเรียน ชีวิต ทำงาน";  // 20 characters
    // The length is counted in code points. Each Thai letter takes three bytes in UTF-8, so the 18
    // letters and 2 blanks are 56 bytes, and a limit on bytes would judge this text differently.
    ASSERT_EQ(common::cp_length(short_vague), 20u);
    Json context = Json::object();
    EXPECT_EQ(rig->_handle_unknown(intent_of(short_vague, IntentType::UNKNOWN, {}, 0.2), context).reply,
              "ช่วยบอกเพิ่มเติมได้ไหมครับว่าต้องการรู้เรื่องอะไร? จะได้ตอบได้ตรงจุดครับ");
    EXPECT_EQ(thinks.load(), 0);
    // The same text at exactly 0.3 is no longer below the limit.
    EXPECT_EQ(rig->_handle_unknown(intent_of(short_vague, IntentType::UNKNOWN, {}, 0.3), context).reply,
              "คำตอบจากไปป์ไลน์ที่ยาวพอ");
    // The confidence is low again, but the text has 24 characters, so its length alone sends it to
    // the pipeline.
    EXPECT_EQ(rig->_handle_unknown(intent_of(vague, IntentType::UNKNOWN, {}, 0.2), context).reply,
              "คำตอบจากไปป์ไลน์ที่ยาวพอ");
    EXPECT_EQ(thinks.load(), 2);
}

// The worlds are asked only for an unsure pipeline answer to certain kinds of question, and not
// when the context says that the question already comes from them.
TEST(KnowledgeHandlerTest, ParallelWorldsBelowConfidence055ForExplainCompareCreative) {
    struct Case {
        double confidence;
        IntentType type;
        // Sets the context flag that keeps the worlds from being run again from within a run.
        bool from_worlds;
        bool consulted;
    };
    // 0.5 and 0.55 show that the limit itself counts as sure enough. DEFINE at 0.5 stays with the
    // pipeline because of its type, and the last row because of the flag, although its confidence
    // and type would qualify.
    const Case cases[] = {
        {0.5, IntentType::EXPLAIN, false, true},
        {0.55, IntentType::EXPLAIN, false, false},
        {0.5, IntentType::COMPARE, false, true},
        {0.5, IntentType::DEFINE, false, false},
        {0.5, IntentType::EXPLAIN, true, false},
    };
    for (const auto& c : cases) {
        std::atomic<int> runs{0};
        HubRig rig([&](BrainOptions& o) {
            o.pipeline_think = [&](const std::string&, const language::Intent&, const Json&) {
                return testing::pipeline_answer("คำตอบที่ไม่ค่อยมั่นใจนัก", c.confidence);
            };
            o.world_runner = [&](const std::string&) -> std::optional<WorldWinner> {
                runs.fetch_add(1);
                return WorldWinner{"คำตอบจากโลกคู่ขนาน", 0.95, "eigen_max", 4};
            };
        });
        Json context = Json::object();
        if (c.from_worlds) context["_from_parallel_worlds"] = true;
        const ProcessResult r = rig->_handle_knowledge(intent_of("ทำไมฟ้าร้อง", c.type), context);
        EXPECT_EQ(runs.load(), c.consulted ? 1 : 0) << c.confidence;
        ASSERT_TRUE(r.result);
        if (c.consulted) {
            EXPECT_EQ(r.reply, "คำตอบจากโลกคู่ขนาน");
            // The winner reports 0.95 and the result says 0.9, so the winner's own confidence is
            // not passed through.
            EXPECT_DOUBLE_EQ(r.result->confidence, 0.9);
            // The winner's method, eigen_max, is appended to a fixed prefix, which keeps the
            // origin readable in the result.
            EXPECT_EQ(r.result->method_used, "parallel_worlds_eigen_max");
        } else {
            EXPECT_EQ(r.reply, "คำตอบที่ไม่ค่อยมั่นใจนัก");
        }
    }
}

// The winner is surer than the pipeline, 0.5 against 0.3, and still loses: being the better of two
// weak answers is not enough to replace the first one.
TEST(KnowledgeHandlerTest, WeakWorldWinnerLeavesThePipelineAnswer) {
    HubRig rig([&](BrainOptions& o) {
        o.pipeline_think = [](const std::string&, const language::Intent&, const Json&) {
            return testing::pipeline_answer("คำตอบเดิมของไปป์ไลน์", 0.3);
        };
        o.world_runner = [](const std::string&) -> std::optional<WorldWinner> {
            return WorldWinner{"คำตอบอ่อน", 0.5, "vote", 2};
        };
    });
    Json context = Json::object();
    EXPECT_EQ(rig->_handle_knowledge(intent_of("อธิบายฟ้าผ่า", IntentType::EXPLAIN), context).reply,
              "คำตอบเดิมของไปป์ไลน์");
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
