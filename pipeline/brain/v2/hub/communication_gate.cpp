/*
 * Turns a raw message into a CommunicationSignal by looking for fixed substrings, with no model or
 * learned state. decode trims and lowercases the text, then derives intent and subject separately
 * from it; display name, answer format and worlds hint are lookups keyed on those two results, so
 * they must come after them. Clarity depends only on length and question words. Table order
 * carries meaning: it ranks the intents and settles ties between subjects. The tables are constant
 * and decode writes only to its own result, which is what lets threads share one gate.
 */
#include "pipeline/brain/v2/hub/communication_gate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>

#include "common/log.h"
#include "common/text.h"

namespace pipeline::brain::v2::hub {
namespace {

constexpr const char* GATE_LOGGER = "cognara.v2.communication_gate";

// A name with a view of its patterns. The span doesn't own them, so it must point at arrays that
// live as long as the program, as the constexpr ones below do.
struct PatternRow {
    std::string_view name;
    std::span<const std::string_view> patterns;
};

// Intents are checked in this order and each intent's patterns left to right; the first contained wins.
constexpr std::string_view DEFINE_P[] = {"คืออะไร", "หมายถึง", "หมายความว่า", "ความหมายของ", "นิยามของ", "คำนิยาม",
                                         "define", "what is", "what are", "คืออะไรครับ", "คืออะไรค่ะ"};
// Latin patterns in every table here must be lowercase, because they are searched in lowercased
// text; "Explain" written here would never match.
constexpr std::string_view EXPLAIN_P[] = {"อธิบาย", "ทำงานอย่างไร", "เกิดขึ้นได้อย่างไร", "ทำไม", "เพราะอะไร",
                                          "เหตุใด", "explain", "why", "how does", "เพราะเหตุใด"};
constexpr std::string_view HOW_TO_P[] = {"วิธี", "ขั้นตอน", "ทำอย่างไร", "ทำยังไง", "how to",
                                         "วิธีการ", "แนะนำวิธี", "ควรทำ", "ต้องทำ", "ทำได้อย่างไร"};
// The spaces in " vs " and " versus " keep them from matching inside a longer word. The query is
// trimmed first, so they need a word on both sides.
constexpr std::string_view COMPARE_P[] = {"เปรียบเทียบ", "ต่างกันอย่างไร", "ต่างกันยังไง", " vs ", " versus ",
                                          "แตกต่าง", "compare", "difference between", "เหมือนหรือต่าง"};
constexpr std::string_view CODE_P[] = {"เขียนโค้ด", "เขียน code", "เขียน function", "สร้าง function", "implement",
                                       "python ที่", "function ที่", "program ที่", "เขียน python",
                                       "เขียน javascript", "เขียน java", "palindrome", "fibonacci", "sort",
                                       "algorithm"};
constexpr std::string_view FIND_P[] = {"อยู่ที่ไหน", "คือที่ไหน", "ตั้งอยู่", "เมืองหลวง", "เริ่มเมื่อไหร่",
                                       "เกิดเมื่อไหร่", "มีกี่", "ใครคือ", "ใครเป็น", "เมื่อไหร่", "ปีใด"};
constexpr std::string_view ADVICE_P[] = {"แนะนำ", "ควร", "recommend", "suggest", "ช่วยแนะนำ", "บอกวิธี",
                                         "ให้คำแนะนำ", "ควรเลือก"};
constexpr std::string_view LIST_P[] = {"รายการ", "มีอะไรบ้าง", "ยกตัวอย่าง", "list", "กี่อย่าง",
                                       "กี่ประเภท", "กี่ชนิด", "ประเภทใด", "ชนิดใด", "ประกอบด้วย"};

// Row order is priority, so moving a row changes results. ADVICE lists "บอกวิธี", but that text
// contains HOW_TO's "วิธี", and HOW_TO stands earlier, so such a message becomes HOW_TO.
constexpr PatternRow INTENTS[] = {{"DEFINE", DEFINE_P}, {"EXPLAIN", EXPLAIN_P}, {"HOW_TO", HOW_TO_P},
                                  {"COMPARE", COMPARE_P}, {"CODE", CODE_P}, {"FIND", FIND_P},
                                  {"ADVICE", ADVICE_P}, {"LIST", LIST_P}};

// Evaluated at compile time for the assertion below, so adding or dropping a pattern without
// updating the expected total stops the build.
constexpr std::size_t pattern_total() {
    std::size_t n = 0;
    for (const PatternRow& row : INTENTS) n += row.patterns.size();
    return n;
}
static_assert(std::size(INTENTS) == 8 && pattern_total() == 84, "the intent table has 8 intents and 84 patterns");

// Looser place and time words, tried only after all eight intents have failed. A message with
// "ที่ไหน" and also LIST's "กี่อย่าง" is therefore LIST, not FIND.
constexpr std::string_view FIND_FALLBACK[] = {"ที่ไหน", "ตรงไหน", "อยู่ไหน", "เมื่อไหร่", "เมื่อใด", "ปีไหน", "ปีใด"};

constexpr std::string_view MATH_K[] = {"คณิต", "เลข", "สมการ", "ฟังก์ชัน", "ตัวเลข", "เศษส่วน", "เรขาคณิต",
                                       "พีชคณิต", "สถิติ", "ความน่าจะเป็น", "แคลคูลัส", "เมทริกซ์", "เวกเตอร์",
                                       "เซต", "logarithm", "sin", "cos"};
constexpr std::string_view THAI_K[] = {"ภาษาไทย", "พยัญชนะ", "สระ", "วรรณยุกต์", "ไวยากรณ์", "สะกด", "คำนาม",
                                       "กริยา", "วิเศษณ์", "วรรณคดี", "กลอน", "โคลง", "กาพย์", "สุภาษิต",
                                       "สำนวน", "ลักษณนาม", "ประโยค", "อักษร", "ราชาศัพท์"};
constexpr std::string_view SCIENCE_K[] = {"วิทยาศาสตร์", "ฟิสิกส์", "เคมี", "ชีววิทยา", "einstein", "newton",
                                          "darwin", "dna", "อะตอม", "โมเลกุล", "เซลล์", "ธาตุ", "ปฏิกิริยา",
                                          "แรง", "พลังงาน", "คลื่น", "แสง", "วงจร", "ไฟฟ้า", "แม่เหล็ก",
                                          "วิวัฒนาการ", "พันธุกรรม"};
constexpr std::string_view SOCIAL_K[] = {"ประวัติศาสตร์", "ประวัติ", "สงคราม", "กษัตริย์", "ราชวงศ์", "อาณาจักร",
                                         "สมัย", "ยุค", "พ.ศ.", "ค.ศ.", "เอกราช", "ปฏิวัติ", "ยึดครอง", "สถาปนา",
                                         "จังหวัด", "ประเทศ", "เมืองหลวง", "ทวีป", "มหาสมุทร", "ภูเขา", "แม่น้ำ",
                                         "ภูมิศาสตร์", "ประชากร", "ประชาธิปไตย", "รัฐบาล", "รัฐธรรมนูญ", "รัฐสภา",
                                         "พรรค", "สังคม", "ชุมชน"};
constexpr std::string_view HEALTH_K[] = {"สุขภาพ", "โรค", "ยา", "อาการ", "การรักษา", "ลดน้ำหนัก", "ออกกำลังกาย",
                                         "โภชนาการ", "แคลอรี", "ไขมัน", "น้ำตาล", "วิตามิน", "โรงพยาบาล", "แพทย์",
                                         "bmi", "ภูมิคุ้มกัน"};
constexpr std::string_view TECH_K[] = {"คอมพิวเตอร์", "โปรแกรม", "internet", "เน็ต", "ai", "machine learning",
                                       "cloud", "software", "hardware", "เซิร์ฟเวอร์", "database", "network",
                                       "wifi", "blockchain", "smartphone", "แอป", "เทคโนโลยี", "ดิจิทัล"};
// Nested keywords add up: "ตลาดหุ้น" also contains "หุ้น", so that one word scores 2 for finance.
constexpr std::string_view FINANCE_K[] = {"หุ้น", "กองทุน", "ลงทุน", "ดอกเบี้ย", "ธนาคาร", "การเงิน", "เงินเฟ้อ",
                                          "gdp", "ตลาดหุ้น", "crypto", "forex", "ssf", "rmf", "ประกัน", "บัญชี"};
constexpr std::string_view LAW_K[] = {"กฎหมาย", "คดี", "สัญญา", "พ.ร.บ.", "ความผิด", "อาญา",
                                      "แพ่ง", "อายุความ", "ทนาย", "ศาล", "โทษ", "จำคุก"};
constexpr std::string_view DHEALTH_K[] = {"bmi", "ดัชนีมวลกาย", "คลินิก", "วินิจฉัย", "ผ่าตัด",
                                          "ฟื้นฟู", "กายภาพ", "จิตเวช", "อาหารเสริม"};
constexpr std::string_view DTECH_K[] = {"server", "api", "devops", "docker", "kubernetes",
                                        "microservice", "agile", "scrum", "git", "ci/cd"};
constexpr std::string_view ENGLISH_K[] = {"english", "grammar", "tense", "vocabulary", "idiom",
                                          "phrase", "pronunciation", "ภาษาอังกฤษ", "แปลว่า"};
constexpr std::string_view PHILO_K[] = {"ปรัชญา", "จริยธรรม", "ความจริง", "ความดี", "ตรรกะ", "เหตุผล",
                                        "อริยสัจ", "นิพพาน", "อัตถิภาวนิยม", "โสเครตีส", "เพลโต",
                                        "aristotle", "confucius"};

// The code goes into the signal and is what subject_display_name searches for; display is the Thai
// label shown for it.
struct SubjectRow {
    std::string_view code;
    std::span<const std::string_view> keywords;
    std::string_view display;
};

// On equal counts the earlier row wins. "bmi" is listed under both health and domain_health, so a
// message with only that keyword is health; domain_health needs a further keyword of its own to
// win.
constexpr SubjectRow SUBJECTS[] = {
    {"math", MATH_K, "คณิตศาสตร์"},           {"thai", THAI_K, "ภาษาไทย"},
    {"science", SCIENCE_K, "วิทยาศาสตร์"},     {"social", SOCIAL_K, "สังคมศาสตร์"},
    {"health", HEALTH_K, "สุขภาพ"},           {"technology", TECH_K, "เทคโนโลยี"},
    {"domain_finance", FINANCE_K, "การเงิน"}, {"domain_law", LAW_K, "กฎหมาย"},
    {"domain_health", DHEALTH_K, "การแพทย์"}, {"domain_tech", DTECH_K, "เทคนิค"},
    {"english", ENGLISH_K, "ภาษาอังกฤษ"},     {"uni_philosophy", PHILO_K, "ปรัชญา"},
};

static_assert(std::size(SUBJECTS) == 12, "the subject table has 12 subjects");

struct IntentShape {
    std::string_view intent;
    std::string_view format;
    int worlds;
};

// detect_intent never returns MATH or GREETING; those rows answer only direct calls to
// response_format_for and worlds_hint_for. UNKNOWN has its own row with 3 worlds, which differs
// from the 2 given to a name that isn't in the table.
constexpr IntentShape SHAPES[] = {
    {"DEFINE", "definition", 2}, {"EXPLAIN", "explanation", 3}, {"HOW_TO", "steps", 2}, {"COMPARE", "comparison", 4},
    {"CODE", "code", 3},         {"FIND", "brief", 1},          {"ADVICE", "bullets", 3}, {"LIST", "list", 2},
    {"MATH", "equation", 1},     {"GREETING", "chat", 2},       {"UNKNOWN", "general", 3},
};

// These affect the clarity score only; they play no part in choosing the intent.
constexpr std::string_view QUESTION_WORDS[] = {"คือ", "อะไร", "ยังไง", "อย่างไร", "ทำไม", "เมื่อไหร่", "ที่ไหน", "กี่",
                                               "ใคร", "what", "how", "why", "where", "when", "who"};

// Plain substring search without word boundaries, which suits Thai because it puts no spaces
// between words. An empty string in a table would match every message, so none may be added.
bool contains_any(std::string_view q, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return q.find(w) != q.npos; });
}

