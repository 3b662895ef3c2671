// Where each reply of the real answer engine comes from, asked through a fresh adapter in a temporary
// installation root: a table per kind of source, with questions of many subjects in both languages, each
// with the reply it must not get. Its own test program, so the engine's singletons are built here first.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v3/adapter.h"
#include "pipeline/brain/v3/logic_engine.h"
#include "pipeline/brain/v3/math_engine.h"

namespace pipeline::brain::v3 {
namespace {

constexpr const char* PERSONA = "PLOVEX";
constexpr const char* OPINION_TEXT = "ขึ้นอยู่กับความชอบของคุณเลยครับ";

struct ProvenanceRig {
    common::testing::TempRoot root;
    RorezE3Adapter adapter{make_roreze3_engine};
    common::Json ask(const std::string& q) { return adapter.ask(q, "provenance"); }
};

ProvenanceRig& provenance_rig() {
    static ProvenanceRig* rig = new ProvenanceRig();
    return *rig;
}

std::string answer_of(const common::Json& r) { return r.value("answer", std::string()); }
std::string kind_of(const common::Json& r) { return r["provenance"].value("kind", std::string()); }
std::string subject_of(const common::Json& r) { return r["provenance"].value("subject", std::string()); }

// Only a message of its kind, addressed to the system, gets a conversational reply.
TEST(AnswerProvenanceTest, ConversationalRepliesAnswerOnlyMessagesOfTheirKind) {
    struct Case {
        const char* question;
        const char* subject;
    };
    const Case admitted[] = {
        {"สวัสดีครับ", "greeting"}, {"hello", "greeting"},        {"ขอบคุณครับ", "thanks"},
        {"คุณชื่ออะไรครับ", "self"}, {"who are you?", "self"},    {"คุณอายุเท่าไหร่", "self"},
        {"What is your name?", "self"},
    };
    for (const auto& c : admitted) {
        SCOPED_TRACE(c.question);
        const common::Json r = provenance_rig().ask(c.question);
        EXPECT_EQ(kind_of(r), "conversational");
        EXPECT_EQ(subject_of(r), c.subject);
    }
    // Names, ages and identities of anyone else, and family riddles: never the persona.
    for (const char* q : {"นายกรัฐมนตรีคนแรกของไทยเป็นใคร", "สุนัขพันธุ์นี้ชื่ออะไร", "แม่ของพ่อของฉันเป็นใครกับฉัน",
                          "ลูกชายของน้องสาวแม่เป็นอะไรกับฉัน", "ดาวเคราะห์ดวงนี้อายุเท่าไหร่", "ภูเขาที่สูงที่สุดในโลกชื่ออะไร",
                          "What is the name of the longest river in Africa?", "Who is the author of Hamlet?",
                          "How old is the universe?", "Who are you voting for, John?"}) {
        SCOPED_TRACE(q);
        const common::Json r = provenance_rig().ask(q);
        EXPECT_EQ(answer_of(r).find(PERSONA), std::string::npos) << answer_of(r);
        EXPECT_NE(kind_of(r), "conversational") << answer_of(r);
    }
}

// The opinion template answers nothing that was asked, not even a request for advice: such a request gets
// another source or the no-data reply. English keywords count only as whole words.
TEST(AnswerProvenanceTest, OpinionTemplateAnswersNothing) {
    for (const char* q : {"Should I learn Python or Java?", "ไปเที่ยวญี่ปุ่นดีไหมครับ", "ช่วยแนะนำหนังสือหน่อย",
                          "Should I take antibiotics for a cold?", "ควรซื้อรถไฟฟ้าหรือรถน้ำมันดี"}) {
        SCOPED_TRACE(q);
        const common::Json r = provenance_rig().ask(q);
        EXPECT_EQ(answer_of(r).find(OPINION_TEXT), std::string::npos) << answer_of(r);
        EXPECT_NE(subject_of(r), "advice");
    }
    for (const char* q : {"What causes shoulder pain?", "ผู้ที่ควรได้รับวัคซีนคือใคร", "The shoulders of giants: who said it?",
                          "ความคิดสร้างสรรค์คืออะไร", "Why do we say opinions differ?", "อาหารที่มีโปรตีนสูงมีอะไรบ้าง"}) {
        SCOPED_TRACE(q);
        const common::Json r = provenance_rig().ask(q);
        EXPECT_EQ(answer_of(r).find(OPINION_TEXT), std::string::npos) << answer_of(r);
        EXPECT_EQ(answer_of(r).find("ผัดกะเพรา"), std::string::npos) << answer_of(r);
        EXPECT_NE(subject_of(r), "advice");
    }
}

// The clock answers only the local time or date; another place's time is no reading of it.
TEST(AnswerProvenanceTest, ClockAnswersOnlyTheLocalTimeOrDate) {
    for (const char* q : {"วันนี้วันอะไร", "What time is it?", "ตอนนี้กี่โมงแล้ว"}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(kind_of(provenance_rig().ask(q)), "clock");
    }
    for (const char* q : {"What time is it in London?", "What day is it today in Japan if it is Monday in Thailand?",
                          "What is the date today in New York?", "พรุ่งนี้วันอะไร", "What time zone is Thailand in?"}) {
        SCOPED_TRACE(q);
        const common::Json r = provenance_rig().ask(q);
        EXPECT_NE(kind_of(r), "clock") << answer_of(r);
        EXPECT_EQ(answer_of(r).find("ตอนนี้เวลา"), std::string::npos) << answer_of(r);
    }
}

// A computed reply says the operands it used, as the message writes them.
TEST(AnswerProvenanceTest, ComputedRepliesNameTheMessagesOperands) {
    struct Case {
        const char* question;
        std::vector<std::string> operands;
        const char* contains;
    };
    const Case cases[] = {
        {"12 + 8 * 3", {"12", "8", "3"}, "36"},
        {"(7 + 3) * 5 - 8 เท่ากับเท่าไหร่", {"7", "3", "5", "8"}, "42"},
        {"What is 15 % 4?", {"15", "4"}, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        const common::Json r = provenance_rig().ask(c.question);
        ASSERT_EQ(kind_of(r), "computed") << answer_of(r);
        EXPECT_EQ(r["provenance"]["operands"].get<std::vector<std::string>>(), c.operands);
        EXPECT_NE(answer_of(r).find(c.contains), std::string::npos) << answer_of(r);
    }
}

// The common-knowledge table's answers name their entry and what it is about.
TEST(AnswerProvenanceTest, TableAnswersNameTheirEntry) {
    for (const char* q : {"ประเทศไทยมีกี่จังหวัด"}) {
        SCOPED_TRACE(q);
        const common::Json r = provenance_rig().ask(q);
        ASSERT_EQ(kind_of(r), "knowledge") << answer_of(r);
        EXPECT_TRUE(r["provenance"].value("entry_id", std::string()).starts_with("common_knowledge/"));
        EXPECT_FALSE(subject_of(r).empty());
    }
}

// What nothing vouches for is said plainly as unknown: the no-data reply.
TEST(AnswerProvenanceTest, NoDataReplyIsUnknown) {
    for (const char* q : {"ดาวเคราะห์นอกระบบ คืออะไร", "What is a quasar made of?", "1+1=?x"}) {
        SCOPED_TRACE(q);
        const common::Json r = provenance_rig().ask(q);
        if (answer_of(r).starts_with("ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ")) {
            EXPECT_EQ(kind_of(r), "unknown");
            EXPECT_EQ(r["metadata"].value("no_data", false), true);
        } else {
            EXPECT_NE(kind_of(r), "unknown") << answer_of(r);
        }
    }
}

// The engine hands out only what the gate admits, judged by what its real producers declared: the pairs
// that word overlap and a reply's own digits got wrong, in both languages. A refused question gets the
// no-data reply, whose provenance is unknown.
TEST(AnswerProvenanceTest, TheEngineHandsOutOnlyWhatTheGateAdmits) {
    struct Case {
        const char* question;
        const char* holds;  // what the admitted answer says; nullptr: nothing is admitted
    };
    const Case cases[] = {
        // admitted: a word or a bare value its solver declared, an entry about what is asked
        {"วันนี้วันจันทร์ อีก 3 วันเป็นวันอะไร", "วันพฤหัสบดี"},
        {"เมืองหลวงของประเทศญี่ปุ่นคืออะไร", "โตเกียว"},
        {"10% ของ 50 เท่ากับเท่าไร", "= 5"},
        {"ราคาสินค้า 200 บาท ลด 15% เหลือเท่าไร", "170"},
        {"12 + 8 * 3", "36"},
        {"2 ยกกำลัง 10", "1024"},
        // refused: a bill of two kinds of items, another attribute or a part of a subject, the local clock
        // for a place nobody listed, an opinion, "please say more"
        {"ซื้อปากกา 3 ด้าม ด้ามละ 10 บาท และสมุด 2 เล่ม เล่มละ 20 บาท รวมจ่ายเท่าไร", nullptr},
        {"I bought 4 pens at 6 baht each and 3 books at 25 baht each. How much in total?", nullptr},
        {"ประชากรของฝรั่งเศสมีเท่าไร", nullptr},
        {"What is the population of France?", nullptr},
        {"ประชากรของเขตบางรักในกรุงเทพมีกี่คน", nullptr},
        {"ตอนนี้ที่อูลานบาตอร์กี่โมง", nullptr},
        {"What time is it in Ouagadougou?", nullptr},
        {"Should I take antibiotics for a cold?", nullptr},
        {"AI", nullptr},
        {"?", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        const common::Json r = provenance_rig().ask(c.question);
        const v2::store::ReplyProvenance p = v2::store::ReplyProvenance::from_dict(r["provenance"]);
        const bool admitted = v2::reasoning::reply_answers(c.question, answer_of(r), p);
        EXPECT_EQ(admitted, c.holds != nullptr) << answer_of(r) << " " << r["provenance"].dump();
        if (c.holds) {
            EXPECT_NE(answer_of(r).find(c.holds), std::string::npos) << answer_of(r);
        } else {
            EXPECT_FALSE(p.known()) << answer_of(r);
            EXPECT_TRUE(answer_of(r).starts_with("ขออภัยครับ ผมยังไม่มีข้อมูล")) << answer_of(r);
        }
    }
}

// A table fact holds within the scope its row declares: asked of another country or continent, the
// world's record is no answer (no data, never Everest, the Nile or hydrogen); asked as declared, with
// asking words and polite words of either language around it, it is.
TEST(AnswerProvenanceTest, TableFactsAnswerOnlyWithinTheirDeclaredScope) {
    struct Case {
        const char* question;
        const char* holds;  // nullptr: the no-data reply
    };
    const Case cases[] = {
        {"ภูเขาที่สูงที่สุดในญี่ปุ่นคืออะไร", nullptr},
        {"ภูเขาที่สูงที่สุดในทวีปแอฟริกาคืออะไร", nullptr},
        {"แม่น้ำที่ยาวที่สุดในทวีปเอเชียคืออะไร", nullptr},
        {"แม่น้ำที่ยาวที่สุดในยุโรป", nullptr},
        {"ธาตุโลหะที่เบาที่สุดคืออะไร", nullptr},
        {"ทะเลทรายที่ใหญ่ที่สุดในเอเชีย", nullptr},
        {"ประเทศที่ใหญ่ที่สุดในอาเซียน", nullptr},
        {"ประเทศไทยมีกี่จังหวัดในภาคเหนือ", nullptr},
        {"ภูเขาที่สูงที่สุดในโลกคืออะไรครับ", "เอเวอเรสต์"},
        {"แม่น้ำที่ยาวที่สุดในโลก", "ไนล์"},
        {"ธาตุที่เบาที่สุดคืออะไร", "ไฮโดรเจน"},
        {"ประเทศที่ใหญ่ที่สุดในโลก", "รัสเซีย"},
        // asking words are never a second subject
        {"ขอถามหน่อยครับ เมืองหลวงของญี่ปุ่นชื่ออะไร", "โตเกียว"},
        {"สวัสดีครับ อยากรู้ว่าเมืองหลวงของฝรั่งเศสเรียกว่าอะไร", "ปารีส"},
        {"อยากรู้ว่าประเทศไทยมีกี่จังหวัดคะ", "77"},
        // a named festival
        {"วันลอยกระทงคือวันอะไร", "ลอยกระทง"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        const common::Json r = provenance_rig().ask(c.question);
        if (c.holds) {
            EXPECT_EQ(kind_of(r), "knowledge") << answer_of(r);
            EXPECT_NE(answer_of(r).find(c.holds), std::string::npos) << answer_of(r);
        } else {
            EXPECT_TRUE(answer_of(r).starts_with("ขออภัยครับ ผมยังไม่มีข้อมูล")) << answer_of(r);
            EXPECT_EQ(kind_of(r), "unknown") << answer_of(r);
        }
    }
}

// The ordinary ways to ask the local time, weekday or date, short and polite, in both languages, are
// answered from the clock; the same words about another place, zone or day are not.
TEST(AnswerProvenanceTest, TheLocalClockIsAskedByItsPartsNotByAListOfSentences) {
    for (const char* q : {"time?", "what time?", "time now?", "current time please", "the date?", "what's the date today?",
                          "what weekday is it?", "which day of the week is it today?", "ขอทราบเวลาหน่อยครับ",
                          "ตอนนี้กี่ทุ่มแล้วคะ", "รบกวนบอกเวลาหน่อยค่ะ", "ตอนนี้เวลากี่โมงแล้วครับ", "วันนี้วันอะไรคะ",
                          "วันนี้วันที่เท่าไหร่ครับ", "ขอทราบวันที่หน่อยค่ะ"}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(kind_of(provenance_rig().ask(q)), "clock");
    }
    for (const char* q : {"ตอนนี้ที่ลอนดอนกี่ทุ่ม", "what weekday is it in Tokyo?", "พรุ่งนี้วันที่เท่าไหร่",
                          "what time is it in GMT+7?", "เวลาคืออะไร"}) {
        SCOPED_TRACE(q);
        EXPECT_NE(kind_of(provenance_rig().ask(q)), "clock");
    }
}

// What a solver consumed is what it read: each operand with its place in the message, so a number the
// message writes twice is taken once per reading.
TEST(AnswerProvenanceTest, ASolverDeclaresEachOperandAtItsPlace) {
    const StageReply sum = sourced_solve("5 + 5 * 2");
    ASSERT_EQ(sum.provenance.kind, v2::store::ProvenanceKind::Computed);
    EXPECT_EQ(sum.provenance.operands, (std::vector<std::string>{"5", "5", "2"}));
    EXPECT_EQ(sum.provenance.operand_places, (std::vector<std::size_t>{0, 4, 8}));
    EXPECT_EQ(sum.provenance.operations, (std::vector<std::string>{"+", "*"}));
    // A worked example the question gives is set aside by the rule that reads past it.
    const StageReply next = sourced_reason("2^10 = 1024 แล้ว 2^11");
    ASSERT_FALSE(next.text.empty());
    EXPECT_FALSE(next.provenance.set_aside.empty());
    EXPECT_TRUE(v2::reasoning::reply_answers("2^10 = 1024 แล้ว 2^11", next.text, next.provenance));
}

}  // namespace
}  // namespace pipeline::brain::v3
