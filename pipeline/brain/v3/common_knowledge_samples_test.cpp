// One question per row of the common-knowledge table, each reaching its own row first: a row that an
// earlier row shadows for the questions it means is a fault in the table's order or patterns.

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/answer_gate_internal.h"
#include "pipeline/brain/v3/common_knowledge.h"

namespace pipeline::brain::v3 {
namespace {

struct Sample {
    const char* group;
    std::size_t row;
    const char* question;
};

constexpr Sample SAMPLES[] = {
    {"edge_cases", 1, "1 กิโลกรัมของเหล็กกับขนนก อะไรหนักกว่ากัน"},
    {"edge_cases", 2, "มีกี่เดือนที่มี 28 วัน"},
    {"edge_cases", 3, "ไก่กับไข่อะไรมาก่อน"},
    {"edge_cases", 4, "ถ้าวิ่งแข่งแล้วแซงคนที่ 2 จะได้อันดับเท่าไหร่"},
    {"edge_cases", 5, "มีไข่ 6 ฟอง ตอกแตก 2 ทอด 2 กิน 2 เหลือกี่ฟอง"},
    {"edge_cases", 6, "คนขับรถแท็กซี่ไปสวนทางวันเวย์ผ่านหน้าตำรวจ ทำไมไม่โดนจับ"},
    {"edge_cases", 7, "มีวัว 17 ตัว ตายหมดยกเว้น 9 ตัว เหลือกี่ตัว"},
    {"edge_cases", 8, "ดวงอาทิตย์หมุนรอบโลกใช่ไหม"},
    {"edge_cases", 9, "ก่อนจะค้นพบเอเวอเรสต์ ภูเขาอะไรสูงที่สุด"},
    {"edge_cases", 10, "มีนกกา 10 ตัวบนต้นไม้ ยิงไป 1 ตัว เหลือกี่ตัว"},
    {"edge_cases", 11, "พ่อของคนในรูปเป็นลูกชายของพ่อผม คนในรูปเป็นใคร"},
    {"edge_cases", 12, "มีไม้ขีดก้านเดียวในห้องมืด มีเทียนกับตะเกียง จะจุดอะไรก่อน"},
    {"edge_cases", 13, "นายแพทย์คนหนึ่งมีน้องชาย แต่น้องชายไม่มีพี่ชาย เป็นไปได้อย่างไร"},
    {"edge_cases", 14, "คำอะไรในพจนานุกรมที่สะกดผิด"},
    {"edge_cases", 15, "อะไรที่เรากินเป็นอาหารเช้าไม่ได้"},
    {"edge_cases", 16, "เครื่องบินตกตรงพรมแดน จะฝังศพผู้รอดชีวิตที่ไหน"},
    {"edge_cases", 17, "กำแพงเมืองจีนมองเห็นจากอวกาศได้จริงไหม"},
    {"edge_cases", 18, "คนเราใช้สมองแค่ 10% จริงไหม"},
    {"edge_cases", 19, "นโปเลียนตัวเตี้ยจริงไหม"},
    {"edge_cases", 20, "ค้างคาวตาบอดจริงหรือเปล่า"},
    {"edge_cases", 21, "สุนัขมองเห็นแค่สีขาวดำใช่ไหม"},
    {"edge_cases", 22, "ไอน์สไตน์เคยสอบตกวิชาคณิตศาสตร์จริงไหม"},
    {"edge_cases", 23, "ปลาทองมีความจำแค่ 3 วินาทีจริงไหม"},
    {"edge_cases", 24, "ไส้ตะกั่วดินสอเป็นพิษไหม"},
    {"edge_cases", 25, "กินวิตามินซีรักษาหวัดได้ไหม"},
    {"edge_cases", 26, "แมวดำนำโชคร้ายจริงไหม"},
    {"edge_cases", 27, "โยนเหรียญ 10 ครั้งออกหัวทุกครั้ง ครั้งที่ 11 จะออกอะไร"},
    {"edge_cases", 28, "แม่ไก่ 12 ตัว ออกไข่ตัวละ 1 ฟองต่อ 1 วัน ต้องใช้กี่วันถึงจะได้ไข่ 1 โหล"},

    {"thai_proverbs", 1, "น้ำขึ้นให้รีบตักหมายถึงอะไร"},
    {"thai_proverbs", 2, "สำนวนกินปูนร้อนท้อง"},
    {"thai_proverbs", 3, "ขี่ช้างจับตั๊กแตนแปลว่าอะไร"},
    {"thai_proverbs", 4, "น้ำท่วมทุ่ง ผักบุ้งโหรงเหรง หมายถึง"},
    {"thai_proverbs", 5, "ตำน้ำพริกละลายแม่น้ำคืออะไร"},
    {"thai_proverbs", 6, "รำไม่ดีโทษปี่โทษกลอง"},
    {"thai_proverbs", 7, "ช้างตายทั้งตัวเอาใบบัวปิด หมายความว่า"},
    {"thai_proverbs", 8, "ปิดทองหลังพระหมายถึงอะไร"},
    {"thai_proverbs", 9, "กินน้ำใต้ศอกคืออะไร"},
    {"thai_proverbs", 10, "ขิงก็รา ข่าก็แรง"},
    {"thai_proverbs", 11, "รักยาวให้บั่น รักสั้นให้ต่อ หมายถึงอะไร"},
    {"thai_proverbs", 12, "วัวหายล้อมคอกแปลว่าอะไร"},
    {"thai_proverbs", 13, "เห็นช้างขี้ ขี้ตามช้าง"},
    {"thai_proverbs", 14, "ได้อย่างเสียอย่างหมายถึง"},
    {"thai_proverbs", 15, "กระต่ายตื่นตูมคืออะไร"},
    {"thai_proverbs", 16, "อย่าชิงสุกก่อนห่าม"},
    {"thai_proverbs", 17, "สี่เท้ายังรู้พลาด นักปราชญ์ยังรู้พลั้ง"},
    {"thai_proverbs", 18, "งมเข็มในมหาสมุทร"},
    {"thai_proverbs", 19, "เกลือเป็นหนอนหมายถึงอะไร"},
    {"thai_proverbs", 20, "ผักชีโรยหน้าคืออะไร"},
    {"thai_proverbs", 21, "อย่าดูถูกน้ำบ่อหน้า"},
    {"thai_proverbs", 22, "กว่าถั่วจะสุก งาก็ไหม้"},
    {"thai_proverbs", 23, "คนรักเท่าผืนหนัง คนชังเท่าผืนเสื่อ"},
    {"thai_proverbs", 24, "หนีเสือปะจระเข้หมายถึงอะไร"},

    {"thai_culture", 1, "ราชาศัพท์ของคำว่ากินสำหรับพระมหากษัตริย์"},
    {"thai_culture", 2, "นอนราชาศัพท์ว่าอะไร"},
    {"thai_culture", 3, "ราชาศัพท์คำว่าพูดของพระมหากษัตริย์"},
    {"thai_culture", 4, "ตาย ราชาศัพท์ใช้ว่าอะไร"},
    {"thai_culture", 5, "เดินราชาศัพท์ใช้คำว่าอะไร"},
    {"thai_culture", 6, "พระบรมราชโองการหมายถึงอะไร"},
    {"thai_culture", 7, "ทรงพระกรุณาใช้กับใคร"},
    {"thai_culture", 8, "ราชาศัพท์ของลูกชาย"},
    {"thai_culture", 9, "บ้านราชาศัพท์ว่าอะไร"},
    {"thai_culture", 10, "ป่วยราชาศัพท์ใช้คำว่า"},
    {"thai_culture", 11, "พระราชทานคืออะไร"},
    {"thai_culture", 12, "ราชาศัพท์ของเสื้อผ้า"},
    {"thai_culture", 13, "ราชาศัพท์ของดูหนัง"},
    {"thai_culture", 14, "ราชาศัพท์ของมือ"},
    {"thai_culture", 15, "ราชาศัพท์ของหัว"},
    {"thai_culture", 16, "พระอภัยมณีเป็นผลงานของใคร"},
    {"thai_culture", 17, "ขุนแผนอยู่ในวรรณคดีเรื่องอะไร"},
    {"thai_culture", 18, "อิเหนามาจากประเทศอะไร"},
    {"thai_culture", 19, "นิราศภูเขาทองใครเป็นคนเขียน"},
    {"thai_culture", 20, "มัทนะพาธาเป็นพระราชนิพนธ์ของใคร"},
    {"thai_culture", 21, "สามก๊กแปลมาจากภาษาอะไร"},
    {"thai_culture", 22, "ลักษณนามของพระภิกษุคืออะไร"},
    {"thai_culture", 23, "ลักษณนามของช้างคืออะไร"},
    {"thai_culture", 24, "ภาษาไทยมีวรรณยุกต์กี่เสียง"},
    {"thai_culture", 25, "พยัญชนะไทยมีกี่ตัว"},
    {"thai_culture", 26, "ภาษาไทยอยู่ในตระกูลภาษาอะไร"},
    {"thai_culture", 27, "แอ่วในภาษาเหนือหมายถึงอะไร"},
    {"thai_culture", 28, "คำว่าสิ ภาษาอีสานแปลว่าอะไร"},
    {"thai_culture", 29, "คำว่า บ่ ภาษาเหนือแปลว่าอะไร"},
    {"thai_culture", 30, "คำว่าม่วนหมายถึงอะไร"},
    {"thai_culture", 31, "คำว่าเว้าในภาษาอีสานหมายถึงอะไร"},

    {"comparisons", 1, "เปรียบเทียบ Python กับ Java"},
    {"comparisons", 2, "เปรียบเทียบ SSD กับ HDD"},
    {"comparisons", 3, "เทียบ iPhone กับ Android"},
    {"comparisons", 4, "เปรียบเทียบประชาธิปไตยกับเผด็จการ"},
    {"comparisons", 5, "เทียบ Windows กับ macOS"},
    {"comparisons", 6, "เปรียบเทียบ WiFi กับ Ethernet"},
    {"comparisons", 7, "เปรียบเทียบรถยนต์ไฟฟ้ากับรถใช้น้ำมัน"},
    {"comparisons", 8, "เปรียบเทียบ RAM กับ Storage"},
    {"comparisons", 9, "เปรียบเทียบ HTTP กับ HTTPS"},
    {"comparisons", 10, "เปรียบเทียบ SQL กับ NoSQL"},
    {"comparisons", 11, "เปรียบเทียบ REST กับ GraphQL"},
    {"comparisons", 12, "เปรียบเทียบ Monolith กับ Microservices"},
    {"comparisons", 13, "เปรียบเทียบ React กับ Vue"},
    {"comparisons", 14, "เปรียบเทียบ TCP กับ UDP"},
    {"comparisons", 15, "เปรียบเทียบ Docker กับ VM"},
    {"comparisons", 16, "เปรียบเทียบ PoW กับ PoS"},
    {"comparisons", 17, "เปรียบเทียบ TypeScript กับ JavaScript"},
    {"comparisons", 18, "เปรียบเทียบ Laptop กับ Desktop"},
    {"comparisons", 19, "เปรียบเทียบหลอด LED กับหลอดไส้"},
    {"comparisons", 20, "เปรียบเทียบ 4G กับ 5G"},

    {"explanations", 1, "AI คืออะไร"},
    {"explanations", 2, "บล็อกเชนคืออะไร"},
    {"explanations", 3, "Machine Learning คืออะไร"},
    {"explanations", 4, "ทำไมท้องฟ้าเป็นสีฟ้า"},
    {"explanations", 5, "ทำไมน้ำทะเลถึงเค็ม"},
    {"explanations", 6, "ทำไมน้ำแข็งลอยน้ำได้"},
    {"explanations", 7, "WiFi ทำงานอย่างไร"},
    {"explanations", 8, "GPS ระบุตำแหน่งได้อย่างไร"},
    {"explanations", 9, "ทำไมฤดูกาลถึงเปลี่ยน"},
    {"explanations", 10, "ทำไมถึงเกิดสายรุ้ง"},
    {"explanations", 11, "เครื่องบินบินได้อย่างไร"},
    {"explanations", 12, "ทำไมคนเราต้องนอนหลับ"},
    {"explanations", 13, "ไมโครเวฟอุ่นอาหารได้อย่างไร"},
    {"explanations", 14, "ทำไมดวงจันทร์มีข้างขึ้นข้างแรม"},
    {"explanations", 15, "ทำไมโลหะนำไฟฟ้าได้"},
    {"explanations", 16, "ทำไมเหล็กถึงเป็นสนิม"},
    {"explanations", 17, "วัคซีนทำงานอย่างไร"},
    {"explanations", 18, "แผ่นดินไหวเกิดจากอะไร"},
    {"explanations", 19, "ทำไมยาปฏิชีวนะรักษาไวรัสไม่ได้"},
    {"explanations", 20, "เสียงเดินทางได้อย่างไร"},
    {"explanations", 21, "QR Code ทำงานอย่างไร"},

    {"knowledge_facts", 1, "ประเทศไทยมีกี่จังหวัด"},
    {"knowledge_facts", 2, "เมืองหลวงของประเทศไทยคือที่ไหน"},
    {"knowledge_facts", 3, "เมืองหลวงของญี่ปุ่นคืออะไร"},
    {"knowledge_facts", 4, "เมืองหลวงของฝรั่งเศส"},
    {"knowledge_facts", 5, "เมืองหลวงของออสเตรเลียคืออะไร"},
    {"knowledge_facts", 6, "โลกมีกี่ทวีป"},
    {"knowledge_facts", 7, "มหาสมุทรในโลกมีอะไรบ้าง"},
    {"knowledge_facts", 8, "แม่น้ำที่ยาวที่สุดในโลกคืออะไร"},
    {"knowledge_facts", 9, "ภูเขาที่สูงที่สุดในโลก"},
    {"knowledge_facts", 10, "ทวีปที่ใหญ่ที่สุดคืออะไร"},
    {"knowledge_facts", 11, "ทะเลทรายที่ใหญ่ที่สุดในโลก"},
    {"knowledge_facts", 12, "ประเทศที่ใหญ่ที่สุดในโลก"},
    {"knowledge_facts", 13, "ประเทศที่มีประชากรมากที่สุด"},
    {"knowledge_facts", 14, "กำแพงเมืองจีนยาวกี่กิโลเมตร"},
    {"knowledge_facts", 15, "กำแพงเมืองจีนอยู่ประเทศอะไร"},
    {"knowledge_facts", 16, "ทะเลสาบน้ำจืดที่ใหญ่ที่สุดในโลก"},
    {"knowledge_facts", 17, "แม่น้ำเจ้าพระยาไหลลงสู่ที่ไหน"},
    {"knowledge_facts", 18, "จังหวัดที่เล็กที่สุดในประเทศไทย"},
    {"knowledge_facts", 19, "เมืองหลวงเก่าของไทยคือที่ไหน"},
    {"knowledge_facts", 20, "วัดพระแก้วอยู่จังหวัดอะไร"},
    {"knowledge_facts", 21, "อัลคาทราซคืออะไร"},
    {"knowledge_facts", 22, "สกุลเงินของญี่ปุ่นคืออะไร"},
    {"knowledge_facts", 23, "ภาษาที่มีคนพูดมากที่สุดในโลก"},
    {"knowledge_facts", 24, "ภาษาราชการของบราซิลคืออะไร"},
    {"knowledge_facts", 25, "น้ำเดือดที่กี่องศา"},
    {"knowledge_facts", 26, "ดวงอาทิตย์เป็นดาวประเภทอะไร"},
    {"knowledge_facts", 27, "สัตว์บกที่ใหญ่ที่สุดในโลก"},
    {"knowledge_facts", 28, "ดาวเคราะห์ที่ใกล้ดวงอาทิตย์ที่สุด"},
    {"knowledge_facts", 29, "ดาวเคราะห์ที่ใหญ่ที่สุดในระบบสุริยะ"},
    {"knowledge_facts", 30, "ระบบสุริยะมีดาวเคราะห์กี่ดวง"},
    {"knowledge_facts", 31, "สูตรเคมีของน้ำคืออะไร"},
    {"knowledge_facts", 32, "1 ปีมีกี่วัน"},
    {"knowledge_facts", 33, "ใบไม้ส่วนใหญ่มีสีอะไร"},
    {"knowledge_facts", 34, "มนุษย์มีกระดูกกี่ชิ้น"},
    {"knowledge_facts", 35, "DNA ย่อมาจากอะไร"},
    {"knowledge_facts", 36, "ธาตุที่เบาที่สุดคืออะไร"},
    {"knowledge_facts", 37, "แสงเดินทางเร็วกี่กิโลเมตรต่อวินาที"},
    {"knowledge_facts", 38, "E=mc2 หมายความว่าอะไร"},
    {"knowledge_facts", 39, "โลกหมุนรอบตัวเองใช้เวลากี่ชั่วโมง"},
    {"knowledge_facts", 40, "ธาตุที่มีสัญลักษณ์ O คืออะไร"},
    {"knowledge_facts", 41, "ทองคำมีสัญลักษณ์ทางเคมีว่าอะไร"},
    {"knowledge_facts", 42, "เกลือแกงประกอบด้วยธาตุอะไร"},
    {"knowledge_facts", 43, "ก๊าซที่มีมากที่สุดในบรรยากาศ"},
    {"knowledge_facts", 44, "ก๊าซเรือนกระจกที่สำคัญที่สุด"},
    {"knowledge_facts", 45, "เซลล์เม็ดเลือดแดงมีหน้าที่อะไร"},
    {"knowledge_facts", 46, "อวัยวะที่ใหญ่ที่สุดในร่างกาย"},
    {"knowledge_facts", 47, "สัตว์เลี้ยงลูกด้วยนมที่วิ่งเร็วที่สุด"},
    {"knowledge_facts", 48, "ชั้นบรรยากาศที่มนุษย์อาศัยอยู่คือชั้นอะไร"},
    {"knowledge_facts", 49, "การสังเคราะห์แสงใช้ก๊าซอะไร"},
    {"knowledge_facts", 50, "เอนไซม์ในน้ำลายย่อยแป้งคืออะไร"},
    {"knowledge_facts", 51, "ไมโทคอนเดรียมีหน้าที่อะไร"},
    {"knowledge_facts", 52, "การสังเคราะห์แสงเปลี่ยนพลังงานอะไรเป็นอะไร"},
    {"knowledge_facts", 53, "หน่วยวัดกระแสไฟฟ้าคืออะไร"},
    {"knowledge_facts", 54, "วิตามินซีพบในผลไม้อะไรบ้าง"},
    {"knowledge_facts", 55, "ใครประดิษฐ์หลอดไฟ"},
    {"knowledge_facts", 56, "ทฤษฎีสัมพัทธภาพเป็นของใคร"},
    {"knowledge_facts", 57, "มนุษย์เหยียบดวงจันทร์ครั้งแรกปีอะไร"},
    {"knowledge_facts", 58, "ใครเสนอทฤษฎีวิวัฒนาการ"},
    {"knowledge_facts", 59, "รัชกาลที่ 9 มีพระนามว่าอะไร"},
    {"knowledge_facts", 60, "ใครก่อตั้ง Apple"},
    {"knowledge_facts", 61, "ใครค้นพบเพนิซิลลิน"},
    {"knowledge_facts", 62, "Linux ใครเป็นคนสร้าง"},
    {"knowledge_facts", 63, "สงครามโลกครั้งที่ 2 สิ้นสุดปีอะไร"},
    {"knowledge_facts", 64, "ใครคิดค้น World Wide Web"},
    {"knowledge_facts", 65, "ใครเสนอแบบจำลองอะตอมที่มีนิวเคลียส"},
    {"knowledge_facts", 66, "เศรษฐกิจพอเพียงเป็นปรัชญาของใคร"},
    {"knowledge_facts", 67, "สยามเปลี่ยนชื่อเป็นประเทศไทยปีอะไร"},
    {"knowledge_facts", 68, "สนธิสัญญาเบาว์ริงทำในสมัยไหน"},
    {"knowledge_facts", 69, "พระบรมมหาราชวังสร้างสมัยรัชกาลที่เท่าไหร่"},
    {"knowledge_facts", 70, "มหาวิทยาลัยแห่งแรกของไทยคืออะไร"},
    {"knowledge_facts", 71, "ใครแต่งทำนองเพลงชาติไทย"},
    {"knowledge_facts", 72, "วันลอยกระทงตรงกับวันอะไร"},
    {"knowledge_facts", 73, "Internet ย่อมาจากอะไร"},
    {"knowledge_facts", 74, "GPT ย่อมาจากอะไร"},
    {"knowledge_facts", 75, "TCP/IP คืออะไร"},
    {"knowledge_facts", 76, "Blockchain มีหลักการอย่างไร"},
    {"knowledge_facts", 77, "CRISPR คืออะไร"},
    {"knowledge_facts", 78, "Quantum computing ต่างจากคอมพิวเตอร์ทั่วไปอย่างไร"},
    {"knowledge_facts", 79, "หลุมดำคืออะไร"},
    {"knowledge_facts", 80, "ดาวนิวตรอนเกิดจากอะไร"},
    {"knowledge_facts", 81, "ฟิวชันคืออะไร"},
    {"knowledge_facts", 82, "ค่าคงที่ของพลังค์คืออะไร"},
    {"knowledge_facts", 83, "เพลตเทกโทนิกคืออะไร"},
};

TEST(CommonKnowledgeSamplesTest, EachRowIsReachedFirstByAQuestionItMeans) {
    std::size_t count = 0;
    for (const auto& s : SAMPLES) {
        ++count;
        const auto hit = get_common_knowledge_table().find(s.question);
        ASSERT_TRUE(hit.has_value()) << s.group << " " << s.row << ": " << s.question;
        EXPECT_EQ(hit->group, s.group) << s.question << " reached row " << hit->row;
        EXPECT_EQ(hit->row, s.row) << s.question << " reached " << hit->group;
    }
    EXPECT_EQ(count, get_common_knowledge_table().size());
}

// Every row declares what it is about, and the question it is meant for is answered by that declaration
// alone: a row whose declaration leaves out a word its own question needs would never reach anyone.
TEST(CommonKnowledgeSamplesTest, EachRowsOwnQuestionPassesTheGateByItsDeclaration) {
    for (const auto& s : SAMPLES) {
        const auto hit = sourced_common_knowledge(s.question);
        ASSERT_TRUE(hit.has_value()) << s.question;
        const auto& p = hit->first.provenance;
        std::vector<std::string> left;
        v2::reasoning::judge_declared_knowledge(s.question, {&p}, &left);
        std::string words;
        for (const std::string& w : left) words += w + " / ";
        EXPECT_EQ(v2::reasoning::verdict_name(v2::reasoning::judge_reply(s.question, hit->first.text, p)), "answers")
            << s.group << " " << s.row << ": " << s.question << " [" << words << "] " << p.to_dict().dump();
    }
}

}  // namespace
}  // namespace pipeline::brain::v3