// Returns at the first row with a match; later rows aren't looked at, however many of their
// patterns the message contains.
std::string detect_intent(std::string_view q) {
    for (const PatternRow& row : INTENTS)
        if (contains_any(q, row.patterns)) return std::string(row.name);
    return contains_any(q, FIND_FALLBACK) ? "FIND" : "UNKNOWN";
}

// Picks the subject with the most distinct keywords in the message. With no keyword at all, no
// count exceeds the starting 0 and "general" stays.
std::string detect_subject(std::string_view q) {
    std::string_view best = "general";
    std::size_t best_count = 0;
    for (const SubjectRow& row : SUBJECTS) {
        std::size_t n = 0;
        // Adds 1 per keyword found, not per occurrence, so repeating a word doesn't strengthen its
        // subject.
        for (std::string_view k : row.keywords) n += q.find(k) != q.npos ? 1 : 0;
        if (n > best_count) {  // strictly greater: the earlier subject keeps a tie
            best = row.code;
            best_count = n;
        }
    }
    return std::string(best);
}

// Scores 0.1 below three characters, otherwise a base of 0.6 with a question word or 0.3 without,
// plus up to 0.4 for length. Five characters with no question word give 0.3 + 0.4 * 5/20 = 0.4.
// Length stops counting at 20, so a message without a question word never exceeds 0.7.
double clarity_of(std::string_view q) {
    const std::size_t length = common::cp_length(q);
    if (length < 3) return 0.1;
    const double base = contains_any(q, QUESTION_WORDS) ? 0.6 : 0.3;
    return std::min(1.0, base + 0.4 * std::min(static_cast<double>(length) / 20.0, 1.0));
}

}  // namespace

