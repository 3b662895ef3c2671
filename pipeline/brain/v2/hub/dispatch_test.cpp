/*
 * Drives whole messages through _process on a hub whose thinking pipeline fails, so that a reply
 * can be traced to the dispatch step or handler that gave it. Core facts are absent unless a test
 * writes the file, which must happen before the first message that reaches the facts step. Other
 * tests put small lambdas into the hub's hooks to see when each is called and what it may change.
 * Several also pass the reply and its provenance to the answer gate, which checks that the two fit
 * together.
 */
#include <gtest/gtest.h>

#include "common/fs.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/store/computation_record.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using language::IntentType;
using testing::HubRig;
using testing::intent_of;

// Written out again instead of taken from the dispatch tables, so that a changed reply text shows
// up as a failing test.
const char* const kSystemReply =
    "ผมชื่อ PLOVEX (Yarlo Orchestrator) ครับ เป็น AI Assistant ของระบบ PLOVEX ทำงานบน Mac Mini ครับ";
const char* const kAskerReply =
    "คุณคือผู้ใช้งานที่กำลังสนทนากับผมอยู่ครับ ผมไม่ทราบชื่อของคุณ แต่คุณคือคนที่ส่งข้อความมาหาผม "
    "ถ้าอยากให้ผมรู้จักคุณ แนะนำตัวได้เลยครับ";
// The reply of a hub that found nothing. Where a case expects it, the steps before the last one
// must have let the message pass.
const char* const kUnknownReply = "ไม่เข้าใจคำถามครับ ช่วยอธิบายเพิ่มเติมได้ไหม?";

// A hub whose pipeline and teacher know nothing, with two verified core facts.
struct DispatchRig : HubRig {
    DispatchRig()
        : HubRig([](BrainOptions& o) {
              // With a failing pipeline and a short wait for the teacher, an answer in these tests
              // has to come from the dispatch and its handlers, and a message nobody answers does
              // not hold up the run.
              o.pipeline_think = [](const std::string&, const language::Intent&, const Json&) {
                  return testing::pipeline_failure();
              };
              o.teacher_wait_s = 0.5;
          }) {}

    // Call this before the first _process of a rig, since the facts are read once per hub. cf_1
    // has fewer than two tags and can be found only through its question; cf_2 has three and can
    // also be found by two of them.
    static void write_facts(const std::filesystem::path& dir) {
        common::write_atomic(dir / "core_facts.json",
                             Json{{"cf_1", {{"question", "เมืองหลวงของไทยคือที่ไหน"}, {"answer", "กรุงเทพมหานคร"}, {"tags", {"ไทย"}}}},
                                  {"cf_2",
                                   {{"question", "ทำไมท้องฟ้าเป็นสีฟ้า"},
                                    {"answer", "เพราะการกระเจิงของแสงแบบเรย์ลี"},
                                    {"tags", {"ท้องฟ้า", "สีฟ้า", "แสง"}}}}}
                                 .dump());
    }
};

