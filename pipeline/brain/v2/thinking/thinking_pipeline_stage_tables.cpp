/*
 * Word lists and regular expressions that questions and answers are matched against, with ready
 * Thai answers for a few known questions. There is no logic here: each table is a constant made of
 * views onto string literals, so nothing is allocated and the data is ready before any dynamic
 * initialisation runs. The header has to stay included, because its extern declarations give these
 * constants external linkage, which a const at namespace scope lacks by default.
 */
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_tables.h"

namespace pipeline::brain::v2::thinking::stage_tables {

// The size in the type has to follow the list: too many entries fail to compile, but too few leave
// empty views at the end, and an empty view is found in every text.
const std::array<std::string_view, 72> RETRIEVE_STOP_WORDS = {
    "ไหม", "และ", "an", "หรือ", "มาก", "วิธี", "ออกแบบ", "ครับ", "ยังไง", "เป็น", "เปรียบเทียบ", "ถึง",
    "สอน", "ดีกว่า", "แบบ", "ต่างกัน", "มี", "ง่าย", "มีประโยชน์", "ต่างกันยังไง", "เกี่ยวกับ", "is", "อธิบาย",
    "จาก", "ได้", "vs", "ทำ", "แต่", "ระหว่าง", "การ", "ง่ายๆ", "ทำไม", "อย่างไร", "ตรง", "ประโยชน์",
    "ได้รับความนิยม", "เขียน", "ของ", "ไหน", "แตกต่าง", "อะไร", "แล้ว", "ต่างกันอย่างไร", "why", "ความนิยม",
    "ใน", "ใช้", "คืออะไร", "เรื่อง", "what", "ถ้า", "ว่า", "ด้วย", "ก็", "นะ", "พัฒนา", "ได้รับ",
    "ถึงได้รับความนิยม", "ค่ะ", "ที่", "คือ", "ให้", "บอก", "มีประโยชน์อย่างไร", "สร้าง", "the", "a",
    "เร็วกว่า", "how", "ต่าง", "กับ", "เลย",
};

const std::array<std::string_view, 26> SEARCH_STOP_WORDS = {
    "ไหม", "และ", "หรือ", "ครับ", "เป็น", "แบบ", "มี", "ง่าย", "จาก", "ได้", "แต่", "การ", "ง่ายๆ",
    "ตรง", "ของ", "แล้ว", "ใน", "ถ้า", "ว่า", "ด้วย", "ก็", "นะ", "ค่ะ", "ที่", "ให้", "เลย",
};

// The blanks belong to the separators: "แมว กับ หมา" holds one, "แมวกับหมา" does not. " vs. "
// needs its own entry because the dot keeps " vs " from matching.
const std::array<std::string_view, 5> SPLIT_SEPARATORS = {" กับ ", " และ ", " vs ", " vs. ", " หรือ "};
const std::array<std::string_view, 6> SPLIT_SECOND_HALF_REMOVALS = {
    "ต่างกันอย่างไร", "ต่างกันยังไง", "เหมือนกันไหม", "ต่างกัน", "แตกต่างกัน", "คืออะไร",
};
const std::array<std::string_view, 3> SPLIT_CAUSE_PREFIXES = {"ทำไม", "เพราะอะไร", "สาเหตุที่"};
const std::array<std::string_view, 3> SPLIT_RELATION_WORDS = {"เกี่ยวข้องกับ", "สัมพันธ์กับ", "มีผลต่อ"};
const std::array<std::string_view, 3> SPLIT_RELATION_REMOVALS = {"อย่างไร", "ยังไง", "ไหม"};

const std::array<std::string_view, 7> SECTION_ENDINGS = {
    "คืออะไร", "หมายถึงอะไร", "หมายความว่าอะไร", "มีความหมายว่า", "แปลว่าอะไร", "คือ", "มีอะไรบ้าง",
};

const std::array<std::string_view, 3> GARBAGE_SITES = {"youtube.", "facebook.", "google."};

const std::array<std::string_view, 14> RELEVANCE_REMOVALS = {
    "ทำไม", "อย่างไร", "ว่า", "เกี่ยวกับ", "อธิบาย", "อะไร", "ที่", "คือ", "ยังไง", "บอก", "หมายถึง", "สอน",
    "การ", "เรื่อง",
};

const std::array<std::string_view, 8> SEQUENCE_CUES = {
    "ถัดไป", "next", "ต่อไป", "ลำดับ", "sequence", "pattern", "อะไร", "เท่าไร",
};

const std::array<std::string_view, 7> SERIES_SUM_CUES = {
    "ผลรวม", "รวมกัน", "บวกกัน", "sum", "total", "add up", "added together",
};

// The outermost parentheses of each pattern belong to the raw string literal and are not a group.
// In the first pattern, groups 1 and 2 are therefore the two weights: "หนักกว่า เหล็ก 5 kg
// หรือสำลี 10 kg" gives 5 and 10.
const std::array<FixedCase, 4> FIXED_CASES = {{
    {R"((?:หนักกว่า|เบากว่า).*?(\d+)\s*(?:กิโลกรัม|กก\.?|kg).*?(\d+)\s*(?:กิโลกรัม|กก\.?|kg))", ""},
    {R"((?:ใช้สมอง|สมอง).*?(?:10\s*%|10\s*เปอร์เซ็นต์|แค่\s*10))",
     "ไม่จริง เป็นความเชื่อผิดๆ มนุษย์ใช้สมองทุกส่วน แม้ไม่ได้ทำงานพร้อมกัน 100% ตลอดเวลา "
     "แต่ทุกส่วนมีหน้าที่และถูกใช้งาน"},
    {R"(0\s*(?:หาร|÷|/)\s*0)", "0 หาร 0 ไม่นิยาม (undefined/indeterminate) เพราะไม่สามารถหาคำตอบเดียวที่แน่นอนได้"},
    {R"(จำนวนเฉพาะ.*?(?:ใหญ่ที่สุด|มากที่สุด|สูงสุด))",
     "ไม่มีจำนวนเฉพาะที่ใหญ่ที่สุด เพราะจำนวนเฉพาะมีอนันต์ ยูคลิดพิสูจน์ไว้แล้วว่ามีจำนวนเฉพาะไม่สิ้นสุด"},
}};

// Groups are name, relation, name: "A เป็นพ่อของ B" gives A, พ่อ, B. A rule row joins two
// relations that share the middle person, so A father of B and B father of C makes A the ปู่ of C.
const std::string_view KINSHIP_RELATION_PATTERN = R"((\w+)\s*เป็น(พ่อ|แม่|ลูก|พี่|น้อง)(?:ของ)?\s*(\w+))";
const std::string_view KINSHIP_QUESTION_PATTERN = R"((\w+)\s*เป็นอะไรของ\s*(\w+))";
const std::array<std::string_view, 2> KINSHIP_CUES = {"เป็นอะไรของ", "มีความสัมพันธ์"};
// A parent's parent is a grandparent; two children of one parent are siblings. A parent of someone's
// child is that person's partner or the person, which says nothing certain, so (parent, child) has no rule.
const std::array<KinshipRule, 6> KINSHIP_RULES = {{
    {"พ่อ", "พ่อ", "ปู่"},
    {"แม่", "แม่", "ยาย"},
    {"พ่อ", "แม่", "ปู่/ตา"},
    {"แม่", "พ่อ", "ยาย/ย่า"},
    {"ลูก", "พ่อ", "พี่น้อง"},
    {"ลูก", "แม่", "พี่น้อง"},
}};

const std::string_view EQUATION_PATTERN = R"([xX]\s*([+\-])\s*[yY]\s*=\s*(-?\d+\.?\d*))";
// Groups are the two bounds and one digit, in the order count_digit takes them: "1 ถึง 100 มีเลข 7
// กี่ครั้ง" gives 1, 100 and 7.
const std::string_view DIGIT_COUNT_PATTERN =
    R"((\d+)\s*(?:ถึง|to|-)\s*(\d+).*?(?:มี)?(?:เลข|ตัวเลข|digit)\s*(\d).*?(?:กี่ครั้ง|กี่ตัว|ปรากฏ))";
const std::string_view NUMBER_PATTERN = R"(-?\d+\.?\d*)";

const std::array<std::string_view, 8> TIME_TRAVEL_CUES = {
    "history", "อดีต", "trend", "เปลี่ยนแปลง", "แนวโน้ม", "อนาคต", "จะเป็นอย่างไร", "future",
};
const std::array<std::string_view, 8> CROWD_CUES = {
    "ควร", "ความเห็น", "แนะนำ", "คิดว่า", "opinion", "best", "recommend", "ดีที่สุด",
};

const std::array<std::string_view, 8> CAUSAL_CUES = {
    "ทำไม", "ส่งผล", "เพราะ", "สาเหตุ", "why", "cause", "ผลกระทบ", "เหตุผล",
};
const std::array<std::string_view, 7> HOW_TO_CUES = {"อย่างไร", "ขั้นตอน", "วิธี", "ยังไง", "ทำได้", "how", "steps"};

const std::array<std::string_view, 5> QUESTION_WORDS = {"อย่างไร", "ทำไม", "เท่าไร", "อะไร", "คือ"};
const std::array<std::string_view, 9> LATIN_ENTITY_STOP_WORDS = {"and", "or", "of", "to", "is", "vs", "a", "the", "in"};

}  // namespace pipeline::brain::v2::thinking::stage_tables
