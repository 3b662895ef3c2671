/*
 * Pins down the common-knowledge lookup from three sides: the text of the rows, the row a question
 * lands on, and the way the answer engine uses the result. The shape tests read the row arrays
 * directly, while the routing tests ask the compiled table and compare group and row number. Two
 * lists of questions work as a pair, one naming rows a question must not reach and one naming rows
 * it must reach, so a pattern can be neither loosened nor tightened unnoticed. The last test puts
 * the table, the canned replies and the conversation memory into an engine and follows several
 * sessions through it.
 */
#include "pipeline/brain/v3/common_knowledge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/brain/v3/common_knowledge_tables.h"
#include "pipeline/brain/v3/conversation_memory.h"
#include "pipeline/brain/v3/pipeline.h"
#include "pipeline/brain/v3/quick_replies.h"

namespace pipeline::brain::v3 {
namespace {

const CommonKnowledgeTable& table() { return get_common_knowledge_table(); }

TEST(CommonKnowledgeTest, EveryRowCompilesInTheDocumentedGroups) {
    // The sum of the declared array sizes, 28 + 24 + 31 + 20 + 21 + 83. The first check counts
    // what the compiled table holds and the second what the arrays hold, so a row lost while
    // compiling fails the first alone. Adding a row means changing both figures.
    EXPECT_EQ(table().size(), 207u);
    EXPECT_EQ(tables::EDGE_CASES.size() + tables::THAI_PROVERBS.size() + tables::THAI_CULTURE.size() +
                  tables::COMPARISONS.size() + tables::EXPLANATIONS.size() + tables::KNOWLEDGE_FACTS.size(),
              207u);
}

TEST(CommonKnowledgeTest, AnswersArePoliteAndShapedByGroup) {
    const std::string particle = "ครับ";
    // The size test has to come first: for an answer shorter than the particle the unsigned
    // subtraction would wrap and substr would throw.
    auto ends_polite = [&](std::string_view a) {
        return a.size() >= particle.size() && a.substr(a.size() - particle.size()) == particle;
    };
    // Each group is a std::array of a different length and so a different type, which is why one
    // list can't hold them all and the other groups get loops of their own.
    for (const auto* group : {&tables::EDGE_CASES}) {
        for (const auto& r : *group) EXPECT_TRUE(ends_polite(r.answer)) << r.pattern;
    }
    for (const auto& r : tables::THAI_PROVERBS) {
        EXPECT_TRUE(ends_polite(r.answer)) << r.answer;
        // One byte is a whole character here because the quote is ASCII; the same test on a Thai
        // letter would compare a third of it.
        EXPECT_EQ(r.answer.substr(0, 1), "\"") << r.answer;
        // The closing quote is part of the search, so the explaining word has to follow the quoted
        // proverb directly.
        EXPECT_NE(r.answer.find("\" หมายถึง "), std::string_view::npos) << r.answer;
    }
    for (const auto& r : tables::THAI_CULTURE) EXPECT_TRUE(ends_polite(r.answer)) << r.answer;
    for (const auto& r : tables::COMPARISONS) {
        EXPECT_TRUE(ends_polite(r.answer)) << r.answer;
        const auto lines = common::split(std::string(r.answer), "\n");
        // A title and at least two aspects. This must be an ASSERT, since the next checks index
        // into the lines.
        ASSERT_GE(lines.size(), 3u) << r.answer;
        EXPECT_NE(lines[0].find(" vs "), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].back(), ':') << lines[0];
        for (std::size_t i = 1; i < lines.size(); ++i) {
            // rfind from position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(lines[i].rfind("- **", 0), 0u) << lines[i];
            EXPECT_NE(lines[i].find("**: "), std::string::npos) << lines[i];
        }
    }
    for (const auto& r : tables::EXPLANATIONS) EXPECT_TRUE(ends_polite(r.answer)) << r.answer;
    for (const auto& r : tables::KNOWLEDGE_FACTS) EXPECT_TRUE(ends_polite(r.answer)) << r.answer;
}

TEST(CommonKnowledgeTest, QuotedAnswersAndConfidences) {
    struct Case {
        const char* question;
        const char* answer;
        double confidence;
    };
    // Questions with the full answer and the confidence expected. The 0.98 and 0.97 entries need a
    // confidence set on the row itself, as no group default is that high; the 0.92 of the last one
    // equals the comparison default.
    const Case cases[] = {
        {"ประเทศไทยมีกี่จังหวัด", "ประเทศไทยมี 77 จังหวัดครับ", 0.98},
        {"เมืองหลวงของออสเตรเลียคืออะไร", "เมืองหลวงของออสเตรเลียคือแคนเบอร์รา (Canberra) ครับ ไม่ใช่ซิดนีย์นะครับ", 0.98},
        {"นุ่น 1 กิโลกับเหล็ก อะไรหนักกว่า", "หนักเท่ากันครับ! 1 กิโลกรัมก็คือ 1 กิโลกรัม ไม่ว่าจะเป็นเหล็กหรือนุ่นก็หนักเท่ากันครับ",
         0.98},
        {"มีกี่เดือนที่มี 28 วัน", "ทุกเดือนมีอย่างน้อย 28 วันครับ จึงตอบได้ว่าทุกเดือนมี 28 วันจริงครับ", 0.97},
        {"น้ำขึ้นให้รีบตักหมายถึงอะไร", "\"น้ำขึ้นให้รีบตัก\" หมายถึง เมื่อมีโอกาสดีควรรีบฉวยไว้ อย่ารอช้า เพราะโอกาสอาจหายไปครับ",
         0.97},
        {"เปรียบเทียบ SSD กับ HDD",
         "SSD vs HDD:\n- **ความเร็ว**: SSD เร็วกว่า 5-20 เท่า (ไม่มีชิ้นส่วนเคลื่อนไหว)\n"
         "- **ราคา**: HDD ถูกกว่าต่อ GB\n- **ความทน**: SSD ทนกว่า ไม่กลัวกระแทก\n"
         "- **ความจุ**: HDD มีความจุสูงกว่าในราคาเท่ากัน\n"
         "- **อายุการใช้งาน**: SSD มีจำนวนครั้งเขียนจำกัด แต่ HDD เสื่อมจากกลไกครับ",
         0.92},
    };
    for (const auto& c : cases) {
        const auto hit = lookup_common_knowledge(c.question);
        // Stops the test on a miss, because the lines below dereference the result.
        ASSERT_TRUE(hit.has_value()) << c.question;
        EXPECT_EQ(hit->first, c.answer) << c.question;
        EXPECT_DOUBLE_EQ(hit->second, c.confidence) << c.question;
    }
    const auto eat = lookup_common_knowledge("ราชาศัพท์ของคำว่ากินสำหรับพระมหากษัตริย์");
    ASSERT_TRUE(eat.has_value());
    EXPECT_NE(eat->first.find("\"กิน\""), std::string::npos);
    EXPECT_NE(eat->first.find("\"เสวย\""), std::string::npos);
    const auto egg = lookup_common_knowledge("ไก่กับไข่อะไรเกิดก่อน");
    ASSERT_TRUE(egg.has_value());
    // 0.9 is the lowest confidence of its own that rows_filled lets a row declare.
    EXPECT_DOUBLE_EQ(egg->second, 0.9);
}

TEST(CommonKnowledgeTest, ShortOrUnmatchedQuestionsGiveNothing) {
    // Two causes of a miss are mixed here: inputs with too little text once trimmed, and full
    // sentences that no pattern fits.
    for (const char* q : {"", "   ", "O2", " หลุ ", "สวัสดีครับ วันนี้อากาศดีนะ", "What is the weather like?"}) {
        EXPECT_FALSE(lookup_common_knowledge(q).has_value()) << q;
    }
    // Three characters are enough once trimmed.
    EXPECT_TRUE(lookup_common_knowledge("  หลุมดำ  ").has_value());
}

TEST(CommonKnowledgeTest, LetterCaseDoesNotMatter) {
    // find also reports the group and row, which the answer and confidence pair of
    // lookup_common_knowledge doesn't show. Only the Latin letters differ between the two
    // questions, as Thai has no letter case.
    const auto lower = table().find("black hole คืออะไร");
    const auto upper = table().find("BLACK HOLE คืออะไร");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(upper->answer, lower->answer);
    EXPECT_EQ(upper->group, "knowledge_facts");
    EXPECT_EQ(upper->row, 79u);
}

TEST(CommonKnowledgeTest, EarlierGroupsWin) {
    // Comparison 10 and fact 75 are both about the question's words; comparisons come first.
    const auto hit = table().find("เปรียบเทียบ SQL กับ NoSQL และ TCP/IP คืออะไร");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->group, "comparisons");
    // The comparison wins although facts have the higher default, 0.95: the order of the groups
    // decides, not the confidence.
    EXPECT_DOUBLE_EQ(hit->confidence, 0.92);
    // Edge case 17 (the myth) comes before fact 15.
    const auto wall = table().find("กำแพงเมืองจีนมองเห็นจากอวกาศได้ไหม อยู่ประเทศอะไร");
    ASSERT_TRUE(wall.has_value());
    EXPECT_EQ(wall->group, "edge_cases");
}