// Checks which step wins. Each row sets either the exact reply or one reply that must not appear;
// the second kind is for messages that look like identity questions but are not.
TEST(DispatchTest, PrecedenceOfTheFastAnswers) {
    struct Case {
        const char* message;
        const char* reply;  // nullptr: the fixed text of the case must not be the reply
        const char* not_reply;
    };
    // The rows cover the ways into each step. "ปี 1999 พ.ศ." has no linking word and gives 1999 +
    // 543 = 2542. "ชื่ออะไร" is short enough to count by itself, while the longer identity
    // questions need a phrase at the start or a word that addresses the system. In the last row
    // the era conversion of step 8 comes before the comparison of step 12.
    const Case cases[] = {
        {"ค.ศ. 2024 ตรงกับ พ.ศ.?", "ปี ค.ศ. 2024 ตรงกับ พ.ศ. 2567", nullptr},
        {"พ.ศ. 2500 เป็น ค.ศ.", "พ.ศ. 2500 ตรงกับ ค.ศ. 1957", nullptr},
        {"ปี 1999 พ.ศ.", "ปี ค.ศ. 1999 ตรงกับ พ.ศ. 2542", nullptr},
        {"ชื่ออะไร", kSystemReply, nullptr},
        {"what is your name?", kSystemReply, nullptr},
        {"ช่วยบอกหน่อยว่าคุณชื่ออะไรครับ", kSystemReply, nullptr},
        {"ระบบนี้ชื่ออะไรบ้างครับ", kSystemReply, nullptr},
        {"can you tell me who are you please", kSystemReply, nullptr},
        {"ผมคือใครครับ", kAskerReply, nullptr},
        {"บอกหน่อยคนที่ถามชื่ออะไร", kAskerReply, nullptr},
        // Pronouns inside longer words are not pronouns.
        {"นายกรัฐมนตรีคือใคร", nullptr, kSystemReply},
        {"แกงนี้ชื่ออะไรนะครับ", nullptr, kSystemReply},
        {"youtuber ที่ดังที่สุดคือใคร", nullptr, kSystemReply},
        // Two steps match: the earlier answers.
        {"ชื่ออะไร ค.ศ. 2024 ตรงกับ พ.ศ.", kSystemReply, nullptr},
        {"ค.ศ. 2024 ตรงกับ พ.ศ. เปรียบเทียบ แมว กับ หมา", "ปี ค.ศ. 2024 ตรงกับ พ.ศ. 2567", nullptr},
    };
    // One hub serves all rows, and no facts file is written, so the facts step cannot answer. Only
    // the context is new for each row, because _process writes into it.
    DispatchRig rig;
    for (const auto& c : cases) {
        Json context = Json::object();
        auto intent = intent_of(c.message);
        const ProcessResult r = rig->_process(intent, context);
        if (c.reply) {
            EXPECT_EQ(r.reply, c.reply) << c.message;
        }
        if (c.not_reply) {
            EXPECT_NE(r.reply, c.not_reply) << c.message;
        }
        EXPECT_FALSE(r.used_teacher) << c.message;
    }
}

// A year in the other era carries its working: the gate admits it as it stands and refuses the same
// record stating another value (the fast paths' own values are judged in their tests).
TEST(DispatchTest, ComputedRepliesCarryTheirWorkingToTheGate) {
    DispatchRig rig;
    // Both directions of the conversion, and the form without a linking word.
    for (const char* message : {"ค.ศ. 2024 ตรงกับ พ.ศ.?", "พ.ศ. 2500 เป็น ค.ศ.", "ปี 1999 พ.ศ."}) {
        SCOPED_TRACE(message);
        Json context = Json::object();
        auto intent = intent_of(message);
        const ProcessResult r = rig->_process(intent, context);
        ASSERT_FALSE(r.reply.empty());
        EXPECT_FALSE(r.provenance.formula.empty()) << r.reply << " " << r.provenance.to_dict().dump();
        EXPECT_EQ(reasoning::judge_reply(message, r.reply, r.provenance), reasoning::AnswerVerdict::Answers)
            << r.reply << " " << r.provenance.to_dict().dump();
        // Only the stated value is changed; the operands and the formula stay. The WrongValue
        // verdict therefore shows that the gate compares the value with the working and does not
        // just check that a working is there.
        store::ReplyProvenance other = r.provenance;
        other.value = "987654321";
        EXPECT_EQ(reasoning::judge_reply(message, r.reply, other), reasoning::AnswerVerdict::WrongValue) << r.reply;
    }
}

TEST(DispatchTest, NoveltyWordAsksForAFreshAnswer) {
    DispatchRig rig;
    Json context = Json::object();
    // Holds a novelty word and an era question. Step 1 sets its mark without returning, and step 8
    // then answers, so the mark must outlast a reply given by a later step.
    auto intent = intent_of("ขอคำตอบแบบอื่น ค.ศ. 2000 ตรงกับ พ.ศ.");
    rig->_process(intent, context);
    EXPECT_EQ(context["skip_cache"], true);
}

