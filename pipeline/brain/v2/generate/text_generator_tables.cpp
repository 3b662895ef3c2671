// Sentence frames, connectors and keyword stop words of the text generator, in order.

#include "pipeline/brain/v2/generate/text_generator_tables.h"

namespace pipeline::brain::v2::generate::text_tables {

// clang-format off
constexpr std::array<Frame, 14> STRUCTURES = {{
    {"definition", "{topic} คือ {definition}"},
    {"definition", "{topic} หมายถึง {definition}"},
    {"definition", "{topic} เป็น {definition}"},
    {"cause_effect", "{cause} ทำให้ {effect}"},
    {"cause_effect", "{cause} ส่งผลให้ {effect}"},
    {"cause_effect", "เมื่อ {cause} จะทำให้ {effect}"},
    {"cause_effect", "{effect} เกิดจาก {cause}"},
    {"process", "กระบวนการของ {topic} เริ่มจาก {step1} จากนั้น {step2} และสุดท้าย {step3}"},
    {"process", "{topic} ประกอบด้วย {step1} {step2} และ {step3}"},
    {"comparison", "{item1} แตกต่างจาก {item2} ตรงที่ {difference}"},
    {"comparison", "ในขณะที่ {item1} {trait1} แต่ {item2} {trait2}"},
    {"example", "ตัวอย่างเช่น {example}"},
    {"example", "เช่น {example}"},
    {"example", "ยกตัวอย่าง {example}"},
}};

// Position within a kind matters for "sequence": steps take its entries by place, so the how_to
// test expects the second, third and fourth in turn, and reordering them changes the text.
// "ดังนั้น" stands under both "cause" and "conclusion", so an entry is identified by its key and
// not by its text. Keep the array size equal to the row count: a size too large compiles and
// leaves rows with an empty key at the end.
constexpr std::array<Frame, 27> CONNECTORS = {{
    {"addition", "นอกจากนี้"},
    {"addition", "อีกทั้ง"},
    {"addition", "รวมถึง"},
    {"addition", "ยิ่งไปกว่านั้น"},
    {"addition", "และยัง"},
    {"contrast", "อย่างไรก็ตาม"},
    {"contrast", "แต่"},
    {"contrast", "ในทางกลับกัน"},
    {"contrast", "ถึงแม้ว่า"},
    {"cause", "เพราะ"},
    {"cause", "เนื่องจาก"},
    {"cause", "ด้วยเหตุนี้"},
    {"cause", "จึง"},
    {"cause", "ดังนั้น"},
    {"sequence", "ประการแรก"},
    {"sequence", "ประการที่สอง"},
    {"sequence", "ประการสุดท้าย"},
    {"sequence", "ขั้นตอนแรก"},
    {"sequence", "จากนั้น"},
    {"sequence", "สุดท้าย"},
    {"conclusion", "โดยสรุป"},
    {"conclusion", "กล่าวได้ว่า"},
    {"conclusion", "ดังนั้น"},
    {"conclusion", "สรุปได้ว่า"},
    {"emphasis", "ที่สำคัญคือ"},
    {"emphasis", "สิ่งสำคัญคือ"},
    {"emphasis", "ควรเน้นว่า"},
}};

// A run equal to one of these is no keyword: "อะไร และ ความ Python" yields only "Python", while
// "กับ" is not listed and stays a keyword. The constexpr tables here would have internal linkage
// on their own; the extern declarations in the included header are what let other source files
// link to them.
constexpr std::array<std::string_view, 13> KEYWORD_STOP_WORDS = {
    "ทำไม",
    "และ",
    "หรือ",
    "ของ",
    "ความ",
    "วิธี",
    "อธิบาย",
    "อะไร",
    "ที่",
    "คือ",
    "เป็น",
    "ใน",
    "การ",
};

// The row with the empty intent serves any intent not named above it, so "chat" gets intro,
// main_points and conclusion. That row has three sections in an array of four, so readers must
// stop at size, or they would plan a section with an empty name. "define" and "explain" share one
// plan, as do "why" and "cause"; a change to one row does not reach its twin.
constexpr std::array<IntentPlan, 7> INTENT_SECTIONS = {{
    {"define", {"definition", "elaboration", "example", "summary"}, 4},
    {"explain", {"definition", "elaboration", "example", "summary"}, 4},
    {"compare", {"intro", "similarities", "differences", "conclusion"}, 4},
    {"how_to", {"overview", "steps", "tips", "summary"}, 4},
    {"why", {"observation", "causes", "effects", "conclusion"}, 4},
    {"cause", {"observation", "causes", "effects", "conclusion"}, 4},
    {"", {"intro", "main_points", "conclusion", ""}, 3},
}};

// Split characters of the n-gram tokens, each a chunk of its own.
constexpr std::array<std::string_view, 14> SPLIT_CHARACTERS = {
    ",", ".", ";", ":", "!", "?", "(", ")", "（", "）", "「", "」", "。", "、",
};

// Generation stops after one of these.
constexpr std::array<std::string_view, 4> STOP_TOKENS = {"ครับ", ".", "ค่ะ", "เลย"};
// clang-format on

}  // namespace pipeline::brain::v2::generate::text_tables
