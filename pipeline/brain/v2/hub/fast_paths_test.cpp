#include "pipeline/brain/v2/hub/fast_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pipeline/brain/v2/hub/fast_paths_eval.h"
#include "pipeline/brain/v2/hub/number_format.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/store/computation_record.h"

namespace pipeline::brain::v2::hub {
namespace {

struct FastCase {
    const char* message;
    std::optional<std::string> reply;  // nothing: no fast path answers
};

// One row per behaviour; the expected texts are the replies users see.
const FastCase FAST_CASES[] = {
    // Exact fractions and the two evaluators.
    {"1/2 + 1/3", "1/2 + 1/3 = 5/6"},
    {"1/2 * 2/1", "1/2 * 2/1 = 1"},
    {"1/0 + 1/3", "1/0 + 1/3 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"},
    {"10 บวก 5 คูณ 2", "10 + 5 * 2 = 30"},
    {"2+3*4", "2+3*4 = 14"},
    {"2^10", "2 ^ 10 = 1024"},
    {"0.1 + 0.2", "0.1 + 0.2 = 0.30000000000000004"},
    {"7 / 2 + 1", "7 / 2 + 1 = 4.5"},
    {"9**9**9", std::nullopt},
    {"2^99999", std::nullopt},
    {"8 // 2", std::nullopt},
    {"10 หาร 0", "10 หาร 0 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"},
    {"7 หาร 0", "7 หาร 0 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"},
    {"((2+3)*4)", "((2+3)*4) = 20"},
    {"(2+3)*4 เท่ากับเท่าไร", "(2+3)*4 = 20"},
    // Numbers that are no sum: a phone number, a range of rooms, a date.
    {"โทร 081-234-5678 ได้ไหม", std::nullopt},
    {"ห้อง 101-105 ว่างไหม", std::nullopt},
    {"นัดวันที่ 12/10/2025 นะ", std::nullopt},
    // Number theory, lists and shapes.
    {"ห.ร.ม. ของ 12 กับ 18", "ห.ร.ม. ของ 12 กับ 18 = 6"},
    {"ค.ร.น. ของ 4 และ 6", "ค.ร.น. ของ 4 กับ 6 = 12"},
    {"ค่าเฉลี่ย 2, 4, 9", "เฉลี่ยของ 2, 4, 9 = 5"},
    {"วงกลม รัศมี 7 พื้นที่เท่าไร", "วงกลมรัศมี 7 พื้นที่ = π × 7² = 153.94 ตร.หน่วย"},
    {"circle radius 7 area", "พื้นที่ = πr² = 153.94"},
    {"เรียงจากมากไปน้อย 3, 10, 7", "10, 7, 3"},
    {"5 กิโลเมตร เท่ากับ กี่เมตร", "5 กิโลเมตร เท่ากับ 5000 เมตร"},
    {"100 องศาเซลเซียส เท่ากับ กี่ฟาเรนไฮต์", "100 องศาเซลเซียส เท่ากับ 212 F"},
    {"มีไข่ 10 ฟอง แตก 3 ฟอง เหลือกี่ฟอง", "เหลือ 7 (เสียจริง 3 ที่เหลือยังอยู่ในรูปแบบต่างๆ)"},
    {"C(5,2)", "C(5,2) = 10"},
    {"f(x) = 2x + 1 จงหา f(3)", "f(3) = 7"},
    {"1/4 ของ 200", "1/4 ของ 200 = 50"},
    {"มีเงิน 300 บาท ใช้ไป 1/3", "ใช้ไป 1/3 ของ 300 = 100 เหลือ 200 บาท"},
    // Money and motion.
    {"ราคา 1000 บาท ลด 10% แล้วบวก VAT 7%", "ราคา 1000 ลด 10.0% = 900 บวก VAT 7.0% = 963 บาท"},
    {"ราคา 500 บาท ลด 20%", "ราคา 500 ลด 20% = จ่าย 400 บาท"},
    {"3 แก้ว แก้วละ 50 บาท ลด 10%", "3 × 50 = 150 ลด 10% = 135 บาท"},
    {"วิ่ง 100 เมตร ใน 20 วินาที", "ความเร็ว = 100/20 = 5 เมตร/วินาที"},
    {"วิ่ง 100 เมตร 0 วินาที", std::nullopt},
    {"รถ 60 กม./ชม. 3 ชม.", "ระยะทาง = 60 × 3 = 180 กม."},
    {"รถวิ่ง 60 กม./ชม. 2 ชั่วโมงครึ่ง ได้ระยะทางเท่าไร", "ระยะทาง = 60 × 2.5 = 150 กม."},
    {"ทำงาน 2 ชั่วโมงครึ่ง ต่อวัน กี่วันจึงจะครบ 10 ชั่วโมง", "10 ÷ 2.5 = 4 วัน"},
    {"ซื้อส้ม 10 ผล ผลละ 5 บาท ขายผลละ 8 บาท", "กำไร = (8-5) × 10 = 30 บาท"},
    {"เงินต้น 1,000 บาท ดอกเบี้ย 5% ต่อปี 2 ปี", "ดอกเบี้ย = 1000 × 5.0% × 2 = 100 บาท"},
    {"เงิน 1000 บาท ดอกเบี้ย 10% ทบต้น 2 ปี", "ทบต้น 2 ปี = 1210 บาท"},
    // Counting and bases.
    {"20 แฟกทอเรียล", "20! = 2432902008176640000"},
    {"21!", std::nullopt},
    {"จำนวนคู่ 1 ถึง 10", "จำนวนคู่ระหว่าง 1 ถึง 10 มี 5 ตัว"},
    {"เลขคี่ 1 ถึง 100000000000000000000", "จำนวนคี่ระหว่าง 1 ถึง 100000000000000000000 มี 50000000000000000000 ตัว"},
    {"จำนวนเฉพาะ 10 ถึง 20", "จำนวนเฉพาะระหว่าง 10 ถึง 20 มี 4 ตัว ได้แก่ 11, 13, 17, 19"},
    {"จำนวนเฉพาะ 1 ถึง 20000", std::nullopt},
    {"1+2+3+...+100", "ผลรวมของ 1 ถึง 100 = 5,050"},
    {"มุมภายในรูปหกเหลี่ยม", "มุมภายในของรูปหกเหลี่ยม = (6-2)×180 = 720 องศา"},
    {"เลข 3 หลักที่มากที่สุดที่หาร 7 ลงตัว", "เลข 3 หลักที่มากที่สุดที่หาร 7 ลงตัว = 994"},
    {"เลขฐานสอง 1011 เป็นฐานสิบเท่าไร", "เลขฐานสอง 1011 = ฐานสิบ 11"},
    {"เลขฐานสิบ 255 เป็นฐานสิบหก", "เลขฐานสิบ 255 = ฐานสิบหก FF"},
    {"2x + 3 = 11", "x = 4"},
    {"P(5,2)", "P(5,2) = 20"},
    {"10 คน จับมือกัน", "10 คน จับมือกันหมด = C(10,2) = 45 ครั้ง"},
    {"x + y = 10 และ x - y = 2", "x = 6, y = 4"},
    {"ถ้า 21! = 51090942171709440000 แล้ว 22! เท่ากับเท่าไร",
     "22! = 22 × 21! = 22 × 51,090,942,171,709,440,000 = 1,124,000,727,777,607,680,000"},
    // The given factorial inside the question is not what it asks: the next one is answered.
    {"ถ้า 5! = 120 แล้ว 6! = ?", "6! = 6 × 5! = 6 × 120 = 720"},
    // Sequences.
    {"2 4 8 16 ลำดับถัดไป", "ลำดับถัดไปคือ 32 (ลำดับเรขาคณิต คูณ 2 ทุกครั้ง)"},
    {"1 1 2 3 5 ลำดับถัดไป", "ลำดับถัดไปคือ 8 (ฟีโบนักชี: 3 + 5 = 8)"},
    {"3 7 11 ลำดับถัดไป", "ลำดับถัดไปคือ 15 (ลำดับเลขคณิต เพิ่ม 4 ทุกครั้ง)"},
    {"1 4 9 16 เลขถัดไป", "ลำดับถัดไปคือ 25 (5² = 25)"},
    {"1 2 6 24 ลำดับถัดไป", "ลำดับถัดไปคือ 120 (ลำดับ factorial: ×5)"},
    {"2 3 5 7 ลำดับถัดไป", "ลำดับถัดไปคือ 11 (ลำดับจำนวนเฉพาะ)"},
    {"1 3 7 15 ลำดับถัดไป", "ลำดับถัดไปคือ 31 (ผลต่างเป็นลำดับเรขาคณิต)"},
    // Logic.
    {"วันจันทร์ อีก 10 วัน เป็นวันอะไร", "วันพฤหัสบดี"},
    {"แมว หมา รถยนต์ อะไรไม่เข้าพวก", "รถยนต์ ไม่เข้าพวก (เป็นยานพาหนะ ส่วนที่เหลือเป็นสัตว์)"},
    {"คำใดไม่เข้าพวก: แอปเปิล กล้วย แครอท มะม่วง", "แครอท ไม่เข้าพวก (เป็นผัก ส่วนที่เหลือเป็นผลไม้)"},
    {"คำใดไม่เข้าพวก: แมว หมา รถ เรือ", std::nullopt},  // two kinds of two: none is the odd one
    // a word of no known kind may belong with the rest: nothing is said of it
    {"คำใดไม่เข้าพวก: แอปเปิล กล้วย โต๊ะ มะม่วง", std::nullopt},
    // whether "yes" holds depends on the premises, which the logic solver reads: no fixed text here
    {"ก มากกว่า ข และ ข มากกว่า ค ดังนั้น ก มากกว่า ค ใช่ไหม", std::nullopt},
    {"ฝนตก ถนนเปียกใช่ไหม", std::nullopt},
    // A single comparison is not a chain of premises: nothing claims it true.
    {"5 มากกว่า 10 ใช่ไหม", std::nullopt},
    {"สมชายเป็นพ่อของสมศักดิ์ สมศักดิ์เป็นแม่ของสมหญิง", "สมชาย เป็น ตา ของ สมหญิง"},
    // Two numbers around a dash or an "x" inside a sentence are a date or a size, not a sum.
    {"นัดวันที่ 2024-01-15 ได้ไหม", std::nullopt},
    {"จอ 1920x1080 ดีไหม", std::nullopt},
    {"5 x 3 เท่ากับเท่าไร", "5 × 3 = 15"},
    // Integers are exact at any size, not doubles.
    {"123456789 x 987654321", "123456789 × 987654321 = 121932631112635269"},
    {"2 x 0.25", "2 × 0.25 = 0.5"},
    {"calculate 12 - 4 - 3", "12 - 4 - 3 = 5"},
    {"สวัสดีครับ", std::nullopt},
};

TEST(FastPaths, RepliesOfTheTable) {
    for (const FastCase& c : FAST_CASES) {
        const FastPathOutcome out = run_fast_paths(c.message);
        EXPECT_EQ(out.reply, c.reply) << c.message;
    }
}

// The classes of numbers: a path answers with the computed value, says a division by zero
// plainly, or stays silent; it never answers a number that is no operand or a part of an expression.
const FastCase NUMBER_CLASS_CASES[] = {
    // power written "**"
    {"2 ** 10", "2 ** 10 = 1024"},
    {"2**10", "2 ** 10 = 1024"},
    {"3 ** 3 ** 2", "3 ** 3 ** 2 = 19683"},
    // a division by zero wherever it stands
    {"10/(5-5)", "10/(5-5) ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"},
    {"100 / (10 - 10) + 5", "100 / (10 - 10) + 5 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"},
    {"7 / 0", "7 / 0 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"},
    {"10 หาร 0", "10 หาร 0 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"},
    {"3 หาร 0", "3 หาร 0 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"},
    // phone numbers, ids, dates, versions, percentages and scientific notation are no operands
    {"081-234-5678", std::nullopt},
    {"02-123-4567", std::nullopt},
    {"call 555-123-4567", std::nullopt},
    {"16/12/2026", std::nullopt},
    {"วันที่ 16/12/2026 ว่างไหม", std::nullopt},
    {"INV-2024-0012", std::nullopt},
    {"3.11.2", std::nullopt},
    {"1e308 * 10", std::nullopt},
    {"1e3 + 1", std::nullopt},
    {"100 + 10%", std::nullopt},
    {"ลบเบอร์ 081-234-5678 ออก", std::nullopt},
    {"เบอร์ 02 123 4567", std::nullopt},
    {"+66 81 234 5678", std::nullopt},
    {"ISBN 978-3-16-148410-0", std::nullopt},
    {"เวอร์ชัน 2.0.1", std::nullopt},
    {"ปี 2567-2568", std::nullopt},
    {"12:30 - 11:45", std::nullopt},
    {"ได้ที่ 3!", std::nullopt},
    {"5!", "5! = 120"},
    {"100-37-15", "100-37-15 = 48"},
    {"1,000 + 2,500", "1000 + 2500 = 3500"},
    {"5x3", "5 × 3 = 15"},
    // every number of a list
    {"ค่าเฉลี่ยของ 6, 10 และ 17", "เฉลี่ยของ 6, 10, 17 = 11"},
    {"average of 2, 4 and 9", "เฉลี่ยของ 2, 4, 9 = 5"},
    {"ค่าเฉลี่ย 10 20 และ 30", "เฉลี่ยของ 10, 20, 30 = 20"},
    // durations: the half and a second part in the asked unit count; another part gets no answer
    {"2 ชั่วโมงครึ่ง เท่ากับกี่นาที", "2.5 ชั่วโมง เท่ากับ 150 นาที"},
    {"1 ชั่วโมง 30 นาที เท่ากับกี่นาที", "1 ชั่วโมง 30 นาที เท่ากับ 90 นาที"},
    {"2 ชั่วโมง 10 วินาที เท่ากับกี่นาที", std::nullopt},
    {"1.5 ชั่วโมง เท่ากับกี่นาที", "1.5 ชั่วโมง เท่ากับ 90 นาที"},
    // a sequence is one run of numbers, not the numbers of a sentence
    {"ลำดับถัดไปของ 5, 10, 15", "ลำดับถัดไปคือ 20 (ลำดับเลขคณิต เพิ่ม 5 ทุกครั้ง)"},
    {"ข้อ 3 ลำดับถัดไปของ 2 4 8 16", "ลำดับถัดไปคือ 32 (ลำดับเรขาคณิต คูณ 2 ทุกครั้ง)"},
    {"ซื้อ 2 กิโล 80 บาท ถ้า 5 กิโล ลำดับถัดไป", std::nullopt},
    // every operand is used or nothing is answered
    {"10 หาร (5-5) ได้เท่าไร", std::nullopt},
    {"10 divided by (5-5)", std::nullopt},
    {"2 บวก 3 บวก", std::nullopt},
    {"ห้อง 5 บวก 3 มีคน 12 คน", std::nullopt},
};

TEST(FastPaths, NumbersGetTheirValueADivisionByZeroOrNoAnswer) {
    for (const FastCase& c : NUMBER_CLASS_CASES) {
        const FastPathOutcome out = run_fast_paths(c.message);
        EXPECT_EQ(out.reply, c.reply) << c.message;
    }
}

TEST(FastPathEvaluator, SaysWhenItsNothingIsADivisionByZero) {
    bool by_zero = false;
    EXPECT_FALSE(evaluate_arithmetic("10/(5-5)", &by_zero));
    EXPECT_TRUE(by_zero);
    EXPECT_FALSE(evaluate_arithmetic("2**20000", &by_zero));
    EXPECT_FALSE(by_zero);
    EXPECT_EQ(format_f(*evaluate_arithmetic("10/(5-3)", &by_zero)), "5");
    EXPECT_FALSE(by_zero);
}

TEST(FastPaths, OrderDecidesBetweenOverlappingPatterns) {
    // The price path runs before the general discount, the Thai circle before the general one.
    EXPECT_EQ(run_fast_paths("เสื้อ 1000 บาท ลด 10%").reply, "ราคา 1000 ลด 10% = จ่าย 900 บาท");
    EXPECT_EQ(run_fast_paths("1000 บาท ลด 10%").reply, "ราคา 1000 ลด 10% = จ่าย 900 บาท");
    EXPECT_EQ(run_fast_paths("1000 ลด 10% vat 7%").reply, "ราคาลด 10.0% = 900 บวก VAT 7.0% = 963 บาท");
    EXPECT_EQ(run_fast_paths("วงกลม รัศมี 7 เส้นรอบวง").reply, "เส้นรอบวง = 2π × 7 = 43.98");
    EXPECT_EQ(run_fast_paths("circle radius 7 circumference pi=22/7").reply, "เส้นรอบวง = 2πr = 44");
}

TEST(FastPaths, WordProblemsAreRetypedAsMath) {
    const FastPathOutcome change = run_fast_paths("ซื้อดินสอ 3 ด้าม ด้ามละ 12 บาท จ่ายแบงค์ร้อย");
    EXPECT_FALSE(change.reply.has_value());
    ASSERT_TRUE(change.math_entities.has_value());
    EXPECT_EQ(*change.math_entities, common::Json({{"operation", "word_change"},
                                                   {"quantity", 3.0},
                                                   {"unit_price", 12.0},
                                                   {"paid", 100.0}}));
    const FastPathOutcome pct = run_fast_paths("15% ของ 2,000");
    ASSERT_TRUE(pct.math_entities.has_value());
    EXPECT_EQ((*pct.math_entities)["b"], 2000.0);
    const FastPathOutcome tri = run_fast_paths("สามเหลี่ยม ฐาน 10 สูง 5 พื้นที่");
    ASSERT_TRUE(tri.math_entities.has_value());
    EXPECT_EQ((*tri.math_entities)["numbers"], common::Json({10.0, 5.0}));
    EXPECT_FALSE(run_fast_paths("สวัสดี").math_entities.has_value());
}

TEST(FastPaths, HostileInputFallsThroughQuickly) {
    const std::string long_number(250, '9');
    EXPECT_FALSE(run_fast_paths(long_number + " + 1").reply.has_value());
    std::string noise;
    for (int i = 0; i < 400; ++i) noise += "1 + ";
    EXPECT_FALSE(run_fast_paths(noise + "ราคา").reply.has_value());
    std::string nested(150, '(');
    EXPECT_FALSE(run_fast_paths("f(x) = " + nested + "x หา f(2)").reply.has_value());
    EXPECT_FALSE(run_fast_paths("\xff\xfe 1/2 + ").reply.has_value());
}

TEST(FastPathEvaluator, GrammarAndExactness) {
    struct EvalCase {
        const char* expr;
        std::optional<std::string> value;
    };
    const EvalCase cases[] = {
        {"2+3*4", "14"},          {"(2+3)*4", "20"},     {"2**3**2", "512"},   {"-2**2", "-4"},
        {"2**-1", "0.5"},         {"--3", "3"},          {"7/7", "1"},         {"1/0", std::nullopt},
        {"2**20000", std::nullopt}, {"99999999999999999999*99999999999999999999", "9999999999999999999800000000000000000001"},
        {"1e5", std::nullopt},    {"2 % 3", std::nullopt}, {"", std::nullopt}, {"(1", std::nullopt},
        {"10.0*2", "20"},         {"1.5*2", "3"},
    };
    for (const EvalCase& c : cases) {
        const auto v = evaluate_arithmetic(c.expr);
        if (!c.value) {
            EXPECT_FALSE(v.has_value()) << c.expr;
            continue;
        }
        ASSERT_TRUE(v.has_value()) << c.expr;
        EXPECT_EQ(format_f(*v), *c.value) << c.expr;
    }
    // Division always gives a float, even when exact.
    EXPECT_FALSE(evaluate_arithmetic("6/3")->is_int());
    EXPECT_EQ(format_plain(evaluate_arithmetic("6/3")->real_value()), "2.0");
}

// A fast path's value is vouched for by what the path read of the message (its number readers note each
// operand on the record): admitted when it read every number, refused when a number it never read was part
// of the question, whatever its reply restates.
TEST(FastPathsTest, APathVouchesOnlyForTheNumbersItRead) {
    const struct {
        const char* question;
        bool admitted;
    } cases[] = {
        {"12 + 8 * 3", true},
        {"รถวิ่ง 60 กม./ชม. 3 ชั่วโมง ได้ระยะทางเท่าไร", true},
        {"รถวิ่ง 60 กม./ชม. 3 ชั่วโมง ได้ระยะทางเท่าไร ถ้าพักระหว่างทาง 2 ครั้ง ครั้งละ 15 นาที", false},
        {"A car drives at 60 km/h for 3 hours with 4 passengers and 2 stops. How far does it go?", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        store::ComputationRecord record;
        const FastPathOutcome out = run_fast_paths(c.question);
        const bool admitted =
            out.reply && reasoning::reply_answers(c.question, *out.reply, record.provenance(c.question, *out.reply));
        EXPECT_EQ(admitted, c.admitted) << out.reply.value_or("<none>") << " "
                                        << record.provenance(c.question, out.reply.value_or("")).to_dict().dump();
    }
}

struct WorkedPath {
    const char* question;
    const char* reply_holds;
};

// Each question's path answers with a record that carries its working: admitted as it stands, refused
// when the reply says another value, or the record states one.
void expect_worked_paths(std::initializer_list<WorkedPath> cases) {
    for (const WorkedPath& c : cases) {
        SCOPED_TRACE(c.question);
        store::ComputationRecord record;
        const FastPathOutcome out = run_fast_paths(c.question);
        ASSERT_TRUE(out.reply.has_value());
        EXPECT_NE(out.reply->find(c.reply_holds), std::string::npos) << *out.reply;
        const store::ReplyProvenance p = record.provenance(c.question, *out.reply);
        EXPECT_FALSE(p.formula.empty()) << p.to_dict().dump();
        EXPECT_EQ(reasoning::judge_reply(c.question, *out.reply, p), reasoning::AnswerVerdict::Answers)
            << p.to_dict().dump();
        EXPECT_EQ(reasoning::judge_reply(c.question, "= 54", p), reasoning::AnswerVerdict::WrongValue);
        store::ReplyProvenance other = p;
        other.value = "1";
        EXPECT_EQ(reasoning::judge_reply(c.question, *out.reply, other), reasoning::AnswerVerdict::WrongValue);
    }
}

// A division by zero anywhere makes the sum undefined, terms after it included: the path reads the whole
// expression, its record carries the working, and the gate admits the undefined reply.
TEST(FastPathsTest, AnUndefinedSumAccountsForEveryTermAndAWrongValueIsRefused) {
    expect_worked_paths({
        {"100 / (10 - 10) + 5", "ไม่นิยาม"},
        {"7 / 0 + 2 * 3", "ไม่นิยาม"},
        {"1 + 2 / 0", "ไม่นิยาม"},
        {"12 + 8 * 3", "36"},
        {"10 บวก 5 คูณ 2", "30"},  // Thai operator words, strictly left to right
        {"10 หาร 0", "ไม่นิยาม"},
    });
}

// The average, circle and what-remains paths carry their working too.
TEST(FastPathsTest, ListCircleAndRemainderPathsCarryTheirWorking) {
    expect_worked_paths({
        {"ค่าเฉลี่ยของ 6, 10 และ 17", "11"},
        {"วงกลมรัศมี 7 พื้นที่เท่าไร", "153.94"},
        {"วงกลมรัศมี 7 เส้นผ่านศูนย์กลางเท่าไร", "14"},
        {"มีไข่ 10 ฟอง แตก 2 ฟอง เหลือกี่ฟอง", "เหลือ 8"},
    });
}

// The paths of every kind (arithmetic, number theory, counting, lists, money, shapes, units, sequences)
// write the working of their value: admitted as it stands, refused with another value.
TEST(FastPathsTest, EveryKindOfPathCarriesItsWorking) {
    expect_worked_paths({
        {"123456789 x 987654321", "121932631112635269"},
        {"1/2 + 1/3", "5/6"},
        {"ห.ร.ม. ของ 12 กับ 18", "= 6"},
        {"ค.ร.น. ของ 4 และ 6", "= 12"},
        {"จำนวนเฉพาะ 10 ถึง 20", "มี 4 ตัว"},
        {"จำนวนคู่ 1 ถึง 10", "มี 5 ตัว"},
        {"ราคา 1000 บาท ลด 10% แล้วบวก VAT 7%", "963"},
        {"วิ่ง 100 เมตร ใน 20 วินาที", "= 5"},
        {"5 กิโลเมตร เท่ากับ กี่เมตร", "5000"},
        {"ทำงาน 2 ชั่วโมงครึ่ง ต่อวัน กี่วันจึงจะครบ 10 ชั่วโมง", "4 วัน"},
        {"f(x) = 2x + 1 จงหา f(3)", "= 7"},
        {"2 4 8 16 ลำดับถัดไป", "32"},
        {"1 1 2 3 5 ลำดับถัดไป", "8"},
        {"1 4 9 16 เลขถัดไป", "25"},
        {"1 2 6 24 ลำดับถัดไป", "120"},
        {"2 3 5 7 ลำดับถัดไป", "11"},
        {"1 3 7 15 ลำดับถัดไป", "31"},
        {"x + y = 10 และ x - y = 2", "x = 6"},
        {"10 คน จับมือกัน", "45"},
        {"P(5,2)", "20"},
    });
}

// Where its value is recorded for the gate, a path that writes no working does not answer: every reply
// of the table is still given with a record open, so none of them is a value without its working.
TEST(FastPathsTest, NoPathAnswersWithoutItsWorkingWhereItIsJudged) {
    for (const FastCase& c : FAST_CASES) {
        store::ComputationRecord record;
        EXPECT_EQ(run_fast_paths(c.message).reply, c.reply) << c.message;
    }
}

// The paths that answer with a word or a list (a weekday, the odd one out, a sorted list, a box, a
// kinship, hexadecimal digits with a letter) state that word: admitted where the reply says it, refused
// where it says another; a list of numbers only as an order of the numbers read.
TEST(FastPathsTest, WordAndListPathsStateTheirWord) {
    const struct {
        const char* question;
        const char* word;
    } cases[] = {
        {"วันจันทร์ อีก 10 วัน เป็นวันอะไร", "พฤหัสบดี"},  {"แมว หมา รถยนต์ อะไรไม่เข้าพวก", "รถยนต์"},
        {"เรียงจากมากไปน้อย 3, 10, 7", "10, 7, 3"}, {"สมชายเป็นพ่อของสมศักดิ์ สมศักดิ์เป็นแม่ของสมหญิง", "ตา"},
        {"เลขฐานสิบ 255 เป็นฐานสิบหก", "FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        store::ComputationRecord record;
        const FastPathOutcome out = run_fast_paths(c.question);
        ASSERT_TRUE(out.reply.has_value());
        const store::ReplyProvenance p = record.provenance(c.question, *out.reply);
        EXPECT_EQ(p.value_kind, "word") << p.to_dict().dump();
        EXPECT_EQ(p.value, c.word);
        EXPECT_EQ(reasoning::judge_reply(c.question, *out.reply, p), reasoning::AnswerVerdict::Answers)
            << p.to_dict().dump();
        EXPECT_EQ(reasoning::judge_reply(c.question, "ไม่ทราบครับ", p), reasoning::AnswerVerdict::NoValue);
    }
    store::ComputationRecord record;
    const FastPathOutcome sorted = run_fast_paths("เรียงจากมากไปน้อย 3, 10, 7");
    store::ReplyProvenance changed = record.provenance("เรียงจากมากไปน้อย 3, 10, 7", *sorted.reply);
    changed.value = "10, 8, 3";
    EXPECT_EQ(reasoning::judge_reply("เรียงจากมากไปน้อย 3, 10, 7", "10, 8, 3", changed),
              reasoning::AnswerVerdict::NoWorking);
}

// The number bases and a line through points write their working.
TEST(FastPathsTest, BasesAndLinesCarryTheirWorking) {
    expect_worked_paths({
        {"เลขฐานสอง 1011 เป็นฐานสิบเท่าไร", "ฐานสิบ 11"},
        {"เลขฐานสิบ 256 เป็นฐานสิบหก", "ฐานสิบหก 100"},
        {"1 = 3, 2 = 5, 3 = 7, 10 = ?", "= 21"},
    });
}

// Numbers that belong to a name, a code or a reference are given that role by the reader: the sum beside
// them is still answered, and its working still checked.
TEST(FastPathsTest, NumbersOfNamesCodesAndReferencesLeaveTheSumAnswered) {
    expect_worked_paths({
        {"รถวิ่งบนถนนสาย 1 ด้วยความเร็ว 60 กม./ชม. 2 ชั่วโมง ได้ระยะทางเท่าไร", "120"},
        {"ขับรถจากร้อยเอ็ด ด้วยความเร็ว 80 กม./ชม. 3 ชั่วโมง ได้ระยะทางเท่าไร", "240"},
        {"ร้าน 7-Eleven ขายน้ำ 3 แก้ว แก้วละ 10 บาท ลด 10%", "27"},
        {"สี่เหลี่ยมผืนผ้า กว้าง 4 ยาว 5 ที่บ้านเลขที่ 99", "20"},
    });
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