// One fact can be reached through three steps, and the confidence and method name tell which one
// answered, since the text is the same.
TEST(DispatchTest, CoreFactsAnswerDirectlyAndInComparisonsAndExplanations) {
    DispatchRig rig;
    DispatchRig::write_facts(rig.data_dir());
    struct Case {
        const char* message;
        const char* reply;
        double confidence;
        const char* method;
    };
    // The first two rows differ from the stored question only in outer spaces and a closing mark,
    // one of them full-width, which core_fact_query removes. The comparison row names two of
    // cf_2's three tags, a share of 0.67, and finds the fact that way.
    const Case cases[] = {
        {"เมืองหลวงของไทยคือที่ไหน?", "กรุงเทพมหานคร", 1.0, "core_fact_direct"},
        {"  เมืองหลวงของไทยคือที่ไหน！ ", "กรุงเทพมหานคร", 1.0, "core_fact_direct"},
        // Two of three tags in the question.
        {"ท้องฟ้าตอนเที่ยงมีสีฟ้าไหม", "เพราะการกระเจิงของแสงแบบเรย์ลี", 1.0, "core_fact_direct"},
        // With the direct step skipped, the explanation step still finds the fact.
        {"อธิบาย ท้องฟ้ามีสีฟ้าได้อย่างไร ขอแบบเปรียบเทียบด้วย", "เพราะการกระเจิงของแสงแบบเรย์ลี", 0.8,
         "explain_from_core_fact"},
        {"เปรียบเทียบ ท้องฟ้า กับ สีฟ้า", "เพราะการกระเจิงของแสงแบบเรย์ลี", 0.85, "compare_from_core_fact"},
    };
    for (const auto& c : cases) {
        Json context = Json::object();
        auto intent = intent_of(c.message);
        const ProcessResult r = rig->_process(intent, context);
        EXPECT_EQ(r.reply, c.reply) << c.message;
        // Fatal, because the next lines read through the optional result.
        ASSERT_TRUE(r.result) << c.message;
        EXPECT_DOUBLE_EQ(r.result->confidence, c.confidence) << c.message;
        EXPECT_EQ(r.result->method_used, c.method) << c.message;
    }
}

// A fact of the operator's file answers its own question in other words, by what that question names and
// asks, never only the stored wording; a question that asks something more of it is no question for it.
TEST(DispatchTest, ACoreFactAnswersItsQuestionInOtherWords) {
    DispatchRig rig;
    DispatchRig::write_facts(rig.data_dir());
    // Every message names "ท้องฟ้า" and "สีฟ้า", so the matcher finds cf_2 for each of them, the
    // last three included. Telling those apart is the work of the gate: one negates the question,
    // one asks for a number of hours and one asks who.
    const struct {
        const char* message;
        bool answers;
    } cases[] = {
        {"ทำไมท้องฟ้าเป็นสีฟ้า", true},
        {"ท้องฟ้ามีสีฟ้าเพราะอะไร", true},
        {"ทำไมท้องฟ้าถึงเป็นสีฟ้าครับ", true},
        {"ท้องฟ้าเป็นสีฟ้าได้อย่างไร", true},
        {"ทำไมท้องฟ้าไม่เป็นสีฟ้า", false},
        {"ท้องฟ้าเป็นสีฟ้ากี่ชั่วโมง", false},
        {"ใครทำให้ท้องฟ้าเป็นสีฟ้า", false},
    };
    for (const auto& c : cases) {
        // Calls the matcher directly, so the test must lowercase the message itself, as _process
        // would.
        const auto found = rig->_match_core_fact_sourced(common::lower(c.message));
        // Has to hold for the refused rows as well; otherwise they would pass for lack of a fact
        // and say nothing about the gate.
        ASSERT_TRUE(found.has_value()) << c.message;
        EXPECT_EQ(reasoning::reply_answers(c.message, found->text, found->provenance), c.answers)
            << c.message << " " << found->provenance.to_dict().dump();
    }
}

