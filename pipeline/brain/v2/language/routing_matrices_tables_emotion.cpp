// Emotion keywords, domain complexity weights, clause markers and token estimates of the routing matrices.

#include "pipeline/brain/v2/language/routing_matrices_tables.h"

namespace pipeline::brain::v2::language::tables {

// The words lie end to end, grouped by emotion, and EMOTION_KEYWORDS cuts them by start and count.
// Adding or removing a word means changing the array size, the count of its group and the start of
// each later group. "wow" stands under both joy and surprise, and anger's "ทำไม!" contains
// curiosity's "ทำไม".
const std::array<std::string_view, 101> EMOTION_KEYWORDS_WORDS = {
    // joy
    "ดีใจ",
    "สนุก",
    "ยินดี",
    "เยี่ยม",
    "สุดยอด",
    "เก่ง",
    "ชอบ",
    "happy",
    "great",
    "awesome",
    "love",
    "fun",
    "perfect",
    "wow",
    "สำเร็จ",
    "ผ่าน",
    "ได้",
    "ดีมาก",
    "เจ๋ง",
    // sadness
    "เศร้า",
    "เสียใจ",
    "ผิดหวัง",
    "ท้อ",
    "เหนื่อย",
    "หมดแรง",
    "sad",
    "sorry",
    "disappointed",
    "tired",
    "exhausted",
    "ไม่ไหว",
    "ยากจัง",
    "ไม่เข้าใจ",
    "สับสน",
    "เหงา",
    // anger
    "โกรธ",
    "หงุดหงิด",
    "โมโห",
    "เบื่อ",
    "รำคาญ",
    "แย่",
    "angry",
    "annoyed",
    "frustrated",
    "hate",
    "terrible",
    "ทำไม!",
    "อีกแล้ว",
    "เลิก",
    "พัง",
    "ห่วย",
    // fear
    "กลัว",
    "กังวล",
    "หวาดหวั่น",
    "ห่วง",
    "เป็นไปได้ไหม",
    "afraid",
    "worried",
    "scared",
    "anxiety",
    "concern",
    "อันตราย",
    "เสี่ยง",
    "ผิดพลาด",
    "เสียหาย",
    // surprise
    "ตกใจ",
    "ประหลาดใจ",
    "ว้าว",
    "จริงเหรอ",
    "ไม่น่าเชื่อ",
    "surprised",
    "unexpected",
    "really",
    "wow",
    "amazing",
    "โอ้",
    // trust
    "เชื่อ",
    "มั่นใจ",
    "ไว้ใจ",
    "แน่นอน",
    "ชัวร์",
    "trust",
    "confident",
    "sure",
    "certain",
    "reliable",
    // curiosity
    "อยากรู้",
    "ทำไม",
    "ยังไง",
    "อย่างไร",
    "อะไร",
    "คืออะไร",
    "why",
    "how",
    "what",
    "explain",
    "tell me",
    "curious",
    "สงสัย",
    "ช่วยอธิบาย",
    "ขยายความ",
    // neutral
};

// The two numbers are the start and length of a slice of EMOTION_KEYWORDS_WORDS, so a start equals
// the previous start plus its count: sadness has 19 and 16, so anger starts at 35. Neutral starts
// at 101, the end of the array, with no words of its own.
const std::array<EmotionRow, 8> EMOTION_KEYWORDS = {{
    {"joy", "ร่วมยินดี + สนับสนุน", 0, 19},
    {"sadness", "เห็นอกเห็นใจ + ให้กำลังใจ", 19, 16},
    {"anger", "สงบ + ตรงประเด็น + แก้ปัญหา", 35, 16},
    {"fear", "ให้ความมั่นใจ + อธิบายชัดเจน", 51, 14},
    {"surprise", "อธิบายเพิ่ม + ให้ข้อมูล", 65, 11},
    {"trust", "ตอบตรงๆ + ให้รายละเอียด", 76, 10},
    {"curiosity", "อธิบายละเอียด + ยกตัวอย่าง", 86, 15},
    {"neutral", "กระชับ + ตรงประเด็น", 101, 0},
}};

// Rows run from the heaviest weight to the lightest, with 0.2 for "general" as the lowest.
const std::array<DomainWeight, 11> DOMAIN_COMPLEXITY = {{
    {"medical", 0.7},
    {"legal", 0.7},
    {"web3", 0.6},
    {"building", 0.6},
    {"software", 0.5},
    {"finance", 0.5},
    {"analysis", 0.5},
    {"business", 0.4},
    {"education", 0.3},
    {"beauty", 0.3},
    {"general", 0.2},
}};

// Six Thai markers, then their English counterparts in the same order.
const std::array<std::string_view, 12> CLAUSE_MARKERS = {
    "และ", "แต่", "หรือ", "เพราะ", "ถ้า", "เมื่อ", "and", "but", "or", "because", "if", "when",
};

// Held as strings, since one Thai letter takes three bytes in UTF-8 and does not fit a char.
const std::array<std::string_view, 16> REPEAT_CONSONANTS = {
    "ก", "ข", "ค", "จ", "ด", "ต", "น", "ม", "ร", "ล", "ว", "ส", "ย", "บ", "ป", "พ",
};

// Indexed by complexity level, lightest first: the tests expect 20 for "trivial" and 400 for
// "complex".
const std::array<int, 5> ESTIMATED_TOKENS = {20, 50, 150, 400, 800};

}  // namespace pipeline::brain::v2::language::tables
