/*
 * Constant data that drives the dialogue: which state follows an event, which fields an intent
 * needs, how to ask for one, and what to say while guiding and on completion. Rows refer to each
 * other by plain text keys, so a field name in REQUIRED_FIELDS has to match its key in
 * CLARIFICATION_TEMPLATES letter for letter. Longer lists lie flat in one array, with a second
 * table of slices saying where a key's part begins and how long it is. The header's extern
 * declarations give the tables external linkage, which a const at namespace scope lacks by
 * default.
 */
#include "pipeline/brain/v2/language/dialogue_policy_tables.h"

#include "pipeline/brain/v2/language/dialogue_policy.h"

namespace pipeline::brain::v2::language::tables {

// A row is found by state and trigger together, and no such pair occurs twice. Every "next" also
// has rows of its own as a state, so the dialogue cannot get stuck; "max_reached" is the way out
// of the loop between understanding and clarifying.
const std::array<Transition, 13> STATE_TRANSITIONS = {{
    {"idle", "user_message", "understanding"},
    {"understanding", "info_complete", "processing"},
    {"understanding", "info_incomplete", "clarifying"},
    {"clarifying", "user_response", "understanding"},
    {"clarifying", "max_reached", "processing"},
    {"processing", "low_confidence", "confirming"},
    {"processing", "high_confidence", "completing"},
    {"processing", "multi_step", "guiding"},
    {"confirming", "confirmed", "processing"},
    {"confirming", "corrected", "clarifying"},
    {"guiding", "next_step", "guiding"},
    {"guiding", "last_step", "completing"},
    {"completing", "done", "idle"},
}};

// {topic} stands for the topic already known: with "Python", "target_item" reads
// "ต้องการเปรียบเทียบ Python กับอะไรครับ?".
const std::array<FieldText, 12> CLARIFICATION_TEMPLATES = {{
    {"operation", "ต้องการคำนวณแบบไหนครับ? (บวก, ลบ, คูณ, หาร)"},
    {"number", "ใส่ตัวเลขที่ต้องการคำนวณด้วยครับ"},
    {"topic", "ช่วยระบุหัวข้อที่ต้องการทราบด้วยครับ"},
    {"compare_target", "ต้องการเปรียบเทียบกับอะไรครับ?"},
    {"detail_level", "อธิบายแบบสั้นๆ หรือละเอียดดีครับ?"},
    {"language", "ต้องการเขียนภาษาอะไรครับ? (Python, JavaScript, Go, ...)"},
    {"purpose", "ใช้สำหรับอะไรครับ? จะได้แนะนำได้ตรงจุด"},
    {"scope", "ต้องการครอบคลุมเรื่องอะไรบ้างครับ?"},
    {"target_item", "ต้องการเปรียบเทียบ {topic} กับอะไรครับ?"},
    {"specific_task", "ต้องการทำอะไรกับ {topic} ครับ?"},
    {"advice_topic", "สนใจเรื่องไหนเป็นพิเศษครับ? เช่น ภาษา คณิตศาสตร์ วิทยาศาสตร์ ประวัติศาสตร์ หรือเรื่องอื่น?"},
    {"advice_purpose", "เรียนเพื่ออะไรครับ? สอบ ทำงาน หรือสนใจส่วนตัว?"},
}};

// Position matters here: QUESTION_OPTIONS addresses these words by index, so inserting one shifts
// every later slice. Too few words still compile and leave empty views at the end.
const std::array<std::string_view, 24> QUESTION_OPTION_WORDS = {
    // operation
    "บวก",
    "ลบ",
    "คูณ",
    "หาร",
    "ยกกำลัง",
    // detail_level
    "สั้นๆ",
    "ปานกลาง",
    "ละเอียด",
    // language
    "Python",
    "JavaScript",
    "Go",
    "Rust",
    "Java",
    // scope
    "ภาพรวม",
    "เจาะลึก",
    "ตัวอย่าง",
    // advice_topic
    "ภาษา",
    "คณิตศาสตร์",
    "วิทยาศาสตร์",
    "ประวัติศาสตร์",
    "เทคโนโลยี",
    // advice_purpose
    "สอบ",
    "ทำงาน",
    "สนใจส่วนตัว",
};

// First index and length within QUESTION_OPTION_WORDS. "language" covers indexes 8 to 12, Python
// to Java; each slice starts where the previous one ends, and the last ends at 21 + 3 = 24, the
// array's size.
const std::array<FieldSlice, 6> QUESTION_OPTIONS = {{
    {"operation", 0, 5},
    {"detail_level", 5, 3},
    {"language", 8, 5},
    {"scope", 13, 3},
    {"advice_topic", 16, 5},
    {"advice_purpose", 21, 3},
}};

// Filled by position in the member order progress, next, complete, continue_text. All four have
// the same type, so swapped lines would compile and show the wrong text.
const GuideTexts GUIDE_TEMPLATES = {
    "ขั้นที่ {current}/{total}: {step}",
    "ต่อไปเราจะ{action}ครับ",
    "เสร็จแล้วครับ! {summary}",
    "พร้อมไปขั้นต่อไปไหมครับ?",
};

const std::array<FieldText, 5> COMPLETION_TEMPLATES = {{
    {"single_question", "มีอะไรอยากรู้เพิ่มเติมไหมครับ?"},
    {"multi_step", "ทำครบ {total} ขั้นแล้วครับ! {summary}"},
    {"exploration", "ยังมีอีกหลายมุมมองครับ อยากรู้เพิ่มเรื่องไหน?"},
    {"comparison", "เปรียบเทียบเสร็จแล้วครับ! ต้องการดูรายละเอียดเพิ่มไหม?"},
    {"tutorial", "จบบทเรียนแล้วครับ! อยากลองทำแบบฝึกหัดไหม?"},
}};

// The phrases built on "ช่วย" stand before the bare word, and "แนะนำ" stands before "นะ", which it
// contains. Stripping in list order with the short word first would leave fragments of the longer
// one behind.
const std::array<std::string_view, 33> FILLER_WORDS = {
    "ช่วยแนะนำ",
    "ให้คำแนะนำ",
    "ช่วยหน่อย",
    "ช่วยด้วย",
    "ช่วยที",
    "ช่วย",
    "แนะนำ",
    "หน่อย",
    "ครับ",
    "ค่ะ",
    "คะ",
    "นะ",
    "ด้วย",
    "ให้",
    "บอก",
    "สอน",
    "อยาก",
    "ต้องการ",
    "ขอ",
    "กรุณา",
    "ที่",
    "การ",
    "ของ",
    "ใน",
    "จะ",
    "ได้",
    "ไหม",
    "ดี",
    "มา",
    "ไป",
    "กัน",
    "เถอะ",
    "เรื่อง",
};

// Six steps for each topic, in teaching order. "ตัวอย่างโปรเจค" appears twice because python and
// javascript have separate slices.
const std::array<std::string_view, 30> MULTI_STEP_WORDS = {
    // python
    "ทำความเข้าใจพื้นฐาน",
    "ตัวแปรและชนิดข้อมูล",
    "เงื่อนไข if/else",
    "ลูป for/while",
    "ฟังก์ชัน",
    "ตัวอย่างโปรเจค",
    // javascript
    "พื้นฐาน JavaScript",
    "ตัวแปรและ scope",
    "Functions และ Arrow Functions",
    "Objects และ Arrays",
    "Async/Await",
    "ตัวอย่างโปรเจค",
    // react
    "React คืออะไร",
    "Components และ Props",
    "State และ useState",
    "useEffect",
    "Event Handling",
    "สร้าง App ตัวอย่าง",
    // database
    "Database คืออะไร",
    "SQL พื้นฐาน",
    "CREATE และ INSERT",
    "SELECT และ WHERE",
    "JOIN",
    "Index และ Performance",
    // api
    "API คืออะไร",
    "HTTP Methods",
    "REST Design",
    "Authentication",
    "Error Handling",
    "ตัวอย่าง API",
};

// "react" starts at 12 and takes 6, so its steps are indexes 12 to 17. The count is also the total
// shown to the user, as in "1/6" for python.
const std::array<FieldSlice, 5> MULTI_STEP_TOPICS = {{
    {"python", 0, 6},
    {"javascript", 6, 6},
    {"react", 12, 6},
    {"database", 18, 6},
    {"api", 24, 6},
}};

// UNKNOWN is listed as well, so a message that was not understood can still lead to a question
// about its topic.
const std::array<RequiredFields, 10> REQUIRED_FIELDS = {{
    {IntentType::MATH, {"operation", "number"}},
    {IntentType::EXPLAIN, {"topic", ""}},
    {IntentType::DEFINE, {"topic", ""}},
    {IntentType::HOW_TO, {"topic", ""}},
    {IntentType::CODE, {"topic", ""}},
    {IntentType::LIST, {"topic", ""}},
    {IntentType::SEARCH, {"topic", ""}},
    {IntentType::UNKNOWN, {"topic", ""}},
    {IntentType::COMPARE, {"topic", "target_item"}},
    {IntentType::ADVICE, {"advice_topic", "advice_purpose"}},
}};

const std::array<std::string_view, 4> TUTORIAL_STEPS = {
    "ทำความเข้าใจ {topic} เบื้องต้น",
    "หลักการพื้นฐานของ {topic}",
    "ตัวอย่างการใช้งาน {topic}",
    "แบบฝึกหัด {topic}",
};

// Only the first step names the topic; the other three read the same for every problem.
const std::array<std::string_view, 4> GENERIC_STEPS = {
    "วิเคราะห์ปัญหา: {topic}",
    "วางแผนแก้ไข",
    "ดำเนินการ",
    "ตรวจสอบผลลัพธ์",
};

const std::array<std::string_view, 5> CODE_TUTORIAL_WORDS = {"สอน", "เรียน", "learn", "teach", "tutorial"};

// A key may repeat, one row for each suggestion, so a lookup has to go through the whole table and
// not stop at the first match. "single_question" has no row.
const std::array<FieldText, 7> FOLLOW_UPS = {{
    {"comparison", "เปรียบเทียบเพิ่มเติม"},
    {"comparison", "แนะนำตัวเลือกที่ดีที่สุด"},
    {"tutorial", "ลองทำแบบฝึกหัด"},
    {"tutorial", "อธิบายเพิ่มเติม"},
    {"exploration", "ดูมุมมองอื่น"},
    {"exploration", "สรุปสั้นๆ"},
    {"multi_step", "ดูรายละเอียดขั้นตอน"},
}};

}  // namespace pipeline::brain::v2::language::tables

namespace pipeline::brain::v2::language {

// Topics too general to answer. Entries are lower case and without outer spaces, so a topic needs
// the same form before it is compared.
const std::array<std::string_view, 24> VAGUE_TOPICS = {
    "การเรียน",
    "study",
    "learning",
    "งาน",
    "ทำงาน",
    "การเรียนรู้",
    "สิ่ง",
    "การศึกษา",
    "เนื้อหา",
    "ชีวิต",
    "ทำ",
    "stuff",
    "การงาน",
    "ข้อมูล",
    "อะไร",
    "thing",
    "เรียนรู้",
    "something",
    "ใช้",
    "เรื่อง",
    "การทำ",
    "การใช้",
    "ความรู้",
    "เรียน",
};

}  // namespace pipeline::brain::v2::language
