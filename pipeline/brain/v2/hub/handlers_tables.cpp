/*
 * Constant tables and wording for the intent handlers, with no state that changes. Domain
 * detection walks the keyword lists in table order, so the order decides ties: "สมการ" stands
 * under both science and math, and a text with that keyword alone goes to science. The verb lookup
 * feeds the prompt that asks the teacher for a principle.
 */
#include "pipeline/brain/v2/hub/handlers_tables.h"

namespace pipeline::brain::v2::hub::handlers {

// The "{}" is the slot for the dividend, so the text has to be formatted before it is shown.
const std::string_view DIVISION_BY_ZERO_REPLY = "{} หาร 0 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ";

// "AI" stays in capitals: it is compared with lower-cased text, so it never matches.
const std::vector<Domain> KNOWLEDGE_DOMAINS = {
    {"science",
     {"วิทยาศาสตร์", "ฟิสิกส์", "เคมี", "ชีววิทยา", "ดาราศาสตร์", "science", "physics", "chemistry", "biology",
      "astronomy", "photosynthesis", "gravity", "atom", "molecule", "cell", "พลังงาน", "แรง", "อุณหภูมิ", "สมการ"}},
    {"math",
     {"คณิตศาสตร์", "สมการ", "เลขคณิต", "พีชคณิต", "เรขาคณิต", "math", "algebra", "geometry", "calculus",
      "statistics", "ความน่าจะเป็น", "สถิติ", "อนุพันธ์", "ปริพันธ์"}},
    {"history",
     {"ประวัติศาสตร์", "history", "สงคราม", "อาณาจักร", "ยุค", "สมัย", "เหตุการณ์", "ราชวงศ์", "อารยธรรม",
      "civilization"}},
    {"language",
     {"ภาษา", "ไวยากรณ์", "คำศัพท์", "grammar", "vocabulary", "language", "linguistics", "สำนวน", "ภาษาศาสตร์"}},
    {"technology",
     {"เทคโนโลยี", "คอมพิวเตอร์", "โปรแกรม", "software", "technology", "AI", "programming", "algorithm", "database",
      "network", "ฐานข้อมูล", "เครือข่าย"}},
    {"social",
     {"สังคม", "การเมือง", "เศรษฐกิจ", "กฎหมาย", "วัฒนธรรม", "social", "politics", "economics", "law", "culture",
      "รัฐศาสตร์", "จิตวิทยา", "psychology"}},
    {"health",
     {"สุขภาพ", "โรค", "ยา", "health", "medical", "medicine", "การออกกำลังกาย", "โภชนาการ", "nutrition"}},
    {"general", {}},
};

// Matching is exact and case-sensitive. The returned views point at string literals, so they stay
// valid for the whole run.
std::string_view principle_wording(std::string_view intent_type) {
    if (intent_type == "explain") return "อธิบาย";
    if (intent_type == "define") return "ให้คำจำกัดความ";
    if (intent_type == "how_to") return "สอนวิธีทำ";
    if (intent_type == "compare") return "เปรียบเทียบ";
    if (intent_type == "code") return "เขียนโค้ด";
    return "ตอบคำถาม";
}

}  // namespace pipeline::brain::v2::hub::handlers
