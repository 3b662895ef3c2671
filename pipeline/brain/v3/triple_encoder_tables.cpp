/*
 * Holds the Thai and English keyword lists behind the encoder's eigenfunctions and ties them
 * together in one constant table. The rows of EIGENFUNCTIONS carry spans over the lists, so no
 * words are copied and the views stay valid for the life of the program. The order of poles within
 * a row matters: the tests read fixed positions of the encoded vector, so swapping two lists moves
 * their values.
 */
#include "pipeline/brain/v3/triple_encoder_tables.h"

namespace pipeline::brain::v3::tables {

namespace {
using W = std::string_view;
using S = std::span<const std::string_view>;

// clang-format off
constexpr std::array<W, 8> CONCRETE = {"รถ", "แมว", "บ้าน", "น้ำ", "ดิน", "car", "house", "water"};
// Array lengths are written by hand. Too many words fail to compile, but too few leave empty views
// at the end, so change the count together with the list.
constexpr std::array<W, 7> ABSTRACT = {"ความรัก", "เสรีภาพ", "ปรัชญา", "love", "freedom", "idea", "concept"};
constexpr std::array<W, 7> POSITIVE = {"ดี", "สุข", "สวย", "เก่ง", "good", "happy", "beautiful"};
constexpr std::array<W, 9> NEGATIVE = {"เศร้า", "แย่", "เสียใจ", "ร้าย", "sad", "bad", "ugly", "ใจหาย", "ทุกข์"};
constexpr std::array<W, 9> LIVING = {"แมว", "หมา", "คน", "ปลา", "ต้นไม้", "cat", "dog", "human", "fish"};
// น้ำ is also in CONCRETE, as แมว is in both CONCRETE and LIVING: one word may feed several
// eigenfunctions.
constexpr std::array<W, 7> NONLIVING = {"หิน", "เหล็ก", "น้ำ", "ไฟ", "stone", "metal", "computer"};
constexpr std::array<W, 6> PAST = {"เคย", "แล้ว", "โบราณ", "ประวัติศาสตร์", "history", "ancient"};
constexpr std::array<W, 5> PRESENT = {"ตอนนี้", "ปัจจุบัน", "กำลัง", "now", "current"};
// จะ is also the tail of น่าจะ in UNCERTAIN, so a text with that word contains keywords of both
// lists.
constexpr std::array<W, 6> FUTURE = {"จะ", "อนาคต", "แผน", "future", "plan", "will"};
constexpr std::array<W, 6> SMALL = {"เล็ก", "น้อย", "นิด", "small", "tiny", "micro"};
constexpr std::array<W, 6> LARGE = {"ใหญ่", "มาก", "มหา", "large", "huge", "mega"};
constexpr std::array<W, 6> CERTAIN = {"แน่นอน", "ต้อง", "เสมอ", "always", "must", "certain"};
constexpr std::array<W, 6> UNCERTAIN = {"อาจ", "บางที", "น่าจะ", "maybe", "perhaps", "might"};
constexpr std::array<W, 9> HEALTH = {"สุขภาพ", "โรค", "ยา", "วิตามิน", "อาการ", "health", "disease", "medicine", "vitamin"};
constexpr std::array<W, 7> SCIENCE = {"วิทยาศาสตร์", "ฟิสิกส์", "เคมี", "ชีววิทยา", "science", "physics", "chemistry"};
// The capitals in AI do not matter to the result; a test expects "ai" and "AI" to encode alike.
constexpr std::array<W, 7> TECHNOLOGY = {"คอมพิวเตอร์", "AI", "โปรแกรม", "software", "digital", "internet", "blockchain"};
constexpr std::array<W, 8> HISTORY = {"ประวัติศาสตร์", "สมัย", "อารยธรรม", "สงคราม", "history", "era", "war", "ancient"};
constexpr std::array<W, 8> NATURE = {"ธรรมชาติ", "ป่า", "ทะเล", "ภูเขา", "nature", "forest", "ocean", "mountain"};
constexpr std::array<W, 8> FOOD = {"อาหาร", "ทำอาหาร", "สูตร", "ผัด", "ต้ม", "food", "cooking", "recipe"};
constexpr std::array<W, 9> EMOTION = {"รู้สึก", "อารมณ์", "ดีใจ", "เศร้า", "โกรธ", "feel", "emotion", "happy", "angry"};
constexpr std::array<W, 7> EDUCATION = {"เรียน", "สอน", "โรงเรียน", "มหาวิทยาลัย", "education", "school", "learn"};
constexpr std::array<W, 8> ECONOMICS = {"เศรษฐกิจ", "เงิน", "หุ้น", "GDP", "ธนาคาร", "economy", "finance", "money"};
constexpr std::array<W, 8> LAW = {"กฎหมาย", "สิทธิ", "พ.ร.บ.", "ศาล", "law", "legal", "court", "rights"};
constexpr std::array<W, 8> ART = {"ศิลปะ", "ดนตรี", "วรรณกรรม", "ภาพยนตร์", "art", "music", "literature", "film"};
constexpr std::array<W, 8> SPORTS = {"กีฬา", "ฟุตบอล", "วิ่ง", "แข่ง", "sport", "football", "run", "race"};
// clang-format on
}  // namespace

// The extern declaration in the included header gives this constexpr table external linkage;
// without it the array would be private to this translation unit and other users would fail to
// link. Each row's id equals its index, and pole_count equals the number of filled spans, with S()
// padding the rest.
constexpr std::array<EigenFunction, 18> EIGENFUNCTIONS = {{
    {0, "concrete_abstract", 2, {S(CONCRETE), S(ABSTRACT), S()}},
    {1, "positive_negative", 2, {S(POSITIVE), S(NEGATIVE), S()}},
    {2, "living_nonliving", 2, {S(LIVING), S(NONLIVING), S()}},
    {3, "temporal", 3, {S(PAST), S(PRESENT), S(FUTURE)}},
    {4, "scale", 2, {S(SMALL), S(LARGE), S()}},
    {5, "certainty", 2, {S(CERTAIN), S(UNCERTAIN), S()}},
    {6, "health", 1, {S(HEALTH), S(), S()}},
    {7, "science", 1, {S(SCIENCE), S(), S()}},
    {8, "technology", 1, {S(TECHNOLOGY), S(), S()}},
    {9, "history", 1, {S(HISTORY), S(), S()}},
    {10, "nature", 1, {S(NATURE), S(), S()}},
    {11, "food", 1, {S(FOOD), S(), S()}},
    {12, "emotion", 1, {S(EMOTION), S(), S()}},
    {13, "education", 1, {S(EDUCATION), S(), S()}},
    {14, "economics", 1, {S(ECONOMICS), S(), S()}},
    {15, "law", 1, {S(LAW), S(), S()}},
    {16, "art", 1, {S(ART), S(), S()}},
    {17, "sports", 1, {S(SPORTS), S(), S()}},
}};

}  // namespace pipeline::brain::v3::tables