TEST(DispatchTest, CoreFactCacheIsReadOncePerHub) {
    DispatchRig rig;
    Json context = Json::object();
    // A year of one digit does not fit the era patterns, which want four, so the message gets past
    // steps 8 and 9 and reaches the facts step that reads the file.
    auto first = intent_of("ชื่อเล่น ค.ศ. 1 พ.ศ.");
    rig->_process(first, context);  // reads the (missing) file
    // Written too late on purpose: the hub has already stored an empty list, so the exact question
    // of cf_1 must not get its answer.
    DispatchRig::write_facts(rig.data_dir());
    auto intent = intent_of("เมืองหลวงของไทยคือที่ไหน");
    EXPECT_NE(rig->_process(intent, context).reply, "กรุงเทพมหานคร");
}

TEST(DispatchTest, DamagedCoreFactsFileCountsAsEmpty) {
    DispatchRig rig;
    // The text breaks off in the middle, so it cannot be parsed, and the reader falls back to the
    // empty object passed to it. The message is the very question in the damaged entry, so a
    // partial read would be noticed.
    common::write_atomic(rig.data_dir() / "core_facts.json", "[{\"question\": \"x\"");
    Json context = Json::object();
    auto intent = intent_of("x");
    EXPECT_EQ(rig->_process(intent, context).reply, kUnknownReply);
}

// No facts are written, so step 12 finds nothing to prefer and has to build the template.
TEST(DispatchTest, ComparisonTemplateWithAndWithoutContext) {
    DispatchRig rig;
    Json context = Json::object();
    auto intent = intent_of("เปรียบเทียบ แมว กับ หมา");
    ProcessResult r = rig->_process(intent, context);
    EXPECT_EQ(r.reply,
              "เปรียบเทียบ แมว กับ หมา:\n\n**แมว**: เทคโนโลยี/แนวคิดที่มีจุดเด่นเฉพาะตัว\n\n**หมา**: "
              "เทคโนโลยี/แนวคิดที่มีจุดเด่นเฉพาะตัว\n\nทั้ง แมว และ หมา มีข้อดีข้อเสียต่างกัน "
              "การเลือกใช้ขึ้นอยู่กับบริบทและความต้องการเฉพาะ");
    ASSERT_TRUE(r.result);
    EXPECT_DOUBLE_EQ(r.result->confidence, 0.7);
    EXPECT_EQ(r.result->method_used, "compare_template");

    // The context goes into the heading directly after "สำหรับ", without a space, which the
    // expected text repeats.
    auto with_context = intent_of("compare python with rust for web servers");
    r = rig->_process(with_context, context);
    // Only the heading up to the first colon is compared; the body was checked in full above.
    EXPECT_EQ(r.reply.substr(0, r.reply.find(":")), "เปรียบเทียบ python กับ rust สำหรับweb servers");
    // Matches differ_form, which has no third group, so the heading must end after the second
    // name.
    auto differ = intent_of("ชา กับ กาแฟ ต่างกันอย่างไร");
    r = rig->_process(differ, context);
    EXPECT_EQ(r.reply.substr(0, r.reply.find(":")), "เปรียบเทียบ ชา กับ กาแฟ");
}