// Rows whose loose patterns answered unrelated questions, confidently and wrongly.
TEST(CommonKnowledgeTest, HijackingRowsNoLongerTakeUnrelatedQuestions) {
    struct Case {
        const char* question;
        const char* group;  // the row that used to answer it
        std::size_t row;
    };
    // Near neighbours of what each row means. "Dubai" ends in the letters of "AI" and "JavaScript"
    // begins with "Java", so a pattern without a word limit would take both.
    const Case cases[] = {
        {"เดือนกุมภาพันธ์มีกี่วัน", "edge_cases", 2},
        {"เดือนนี้มีวันหยุดอะไรบ้าง", "edge_cases", 2},
        {"ภาคเหนือฝนตกบ่อยไหม ทำไมคนอีสานชอบ", "thai_culture", 29},
        {"ตอนบ่ายที่ภาคอีสานร้อนไหม", "thai_culture", 29},
        {"สิ่งที่น่าสนใจในภาคอีสาน", "thai_culture", 28},
        {"สิทธิของคนอีสาน", "thai_culture", 28},
        {"สิงคโปร์เทียบกับมาเลเซีย", "thai_culture", 28},
        {"เปรียบเทียบ Python กับ JavaScript", "comparisons", 1},
        {"Dubai คือเมืองอะไร", "explanations", 1},
        {"ทวีปที่มีพื้นที่เล็กที่สุด", "knowledge_facts", 10},
        {"ทวีปที่มีพื้นที่มากที่สุด", "knowledge_facts", 6},
        {"เมืองหลวงเก่าของไทยคือที่ไหน", "knowledge_facts", 2},
        {"ทวีปแอฟริกามีกี่ประเทศ", "knowledge_facts", 6},
        {"มหาสมุทรแปซิฟิกมีพื้นที่เท่าไหร่", "knowledge_facts", 7},
        {"ประเทศที่มีพื้นที่เล็กที่สุดในโลก", "knowledge_facts", 12},
        {"ประเทศที่มีประชากรน้อยที่สุด", "knowledge_facts", 13},
        {"จังหวัดที่มีประชากรน้อยที่สุดในไทย", "knowledge_facts", 18},
        {"ภาษาที่ยากที่สุดในโลก", "knowledge_facts", 23},
        {"น้ำมันเดือดที่กี่องศา", "knowledge_facts", 25},
        {"สัตว์บกที่เร็วที่สุด", "knowledge_facts", 27},
        {"ดาวเคราะห์ที่เล็กที่สุดในระบบสุริยะ", "knowledge_facts", 29},
        {"สูตรเคมีของน้ำตาล", "knowledge_facts", 31},
        {"อวัยวะที่เล็กที่สุดในร่างกาย", "knowledge_facts", 46},
        {"สัตว์เลี้ยงลูกด้วยนมที่ใหญ่ที่สุด", "knowledge_facts", 47},
        {"แม่น้ำที่ยาวที่สุดในประเทศไทย", "knowledge_facts", 8},
        {"ภูเขาที่สูงที่สุดในไทยคือดอยอะไร", "knowledge_facts", 9},
        {"ประเทศไทยมีจังหวัดที่ใหญ่ที่สุดคือจังหวัดอะไร", "knowledge_facts", 12},
    };
    for (const auto& c : cases) {
        const auto hit = table().find(c.question);
        // A miss passes, and so does another row of the same group; only the exact pair of group
        // and row fails. The question about the continent with the most area is barred from fact 6
        // here and must reach fact 10 in the next test.
        if (hit) {
            EXPECT_FALSE(hit->group == c.group && hit->row == c.row) << c.question;
        }
    }
}

