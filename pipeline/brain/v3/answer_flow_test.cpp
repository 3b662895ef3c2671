// The answer engine end to end through the process-wide adapter, on a small knowledge fixture in a
// temporary installation root. Its own test program: the adapter and its singletons are built once per
// process, and here nothing else builds them first.

#include <gtest/gtest.h>

#include <memory>

#include "common/fs.h"
#include "common/json.h"
#include "common/test_support.h"
#include "pipeline/brain/v3/adapter.h"
#include "pipeline/brain/v3/adaptive_compression.h"
#include "pipeline/brain/v3/composite_embedding.h"
#include "pipeline/brain/v3/kb_store.h"
#include "pipeline/brain/v3/retriever.h"

namespace pipeline::brain::v3 {
namespace {

TEST(AnswerFlowTest, StoredKnowledgeIsRetrievedAndComposed) {
    common::testing::TempRoot root;
    const common::Json knowledge = {
        {"k1",
         {{"question", "ดาวหางฮัลเลย์"},
          {"answer", "ดาวหางฮัลเลย์เป็นดาวหางคาบสั้นที่มองเห็นได้ด้วยตาเปล่าจากโลกทุก 75 ถึง 76 ปี"}}},
        {"k2", {{"question", "ปลาการ์ตูน"}, {"answer", "ปลาการ์ตูนอาศัยอยู่กับดอกไม้ทะเลในแนวปะการังน้ำตื้น"}}},
    };
    // The file must be on disk before the first get_roreze3_adapter call below, which builds the
    // engine for the whole process. Turning ensure_ascii off writes the Thai text as UTF-8 instead
    // of escapes.
    common::write_atomic(root.path() / "data" / KNOWLEDGE_MEMORY_FILE,
                         common::dumps(knowledge, {.ensure_ascii = false}));

    const std::string question = "ดาวหางฮัลเลย์ คืออะไร";
    const common::Json r = get_roreze3_adapter().ask(question, "s1");
    // This check is fatal because the lines below index r directly, and a const Json must not be
    // indexed with a missing key.
    ASSERT_FALSE(r.contains("error")) << r.dump();
    const auto stages = r["stages"].get<std::vector<std::string>>();
    // Without this guard, size() - 2 would wrap round to a huge unsigned index when fewer than two
    // stages ran.
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages[stages.size() - 2], "retrieve");
    EXPECT_EQ(stages.back(), "compose");
    // The phrase occurs in k1's answer but not in the question, so finding it shows that stored
    // text was used and not an echo.
    EXPECT_NE(r["answer"].get<std::string>().find("ดาวหางคาบสั้น"), std::string::npos) << r["answer"];
    EXPECT_TRUE(r["answer"].get<std::string>().ends_with("ครับ"));
    EXPECT_GE(r["signals"].get<int>(), 1);

    // The confidence is the first signal's strength.
    CompositeEmbeddingEngine& engine = get_engine();
    const CompositeVector vec = engine.embed(question);
    // Repeats the retrieval outside the adapter. The new compression manager is empty, which
    // matches the adapter's own, whose total_entries is checked to be 0 below.
    const auto signals = V3Retriever(get_kb_store(), std::make_shared<AdaptiveCompressionManager>(), &engine)
                             .retrieve(question, &vec, 5);
    ASSERT_FALSE(signals.empty());
    EXPECT_DOUBLE_EQ(r["confidence"].get<double>(), signals.front().strength);

    // Neither fixture entry covers this subject. The reply still ends in the compose stage, but
    // with a confidence of exactly 0.0 and the apology as its opening.
    const common::Json none = get_roreze3_adapter().ask("ดาวเคราะห์นอกระบบ คืออะไร", "s2");
    EXPECT_EQ(none["confidence"], 0.0);
    EXPECT_EQ(none["stages"].back(), "compose");
    EXPECT_TRUE(none["answer"].get<std::string>().starts_with("ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ"))
        << none["answer"];

