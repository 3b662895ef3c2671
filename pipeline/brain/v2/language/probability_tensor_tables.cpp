// Vocabulary of the probability tensor, in the order the layers read it.

#include "pipeline/brain/v2/language/probability_tensor_tables.h"

namespace pipeline::brain::v2::language::tensor_tables {

// clang-format off
constexpr std::array<std::string_view, 8> LAYER_NAMES = {
    "sensory",
    "pattern",
    "semantic",
    "contextual",
    "knowledge",
    "reasoning",
    "emotional",
    "confidence",
};

// Thai is written without spaces between words, so an entry has to be found inside running text,
// and short entries also occur within longer ones: "ไหม" sits in "ใช่ไหม" and "จริงไหม", "หรือ" in
// "หรือเปล่า". One "ใช่ไหม" therefore contains two entries, which matters to code that counts hits
// instead of testing for one.
constexpr std::array<std::string_view, 10> THAI_QUESTION_PARTICLES = {
    "เหรอ",
    "ไหม",
    "หรือ",
    "มั้ย",
    "ใช่ไหม",
    "ป่าว",
    "จริงไหม",
    "ใช่มั้ย",
    "รึ",
    "หรือเปล่า",
};

// The outer braces open the std::array and the inner ones the built-in array it wraps; with struct
// elements both pairs are needed. Rows are grouped as nine positive, nine negative and five
// surprise. The valence string alone ties a word to its group, so a misspelt one compiles and
// belongs to none.
constexpr std::array<ValenceWord, 23> THAI_EMOTION_WORDS = {{
    {"positive", "ดีใจ"},
    {"positive", "สุข"},
    {"positive", "มีความสุข"},
    {"positive", "ยินดี"},
    {"positive", "ตื่นเต้น"},
    {"positive", "ภูมิใจ"},
    {"positive", "ขอบคุณ"},
    {"positive", "ชอบ"},
    {"positive", "รัก"},
    {"negative", "เสียใจ"},
    {"negative", "เศร้า"},
    {"negative", "ผิดหวัง"},
    {"negative", "โกรธ"},
    {"negative", "หงุดหงิด"},
    {"negative", "รำคาญ"},
    {"negative", "กลัว"},
    {"negative", "กังวล"},
    {"negative", "เครียด"},
    {"surprise", "ตกใจ"},
    {"surprise", "แปลกใจ"},
    {"surprise", "งง"},
    {"surprise", "สับสน"},
    {"surprise", "ไม่เข้าใจ"},
}};

// The declared size guards one direction only: a twentieth entry fails to compile, but removing
// one without lowering 19 leaves an empty view at the end, and std::string_view::find reports an
// empty needle as present in any text. "ทำ" also begins "ทำไม", so a why-question contains a
// command word.
constexpr std::array<std::string_view, 19> THAI_COMMAND_WORDS = {
    "แสดง",
    "แก้",
    "ลบ",
    "ช่วย",
    "เพิ่ม",
    "เปลี่ยน",
    "รัน",
    "อธิบาย",
    "เริ่ม",
    "ค้น",
    "ทำ",
    "ปรับ",
    "ส่ง",
    "หา",
    "แก้ไข",
    "สร้าง",
    "ติดตั้ง",
    "บอก",
    "อัพเดท",
};

// "ดี" occurs inside each of the other four entries, so it alone decides whether a text contains
// any of them; "สวัสดีครับ" contains three: "สวัสดี", "ดีครับ" and "ดี". It is also part of "ดีใจ"
// and "ดีกว่า", which belong to the emotion and comparison lists.
constexpr std::array<std::string_view, 5> THAI_GREETINGS = {
    "ดีค่ะ",
    "หวัดดี",
    "สวัสดี",
    "ดีครับ",
    "ดี",
};

// Three short entries repeat inside longer ones or other lists: "ช้า" in "ล่าช้า", "ไม่ได้" in
// "ใช้ไม่ได้", and "เสีย" in the emotion word "เสียใจ", so a sad message also contains a complaint
// word.
constexpr std::array<std::string_view, 14> COMPLAINT_WORDS = {
    "เสีย",
    "bug",
    "ล่าช้า",
    "บัค",
    "ช้า",
    "แย่",
    "ไม่ได้",
    "ปัญหา",
    "ล่ม",
    "ใช้ไม่ได้",
    "ผิดพลาด",
    "error",
    "ไม่ทำงาน",
    "พัง",
};

// These names are join keys. SEMANTIC_FACTORS has rows keyed by all fourteen, PATTERN_TO_SEMANTIC
// by seven of them. The join is by spelling and the compiler does not check it, so a rename has to
// be made in those tables too.
constexpr std::array<std::string_view, 14> PATTERN_TYPES = {
    "greeting",
    "farewell",
    "question",
    "command",
    "complaint",
    "statement",
    "request",
    "opinion",
    "emotion",
    "code",
    "math",
    "comparison",
    "definition",
    "howto",
};

// A constexpr array at namespace scope would have internal linkage by itself; the extern
// declaration in the included header, seen first, makes it external. The size is part of the type,
// so it has to change in the header and here together.
constexpr std::array<std::string_view, 8> TOPIC_NAMES = {
    "technology",
    "science",
    "math",
    "health",
    "business",
    "education",
    "culture",
    "life",
};

// Rows follow the order of TOPIC_NAMES. Keywords of different topics overlap as substrings:
// "อาหารไทย" (culture) contains "อาหาร" (health), which contains "หาร" (math), and "วิทยาศาสตร์"
// (science) contains "ยา" (health). Check a new short keyword against the longer words of the
// other topics before adding it.
constexpr std::array<TopicWord, 85> TOPIC_KEYWORDS = {{
    {"technology", "คอมพิวเตอร์"},
    {"technology", "ซอฟต์แวร์"},
    {"technology", "โปรแกรม"},
    {"technology", "เว็บ"},
    {"technology", "แอป"},
    {"technology", "AI"},
    {"technology", "database"},
    {"technology", "server"},
    {"technology", "cloud"},
    {"technology", "python"},
    {"technology", "javascript"},
    {"technology", "code"},
    {"technology", "programming"},
    {"technology", "api"},
    {"technology", "framework"},
    {"science", "วิทยาศาสตร์"},
    {"science", "ฟิสิกส์"},
    {"science", "เคมี"},
    {"science", "ชีววิทยา"},
    {"science", "อะตอม"},
    {"science", "เซลล์"},
    {"science", "DNA"},
    {"science", "พลังงาน"},
    {"science", "แรง"},
    {"science", "คลื่น"},
    {"math", "คณิตศาสตร์"},
    {"math", "เลข"},
    {"math", "สมการ"},
    {"math", "คำนวณ"},
    {"math", "บวก"},
    {"math", "ลบ"},
    {"math", "คูณ"},
    {"math", "หาร"},
    {"math", "พีชคณิต"},
    {"math", "เรขาคณิต"},
    {"math", "สถิติ"},
    {"math", "ความน่าจะเป็น"},
    {"health", "สุขภาพ"},
    {"health", "โรค"},
    {"health", "ยา"},
    {"health", "หมอ"},
    {"health", "รักษา"},
    {"health", "อาการ"},
    {"health", "ป่วย"},
    {"health", "ออกกำลังกาย"},
    {"health", "อาหาร"},
    {"health", "วิตามิน"},
    {"business", "ธุรกิจ"},
    {"business", "การตลาด"},
    {"business", "ขาย"},
    {"business", "กำไร"},
    {"business", "ลงทุน"},
    {"business", "หุ้น"},
    {"business", "บริษัท"},
    {"business", "เงิน"},
    {"business", "ราคา"},
    {"business", "ต้นทุน"},
    {"education", "เรียน"},
    {"education", "สอน"},
    {"education", "โรงเรียน"},
    {"education", "มหาวิทยาลัย"},
    {"education", "วิชา"},
    {"education", "สอบ"},
    {"education", "การศึกษา"},
    {"education", "หลักสูตร"},
    {"education", "นักเรียน"},
    {"education", "อาจารย์"},
    {"culture", "วัฒนธรรม"},
    {"culture", "ประเพณี"},
    {"culture", "ศาสนา"},
    {"culture", "ประวัติ"},
    {"culture", "สงกรานต์"},
    {"culture", "วัด"},
    {"culture", "พุทธ"},
    {"culture", "ลอยกระทง"},
    {"culture", "อาหารไทย"},
    {"life", "ชีวิต"},
    {"life", "ครอบครัว"},
    {"life", "ความสัมพันธ์"},
    {"life", "อารมณ์"},
    {"life", "จิตใจ"},
    {"life", "ความรัก"},
    {"life", "เพื่อน"},
    {"life", "สังคม"},
    {"life", "ความสุข"},
}};

// Each row group is a distribution summing to 1, as in thai_heavy: 0.3 + 0.25 + 0.15 + 0.15 + 3 ×
// 0.05. Changing one cell means rebalancing its group. "other" holds the remaining mass and is not
// one of PATTERN_TYPES. Only six of the fourteen sensory features have a group; "medium" and
// "mixed", for instance, have none.
constexpr std::array<Prediction, 33> SENSORY_TO_PATTERN = {{
    {"thai_heavy", "question", 0.3},
    {"thai_heavy", "statement", 0.25},
    {"thai_heavy", "greeting", 0.15},
    {"thai_heavy", "command", 0.15},
    {"thai_heavy", "complaint", 0.05},
    {"thai_heavy", "emotion", 0.05},
    {"thai_heavy", "other", 0.05},
    {"english_heavy", "question", 0.3},
    {"english_heavy", "command", 0.2},
    {"english_heavy", "code", 0.2},
    {"english_heavy", "statement", 0.15},
    {"english_heavy", "other", 0.15},
    {"short", "greeting", 0.3},
    {"short", "command", 0.2},
    {"short", "question", 0.2},
    {"short", "farewell", 0.1},
    {"short", "emotion", 0.1},
    {"short", "other", 0.1},
    {"long", "question", 0.25},
    {"long", "statement", 0.2},
    {"long", "complaint", 0.15},
    {"long", "request", 0.15},
    {"long", "opinion", 0.1},
    {"long", "other", 0.15},
    {"has_question", "question", 0.5},
    {"has_question", "request", 0.2},
    {"has_question", "command", 0.1},
    {"has_question", "other", 0.2},
    {"has_exclamation", "emotion", 0.3},
    {"has_exclamation", "complaint", 0.2},
    {"has_exclamation", "greeting", 0.15},
    {"has_exclamation", "command", 0.15},
    {"has_exclamation", "other", 0.2},
}};

// Groups sum to 1 here too, as in math: 0.5 + 0.25 + 0.15 + 0.1. Seven patterns, such as
// "farewell" and "howto", have no group and so no prediction to compare with; the tests expect an
// error of 0.5 for an empty prediction. "context_add", "problem_solving", "explanation" and
// "other" are not in SEMANTIC_CATEGORIES.
constexpr std::array<Prediction, 27> PATTERN_TO_SEMANTIC = {{
    {"greeting", "social", 0.7},
    {"greeting", "neutral", 0.2},
    {"greeting", "other", 0.1},
    {"question", "seeking_info", 0.5},
    {"question", "clarification", 0.2},
    {"question", "confirmation", 0.15},
    {"question", "other", 0.15},
    {"command", "action_request", 0.5},
    {"command", "creation", 0.2},
    {"command", "modification", 0.15},
    {"command", "other", 0.15},
    {"complaint", "problem_report", 0.5},
    {"complaint", "frustration", 0.2},
    {"complaint", "help_request", 0.15},
    {"complaint", "other", 0.15},
    {"statement", "information", 0.4},
    {"statement", "opinion_share", 0.25},
    {"statement", "context_add", 0.2},
    {"statement", "other", 0.15},
    {"code", "technical", 0.5},
    {"code", "creation", 0.2},
    {"code", "debugging", 0.15},
    {"code", "other", 0.15},
    {"math", "calculation", 0.5},
    {"math", "problem_solving", 0.25},
    {"math", "explanation", 0.15},
    {"math", "other", 0.1},
}};

// The list is six sets of alternatives, not one distribution: three lengths, three script mixes,
// then four has/no pairs. Each set sums to 1, so the whole layer sums to 6 and must not be
// normalised as a unit.
constexpr std::array<std::string_view, 14> SENSORY_FEATURES = {
    "short",
    "medium",
    "long",
    "thai_heavy",
    "english_heavy",
    "mixed",
    "has_question",
    "no_question",
    "has_exclamation",
    "no_exclamation",
    "has_numbers",
    "no_numbers",
    "has_code",
    "no_code",
};

// The trailing space ends the keyword, so "def " is not found in "default" nor "class " in
// "classic". The single symbols have no such guard: one bracket in ordinary prose is already a
// marker.
constexpr std::array<std::string_view, 15> CODE_MARKERS = {
    "{",
    "}",
    "(",
    ")",
    "[",
    "]",
    ";",
    "=",
    "<",
    ">",
    "def ",
    "class ",
    "function ",
    "import ",
    "from ",
};

// "hi " and "hey " need the space to stay out of words like "high"; as a consequence, a text that
// ends right after "hi" does not contain the entry.
constexpr std::array<std::string_view, 3> GREETING_WORDS_EN = {
    "hello",
    "hi ",
    "hey ",
};

// "goodbye" contains "bye", so it holds two entries. "บาย" is also the tail of the command word
// "อธิบาย".
constexpr std::array<std::string_view, 5> FAREWELL_WORDS = {
    "ลาก่อน",
    "บาย",
    "bye",
    "goodbye",
    "ไว้เจอกัน",
};

// Ten of these eleven recur in SEEKING_WORDS, which has "เท่าไหร่" and "which" but not
// "เมื่อไหร่"; the two lists are edited separately.
constexpr std::array<std::string_view, 11> QUESTION_WORDS = {
    "อะไร",
    "ทำไม",
    "อย่างไร",
    "ที่ไหน",
    "เมื่อไหร่",
    "what",
    "why",
    "how",
    "where",
    "when",
    "who",
};

// "×" and "÷" take more than one byte in UTF-8, so operators are compared as strings, not as
// single chars. "-" and "/" also turn up in hyphenated words and paths.
constexpr std::array<std::string_view, 10> MATH_OPERATORS = {
    "บวก",
    "ลบ",
    "คูณ",
    "หาร",
    "+",
    "-",
    "*",
    "/",
    "×",
    "÷",
};

constexpr std::array<std::string_view, 7> COMPARISON_WORDS = {
    "เปรียบเทียบ",
    "vs",
    "ต่างกัน",
    "compare",
    "ดีกว่า",
    "เหมือนกัน",
    "difference",
};

// These overlap the question words by construction: "คืออะไร" contains "อะไร" and "what is"
// contains "what", so a definition request also carries evidence for "question".
constexpr std::array<std::string_view, 4> DEFINITION_WORDS = {
    "คืออะไร",
    "หมายถึง",
    "what is",
    "define",
};

// "ทำอย่างไร" contains both the command word "ทำ" and the question word "อย่างไร", so such a text
// gives evidence for three patterns at once.
constexpr std::array<std::string_view, 5> HOWTO_WORDS = {
    "ทำยังไง",
    "ทำอย่างไร",
    "วิธี",
    "how to",
    "ขั้นตอน",
};

// Factors rescale and the result is normalised again, so 1.8 is not a final ratio: "question" at
// 0.2 becomes 0.36, the total becomes 1.16, and the share ends at about 0.31. Features without a
// row leave the distribution unchanged.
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

// "confirmation" and "neutral" have no row in SEMANTIC_FACTORS, so a pattern can lift them only
// indirectly, by damping something else.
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

// The arithmetic symbols of MATH_OPERATORS are absent, so "2 + 2" contains no entry here; the math
// to calculation factor of 3.0 is what links such a text to "calculation".
constexpr std::array<std::string_view, 7> CALCULATE_WORDS = {
    "คำนวณ",
    "calculate",
    "compute",
    "บวก",
    "ลบ",
    "คูณ",
    "หาร",
};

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

// "นั้น" is part of "ตรงนั้น", "อันนั้น" and "ข้อนั้น", so each of those contains two entries.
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

constexpr std::array<std::string_view, 7> CLARIFY_WORDS = {
    "หมายความว่า",
    "หมายถึงอะไร",
    "ยังไงอะ",
    "what do you mean",
    "could you clarify",
    "ไม่เข้าใจ",
    "อธิบายอีกที",
};

// "clarification" names both a semantic and a contextual category. The first column is the
// semantic one, the second the contextual one, so the first row is not a self-reference.
constexpr std::array<Factor, 5> CONTEXT_FACTORS = {{
    {"clarification", "clarification", 2.0},
    {"clarification", "follow_up", 1.5},
    {"seeking_info", "follow_up", 1.3},
    {"seeking_info", "new_topic", 1.2},
    {"social", "new_topic", 1.5},
}};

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

// No row raises "unknown" or "outdated"; those two get no boost from the semantic layer.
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

constexpr std::array<std::string_view, 7> EMOTION_CATEGORIES = {
    "neutral",
    "positive",
    "negative",
    "frustrated",
    "curious",
    "urgent",
    "confused",
};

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

constexpr std::array<std::string_view, 7> CONFUSED_WORDS = {
    "งง",
    "สับสน",
    "ไม่เข้าใจ",
    "confused",
    "don't understand",
    "unclear",
    "ไม่รู้",
};

constexpr std::array<std::string_view, 7> POSITIVE_WORDS_EN = {
    "thank",
    "great",
    "awesome",
    "love",
    "nice",
    "good",
    "happy",
};

constexpr std::array<std::string_view, 7> NEGATIVE_WORDS_EN = {
    "hate",
    "bad",
    "terrible",
    "angry",
    "annoyed",
    "upset",
    "sad",
};

// "low_confidence" is a substring of "very_low_confidence", so these names have to be compared for
// equality, never searched.
constexpr std::array<std::string_view, 5> CONFIDENCE_CATEGORIES = {
    "high_confidence",
    "moderate_confidence",
    "low_confidence",
    "very_low_confidence",
    "uncertain_but_actionable",
};
// clang-format on

}  // namespace pipeline::brain::v2::language::tensor_tables
