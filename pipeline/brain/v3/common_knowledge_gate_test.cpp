// The gate over the real rows' declarations: a question is answered by a row only when every token of it
// is accounted for. A negation, a count, a rank, another year or century, a comparison, a unit the row does
// not state, or where / who / when / how many that its attribute does not answer makes another question,
// whatever attribute the row states; the row's own question, asked with what it declares, stays answered.

#include <string>

#include <gtest/gtest.h>

#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v3/common_knowledge.h"

namespace pipeline::brain::v3 {
namespace {

struct Case {
    const char* own;    // the row's own plain question: finds the row whose declaration is judged
    const char* asked;  // the question put to that declaration
    bool answers;
};

constexpr Case CASES[] = {
    // highest: a negation, a count, a rank, a year, a place
    {"ภูเขาที่สูงที่สุดในโลก", "ภูเขาที่ไม่ใช่ภูเขาที่สูงที่สุดในโลกคืออะไร", false},
    {"ภูเขาที่สูงที่สุดในโลก", "Which mountain is not the highest in the world?", false},
    {"ภูเขาที่สูงที่สุดในโลก", "ภูเขาที่สูงที่สุดในโลกสามลูกคืออะไร", false},
    {"ภูเขาที่สูงที่สุดในโลก", "What are the 3 highest mountains in the world?", false},
    {"ภูเขาที่สูงที่สุดในโลก", "What is the second highest mountain in the world?", false},
    {"ภูเขาที่สูงที่สุดในโลก", "ภูเขาที่สูงที่สุดในโลกในปี 1800 คืออะไร", false},
    {"ภูเขาที่สูงที่สุดในโลก", "ภูเขาที่สูงที่สุดในโลกอยู่ที่ไหน", false},
    {"ภูเขาที่สูงที่สุดในโลก", "What is the highest mountain in the world?", true},
    // capital: another time, a comparison, where
    {"เมืองหลวงของญี่ปุ่นคืออะไร", "เมืองหลวงของญี่ปุ่นในปี 1600 คืออะไร", false},
    {"เมืองหลวงของญี่ปุ่นคืออะไร", "What was the capital of Japan in the 12th century?", false},
    {"เมืองหลวงของญี่ปุ่นคืออะไร", "What was the capital of Japan in 1600?", false},
    {"เมืองหลวงของญี่ปุ่นคืออะไร", "เมืองหลวงของญี่ปุ่นไม่ใช่โตเกียวใช่ไหม", false},
    {"เมืองหลวงของญี่ปุ่นคืออะไร", "Is the capital of Japan bigger than Paris?", false},
    {"เมืองหลวงของญี่ปุ่นคืออะไร", "Where is the capital of Japan?", true},
    // a polite asking form holds a "ไม่" that negates nothing
    {"เมืองหลวงของญี่ปุ่นคืออะไร", "ไม่ทราบว่าเมืองหลวงของญี่ปุ่นคืออะไรครับ", true},
    // count: another year, a stated number, a negation
    {"ประเทศไทยมีกี่จังหวัด", "ประเทศไทยมีกี่จังหวัดในปี 2500", false},
    {"ประเทศไทยมีกี่จังหวัด", "How many provinces did Thailand have in 1950?", false},
    {"ประเทศไทยมีกี่จังหวัด", "ประเทศไทยมี 76 จังหวัดใช่ไหม", false},
    {"ประเทศไทยมีกี่จังหวัด", "ประเทศไทยมีจังหวัดที่ไม่มีทะเลกี่จังหวัด", false},
    {"ประเทศไทยมีกี่จังหวัด", "How many provinces are there in Thailand?", true},
    // most populous and largest: a count, a comparison
    {"ประเทศที่มีประชากรมากที่สุด", "ประเทศที่มีประชากรมากที่สุด 5 อันดับแรก", false},
    {"ประเทศที่ใหญ่ที่สุดในโลก", "ประเทศไหนใหญ่กว่ากันระหว่างแคนาดากับจีน", false},
    {"ประเทศที่ใหญ่ที่สุดในโลก", "Which country is larger than Russia?", false},
    // a unit the row states, and one it does not; a number of the question it was never about
    {"น้ำเดือดที่กี่องศา", "น้ำเดือดที่กี่องศาฟาเรนไฮต์", true},
    {"น้ำเดือดที่กี่องศา", "What is the boiling point of water in degrees Celsius?", true},
    {"น้ำเดือดที่กี่องศา", "น้ำเดือดที่กี่องศาเคลวิน", false},
    {"น้ำเดือดที่กี่องศา", "น้ำเดือดที่ 90 องศาได้ไหม", false},
    {"กำแพงเมืองจีนยาวกี่กิโลเมตร", "กำแพงเมืองจีนยาวกี่ไมล์", true},
    {"กำแพงเมืองจีนยาวกี่กิโลเมตร", "กำแพงเมืองจีนยาวกี่กิโลเมตรในสมัยราชวงศ์ฉิน", false},
    // what a thing is, means or how it works: never where, who, when or how many
    {"หลุมดำคืออะไร", "หลุมดำอยู่ที่ไหน", false},
    {"หลุมดำคืออะไร", "Who is a black hole?", false},
    {"หลุมดำคืออะไร", "How many black holes are there?", false},
    {"หลุมดำคืออะไร", "หลุมดำมีกี่หลุม", false},
    {"ค่าคงที่ของพลังค์คืออะไร", "ค่าคงที่ของพลังค์คือใคร", false},
    {"ค่าคงที่ของพลังค์คืออะไร", "Who is the Planck constant?", false},
    {"ดาวนิวตรอนเกิดจากอะไร", "ดาวนิวตรอนในกาแล็กซีมีกี่ดวง", false},
    {"ดาวนิวตรอนเกิดจากอะไร", "When did neutron stars form?", false},
    {"ทำไมท้องฟ้าเป็นสีฟ้า", "ทำไมท้องฟ้าไม่เป็นสีฟ้า", false},
    {"ทำไมท้องฟ้าเป็นสีฟ้า", "Why is the sky not blue?", false},
    {"น้ำขึ้นให้รีบตักหมายถึงอะไร", "ใครเป็นคนคิดสำนวนน้ำขึ้นให้รีบตัก", false},
    {"น้ำขึ้นให้รีบตักหมายถึงอะไร", "When was the proverb น้ำขึ้นให้รีบตัก first used?", false},
    {"หลุมดำคืออะไร", "Why does a black hole form?", true},
    // who, when and where are each their own
    {"ใครประดิษฐ์หลอดไฟ", "หลอดไฟประดิษฐ์เมื่อไร", false},
    {"ใครประดิษฐ์หลอดไฟ", "When was the light bulb invented?", false},
    {"ใครประดิษฐ์หลอดไฟ", "ใครไม่ได้ประดิษฐ์หลอดไฟ", false},
    {"ใครประดิษฐ์หลอดไฟ", "Who invented the light bulb?", true},
    {"มนุษย์เหยียบดวงจันทร์ครั้งแรกปีอะไร", "ใครเหยียบดวงจันทร์ครั้งแรก", false},
    {"มนุษย์เหยียบดวงจันทร์ครั้งแรกปีอะไร", "Who first walked on the moon?", false},
    {"มนุษย์เหยียบดวงจันทร์ครั้งแรกปีอะไร", "Where did man first land on the moon?", false},
    {"วัดพระแก้วอยู่จังหวัดอะไร", "ใครสร้างวัดพระแก้ว", false},
    {"วัดพระแก้วอยู่จังหวัดอะไร", "วัดพระแก้วสร้างเมื่อไร", false},
    // other attributes: a count, a negation, another time
    {"สกุลเงินของญี่ปุ่นคืออะไร", "สกุลเงินของญี่ปุ่นในสมัยเอโดะคืออะไร", false},
    {"สกุลเงินของญี่ปุ่นคืออะไร", "ญี่ปุ่นมีสกุลเงินกี่สกุล", false},
    {"ทองคำมีสัญลักษณ์ทางเคมีว่าอะไร", "ทองคำไม่ใช่ธาตุใช่ไหม", false},
    {"สูตรเคมีของน้ำคืออะไร", "น้ำ 1 โมเลกุลมีอะตอมกี่อะตอม", false},
    {"เซลล์เม็ดเลือดแดงมีหน้าที่อะไร", "เซลล์เม็ดเลือดแดงมีกี่เซลล์", false},
    {"ดวงอาทิตย์เป็นดาวประเภทอะไร", "ดวงอาทิตย์ไม่ใช่ดาวประเภทอะไร", false},
    {"ใบไม้ส่วนใหญ่มีสีอะไร", "What colour are leaves not?", false},
    {"ภาษาราชการของบราซิลคืออะไร", "บราซิลพูดกี่ภาษา", false},
    {"มหาวิทยาลัยแห่งแรกของไทยคืออะไร", "มหาวิทยาลัยแห่งที่สองของไทยคืออะไร", false},
    {"ลักษณนามของช้างคืออะไร", "ช้างไม่ใช้ลักษณนามอะไร", false},
    {"ราชาศัพท์ของคำว่ากินสำหรับพระมหากษัตริย์", "ใครใช้ราชาศัพท์คำว่ากิน", false},
    {"GPT ย่อมาจากอะไร", "GPT มีกี่รุ่น", false},
    {"ดาวเคราะห์ที่ใกล้ดวงอาทิตย์ที่สุด", "ดาวเคราะห์ที่ใกล้ดวงอาทิตย์เป็นอันดับสอง", false},
    {"ดาวเคราะห์ที่ใกล้ดวงอาทิตย์ที่สุด", "Which planet is not nearest to the sun?", false},
    {"ธาตุที่เบาที่สุดคืออะไร", "ธาตุที่เบาที่สุด 3 ธาตุคืออะไร", false},
    {"สัตว์เลี้ยงลูกด้วยนมที่วิ่งเร็วที่สุด", "สัตว์เลี้ยงลูกด้วยนมที่วิ่งเร็วที่สุดวิ่งได้กี่กิโลเมตรต่อชั่วโมง", false},
    {"จังหวัดที่เล็กที่สุดในประเทศไทย", "จังหวัดที่เล็กที่สุดในประเทศไทยในปี 2500", false},
    {"ก๊าซที่มีมากที่สุดในบรรยากาศ", "ก๊าซที่ไม่มีในบรรยากาศคืออะไร", false},
    {"เกลือแกงประกอบด้วยธาตุอะไร", "เกลือแกงประกอบด้วยธาตุกี่ธาตุ", false},
    {"หน่วยวัดกระแสไฟฟ้าคืออะไร", "ใครตั้งชื่อหน่วยวัดกระแสไฟฟ้า", false},
    {"แสงเดินทางเร็วกี่กิโลเมตรต่อวินาที", "แสงเดินทางเร็วกี่ไมล์ต่อวินาทีในน้ำ", false},
    {"แสงเดินทางเร็วกี่กิโลเมตรต่อวินาที", "What is the speed of light in km per second?", true},
    {"โลกหมุนรอบตัวเองใช้เวลากี่ชั่วโมง", "โลกหมุนรอบตัวเองใช้เวลากี่ชั่วโมงเมื่อ 1000 ล้านปีก่อน", false},
    {"รัชกาลที่ 9 มีพระนามว่าอะไร", "รัชกาลที่ 8 มีพระนามว่าอะไร", false},
    {"รัชกาลที่ 9 มีพระนามว่าอะไร", "รัชกาลที่ 9 ไม่มีพระนามว่าอะไร", false},
    {"สงครามโลกครั้งที่ 2 สิ้นสุดปีอะไร", "สงครามโลกครั้งที่ 1 สิ้นสุดปีอะไร", false},
    {"เปรียบเทียบ TCP กับ UDP", "เปรียบเทียบ TCP กับ UDP ในปี 1980", false},
    {"เปรียบเทียบ TCP กับ UDP", "What is the difference between TCP and UDP?", true},
    // a riddle is about its own numbers: another count of eggs is a sum
    {"มีไข่ 6 ฟอง ตอกแตก 2 ทอด 2 กิน 2 เหลือกี่ฟอง", "มีไข่ 6 ฟอง ตอกแตก 3 ทอด 1 กิน 1 เหลือกี่ฟอง", false},
    {"มีไข่ 6 ฟอง ตอกแตก 2 ทอด 2 กิน 2 เหลือกี่ฟอง", "มีไข่ 6 ฟอง กิน 5 ฟอง เหลือกี่ฟอง", false},
    {"มีวัว 17 ตัว ตายหมดยกเว้น 9 ตัว เหลือกี่ตัว", "มีวัว 17 ตัว ตายหมดยกเว้น 4 ตัว เหลือกี่ตัว", false},
    {"มีนกกา 10 ตัวบนต้นไม้ ยิงไป 1 ตัว เหลือกี่ตัว", "มีนกกา 100 ตัวบนต้นไม้ ยิงไป 15 ตัว เหลือกี่ตัว", false},
};

TEST(CommonKnowledgeGateTest, EveryTokenOfTheQuestionIsDeclaredByTheRow) {
    for (const Case& c : CASES) {
        const auto hit = sourced_common_knowledge(c.own);
        ASSERT_TRUE(hit.has_value()) << c.own;
        const auto verdict = v2::reasoning::judge_reply(c.asked, hit->first.text, hit->first.provenance);
        EXPECT_EQ(verdict == v2::reasoning::AnswerVerdict::Answers, c.answers)
            << c.asked << " by " << hit->first.provenance.to_dict().dump() << ": "
            << v2::reasoning::verdict_name(verdict);
    }
}

// A riddle's pattern takes only its own numbers and form: a plain subtraction of eggs, or 170 cows, is no riddle,
// and a row that took it would keep the question from every later row.
TEST(CommonKnowledgeGateTest, ARiddleTakesOnlyItsOwnNumbers) {
    for (const char* other : {"มีไข่ 10 ฟอง ตอกแตก 3 ทอด 3 กิน 3 เหลือกี่ฟอง", "มีไข่ 6 ฟอง กิน 2 ฟอง เหลือกี่ฟอง", "มีวัว 170 ตัว ตายหมดยกเว้น 9 ตัว เหลือกี่ตัว",
                              "มีนกกา 100 ตัวบนต้นไม้ ยิงไป 15 ตัว เหลือกี่ตัว", "แซงคนที่ 20 จะได้อันดับเท่าไหร่",
                              "สงครามโลกครั้งที่ 1 สิ้นสุดปีอะไร", "11 ปีมีกี่วัน", "รัชกาลที่ 90 มีพระนามว่าอะไร"})
        EXPECT_FALSE(get_common_knowledge_table().find(other).has_value()) << other;
    const auto own = get_common_knowledge_table().find("มีไข่หกฟอง ตอกแตก 2 ทอด 2 กิน 2 เหลือกี่ฟอง");
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->group, "edge_cases");
    EXPECT_EQ(own->row, 5u);
}

}  // namespace
}  // namespace pipeline::brain::v3