TEST(DispatchTest, SummaryTakesTheFirstSentences) {
    DispatchRig rig;
    struct Case {
        const char* message;
        const char* reply;
    };
    // The full stops of the first row are missing from its reply because the split drops them, and
    // the third sentence is left out since the prefix asks for two. The second row breaks at a
    // line end and keeps one sentence.
    const Case cases[] = {
        {"สรุป 2 ประโยค: แมวเป็นสัตว์เลี้ยงที่นิยม. หมาเป็นเพื่อนที่ซื่อสัตย์. นกร้องเพลงได้ไพเราะมาก.",
         "แมวเป็นสัตว์เลี้ยงที่นิยม หมาเป็นเพื่อนที่ซื่อสัตย์"},
        {"สรุป: แมวเป็นสัตว์เลี้ยงที่นิยม\nหมาเป็นเพื่อนที่ซื่อสัตย์", "แมวเป็นสัตว์เลี้ยงที่นิยม"},
        // Content shorter than 20 characters is not summarised.
        {"สรุป: สั้นมากจริงๆ", kUnknownReply},
    };
    for (const auto& c : cases) {
        Json context = Json::object();
        auto intent = intent_of(c.message);
        const ProcessResult r = rig->_process(intent, context);
        EXPECT_EQ(r.reply, c.reply) << c.message;
    }
}

TEST(DispatchTest, FastPathHookAnswersAndMayRetypeTheIntent) {
    DispatchRig rig;
    std::string seen;
    // The hook has two outcomes: a string ends the dispatch at once, while nullopt lets it go on
    // with whatever the hook wrote into the intent.
    rig->fast_paths = [&](RerudI2&, language::Intent& intent, Json&) -> std::optional<std::string> {
        if (intent.text == "ตอบเลย") return std::string("42");
        // The type and entities set here are what step 14 reads afterwards. It goes to the math
        // handler, which works out 10 percent of 50 as 5, although the message has no digits.
        intent.type = IntentType::MATH;
        intent.entities = Json{{"operation", "percent_of"}, {"a", 10}, {"b", 50}};
        return std::nullopt;
    };
    Json context = Json::object();
    auto direct = intent_of("ตอบเลย");
    EXPECT_EQ(rig->_process(direct, context).reply, "42");
    auto retyped = intent_of("สิบเปอร์เซ็นต์ของห้าสิบ");
    EXPECT_EQ(rig->_process(retyped, context).reply, "10% ของ 50 = 5");
}