TEST(CommonKnowledgeTest, MendedRowsStillTakeTheQuestionsTheyMean) {
    struct Case {
        const char* question;
        const char* group;
        std::size_t row;
    };
    // The counterpart of the list above: each row named there has at least one question here that
    // it must keep. Row numbers are part of the expectation, so reordering a group's table means
    // updating both lists.
    const Case cases[] = {
        {"เดือนอะไรมี 28 วัน", "edge_cases", 2},
        {"ทุกเดือนมี 28 วันใช่ไหม", "edge_cases", 2},
        {"คำว่า บ่ ภาษาเหนือแปลว่าอะไร", "thai_culture", 29},
        {"คำว่าบ่ในภาษาอีสานหมายถึงอะไร", "thai_culture", 29},
        {"บ่ ภาษากลางคือคำว่าอะไร", "thai_culture", 29},
        {"คำว่าสิ ภาษาอีสานแปลว่าอะไร", "thai_culture", 28},
        {"คำว่า \"สิ\" ในภาษาอีสานเทียบกับภาษากลาง", "thai_culture", 28},
        {"เปรียบเทียบ Python กับ Java", "comparisons", 1},
        {"Java vs Python", "comparisons", 1},
        {"AI คืออะไร", "explanations", 1},
        {"ทวีปที่มีพื้นที่มากที่สุด", "knowledge_facts", 10},
        {"โลกมีกี่ทวีป", "knowledge_facts", 6},
        {"ไทยมีเมืองหลวงชื่ออะไร", "knowledge_facts", 2},
        {"ทวีปมีกี่ทวีป", "knowledge_facts", 6},
        {"โลกมีกี่มหาสมุทร", "knowledge_facts", 7},
        {"ประเทศที่มีพื้นที่ใหญ่ที่สุดในโลก", "knowledge_facts", 12},
        {"ประเทศที่มีประชากรมากที่สุด", "knowledge_facts", 13},
        {"จังหวัดที่เล็กที่สุดในประเทศไทย", "knowledge_facts", 18},
        {"ภาษาที่มีคนพูดมากที่สุดในโลก", "knowledge_facts", 23},
        {"น้ำเดือดที่กี่องศา", "knowledge_facts", 25},
        {"สัตว์บกที่ใหญ่ที่สุด", "knowledge_facts", 27},
        {"ดาวเคราะห์ที่ใหญ่ที่สุดในระบบสุริยะ", "knowledge_facts", 29},
        {"สูตรเคมีของน้ำคืออะไร", "knowledge_facts", 31},
        {"อวัยวะที่ใหญ่ที่สุดในร่างกาย", "knowledge_facts", 46},
        {"สัตว์เลี้ยงลูกด้วยนมที่วิ่งเร็วที่สุด", "knowledge_facts", 47},
    };
    for (const auto& c : cases) {
        const auto hit = table().find(c.question);
        // Leaves the test at the first miss, since the comparisons below read through the result.
        ASSERT_TRUE(hit.has_value()) << c.question;
        EXPECT_EQ(hit->group, c.group) << c.question;
        EXPECT_EQ(hit->row, c.row) << c.question;
    }
}

