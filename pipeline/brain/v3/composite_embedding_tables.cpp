/*
 * Constant data behind the embedding code: the axis definitions and the keyword lists that map
 * words in a text to intent and domain slots. The axis rows are copied into the registry, where an
 * id is turned straight into a position, so rows must stay in id order without gaps. A row's tier
 * must agree with the form of value stored on that axis, for instance a map for the sparse axes 4
 * and 6, because comparison ignores any other form. The slot tables tie each keyword array to the
 * integer key it sets in the resulting map.
 */
#include "pipeline/brain/v3/composite_embedding_tables.h"

namespace pipeline::brain::v3::tables {

using G = AxisGroup;
using T = CompressionTier;

// Descriptions of the dynamic axes (25-48) are their knowledge domain's Thai name.
constexpr std::array<AxisRow, 64> AXES = {{
    {1, "semantic", G::CORE_COGNITIVE, T::DENSE, "meaning of the text (triple encoder or hash embedding)"},
    {2, "concept", G::CORE_COGNITIVE, T::DENSE, "concepts the text speaks about"},
    {3, "attractor", G::CORE_COGNITIVE, T::DENSE, "position in the attractor landscape"},
    {4, "intent", G::CORE_COGNITIVE, T::SPARSE, "question intent slots"},
    {5, "entity", G::CORE_COGNITIVE, T::SPARSE, "named entities mentioned"},
    {6, "domain", G::CORE_COGNITIVE, T::SPARSE, "knowledge domain scores"},
    {7, "emotion", G::EMOTIONAL_SOCIAL, T::SPARSE, "emotions expressed"},
    {8, "trust", G::EMOTIONAL_SOCIAL, T::SCALAR, "source reliability score"},
    {9, "personality", G::EMOTIONAL_SOCIAL, T::SPARSE, "speaker personality traits"},
    {10, "culture", G::EMOTIONAL_SOCIAL, T::SPARSE, "cultural context"},
    {11, "tone", G::EMOTIONAL_SOCIAL, T::SPARSE, "tone and politeness level"},
    {12, "humor", G::EMOTIONAL_SOCIAL, T::SCALAR, "humour score"},
    {13, "logic", G::REASONING, T::MEDIUM, "logical structure"},
    {14, "math", G::REASONING, T::MEDIUM, "mathematical content"},
    {15, "temporal", G::REASONING, T::SPARSE, "past, present and future references"},
    {16, "spatial", G::REASONING, T::SPARSE, "places and spatial relations"},
    {17, "probability", G::REASONING, T::MEDIUM, "likelihood and uncertainty"},
    {18, "analogy", G::REASONING, T::MEDIUM, "analogies and comparisons"},
    {19, "source", G::KNOWLEDGE, T::SPARSE, "where the knowledge came from"},
    {20, "evidence", G::KNOWLEDGE, T::MEDIUM, "supporting evidence"},
    {21, "expertise", G::KNOWLEDGE, T::SPARSE, "expertise level needed"},
    {22, "freshness", G::KNOWLEDGE, T::SCALAR, "knowledge recency score"},
    {23, "depth", G::KNOWLEDGE, T::MEDIUM, "depth of explanation"},
    {24, "breadth", G::KNOWLEDGE, T::MEDIUM, "breadth of coverage"},
    {25, "health", G::DYNAMIC, T::SPARSE, "สุขภาพ/การแพทย์"},
    {26, "science", G::DYNAMIC, T::SPARSE, "วิทยาศาสตร์"},
    {27, "history", G::DYNAMIC, T::SPARSE, "ประวัติศาสตร์"},
    {28, "technology", G::DYNAMIC, T::SPARSE, "เทคโนโลยี"},
    {29, "law", G::DYNAMIC, T::SPARSE, "กฎหมาย"},
    {30, "economics", G::DYNAMIC, T::SPARSE, "เศรษฐศาสตร์/การเงิน"},
    {31, "language", G::DYNAMIC, T::SPARSE, "ภาษาศาสตร์"},
    {32, "art", G::DYNAMIC, T::SPARSE, "ศิลปะ/ดนตรี"},
    {33, "philosophy", G::DYNAMIC, T::SPARSE, "ปรัชญา/จริยธรรม"},
    {34, "geography", G::DYNAMIC, T::SPARSE, "ภูมิศาสตร์"},
    {35, "cooking", G::DYNAMIC, T::SPARSE, "อาหาร/การทำอาหาร"},
    {36, "sports", G::DYNAMIC, T::SPARSE, "กีฬา"},
    {37, "education", G::DYNAMIC, T::SPARSE, "การศึกษา"},
    {38, "engineering", G::DYNAMIC, T::SPARSE, "วิศวกรรม"},
    {39, "agriculture", G::DYNAMIC, T::SPARSE, "เกษตรกรรม"},
    {40, "psychology", G::DYNAMIC, T::SPARSE, "จิตวิทยา"},
    {41, "politics", G::DYNAMIC, T::SPARSE, "การเมือง/การปกครอง"},
    {42, "religion", G::DYNAMIC, T::SPARSE, "ศาสนา"},
    {43, "environment", G::DYNAMIC, T::SPARSE, "สิ่งแวดล้อม"},
    {44, "blockchain", G::DYNAMIC, T::SPARSE, "บล็อกเชน"},
    {45, "ai_ml", G::DYNAMIC, T::SPARSE, "ปัญญาประดิษฐ์/การเรียนรู้ของเครื่อง"},
    {46, "business", G::DYNAMIC, T::SPARSE, "ธุรกิจ"},
    {47, "lifestyle", G::DYNAMIC, T::SPARSE, "ไลฟ์สไตล์"},
    {48, "dyn_reserved", G::DYNAMIC, T::ZERO, "สำรองสำหรับโดเมนใหม่"},
    {49, "compression", G::META, T::ZERO, "compression state of the entry"},
    {50, "routing", G::META, T::ZERO, "routing hints"},
    {51, "learning_rate", G::META, T::SCALAR, "learning rate of the entry"},
    {52, "access_freq", G::META, T::SCALAR, "access frequency"},
    {53, "confidence", G::META, T::SCALAR, "FreeEnergy confidence score"},
    {54, "prediction", G::META, T::ZERO, "predicted next query"},
    {55, "genius_match", G::META, T::SPARSE, "expert persona matches"},
    {56, "context", G::META, T::ZERO, "session-specific context (not persisted)"},
    {57, "language_vec", G::META, T::SPARSE, "language mix (Thai, English, mixed)"},
    {58, "version", G::META, T::SCALAR, "entry version (for update tracking)"},
    {59, "cluster_id", G::META, T::SCALAR, "query cluster number"},
    {60, "delta_norm", G::META, T::SCALAR, "norm of the delta from the domain base"},
    {61, "meta_reserved1", G::META, T::ZERO, "reserved"},
    {62, "meta_reserved2", G::META, T::ZERO, "reserved"},
    {63, "meta_reserved3", G::META, T::ZERO, "reserved"},
    {64, "meta_reserved4", G::META, T::ZERO, "reserved"},
}};

// Keywords are matched as substrings after both sides are lowercased, so "Why" and "WHY" hit too.
// The array size must equal the number of strings: a larger one leaves an empty keyword at the
// end, and an empty string is found in every text.
constexpr std::array<std::string_view, 4> INTENT_0 = {"ทำไม", "เพราะอะไร", "สาเหตุ", "why"};
constexpr std::array<std::string_view, 5> INTENT_1 = {"เทียบ", "ต่างกัน", "เหมือนกัน", "compare", "vs"};
// Slots do not exclude one another: "write and compare two essays" sets slot 1 here and slot 5
// below.
constexpr std::array<std::string_view, 4> INTENT_2 = {"คืออะไร", "หมายถึง", "what is", "define"};
// A phrase hits only with the spacing written here, since the text's blanks are not normalised
// before the search.
constexpr std::array<std::string_view, 4> INTENT_3 = {"ทำยังไง", "วิธี", "how to", "ขั้นตอน"};
// The operator signs count wherever they stand in the text: "12 + 5" contains no other keyword and
// gives {4: 1.0}.
constexpr std::array<std::string_view, 7> INTENT_4 = {"คำนวณ", "เท่าไหร่", "กี่", "+", "-", "×", "÷"};
constexpr std::array<std::string_view, 5> INTENT_5 = {"แต่ง", "เขียน", "สร้าง", "create", "write"};
constexpr std::array<std::string_view, 4> INTENT_6 = {"คิดว่า", "ความเห็น", "opinion", "ควร"};
// The last keyword also stands in DOMAIN_6, so a text with it sets intent slot 8 and scores domain
// slot 6 as well. The two maps live on separate axes and do not affect each other.
constexpr std::array<std::string_view, 3> INTENT_8 = {"แปล", "translate", "ภาษา"};
constexpr std::array<std::string_view, 3> INTENT_9 = {"สรุป", "summarize", "ย่อ"};

// The numbers become the keys of axis 4's map, and comparison pairs entries by key. Renumbering a
// slot would therefore make new vectors disagree with those built earlier. Number 7 has no keyword
// row, so the numbers, not the row positions, identify a slot.
constexpr std::array<KeywordSlot, 9> INTENT_SLOTS = {{
    {0, INTENT_0},
    {1, INTENT_1},
    {2, INTENT_2},
    {3, INTENT_3},
    {4, INTENT_4},
    {5, INTENT_5},
    {6, INTENT_6},
    {8, INTENT_8},
    {9, INTENT_9},
}};

// For domains the length of a list matters, as each keyword found adds 0.5: these six can reach
// 3.0 before scaling, a list of four only 2.0.
constexpr std::array<std::string_view, 6> DOMAIN_0 = {"สุขภาพ", "โรค", "ยา", "วิตามิน", "health", "medical"};
constexpr std::array<std::string_view, 5> DOMAIN_1 = {"วิทยาศาสตร์", "ฟิสิกส์", "เคมี", "ชีววิทยา", "science"};
constexpr std::array<std::string_view, 4> DOMAIN_2 = {"ประวัติศาสตร์", "history", "สงคราม", "อารยธรรม"};
// Capitals in a keyword do no harm, because domain_map lowercases it before searching. "software
// and AI" finds two keywords, which makes 1.0.
constexpr std::array<std::string_view, 5> DOMAIN_3 = {"เทคโนโลยี", "คอมพิวเตอร์", "AI", "software", "tech"};
// The dots in the abbreviation are literal characters, as the search uses no patterns; the text
// must contain them too.
constexpr std::array<std::string_view, 4> DOMAIN_4 = {"กฎหมาย", "พ.ร.บ.", "law", "สัญญา"};
constexpr std::array<std::string_view, 5> DOMAIN_5 = {"เศรษฐกิจ", "เงิน", "หุ้น", "finance", "GDP"};
constexpr std::array<std::string_view, 5> DOMAIN_6 = {"ภาษา", "ไวยากรณ์", "คำศัพท์", "grammar", "language"};
constexpr std::array<std::string_view, 5> DOMAIN_7 = {"ศิลปะ", "ดนตรี", "วรรณกรรม", "art", "music"};
constexpr std::array<std::string_view, 4> DOMAIN_8 = {"ปรัชญา", "จริยธรรม", "philosophy", "ethics"};
constexpr std::array<std::string_view, 5> DOMAIN_9 = {"อาหาร", "ทำอาหาร", "สูตร", "cooking", "recipe"};

// These numbers are keys inside axis 6's map and have nothing to do with axis ids: slot 4 here is
// not axis 4. Slots that tie for the highest score all end at 1.0.
constexpr std::array<KeywordSlot, 10> DOMAIN_SLOTS = {{
    {0, DOMAIN_0},
    {1, DOMAIN_1},
    {2, DOMAIN_2},
    {3, DOMAIN_3},
    {4, DOMAIN_4},
    {5, DOMAIN_5},
    {6, DOMAIN_6},
    {7, DOMAIN_7},
    {8, DOMAIN_8},
    {9, DOMAIN_9},
}};

}  // namespace pipeline::brain::v3::tables