// A fast path's number reaches the gate with the working the path noted, or none: the gate admits the
// number only with its working, and a number passed off as a word not at all.
TEST(DispatchTest, AFastPathNumberIsAdmittedOnlyWithItsWorking) {
    struct Case {
        const char* note;  // "", "formula", "wrong", "word"
        reasoning::AnswerVerdict verdict;
    };
    // The reply "1 + 1 = 2" is the same in all rows and only the notes differ. Without a formula
    // there is no working, and noting the number as a word answer does not replace one. The
    // formula "#0 * #1" gives 1 and not the stated 2, so it is a wrong value; "#0 + #1" gives 2
    // and is admitted.
    const Case cases[] = {
        {"", reasoning::AnswerVerdict::NoWorking},
        {"word", reasoning::AnswerVerdict::NoWorking},
        {"wrong", reasoning::AnswerVerdict::WrongValue},
        {"formula", reasoning::AnswerVerdict::Answers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        DispatchRig rig;
        const std::string note = c.note;
        rig->fast_paths = [note](RerudI2&, language::Intent&, Json&) -> std::optional<std::string> {
            // The two operands are numbered in the order they are noted, so they are #0 and #1 in
            // the formulas below.
            store::note_operand("1");
            store::note_operand("1");
            if (note == "formula") store::note_formula("#0 + #1", "2");
            if (note == "wrong") store::note_formula("#0 * #1", "2");
            if (note == "word") store::note_word_answer("2");
            return std::string("1 + 1 = 2");
        };
        Json context = Json::object();
        auto intent = intent_of("1 + 1");
        const ProcessResult r = rig->_process(intent, context);
        EXPECT_EQ(r.reply, "1 + 1 = 2");
        // Compares the names of the verdicts, so that a failure prints words and not bare enum
        // values.
        EXPECT_EQ(reasoning::verdict_name(reasoning::judge_reply("1 + 1", r.reply, r.provenance)),
                  reasoning::verdict_name(c.verdict))
            << r.provenance.to_dict().dump();
    }
}

TEST(DispatchTest, LandedHandlerStepsRunInTheirPlace) {
    DispatchRig rig;
    // Makes a hook that always replies with its own name, so the reply shows which hook ran.
    auto step = [](const char* name) {
        return [name](RerudI2&, const language::Intent&, Json&) -> std::optional<ProcessResult> {
            return ProcessResult{name, std::nullopt, false, {}};
        };
    };
    rig->perception_step = step("perception");
    rig->long_form_step = step("long_form");
    rig->creative_step = step("creative");
    struct Case {
        const char* message;
        Json context;
        const char* reply;
    };
    // The first two rows show that a perception hook is asked only when the context holds a
    // perception. The axes rows cover the flat and the grouped form and the strict bound: 0.61
    // goes to the creative hook, 0.6 does not. The last row would also fit the asker's identity
    // and the creative step, but perception comes first.
    const Case cases[] = {
        {"ดูรูปนี้ให้หน่อย", Json{{"perception", "ภาพแมว"}}, "perception"},
        {"ดูรูปนี้ให้หน่อย", Json::object(), kUnknownReply},
        {"สอนทำแกง step by step", Json::object(), "long_form"},
        {"แต่งกลอนเรื่องฝน", Json::object(), "creative"},
        {"ช่วยคิดชื่อร้านกาแฟ", Json{{"axes", {{"creativity_need", 0.7}}}}, "creative"},
        {"ช่วยคิดชื่อร้านกาแฟ", Json{{"axes", {{"cognitive", {{"creativity_need", 0.61}}}}}}, "creative"},
        {"ช่วยคิดชื่อร้านกาแฟ", Json{{"axes", {{"creativity_need", 0.6}}}}, kUnknownReply},
        // Perception comes before even the asker's identity.
        {"ผมคือใคร แต่งกลอนให้หน่อย", Json{{"perception", "x"}}, "perception"},
    };
    for (const auto& c : cases) {
        // A copy, because _process takes the context by reference and may write into it, while the
        // rows are const.
        Json context = c.context;
        auto intent = intent_of(c.message);
        EXPECT_EQ(rig->_process(intent, context).reply, c.reply) << c.message;
    }
}

TEST(DispatchTest, PerceptionStepAnswersQuestionsAboutTheInputOnly) {
    DispatchRig rig;
    // No hook is installed here, unlike in the test above, so this is the step the hub brings with
    // it.
    ASSERT_TRUE(rig->perception_step);
    const std::string fused = "👂 การฟัง:\n[พูดว่า] เปิดไฟห้องนอน";
    Json context{{"perception", fused}, {"perception_modalities", {"audio"}}};
    auto asked = intent_of("เสียงนี้พูดว่าอะไร");
    const ProcessResult r = rig->_process(asked, context);
    EXPECT_EQ(r.reply, "จากเสียงที่ส่งมา ได้ยินว่า:\n\"เปิดไฟห้องนอน\"");
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->method_used, "perception_direct");
    // The step also leaves the perceived text in the context under a key of its own, beside giving
    // the reply.
    EXPECT_EQ(context.value("_perception_summary", ""), fused);

    // The same perception with a message that does not ask about it: its presence alone must not
    // bring back the reply about the sound.
    Json other{{"perception", fused}};
    auto unrelated = intent_of("สวัสดีตอนเช้า");
    EXPECT_NE(rig->_process(unrelated, other).reply, r.reply);
}

TEST(DispatchTest, HostileLongMessageGetsAnAnswerWithoutHanging) {
    DispatchRig rig;
    std::string message = "เปรียบเทียบ ";
    // About 120,000 characters with 20,000 possible places to split, which strains the lazy groups
    // of the comparison patterns. The search may finish or raise a runtime_error, which
    // safe_search turns into no match. Either way some reply must come back, so the test does not
    // fix which one.
    for (int i = 0; i < 20000; ++i) message += "ก กับ ";
    Json context = Json::object();
    auto intent = intent_of(message);
    EXPECT_FALSE(rig->_process(intent, context).reply.empty());
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
