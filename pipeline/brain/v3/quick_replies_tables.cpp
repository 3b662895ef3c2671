// Fixed Thai texts of the quick replies, one entry per line.

#include "pipeline/brain/v3/quick_replies_tables.h"

#include <cstddef>

namespace pipeline::brain::v3::tables {

namespace {

// A std::array initialised with fewer texts than its size compiles silently and leaves the rest
// empty. This check turns such a gap into a compile error through the assertions at the end.
template <std::size_t N>
constexpr bool filled(const std::array<std::string_view, N>& a) {
    for (const auto& x : a) {
        if (x.empty()) return false;
    }
    return true;
}

template <std::size_t N>
constexpr bool filled(const std::array<WordsReply, N>& a) {
    for (const auto& x : a) {
        // Only the first word and the reply are required. The other two places may be empty, since
        // has_any skips them.
        if (x.words[0].empty() || x.reply.empty()) return false;
    }
    return true;
}

}  // namespace

// A constexpr at namespace scope normally has internal linkage. The extern declarations in the
// included header are what make these tables visible to other sources, and the sizes there must
// change together with the ones here.
constexpr std::array<std::string_view, 3> GREETING_REPLIES = {
    "สวัสดีครับ มีอะไรให้ช่วยไหมครับ?",
    "สวัสดีครับ ถามอะไรได้เลยครับ",
    "สวัสดีครับ ยินดีให้บริการครับ",
};

constexpr std::array<std::string_view, 3> GRATITUDE_REPLIES = {
    "ยินดีครับ ถ้ามีอะไรสงสัยถามได้เลยนะครับ",
    "ไม่เป็นไรครับ ยินดีช่วยเสมอครับ",
    "ด้วยความยินดีครับ",
};

constexpr std::array<std::string_view, 2> FAREWELL_REPLIES = {
    "ลาก่อนครับ แล้วเจอกันนะครับ",
    "บายครับ ถ้ามีอะไรกลับมาถามได้เลยนะครับ",
};

constexpr std::array<std::string_view, 3> LAUGH_REPLIES = {
    "😄 ครับ",
    "555 ครับ",
    "😊",
};

constexpr std::array<std::string_view, 2> AFFIRM_REPLIES = {
    "ครับ มีอะไรอื่นอีกไหมครับ?",
    "ได้ครับ ถ้ามีคำถามเพิ่มถามได้เลยนะครับ",
};

constexpr std::array<std::string_view, 2> UNCLEAR_REPLIES = {
    "ช่วยบอกเพิ่มเติมได้ไหมครับว่าต้องการรู้เรื่องอะไร?",
    "ขออภัยครับ ช่วยอธิบายเพิ่มได้ไหมครับ?",
};

// Asks what to eat, not anything that names food ("คนเป็นเบาหวานควรกินน้ำตาลไหม" asks a fact of health).
constexpr std::string_view MEAL_REQUEST_PATTERN =
    R"re((?:กิน|ทาน)\s*(?:อะไร|ไร)\s*ดี|(?:ข้าว|มื้อ)\S{0,12}?(?:ทำ|กิน|ทาน)\s*อะไร\s*ดี|อาหาร\s*อะไร\s*(?:ดี|อร่อย)|เมนู.{0,20}?(?:อะไร\s*ดี|แนะนำ)|แนะนำ.{0,20}?(?:อาหาร|เมนู|ร้าน\s*อาหาร)|อาหาร.{0,20}?อะไร\s*ดี|\bwhat\s+(?:should|shall)\s+(?:i|we)\s+(?:eat|cook|have\s+for)\b)re";

// The order matters to the tests, which pick index 1 and look for a dish named in the second text.
constexpr std::array<std::string_view, 3> MEAL_SUGGESTIONS = {
    "เมนูง่ายๆ ที่แนะนำเช่น ผัดกะเพราไข่ดาว ข้าวมันไก่ หรือต้มยำกุ้งครับ ขึ้นอยู่กับความชอบและสิ่งที่มีที่บ้านด้วยนะครับ",
    "แนะนำเมนูไทยคลาสสิก เช่น ข้าวผัด ผัดไทย หรือแกงเขียวหวานครับ ถ้าอยากเบาๆ ก็ต้มจืดหรือยำก็ดีครับ",
    "ขึ้นอยู่กับที่คุณชอบเลยครับ ถ้าอยากอร่อยง่าย แนะนำข้าวหน้าเป็ดหรือข้าวขาหมูครับ",
};

// A single text, so giving it draws no random number, unlike a meal suggestion.
constexpr std::string_view OPINION_REPLY =
    "ขึ้นอยู่กับความชอบของคุณเลยครับ ถ้าบอกเพิ่มเติมได้จะช่วยแนะนำได้ตรงกว่านี้ครับ";

// Rules are tried from the top, so a text holding both a name word and an age word gets the name
// reply. Put a more specific rule above a broader one.
constexpr std::array<WordsReply, 4> CHITCHAT_RULES = {{
    {{"ชื่อ", "เป็นใคร", "name"}, "ผมชื่อ PLOVEX ครับ เป็น AI ที่สร้างโดยคุณชลิต ยินดีที่ได้รู้จักครับ"},
    {{"เป็นไง", "สบายดี", "how are"}, "สบายดีครับ ขอบคุณที่ถามครับ มีอะไรให้ช่วยไหมครับ?"},
    {{"ทำอะไรอยู่", "doing", ""}, "กำลังรอช่วยตอบคำถามครับ ถามมาได้เลยครับ"},
    {{"อายุ", "how old", ""}, "ผมเป็น AI ไม่มีอายุครับ แต่ถูกสร้างโดยคุณชลิตบนระบบ PLOVEX ครับ"},
}};

// Through sourced_quick_reply this is reached only by a question about the system itself that
// holds none of the rule words.
constexpr std::string_view CHITCHAT_FALLBACK = "ผมเป็น PLOVEX AI ครับ ถามอะไรได้เลยครับ";

// Order decides here too: "เวลาเดือนนี้" holds words of the first two rules and gets the time. A
// question about the day matches no rule and falls through to DATE_REPLY.
constexpr std::array<WordsReply, 3> DATETIME_RULES = {{
    {{"กี่โมง", "เวลา", "time"}, "ตอนนี้เวลา {hour}:{minute} น. ครับ"},
    {{"เดือน", "month", ""}, "ตอนนี้เป็นเดือน{month} พ.ศ. {year} ครับ"},
    {{"ปีนี้", "year", ""}, "ปีนี้คือ พ.ศ. {year} (ค.ศ. {ce_year}) ครับ"},
}};

// Gives the date twice: in words with the Buddhist-era year and an unpadded day, then in digits
// with padding and the common-era year. 7 March 2027 shows "7" and 2570 first, then 07/03/2027.
constexpr std::string_view DATE_REPLY = "วันนี้วัน{weekday}ที่ {day} {month} พ.ศ. {year} ครับ ({dd}/{mm}/{yyyy})";

// Indexed by (tm_wday + 6) % 7, so Monday (1) reads place 0 and Sunday (0) reads place 6. Starting
// the list on another day would shift each name.
constexpr std::array<std::string_view, 7> THAI_WEEKDAYS = {
    "จันทร์", "อังคาร", "พุธ", "พฤหัสบดี", "ศุกร์", "เสาร์", "อาทิตย์",
};

// Evaluated at compile time. Raising a size to 4 while listing three texts fails here instead of
// letting a pick return a blank reply. Add a line for each new table.
static_assert(filled(GREETING_REPLIES));
static_assert(filled(GRATITUDE_REPLIES));
static_assert(filled(FAREWELL_REPLIES));
static_assert(filled(LAUGH_REPLIES));
static_assert(filled(AFFIRM_REPLIES));
static_assert(filled(UNCLEAR_REPLIES));
static_assert(filled(MEAL_SUGGESTIONS));
static_assert(filled(CHITCHAT_RULES));
static_assert(filled(DATETIME_RULES));
static_assert(filled(THAI_WEEKDAYS));

}  // namespace pipeline::brain::v3::tables
