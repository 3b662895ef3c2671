// Vocabulary of the probability tensor's upper layers (pattern factors to confidence), in the order they
// read it.

#include "pipeline/brain/v2/language/probability_tensor_tables.h"

namespace pipeline::brain::v2::language::tensor_tables {

// clang-format off
constexpr std::array<Factor, 10> PATTERN_FACTORS = {{
    {"short", "greeting", 1.5},
    {"short", "command", 1.3},
    {"short", "farewell", 1.3},
    {"long", "statement", 1.4},
    {"long", "complaint", 1.3},
    {"long", "request", 1.3},
    {"has_question", "question", 1.8},
    {"has_question", "request", 1.2},
    {"has_exclamation", "emotion", 1.5},
    {"has_exclamation", "complaint", 1.3},
}};

// The spelling is shared with the key columns of CONTEXT_FACTORS and KNOWLEDGE_FACTORS, which
// select rows by these names; a renamed category simply stops matching.
constexpr std::array<std::string_view, 16> SEMANTIC_CATEGORIES = {
    "seeking_info",
    "action_request",
    "problem_report",
    "social",
    "opinion_share",
    "clarification",
    "confirmation",
    "information",
    "creation",
    "modification",
    "calculation",
    "technical",
    "debugging",
    "help_request",
    "frustration",
    "neutral",
};

constexpr std::array<std::string_view, 12> SEEKING_WORDS = {
    "อะไร",
    "ทำไม",
    "อย่างไร",
    "เท่าไหร่",
    "ที่ไหน",
    "what",
    "why",
    "how",
    "where",
    "when",
    "who",
    "which",
};

// Short verbs reach into other words: "do" is in "window", and "ทำ" in both "ทำไม" and the problem
// phrase "ไม่ทำงาน", so that phrase also counts as an action word.
constexpr std::array<std::string_view, 10> ACTION_WORDS = {
    "ช่วย",
    "ทำ",
    "สร้าง",
    "create",
    "make",
    "do",
    "generate",
    "build",
    "write",
    "run",
};

// Six entries also stand in COMPLAINT_WORDS; "issue", "fail" and "crash" do not. The stem "fail"
// covers "failed" and "failure" as well.
constexpr std::array<std::string_view, 9> PROBLEM_WORDS = {
    "ปัญหา",
    "พัง",
    "ไม่ทำงาน",
    "error",
    "bug",
    "issue",
    "fail",
    "crash",
    "ใช้ไม่ได้",
};

// All four Thai verbs are also command words, and "แก้ไข" contains "แก้", so one "แก้ไข" yields
// two entries.
constexpr std::array<std::string_view, 9> MODIFY_WORDS = {
    "แก้",
    "เปลี่ยน",
    "ปรับ",
    "แก้ไข",
    "update",
    "modify",
    "change",
    "fix",
    "edit",
};

constexpr std::array<std::string_view, 7> CALCULATE_WORDS = {
    "คำนวณ",
    "calculate",
    "compute",
    "บวก",
    "ลบ",
    "คูณ",
    "หาร",
};

// Several rows may share a key, so a lookup must not stop at the first: "command" lifts
// action_request by 2.5 and creation and modification by 1.5 each.
constexpr std::array<Factor, 27> SEMANTIC_FACTORS = {{
    {"greeting", "social", 3.0},
    {"greeting", "seeking_info", 0.5},
    {"farewell", "social", 3.0},
    {"question", "seeking_info", 2.0},
    {"question", "clarification", 1.5},
    {"command", "action_request", 2.5},
    {"command", "creation", 1.5},
    {"command", "modification", 1.5},
    {"complaint", "problem_report", 2.5},
    {"complaint", "frustration", 2.0},
    {"complaint", "help_request", 1.5},
    {"code", "technical", 2.5},
    {"code", "creation", 1.5},
    {"code", "debugging", 1.5},
    {"math", "calculation", 3.0},
    {"emotion", "frustration", 1.5},
    {"emotion", "social", 1.3},
    {"comparison", "seeking_info", 1.5},
    {"definition", "seeking_info", 2.0},
    {"definition", "clarification", 1.3},
    {"howto", "seeking_info", 1.8},
    {"howto", "action_request", 1.3},
    {"request", "action_request", 2.0},
    {"request", "help_request", 1.5},
    {"opinion", "opinion_share", 2.0},
    {"statement", "information", 1.5},
    {"statement", "opinion_share", 1.2},
}};

constexpr std::array<std::string_view, 6> CONTEXT_CATEGORIES = {
    "new_topic",
    "continuation",
    "follow_up",
    "topic_switch",
    "clarification",
    "reference_back",
};

constexpr std::array<std::string_view, 13> REFERENCE_WORDS = {
    "นั้น",
    "ตรงนั้น",
    "อันนั้น",
    "ที่ว่า",
    "ข้อนั้น",
    "that",
    "those",
    "the one",
    "it",
    "them",
    "เมื่อกี้",
    "ก่อนหน้า",
    "previously",
};

// "แล้ว" opens "แล้วก็" and "แล้วเรื่อง" and also ends the test's complaint "ระบบพังอีกแล้ว", so
// by itself it is weak evidence of a follow-up.
constexpr std::array<std::string_view, 8> FOLLOW_UP_WORDS = {
    "แล้ว",
    "แล้วก็",
    "อีกอย่าง",
    "เพิ่มเติม",
    "also",
    "and then",
    "what about",
    "แล้วเรื่อง",
};

// "ไม่เข้าใจ" stands in three lists: here, in CONFUSED_WORDS and among the surprise rows of
// THAI_EMOTION_WORDS.
constexpr std::array<std::string_view, 7> CLARIFY_WORDS = {
    "หมายความว่า",
    "หมายถึงอะไร",
    "ยังไงอะ",
    "what do you mean",
    "could you clarify",
    "ไม่เข้าใจ",
    "อธิบายอีกที",
};

constexpr std::array<Factor, 5> CONTEXT_FACTORS = {{
    {"clarification", "clarification", 2.0},
    {"clarification", "follow_up", 1.5},
    {"seeking_info", "follow_up", 1.3},
    {"seeking_info", "new_topic", 1.2},
    {"social", "new_topic", 1.5},
}};

// Each name implies its own evidence tags. The tests expect fact for known_fact, fact and opinion
// for partial_knowledge, opinion for inferred, guess for unknown, and opinion and guess for
// outdated.
constexpr std::array<std::string_view, 5> KNOWLEDGE_CATEGORIES = {
    "known_fact",
    "partial_knowledge",
    "inferred",
    "unknown",
    "outdated",
};

constexpr std::array<std::string_view, 12> COMMON_TOPICS = {
    "สวัสดี",
    "ขอบคุณ",
    "คณิตศาสตร์",
    "วิทยาศาสตร์",
    "hello",
    "thank",
    "math",
    "science",
    "history",
    "programming",
    "python",
    "code",
};

// "ข่าวล่าสุดวันนี้" contains three entries, and the tests expect "outdated" for it. "ราคา" is a
// business topic keyword too.
constexpr std::array<std::string_view, 9> TIME_SENSITIVE_WORDS = {
    "ล่าสุด",
    "วันนี้",
    "ข่าว",
    "ราคา",
    "latest",
    "today",
    "news",
    "price",
    "current",
};

constexpr std::array<Factor, 5> KNOWLEDGE_FACTORS = {{
    {"calculation", "known_fact", 2.5},
    {"social", "known_fact", 2.0},
    {"opinion_share", "inferred", 1.5},
    {"problem_report", "partial_knowledge", 1.5},
    {"debugging", "partial_knowledge", 1.5},
}};

constexpr std::array<std::string_view, 7> REASONING_CATEGORIES = {
    "direct_answer",
    "explain_step",
    "analyze_first",
    "compare_options",
    "ask_clarify",
    "provide_example",
    "deep_research",
};

// "positive" and "negative" match the valence strings of THAI_EMOTION_WORDS, but "surprise" has no
// category of that name here. "frustrated" is likewise spelled differently from the semantic
// "frustration".
constexpr std::array<std::string_view, 7> EMOTION_CATEGORIES = {
    "neutral",
    "positive",
    "negative",
    "frustrated",
    "curious",
    "urgent",
    "confused",
};

// "now" also occurs in "know" and "snow", so this entry reaches past the word itself.
constexpr std::array<std::string_view, 9> URGENT_WORDS = {
    "ด่วน",
    "เร่ง",
    "รีบ",
    "ทันที",
    "urgent",
    "asap",
    "immediately",
    "now",
    "เดี๋ยวนี้",
};

// "don't understand" uses the straight apostrophe; text typed with a curly one does not contain
// it.
constexpr std::array<std::string_view, 7> CONFUSED_WORDS = {
    "งง",
    "สับสน",
    "ไม่เข้าใจ",
    "confused",
    "don't understand",
    "unclear",
    "ไม่รู้",
};

// "good" is part of "goodbye", and "happy" of "unhappy", so a hit does not prove a positive tone.
constexpr std::array<std::string_view, 7> POSITIVE_WORDS_EN = {
    "thank",
    "great",
    "awesome",
    "love",
    "nice",
    "good",
    "happy",
};

// "hate" is found inside "whatever" and "sad" inside "ambassador"; short entries need that check
// before another is added.
constexpr std::array<std::string_view, 7> NEGATIVE_WORDS_EN = {
    "hate",
    "bad",
    "terrible",
    "angry",
    "annoyed",
    "upset",
    "sad",
};

constexpr std::array<std::string_view, 5> CONFIDENCE_CATEGORIES = {
    "high_confidence",
    "moderate_confidence",
    "low_confidence",
    "very_low_confidence",
    "uncertain_but_actionable",
};
// clang-format on

}  // namespace pipeline::brain::v2::language::tensor_tables
