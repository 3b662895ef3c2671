/*
 * Holds the keyword lists that scan() searches for as plain substrings of the lower-cased
 * question. Latin keywords must therefore be lower case, and a short one also matches inside
 * longer words. A world's score is divided by the length of its list, so adding a keyword there
 * lowers the weight of the others.
 */
#include "pipeline/brain/v2/koopman/probability_radar_tables.h"

namespace pipeline::brain::v2::koopman::tables {

namespace {

constexpr std::array<std::string_view, 15> W1{
    "คำนวณ", "สมการ", "พิสูจน์",  "math",  "formula", "+",     "-",     "×",
    "÷",     "=",     "จำนวน", "เท่ากับ", "ผลลัพธ์",   "proof", "logic",
};
constexpr std::array<std::string_view, 10> W2{
    "ทฤษฎี", "นิยาม", "หลักการ", "abstract", "concept", "ดังนั้น", "เพราะ", "เนื่องจาก", "อนุมาน", "conclude",
};
// "ทำ" also matches inside "ทำไม", so a question hitting that W7 keyword scores for W3 too.
constexpr std::array<std::string_view, 11> W3{
    "เขียน", "สร้าง", "ทำ", "build", "code", "วิธี", "ขั้นตอน", "implement", "script", "function", "สูตร",
};
constexpr std::array<std::string_view, 9> W4{
    "คิด", "จินตนาการ", "creative", "แนวคิด", "ไอเดีย", "metaphor", "poem", "เปรียบ", "analogy",
};
constexpr std::array<std::string_view, 11> W5{
    "คือ", "หมายถึง", "อะไร", "who", "what", "when", "where", "ประวัติ", "fact", "ข้อมูล", "ข้อเท็จจริง",
};
constexpr std::array<std::string_view, 10> W6{
    "เหมือน", "คล้าย", "เปรียบเทียบ", "ต่างกัน", "เช่น", "like", "similar", "compare", "analogy", "เทียบ",
};
constexpr std::array<std::string_view, 9> W7{
    "ภาพรวม", "สรุป", "ทั้งหมด", "overview", "summary", "explain", "อธิบาย", "why", "ทำไม",
};

constexpr std::array<std::string_view, 8> MATH{"คำนวณ", "สมการ", "math", "formula", "+", "×", "÷", "="};
constexpr std::array<std::string_view, 6> CREATIVE{"เขียน", "poem", "สร้าง", "แต่ง", "creative", "จินตนาการ"};
constexpr std::array<std::string_view, 6> FACTUAL{"คือ", "อะไร", "what is", "who is", "when", "ประวัติ"};
constexpr std::array<std::string_view, 6> EXPLAIN{"อธิบาย", "explain", "why", "ทำไม", "เพราะ", "how"};
// The blank after "def" keeps words such as "default" from matching.
constexpr std::array<std::string_view, 6> CODE{"code", "function", "def ", "script", "โค้ด", "เขียนโปรแกรม"};

}  // namespace

// Position ties a list to its world: index 0 is W1 in WORLD_IDS. The spans refer to the arrays
// above, which live as long as the program.
const std::array<std::span<const std::string_view>, 7> WORLD_KEYWORDS{W1, W2, W3, W4, W5, W6, W7};

// The first match wins, so order is priority: a question with both "=" and "code" is labelled
// math.
const std::array<QueryType, 5> QUERY_TYPES{{
    {"math", MATH},
    {"creative", CREATIVE},
    {"factual", FACTUAL},
    {"explain", EXPLAIN},
    {"code", CODE},
}};

}  // namespace pipeline::brain::v2::koopman::tables