    const common::Json stats = get_roreze3_adapter().stats();
    EXPECT_EQ(stats["total_dim"], TOTAL_DIM);
    // Neither asking questions nor loading the knowledge file adds entries to the adapter's
    // compression manager.
    EXPECT_EQ(stats["compression"]["total_entries"], 0);
    EXPECT_EQ(stats["learning"]["background"]["total_clusters"], 0);  // nothing calls on_query yet
    EXPECT_EQ(stats["evolution"]["routes"]["history_size"], 2);       // both questions were reported
    EXPECT_EQ(stats["num_axes"], NUM_AXES);
}

// Every worked example of the two solvers and their templates, asked through the adapter as a user asks
// it, so that a change in how the engine routes a question between its stages cannot hide one.
TEST(AnswerFlowTest, SolverWorkedExamplesComeOutOfAsk) {
    // No knowledge file is written here, as the expected replies come from the solvers and their
    // templates.
    common::testing::TempRoot root;
    struct Case {
        const char* question;
        // Compared byte for byte, spacing included. The closing ครับ is appended even where the
        // solver's own text already holds one, as in the x + y = 10 case.
        const char* answer;
    };
    // Some of the values, traced: up to 1000 there are 333 multiples of 3, plus 200 of 5, minus 66
    // of 15, which is 467. 100! ends in 20 + 4 = 24 zeros. At 3:15 the hour hand stands at 97.5
    // degrees and the minute hand at 90, so 7.5 apart. The discount comes off before VAT: 200
    // becomes 180, then 180 * 1.07 = 192.6.
    const Case cases[] = {
        // arithmetic, numbers, sequences and algebra
        {"12 + 8 * 3", "12 + 8 × 3 = 36ครับ"},
        {"100 - 37 + 15", "100 -37 + 15 = 78ครับ"},
        {"1/2 + 1/3", "1/2 + 1/3 = 5/6 (0.8333)ครับ"},
        {"10 แล้วคูณ 2 แล้วบวก 3", "(10 × 2) + 3 = 23ครับ"},
        {"2^10 = 1024 แล้ว 2^11", "2^11 = 2048ครับ"},
        {"2^0 + 2^1 + 2^2", "2^0 + 2^1 + 2^2 = 7ครับ"},
        {"x + 7 = 15", "x = 8ครับ"},
        {"3x - 9 = 0", "x = 3ครับ"},
        // A list of numbers with "?" reads as a logic question, and the logic solver's own sequence rule
        // gives the same next term first.
        {"2, 4, 8, 16, ?", "ถัดไป = 32 (อัตราส่วน = 2)ครับ"},
        {"2, 4, 6, ?", "ถัดไป = 8 (ผลต่าง = 2)ครับ"},
        {"ซื้อ 3 ชิ้น ชิ้นละ 25 บาท จ่าย 100", "3 × 25 = 75 บาท, จ่าย 100 ทอน 25 บาทครับ"},
        {"30 องศาเซลเซียส เป็นฟาเรนไฮต์", "30°C = 86°Fครับ"},
        {"(7 + 3) * 5 - 8 = ?", "(7 + 3) × 5 - 8 = 42ครับ"},
        // word-problem templates
        {"วงกลมรัศมี 7 หาพื้นที่", "พื้นที่วงกลม = π × 7² = 153.94ครับ"},
        {"วงกลมรัศมี 7 เส้นรอบวงเท่าไร ใช้ 22/7", "เส้นรอบวง = 2π × 7 ≈ 44ครับ"},
        {"สามเหลี่ยมฐาน 10 สูง 5", "พื้นที่ = ½ × 10 × 5 = 25ครับ"},
        {"มุมภายในรูป 6 เหลี่ยมรวมกันกี่องศา", "มุมภายในรูป 6 เหลี่ยม = (6-2) × 180 = 720 องศาครับ"},
        {"ซื้อ 2 ชิ้น ชิ้นละ 100 บาท ลด 10% บวก vat 7%", "2 × 100 = 200 บาท, ลด 10% = 180, +VAT 7% = 192.6 บาทครับ"},
        {"เสื้อราคา 500 บาท ลด 20%", "500 ลด 20% = 400 บาทครับ"},
        {"เสื้อราคา 500 บาท ลดราคา 20%", "500 ลด 20% = 400 บาทครับ"},
        {"เงินต้น 1000 บาท ดอกเบี้ย 5% ทบต้น 2 ปี",
         "ทบต้น 2 ปี = 1000 × (1+5%)^2 = 1102.5 บาท (ดอกเบี้ย 102.5 บาท)ครับ"},
        {"จำนวนคู่ระหว่าง 1 ถึง 10", "จำนวนคู่ระหว่าง 1-10 มี 5 ตัว (2, 4, 6, 8, 10)ครับ"},
        {"รถวิ่งด้วยความเร็ว 60 กิโลเมตรต่อชั่วโมง เป็นเวลา 3 ชั่วโมง ได้ระยะทางเท่าไร", "ระยะทาง = 60 × 3 = 180 กม.ครับ"},
        // reasoning
        {"ผลรวม 1 ถึง 100", "ผลรวม 1 ถึง 100 = 100×(100+1)/2 = 5050ครับ"},
        {"เลข 1-1000 ที่หาร 3 หรือ 5 ลงตัว มีกี่ตัว",
         "เลข 1-1000 ที่หาร 3 หรือ 5 ลงตัว = 467 ตัว (inclusion-exclusion)ครับ"},
        {"x + y = 10 และ x - y = 4", "x = 7, y = 3ครับ (x+y=10, x-y=4)ครับ"},
        {"A มากกว่า B, B มากกว่า C ใครมากที่สุด", "A มากที่สุดครับ"},
        {"a > b, b > c, a > c ใช่ไหม", "ใช่ครับ a มากกว่า cครับ"},
        {"วันนี้วันจันทร์ อีก 3 วันเป็นวันอะไร", "จันทร์ + 3 วัน = วันพฤหัสบดีครับ"},
        {"คำไหนไม่เข้าพวก: แมว, สุนัข, ปลา, รถยนต์", "รถยนต์ ไม่เข้าพวกครับ (เป็นยานพาหนะ ส่วนที่เหลือเป็นสัตว์)ครับ"},
        {"มีไข่ 12 ฟอง แตก 3 ทอด 2 กิน 1 เหลือกี่ฟอง",
         "มี 12 → แตก 3 → เหลือ 9 ฟองครับ (ทอดและกินเป็นการใช้ไข่ที่แตกแล้ว)ครับ"},
        {"นาฬิกา 3:15 เข็มสั้นเข็มยาวทำมุมกี่องศา", "เวลา 3:15 เข็มสั้นกับเข็มยาวทำมุม 7.5°ครับ"},
        {"10 คนจับมือกัน", "10 คนจับมือกัน = C(10,2) = 45 ครั้งครับ"},
        // classic puzzles and riddles
        {"100! มีเลข 0 ต่อท้ายกี่ตัว", "100! มีเลข 0 ต่อท้าย 24 ตัว (นับจาก floor(n/5) + floor(n/25) + ...)ครับ"},
        {"tower of hanoi 3 แผ่น ต้องย้ายกี่ครั้ง", "Tower of Hanoi 3 แผ่น = 2^3 - 1 = 7 ครั้งครับ"},
        {"x² = 49", "x² = 49 → x = ±7 (x = 7 หรือ x = -7)ครับ"},
        {"x^2 = 2", "x² = 2 → x = ±√2 ≈ ±1.4142ครับ"},
        {"บันได 4 ขั้น ก้าวทีละ 1 หรือ 2 ได้กี่วิธี", "บันได 4 ขั้น ก้าวทีละ 1 หรือ 2 = 5 วิธี (Fibonacci)ครับ"},
        {"Collatz เริ่มที่ 6", "Collatz จาก 6 → ถึง 1 ใน 8 ขั้นตอนครับ"},
        {"เหรียญ 9 เหรียญ มี 1 เหรียญเบากว่า ใช้ตาชั่งกี่ครั้ง",
         "เหรียญ 9 เหรียญ ใช้ตาชั่ง 2 ครั้ง (ternary search: ceil(log₃(9)))ครับ"},
        {"แก้วน้ำเต็มครึ่งหรือพร่องครึ่ง",
         "ทั้งสองอย่างเหมือนกันครับ เต็มครึ่งหนึ่ง = พร่องครึ่งหนึ่ง ขึ้นอยู่กับมุมมอง (optimist vs pessimist)ครับ"},
    };
    RorezE3Adapter& adapter = get_roreze3_adapter();
    for (const auto& c : cases) {
        const common::Json r = adapter.ask(c.question, "");
        EXPECT_EQ(r.value("answer", std::string("<none>")), c.answer)
            << c.question << " stages " << r.value("stages", common::Json::array()).dump();
        // A missing confidence reads as 0.0 and fails, as would the no-data reply.
        EXPECT_GE(r.value("confidence", 0.0), 0.9) << c.question;
    }
    // The largest factorial the solver shows, exactly.
    const std::string f170 = adapter.ask("170!", "")["answer"].get<std::string>();
    // rfind from position 0 can match only at the very start, so a result of 0 means the text
    // begins with these digits.
    EXPECT_EQ(f170.rfind("170! = 7257415615", 0), 0u) << f170;
    // 170! has 307 decimal digits, and size() counts bytes: 7 for the prefix, 307 digits and 12
    // for the four three-byte Thai characters. A rounded or exponent form would be shorter.
    EXPECT_EQ(f170.size(), std::string("170! = ").size() + 307 + std::string("ครับ").size());
}

}  // namespace
}  // namespace pipeline::brain::v3
