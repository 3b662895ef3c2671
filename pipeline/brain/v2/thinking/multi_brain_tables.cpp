// The vocabulary of the multi-brain orchestrator: perspective keywords, bias templates, group roles, risk and
// advantage labels, the complex-question keywords and the stop words.

#include <string>

#include "common/text.h"
#include "pipeline/brain/v2/thinking/multi_brain.h"

namespace pipeline::brain::v2::thinking {

// The returned views point at string literals, so they stay valid for the whole run and cost no
// allocation. The switch has no default, which lets a compiler warn when a new enumerator has no
// case. The label table further down is keyed in lower case, so this name must be lower-cased
// before it goes to risk_label or advantage_label.
std::string_view perspective_name(Perspective p) {
    switch (p) {
        case Perspective::FINANCE:
            return "FINANCE";
        case Perspective::TECHNOLOGY:
            return "TECHNOLOGY";
        case Perspective::MARKET:
            return "MARKET";
        case Perspective::COMPETITOR:
            return "COMPETITOR";
        case Perspective::LEGAL:
            return "LEGAL";
        case Perspective::CUSTOMER:
            return "CUSTOMER";
        case Perspective::OPERATIONS:
            return "OPERATIONS";
        case Perspective::TREND:
            return "TREND";
    }
    // Reached only by a value outside the enumerators, such as a cast 0, because the numbering
    // starts at 1.
    return "FINANCE";
}

std::string_view bias_name(ThinkingBias b) {
    switch (b) {
        case ThinkingBias::NEGATIVE:
            return "NEGATIVE";
        case ThinkingBias::NEUTRAL:
            return "NEUTRAL";
        case ThinkingBias::POSITIVE:
            return "POSITIVE";
    }
    // A value that is no enumerator is named NEUTRAL here, while bias_template gives the same
    // value no wording at all.
    return "NEUTRAL";
}

std::string_view group_name(GroupType g) {
    switch (g) {
        case GroupType::ANALYZE:
            return "ANALYZE";
        case GroupType::CRITIQUE:
            return "CRITIQUE";
        case GroupType::SYNTHESIZE:
            return "SYNTHESIZE";
        case GroupType::CREATE:
            return "CREATE";
    }
    return "ANALYZE";
}

// The first call builds all eight lists, whichever perspective it asks for; C++ makes that
// initialisation happen once even when threads race to it. The lists are never changed afterwards,
// so the returned reference can be read without a lock and kept until the program ends.
const std::vector<std::string_view>& perspective_keywords(Perspective p) {
    // Entries keep their usual case, as in "ROI" here and "API" below, while multi_brain_keywords
    // lower-cases the question. An exact comparison therefore matches such an entry only if the
    // entry is lower-cased too.
    static const std::vector<std::string_view> FINANCE = {"ต้นทุน",   "กำไร",    "ราคา",  "cost", "revenue",
                                                          "budget", "ROI",     "เงิน",   "ลงทุน", "ขาดทุน",
                                                          "profit", "expense", "margin"};
    // The length of a list can affect scores: the test for "frameworks" expects a relevance of
    // 1/12, one partial hit among these 12 entries. Adding or removing a word here changes that
    // expected number.
    static const std::vector<std::string_view> TECHNOLOGY = {
        "ระบบ",        "เทคนิค", "tech",     "API",          "server", "code",
        "performance", "โค้ด",   "database", "architecture", "stack",  "framework"};
    // "trend" stands in this list and in the TREND list, so a question with that word is relevant
    // to both perspectives.
    static const std::vector<std::string_view> MARKET = {"ตลาด",        "market",      "demand", "growth",
                                                         "segment",     "trend",       "ส่วนแบ่ง", "share",
                                                         "penetration", "positioning", "target"};
    static const std::vector<std::string_view> COMPETITOR = {
        "คู่แข่ง", "competitor", "แข่ง", "alternative", "vs", "เปรียบเทียบ", "advantage", "benchmark", "rivalry"};
    static const std::vector<std::string_view> LEGAL = {"กฎหมาย",     "legal",      "PDPA",  "ข้อจำกัด",
                                                        "regulation", "compliance", "ลิขสิทธิ์", "license",
                                                        "policy",     "privacy",    "terms"};
    static const std::vector<std::string_view> CUSTOMER = {
        "ลูกค้า", "customer",     "user",       "UX",       "ความพึงพอใจ",
        "ผู้ใช้",  "satisfaction", "experience", "feedback", "retention"};
    static const std::vector<std::string_view> OPERATIONS = {"ปฏิบัติการ",    "operation", "scale",   "deploy",
                                                             "maintain",   "ดูแล",       "process", "workflow",
                                                             "automation", "team"};
    static const std::vector<std::string_view> TREND = {"แนวโน้ม",    "trend",    "อนาคต",      "future",
                                                        "เปลี่ยนแปลง", "นวัตกรรม",  "disruption", "emerging",
                                                        "next",      "evolution"};
    switch (p) {
        case Perspective::FINANCE:
            return FINANCE;
        case Perspective::TECHNOLOGY:
            return TECHNOLOGY;
        case Perspective::MARKET:
            return MARKET;
        case Perspective::COMPETITOR:
            return COMPETITOR;
        case Perspective::LEGAL:
            return LEGAL;
        case Perspective::CUSTOMER:
            return CUSTOMER;
        case Perspective::OPERATIONS:
            return OPERATIONS;
        case Perspective::TREND:
            return TREND;
    }
    return FINANCE;
}

// The meaning of the filler depends on the bias: a risk for NEGATIVE, evidence for NEUTRAL, an
// advantage for POSITIVE. The caller has to pick the matching text, since nothing here checks it.
// The tests compare whole opinions, so a change to the wording or to the " -- " separator shows up
// there.
std::string bias_template(ThinkingBias b, const std::string& point, const std::string& filler) {
    switch (b) {
        case ThinkingBias::NEGATIVE:
            return "ข้อกังวล: " + point + " -- ความเสี่ยง: " + filler;
        case ThinkingBias::NEUTRAL:
            return "ข้อมูล: " + point + " -- หลักฐาน: " + filler;
        case ThinkingBias::POSITIVE:
            return "โอกาส: " + point + " -- ข้อได้เปรียบ: " + filler;
    }
    // With no template to fill, the point comes back alone and the filler is dropped.
    return point;
}

std::string_view group_role(GroupType g) {
    switch (g) {
        case GroupType::ANALYZE:
            return "วิเคราะห์ข้อเท็จจริง อธิบายสถานการณ์";
        case GroupType::CRITIQUE:
            return "ตั้งคำถาม ท้าทายสมมติฐาน หาจุดอ่อน";
        case GroupType::SYNTHESIZE:
            return "เชื่อมโยงข้อมูล หาแพทเทิร์น สรุปภาพรวม";
        case GroupType::CREATE:
            return "เสนอทางเลือกใหม่ จินตนาการทางออก";
    }
    return "";
}

namespace {

// All three fields have the same type, so a row with risk and advantage swapped would still
// compile; keep the order perspective, risk, advantage.
struct Labels {
    std::string_view perspective, risk, advantage;
};

// Each key is the lower-case form of a name from perspective_name. A new perspective needs a row
// here and a larger array size, otherwise its lookups end in the generic labels.
constexpr std::array<Labels, 8> LABELS = {{
    {"finance", "cost overrun / ROI uncertainty", "revenue growth / cost savings"},
    {"technology", "technical debt / complexity", "performance / maintainability"},
    {"market", "low demand / wrong timing", "market fit / growth potential"},
    {"competitor", "competitive disadvantage", "differentiation / moat"},
    {"legal", "regulatory / compliance risk", "compliance advantage / trust"},
    {"customer", "poor UX / low adoption", "better UX / higher retention"},
    {"operations", "scaling / maintenance burden", "efficiency / automation"},
    {"trend", "obsolescence / disruption", "early mover / future-proof"},
}};

}  // namespace

// Scans the rows for an exact, case-sensitive match: "finance" gives "cost overrun / ROI
// uncertainty", but "FINANCE" falls through to the generic label.
std::string_view risk_label(std::string_view perspective) {
    for (const Labels& l : LABELS)
        if (l.perspective == perspective) return l.risk;
    return "unknown risk";
}

std::string_view advantage_label(std::string_view perspective) {
    for (const Labels& l : LABELS)
        if (l.perspective == perspective) return l.advantage;
    return "potential opportunity";
}

// Entries are lower-case, and "pros cons" contains a blank, so it can only match against the whole
// question and not against single words. Thai is written without blanks between words, as in the
// tested question "ควรเลือกแบบไหนดี?", which holds both "ควร" and "เลือก". The size is part of the
// type, so a new entry means changing the count in the header as well.
const std::array<std::string_view, 32> COMPLEX_KEYWORDS = {
    "ควร",    "strategy", "วิเคราะห์",  "plan",      "เปรียบเทียบ", "compare", "ประเมิน",      "evaluate",
    "ตัดสินใจ", "decide",   "ข้อดีข้อเสีย", "pros cons", "ออกแบบ",    "design",  "แผน",         "roadmap",
    "เลือก",   "choose",   "tradeoff", "วางแผน",    "recommend", "แนะนำ",   "feasibility", "ต่างกัน",
    "แตกต่าง", "ดีกว่า",     "เหมือนกัน",  "vs",        "เทียบ",      "อะไรดี",   "ข้อแตกต่าง",    "versus"};

// Each entry stands for an entire question, so it must be written lower-case and without outer
// blanks: "  Hello  " becomes "hello" and matches.
const std::array<std::string_view, 9> SIMPLE_QUESTIONS = {"สวัสดี", "hello", "hi",  "ขอบคุณ", "thanks",
                                                          "บาย",  "bye",   "1+1", "2+2"};

// Stop words change scores as well as keywords. "should we cut cost now" loses "should" and keeps
// four words, and the relevance of 25% that the test expects fits one hit, "cost", among those
// four. Listing "we" here would shrink that divisor to three.
const std::array<std::string_view, 26> MULTI_BRAIN_STOP_WORDS = {
    "an", "และ", "ไหม",  "หรือ", "ครับ",  "should", "would", "of", "is",  "for", "in", "ของ", "are",
    "ใน", "it",  "this", "to",  "does", "ค่ะ",     "ที่",     "a",  "can", "the", "do", "กับ",  "that"};

}  // namespace pipeline::brain::v2::thinking