// Scores from decode are 0.1 or steps of 0.02, so the rounding changes no real digits; it strips
// binary noise and lets 0.36 compare equal to the literal.
common::Json CommunicationSignal::to_dict() const {
    return common::Json{{"intent", intent},
                        {"subject", subject},
                        {"subject_display", subject_display},
                        {"response_format", response_format},
                        {"worlds_hint", worlds_hint},
                        {"needs_clarify", needs_clarify},
                        {"clarity_score", std::round(clarity_score * 100.0) / 100.0}};
}

// An empty code and "general" have labels of their own, as neither is in SUBJECTS. A code outside
// the table comes back unchanged, so callers always get some text for a non-empty code.
std::string subject_display_name(std::string_view code) {
    if (code.empty()) return "ไม่ระบุ";
    if (code == "general") return "ทั่วไป";
    for (const SubjectRow& row : SUBJECTS)
        if (row.code == code) return std::string(row.display);
    return std::string(code);
}

std::string response_format_for(std::string_view intent) {
    for (const IntentShape& s : SHAPES)
        if (s.intent == intent) return std::string(s.format);
    return "general";
}

// Expects the uppercase intent name exactly as the table spells it; anything else gets 2, the same
// value as the default in CommunicationSignal.
int worlds_hint_for(std::string_view intent) {
    for (const IntentShape& s : SHAPES)
        if (s.intent == intent) return s.worlds;
    return 2;
}

// Logs for each instance built; going through get_communication_gate keeps it to one line per
// process.
CommunicationGate::CommunicationGate() { common::logger(GATE_LOGGER).info("CommunicationGate initialized"); }

CommunicationSignal CommunicationGate::decode(std::string_view query) const {
    CommunicationSignal s;
    s.query = common::strip(query);
    // Only the search copy is lowercased; s.query keeps the sender's capitals.
    const std::string q = common::lower(s.query);
    s.intent = detect_intent(q);
    s.subject = detect_subject(q);
    s.subject_display = subject_display_name(s.subject);
    s.response_format = response_format_for(s.intent);
    s.worlds_hint = worlds_hint_for(s.intent);
    s.clarity_score = clarity_of(q);
    // Only the 0.1 score lies under 0.25, as the next lowest is 0.36 at three characters. So "ok"
    // asks for clarification and "ok?" doesn't, and an empty message is flagged too.
    s.needs_clarify = s.clarity_score < 0.25 && common::cp_length(s.query) <= 4;
    return s;
}

const CommunicationGate& get_communication_gate() {
    // A function-local static: built once, safely, on first use.
    static const CommunicationGate gate;
    return gate;
}

}  // namespace pipeline::brain::v2::hub
