/*
 * Holds the constant data that drives intent classification, reply wording, topic extraction and
 * math parsing, so vocabulary changes are made here rather than in the logic. Pattern groups own
 * no words: each row names a slice of one flat word array, so the two must be edited together.
 * extract_math walks the operator tables and applies the fixed expressions, relying on their row
 * order and group numbers. Nothing here changes at run time, so threads can read it without a
 * lock. The header's extern declarations make these const arrays visible to other source files, so
 * a new table needs one there too.
 */
#include "pipeline/brain/v2/language/language_engine_tables.h"

namespace pipeline::brain::v2::language::tables {

using I = IntentType;

// Row order is the tie-break order of classification.
const std::array<PatternGroupRow, 15> PATTERN_GROUPS = {{
    {I::GREETING, 1.0, 0, 7},
    {I::FAREWELL, 1.0, 7, 6},
    {I::THANKS, 1.0, 13, 4},
    {I::MATH, 1.0, 17, 30},
    {I::MATH, 0.8, 47, 5},
    {I::CODE, 1.0, 52, 6},
    {I::CODE, 0.7, 58, 5},
    {I::EXPLAIN, 1.0, 63, 6},
    {I::DEFINE, 1.0, 69, 6},
    {I::LIST, 0.8, 75, 5},
    {I::COMPARE, 1.0, 80, 7},
    {I::HOW_TO, 1.0, 87, 6},
    {I::YES_NO, 0.8, 93, 5},
    {I::ADVICE, 1.0, 98, 12},
    {I::ADVICE, 0.7, 110, 4},
}};

// PATTERN_GROUPS addresses this array by position: {MATH, 0.8, 47, 5} covers "+" to "√", entries
// 47 to 51. Inserting a word means raising its group's count, the first index of every later group
// and the array size. Too many words fail to compile, but too few leave empty entries at the end.
// Write Latin words in lower case, since they are compared with lower-cased text. The blank in
// "def " is deliberate matching text: "def f" holds it and "define" does not.
const std::array<std::string_view, 114> PATTERN_WORDS = {
    // GREETING 1.0
    "สวัสดี",
    "หวัดดี",
    "ดีครับ",
    "ดีค่ะ",
    "hello",
    "hi",
    "hey",
    // FAREWELL 1.0
    "ลาก่อน",
    "บาย",
    "bye",
    "goodbye",
    "see you",
    "ไว้เจอกัน",
    // THANKS 1.0
    "ขอบคุณ",
    "thank",
    "thanks",
    "thx",
    // MATH 1.0
    "คูณ",
    "บวก",
    "ลบ",
    "หาร",
    "ยกกำลัง",
    "เท่าไหร่",
    "เท่าไร",
    "คำนวณ",
    "calculate",
    "compute",
    "รากที่สอง",
    "sqrt",
    "เปอร์เซ็นต์",
    "แฟกทอเรียล",
    "factorial",
    "กี่เปอร์เซ็นต์",
    "% ของ",
    "%ของ",
    "ห.ร.ม.",
    "ค.ร.น.",
    "หรม",
    "ครน",
    "gcd",
    "lcm",
    "เฉลี่ย",
    "average",
    "mean",
    "ค่าเฉลี่ย",
    "กี่%",
    "เป็นกี่เปอร์เซ็นต์",
    // MATH 0.8
    "+",
    "-",
    "×",
    "÷",
    "√",
    // CODE 1.0
    "เขียนโค้ด",
    "เขียนฟังก์ชัน",
    "write code",
    "write function",
    "implement",
    "เขียนโปรแกรม",
    // CODE 0.7
    "python",
    "javascript",
    "function",
    "class",
    "def ",
    // EXPLAIN 1.0
    "อธิบาย",
    "explain",
    "ทำไม",
    "why",
    "เพราะอะไร",
    "how does",
    // DEFINE 1.0
    "คืออะไร",
    "what is",
    "หมายถึง",
    "แปลว่า",
    "meaning of",
    "define",
    // LIST 0.8
    "รายการ",
    "list",
    "แสดง",
    "show all",
    "ทั้งหมด",
    // COMPARE 1.0
    "เปรียบเทียบ",
    "compare",
    "vs",
    "ต่างกัน",
    "difference",
    "ข้อดี",
    "ข้อเสีย",
    // HOW_TO 1.0
    "ทำยังไง",
    "how to",
    "วิธี",
    "ขั้นตอน",
    "steps",
    "ทำอย่างไร",
    // YES_NO 0.8
    "ใช่ไหม",
    "is it",
    "ถูกไหม",
    "จริงไหม",
    "ได้ไหม",
    // ADVICE 1.0
    "แนะนำ",
    "ช่วยแนะนำ",
    "ให้คำแนะนำ",
    "suggest",
    "recommend",
    "ควรทำยังไง",
    "ควรเรียน",
    "ควรเลือก",
    "เลือกอะไรดี",
    "อะไรดี",
    "ยังไงดี",
    "ทำไงดี",
    // ADVICE 0.7
    "ช่วยด้วย",
    "ช่วยหน่อย",
    "ช่วยที",
    "help me",
};

namespace {
// Shared by the Thai and English tables. The language name sits directly after the opening fence,
// where Markdown expects it.
constexpr std::string_view CODE_TEMPLATE = "```{code_language}\n{code}\n```\n\n{explanation}";
}  // namespace

// Rows of one intent must stay adjacent, because consecutive rows form its list. Names in braces
// are variables: with expression "3 + 4" and answer 7, the first MATH row reads "3 + 4 = 7". The
// UNKNOWN row shows {response}, one of the two names a single-value result is stored under.
const std::array<TemplateRow, 14> TEMPLATES_TH = {{
    {I::GREETING, "สวัสดีครับ! ยินดีต้อนรับ"},
    {I::GREETING, "สวัสดีครับ! Plovex พร้อมช่วยเหลือ"},
    {I::FAREWELL, "ลาก่อนครับ! แล้วเจอกัน"},
    {I::THANKS, "ยินดีครับ!"},
    {I::MATH, "{expression} = {answer}"},
    {I::MATH, "คำตอบคือ {answer} ครับ"},
    {I::CODE, CODE_TEMPLATE},
    {I::EXPLAIN, "{topic}:\n\n{explanation}"},
    {I::DEFINE, "**{term}** คือ {definition}"},
    {I::COMPARE, "เปรียบเทียบ {a} vs {b}:\n\n{comparison}"},
    {I::HOW_TO, "วิธี{topic}:\n\n{steps}"},
    {I::ADVICE, "ยินดีแนะนำครับ! {answer}"},
    {I::ADVICE, "แนะนำให้ลอง{answer}ครับ"},
    {I::UNKNOWN, "{response}"},
}};

// Covers the same intents in the same order as the Thai table, with the same variable names, so
// one set of variables serves both.
const std::array<TemplateRow, 14> TEMPLATES_EN = {{
    {I::GREETING, "Hello! Welcome to Plovex."},
    {I::GREETING, "Hi there! How can I help you?"},
    {I::FAREWELL, "Goodbye! See you later."},
    {I::THANKS, "You're welcome!"},
    {I::MATH, "{expression} = {answer}"},
    {I::MATH, "The answer is {answer}."},
    {I::CODE, CODE_TEMPLATE},
    {I::EXPLAIN, "{topic}:\n\n{explanation}"},
    {I::DEFINE, "**{term}** is {definition}"},
    {I::COMPARE, "Comparing {a} vs {b}:\n\n{comparison}"},
    {I::HOW_TO, "How to {topic}:\n\n{steps}"},
    {I::ADVICE, "I'd suggest {answer}."},
    {I::ADVICE, "My recommendation: {answer}"},
    {I::UNKNOWN, "{response}"},
}};

// Shorter than the Thai and English tables: CODE, COMPARE, HOW_TO and ADVICE have no row here.
const std::array<TemplateRow, 8> TEMPLATES_JA = {{
    {I::GREETING, "こんにちは！Plovexへようこそ。"},
    {I::FAREWELL, "さようなら！またお会いしましょう。"},
    {I::THANKS, "どういたしまして！"},
    {I::MATH, "{expression} = {answer}"},
    {I::MATH, "答えは {answer} です。"},
    {I::EXPLAIN, "{topic}:\n\n{explanation}"},
    {I::DEFINE, "**{term}** とは {definition}"},
    {I::UNKNOWN, "{response}"},
}};

// Has the same intents and variables as the Japanese table, row for row.
const std::array<TemplateRow, 8> TEMPLATES_ZH = {{
    {I::GREETING, "你好！欢迎使用Plovex。"},
    {I::FAREWELL, "再见！下次见。"},
    {I::THANKS, "不客气！"},
    {I::MATH, "{expression} = {answer}"},
    {I::MATH, "答案是 {answer}。"},
    {I::EXPLAIN, "{topic}:\n\n{explanation}"},
    {I::DEFINE, "**{term}** 是 {definition}"},
    {I::UNKNOWN, "{response}"},
}};

// Ten of these are also whole entries of PATTERN_WORDS; "อย่างไร" occurs there only inside
// "ทำอย่างไร".
const std::array<std::string_view, 11> THAI_COMPOUNDS = {
    "เท่าไหร่",
    "คืออะไร",
    "ทำยังไง",
    "อย่างไร",
    "เขียนโค้ด",
    "เขียนฟังก์ชัน",
    "เขียนโปรแกรม",
    "ยกกำลัง",
    "ทำไม",
    "เพราะอะไร",
    "ต่างกัน",
};

// "is" and "to" also stand in TOPIC_INTENT_WORDS, under DEFINE and HOW_TO, so removing them here
// does not remove them there.
const std::array<std::string_view, 27> TOPIC_STOP_WORDS = {
    "a",    "an",    "the", "i",  "me",    "you",  "it",  "this", "that", "is",  "are", "of",  "for", "in",
    "to",   "and",   "please", "ครับ", "ค่ะ", "นะ", "หน่อย", "ด้วย", "ให้", "ที่", "ของ", "ใน", "กับ",
};

// Entries are single words without blanks, so a phrase of PATTERN_WORDS appears in pieces: "how
// to" as "how" and "to", "what is" as "what" and "is". Only six intents have rows.
const std::array<TopicWordsRow, 31> TOPIC_INTENT_WORDS = {{
    {I::EXPLAIN, "ทำไม"},
    {I::EXPLAIN, "explain"},
    {I::EXPLAIN, "อธิบาย"},
    {I::EXPLAIN, "why"},
    {I::DEFINE, "is"},
    {I::DEFINE, "คืออะไร"},
    {I::DEFINE, "meaning"},
    {I::DEFINE, "หมายถึง"},
    {I::DEFINE, "define"},
    {I::DEFINE, "what"},
    {I::HOW_TO, "ทำยังไง"},
    {I::HOW_TO, "to"},
    {I::HOW_TO, "ขั้นตอน"},
    {I::HOW_TO, "วิธี"},
    {I::HOW_TO, "how"},
    {I::COMPARE, "vs"},
    {I::COMPARE, "ต่างกัน"},
    {I::COMPARE, "compare"},
    {I::COMPARE, "เปรียบเทียบ"},
    {I::MATH, "เท่าไร"},
    {I::MATH, "คำนวณ"},
    {I::MATH, "calculate"},
    {I::MATH, "เท่าไหร่"},
    {I::MATH, "compute"},
    {I::CODE, "เขียนโค้ด"},
    {I::CODE, "code"},
    {I::CODE, "implement"},
    {I::CODE, "write"},
    {I::CODE, "function"},
    {I::CODE, "เขียนโปรแกรม"},
    {I::CODE, "เขียนฟังก์ชัน"},
}};

// "java" is also the beginning of "javascript", so the longer name comes first; a substring scan
// in table order then meets it before the shorter one.
const std::array<std::string_view, 7> CODE_LANGUAGES = {
    "python", "javascript", "typescript", "java", "go", "rust", "c++",
};

// extract_math pastes each word into a regular expression unescaped, so a word added here must not
// contain characters such as "." or "+". The operation names match those of SYMBOL_OPERATORS: "3
// บวก 4" and "3 + 4" both give "add".
const std::array<ThaiOperatorRow, 5> THAI_OPERATORS = {{
    {"บวก", "add"},
    {"ลบ", "sub"},
    {"คูณ", "mul"},
    {"หาร", "div"},
    {"ยกกำลัง", "pow"},
}};

// Symbols are texts, not single chars, because "×" and "÷" take two bytes in UTF-8. The operator
// classes in negative_first and signed_pair list these same seven; a symbol added only there would
// get an empty operation name. "%" is absent because the percent and mod forms handle it.
const std::array<SymbolRow, 7> SYMBOL_OPERATORS = {{
    {"+", "add"},
    {"-", "sub"},
    {"*", "mul"},
    {"×", "mul"},
    {"/", "div"},
    {"÷", "div"},
    {"^", "pow"},
}};

// Filled by position, so the order must follow the members of MathPatterns; two swapped lines
// would still compile. extract_math reads groups by number, which is why word lists use (?:...): a
// new capturing group before a number would shift the operands. The optional dots let "ห.ร.ม." and
// "หรม" match alike. percent_change needs a percent word after the second number, so "80 to 100"
// alone does not match.
const MathPatterns MATH_PATTERNS = {
    R"((\d+)\s*/\s*(\d+)\s*([+\-×*])\s*(\d+)\s*/\s*(\d+))",
    R"((-\d+\.?\d*)\s*([+\-×*/÷^])\s*(-?\d+\.?\d*))",
    R"((?:sqrt|รากที่สอง(?:ของ)?|√)\s*(\d+\.?\d*))",
    R"((\d+\.?\d*)\s*%\s*(?:ของ|of)\s*(\d+\.?\d*))",
    R"((\d+\.?\d*)\s*(?:mod|%|หารเอาเศษ)\s*(\d+\.?\d*))",
    R"((?:แฟกทอเรียล|factorial)\s*(\d+)|(\d+)\s*!)",
    R"((?:ห\.?ร\.?ม\.?|หรม|gcd|GCD|หาร(?:ร่วม)?มาก).*?(\d+)\s*(?:กับ|และ|,|with)\s*(\d+))",
    R"((?:ห\.?ร\.?ม\.?|หรม|gcd|GCD)\s*(?:ของ|of)?\s*(\d+)\s+(\d+))",
    R"((?:ค\.?ร\.?น\.?|ครน|lcm|LCM|คูณ(?:ร่วม)?น้อย).*?(\d+)\s*(?:กับ|และ|,|with)\s*(\d+))",
    R"((?:ค\.?ร\.?น\.?|ครน|lcm|LCM)\s*(?:ของ|of)?\s*(\d+)\s+(\d+))",
    R"((-?\d+\.?\d*)\s*([+\-×*/÷^])\s*(-?\d+\.?\d*))",
    R"((\d+\.?\d*)\s*(?:เป็น|to|→)\s*(\d+\.?\d*)\s*.*(?:เปอร์เซ็นต์|percent|%))",
    R"((?:ค่าเฉลี่ย|เฉลี่ย|average|mean)\s*(?:ของ|of)?\s*([\d\s,]+))",
};

}  // namespace pipeline::brain::v2::language::tables