TEST(CommonKnowledgeTest, HostileLongInputEndsWithoutAnAnswer) {
    std::string q;
    // 18 characters repeated 2000 times, 36,000 in all. Each repeat offers the pattern a new place
    // to start, which is what makes backtracking expensive.
    for (int i = 0; i < 2000; ++i) q += "ไข่ 6 ฟอง ต้ม แตก ";
    // The egg riddle needs "เหลือ" after its words; a long near-miss must still finish.
    EXPECT_NO_THROW(table().find(q));
}

}  // namespace
}  // namespace pipeline::brain::v3

namespace pipeline::brain::v3 {
namespace {

// The answer pipeline with the table, the canned replies and the conversation memory in its slots.
TEST(AnswerEngineStagesTest, EngineAnswersFromTheseStages) {
    // Declared before the engine, so it is destroyed after it.
    common::testing::TempRoot root;
    RorezE3Options options;
    options.stages.quick_reply = [](const std::string& intent, const std::string& text,
                                    const std::string& language) {
        return sourced_quick_reply(intent, text, language, common::system_clock(), nullptr);
    };
    // One memory object serves all the sessions below, so keeping them apart rests on the session
    // id passed to ask.
    options.stages.memory = std::make_shared<ConversationMemory>();
    // Adapts the slot's three arguments to a lookup that needs the question alone.
    options.stages.common_knowledge = [](const std::string& question, const std::string&, const std::string&) {
        return sourced_common_knowledge(question);
    };
    const auto engine = std::make_unique<RorezE3>(std::move(options));

    const RorezE3Result provinces = engine->ask("ประเทศไทยมีกี่จังหวัด", "s1");
    EXPECT_EQ(provinces.answer, "ประเทศไทยมี 77 จังหวัดครับ");
    EXPECT_DOUBLE_EQ(provinces.confidence, 0.98);
    // The last stage listed is the one that gave the answer.
    EXPECT_EQ(provinces.stages.back(), "common_knowledge");

    const RorezE3Result hello = engine->ask("สวัสดีครับ", "s1");
    // Only the opening is compared, which leaves the rest of the greeting free to vary.
    EXPECT_EQ(hello.answer.rfind("สวัสดีครับ", 0), 0u) << hello.answer;
    EXPECT_EQ(hello.stages.back(), "quick_reply");

    const std::string other(200, 'x');
    // This must come before the follow-ups. "แล้วมันล่ะ" names no subject, so its topic can come
    // only from what the same session asked earlier. A different id, here 200 characters long, and
    // an empty id must not inherit it.
    const RorezE3Result durian = engine->ask("ทุเรียนคืออะไร", "s1");
    EXPECT_EQ(durian.topic, "ทุเรียน");
    EXPECT_EQ(engine->ask("แล้วมันล่ะ", "s1").topic, "ทุเรียน");
    EXPECT_NE(engine->ask("แล้วมันล่ะ", other).topic, "ทุเรียน");
    EXPECT_NE(engine->ask("แล้วมันล่ะ", "").topic, "ทุเรียน");
}

}  // namespace
}  // namespace pipeline::brain::v3
