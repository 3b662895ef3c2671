/*
 * Supplies the data that the logic rules run on: regular expressions that recognise a question and
 * capture its numbers or names, and the Thai texts that the results are put into. A rule typically
 * tests its cue pattern, reads the capture groups by number, computes, and fills the {} slots from
 * left to right. Position is therefore the contract: moving an array entry, a capture group or a
 * slot changes an answer without any compile error. The day and category tables are linked in the
 * same way, by index or by pointer. Everything here is constant and can be read from any thread.
 */
#include "pipeline/brain/v3/logic_engine_tables.h"

namespace pipeline::brain::v3::logic_tables {

// The position is the day number, Monday being 0. medicine_schedule indexes this with a remainder
// of 7, so the order must be that of the week and agree with the numbers in DAY_MAP.
const std::array<std::string_view, 7> THAI_DAYS = {
    "จันทร์", "อังคาร", "พุธ", "พฤหัสบดี", "ศุกร์", "เสาร์", "อาทิตย์",
};

// Each day is listed bare and with the prefix วัน, both under the same number. The bare name is
// contained in the prefixed one, so either spelling leads to the same index.
const std::array<DayEntry, 14> DAY_MAP = {{
    {"จันทร์", 0},
    {"อังคาร", 1},
    {"พุธ", 2},
    {"พฤหัสบดี", 3},
    {"ศุกร์", 4},
    {"เสาร์", 5},
    {"อาทิตย์", 6},
    {"วันจันทร์", 0},
    {"วันอังคาร", 1},
    {"วันพุธ", 2},
    {"วันพฤหัสบดี", 3},
    {"วันศุกร์", 4},
    {"วันเสาร์", 5},
    {"วันอาทิตย์", 6},
}};

namespace {

// The declared size must match the list. Too small a number fails to compile, but too large a one
// leaves empty words at the end, which still count in size().
constexpr std::array<std::string_view, 20> ANIMALS = {
    "แมว", "สุนัข", "ปลา", "นก", "หมา", "ช้าง", "กระต่าย", "ม้า", "วัว", "ควาย",
    "ลิง", "เสือ", "สิงโต", "กวาง", "หมู", "ไก่", "เป็ด", "งู", "กบ", "จระเข้",
};
constexpr std::array<std::string_view, 14> FRUITS = {
    "แอปเปิ้ล", "ส้ม", "กล้วย", "มะม่วง", "องุ่น", "สตรอว์เบอร์รี", "แตงโม",
    "ลิ้นจี่", "ทุเรียน", "มังคุด", "เงาะ", "ลำไย", "มะละกอ", "สับปะรด",
};
constexpr std::array<std::string_view, 7> VEGETABLES = {
    "แครอท", "บร็อคโคลี", "มะเขือเทศ", "กะหล่ำ", "ผักกาด", "ผักบุ้ง", "ข้าวโพด",
};
// The short word รถ is contained in รถยนต์, รถไฟ, รถบัส and รถเมล์, which stay in the same
// category however they are matched.
constexpr std::array<std::string_view, 9> VEHICLES = {
    "รถยนต์", "รถ", "เรือ", "เครื่องบิน", "จักรยาน", "รถไฟ", "มอเตอร์ไซค์", "รถบัส", "รถเมล์",
};
// ส้ม is both a colour and a fruit, so it is in FRUITS too. In CATEGORY_WORDS the fruits come
// before the colours.
constexpr std::array<std::string_view, 9> COLOURS = {
    "แดง", "เขียว", "น้ำเงิน", "เหลือง", "ส้ม", "ม่วง", "ชมพู", "ขาว", "ดำ",
};
constexpr std::array<std::string_view, 6> INSTRUMENTS = {
    "กีตาร์", "เปียโน", "ไวโอลิน", "กลอง", "ขลุ่ย", "ซอ",
};
constexpr std::array<std::string_view, 8> COUNTRIES = {
    "ไทย", "ญี่ปุ่น", "จีน", "อเมริกา", "อังกฤษ", "ฝรั่งเศส", "เยอรมัน", "เกาหลี",
};
// Some of these short words occur inside words of other lists: ขา in ขาว and ตา in กีตาร์.
// Comparing whole words and searching for substrings would therefore give different categories.
constexpr std::array<std::string_view, 9> BODY_PARTS = {
    "ตา", "หู", "จมูก", "ปาก", "แขน", "ขา", "มือ", "เท้า", "หัว",
};
constexpr std::array<std::string_view, 6> FURNITURE = {
    "โต๊ะ", "เก้าอี้", "ตู้", "เตียง", "ชั้น", "โซฟา",
};

}  // namespace

// The lists differ in length, so each entry holds a label, a pointer to the first word and a
// count. The pointers stay valid because the arrays have static storage. Where a word is in two
// lists, the order here can decide between them.
const std::array<Category, 9> CATEGORY_WORDS = {{
    {"สัตว์", ANIMALS.data(), ANIMALS.size()},
    {"ผลไม้", FRUITS.data(), FRUITS.size()},
    {"ผัก", VEGETABLES.data(), VEGETABLES.size()},
    {"ยานพาหนะ", VEHICLES.data(), VEHICLES.size()},
    {"สี", COLOURS.data(), COLOURS.size()},
    {"เครื่องดนตรี", INSTRUMENTS.data(), INSTRUMENTS.size()},
    {"ประเทศ", COUNTRIES.data(), COUNTRIES.size()},
    {"อวัยวะ", BODY_PARTS.data(), BODY_PARTS.size()},
    {"เฟอร์นิเจอร์", FURNITURE.data(), FURNITURE.size()},
}};

// Pattern 1 captures the low end, the high end and the two divisors. Numbers from 1 to 100
// divisible by 3 or 5 come to 33 + 20 - 6 = 47, since multiples of 15 are in both counts.
const std::array<std::string_view, 5> SUMMATION_PATTERNS = {
    // 0 a magic-square question is the puzzle rules'
    R"re((?:ตาราง|3\s*x\s*3|3×3|magic))re",
    // 1 counting multiples, 2-3 a range sum, 4 the triangular sum
    R"re((?:เลข|จำนวน)?\s*(\d+)\s*(?:ถึง|-)\s*(\d+).*?(?:หาร)\s*(\d+)\s*(?:หรือ|และ|กับ)\s*(\d+)\s*(?:ลงตัว))re",
    R"re((?:เลข|จำนวน|ผลรวม)?\s*(\d+)\s*(?:ถึง|-)\s*(\d+).*?(?:ผลรวม|รวม|เท่ากับ))re",
    R"re((?:ผลรวม).*?(\d+)\s*(?:ถึง|-)\s*(\d+))re",
    R"re(1\s*\+\s*2\s*\+\s*3\s*\+?\s*\.{2,3}\s*\+?\s*(\d+))re",
};

// Format 1 shows the closed form for a range that starts at 1, such as 100×(100+1)/2 = 5050, and
// format 2 is for a range with any start.
const std::array<std::string_view, 4> SUMMATION_FORMATS = {
    "เลข {}-{} ที่หาร {} หรือ {} ลงตัว = {} ตัว (inclusion-exclusion)",
    "ผลรวม 1 ถึง {} = {}×({}+1)/2 = {}",
    "ผลรวม {} ถึง {} = {}",
    "1 + 2 + 3 + ... + {} = {}",
};

// The two patterns accept the equations in either order, so their groups are swapped: group 1 is
// the sum in the first and the difference in the second. A sum of 10 and a difference of 2 give x
// = 6 and y = 4. Spaces are allowed around the equals sign but not inside x+y or x-y.
const std::array<std::string_view, 2> SYSTEM_PATTERNS = {
    R"re(x\+y\s*=\s*(\d+\.?\d*).*?x-y\s*=\s*(\d+\.?\d*))re",
    R"re(x-y\s*=\s*(\d+\.?\d*).*?x\+y\s*=\s*(\d+\.?\d*))re",
};

const std::array<std::string_view, 1> SYSTEM_FORMATS = {
    "x = {}, y = {}ครับ (x+y={}, x-y={})",
};

// Each pattern captures a worked example and then the case asked about. "5! = 120, 6!" yields 5,
// 120 and 6, and the power form yields five numbers. In the logarithm form the subscript is
// optional and not captured.
const std::array<std::string_view, 3> CONTINUATION_PATTERNS = {
    R"re((\d+)\s*!\s*=\s*(\d+).*?(\d+)\s*!)re",
    R"re((\d+)\s*\^\s*(\d+)\s*=\s*(\d+).*?(\d+)\s*\^\s*(\d+))re",
    R"re(log\s*[₂²]?\s*\(?\s*(\d+)\s*\)?\s*=\s*(\d+).*?log\s*[₂²]?\s*\(?\s*(\d+))re",
};

const std::array<std::string_view, 3> CONTINUATION_FORMATS = {
    "{}! = {}ครับ",
    "{}^{} = {}ครับ",
    "log{}({}) = {}ครับ",
};

// A name is a run of Latin or Thai characters. Thai does not put spaces between words, so a name
// can swallow the word beside it. In pattern 3 the second name is matched lazily for that reason,
// which leaves ได้ and the question ending outside it.
const std::array<std::string_view, 5> TRANSITIVE_PATTERNS = {
    // 0 first > second, 1-2 second > first
    R"re(([A-Za-zก-๙]+)\s*(?:มากกว่า|สูงกว่า|ใหญ่กว่า|>|แพงกว่า|เร็วกว่า|ดีกว่า)\s*([A-Za-zก-๙]+))re",
    R"re(([A-Za-zก-๙]+)\s*(?:น้อยกว่า|ต่ำกว่า|เล็กกว่า|ถูกกว่า|ช้ากว่า)\s*([A-Za-zก-๙]+))re",
    R"re(([A-Za-zก-๙]+)\s*<\s*([A-Za-zก-๙]+))re",
    // 3 a yes/no question ("... ได้ไหม" too), 4 "who is more" of two
    R"re(([A-Za-zก-๙]+)\s*(?:มากกว่า|สูงกว่า|ใหญ่กว่า|>)\s*([A-Za-zก-๙]+?)\s*(?:ได้)?\s*(?:ใช่ไหม|ถูกไหม|จริงไหม|หรือไม่|ไหม))re",
    R"re((?:ใคร).*(?:มากกว่า|สูงกว่า|เร็วกว่า))re",
};

// A modal word between a name and its comparison ("C จะมากกว่า A").
const std::string_view TRANSITIVE_MODAL =
    R"re(จะ\s*(?=มากกว่า|สูงกว่า|ใหญ่กว่า|แพงกว่า|เร็วกว่า|ดีกว่า|น้อยกว่า|ต่ำกว่า|เล็กกว่า|ถูกกว่า|ช้ากว่า))re";

// A question the order of the premises alone does not answer.
const std::string_view TRANSITIVE_ASKING = R"re(ใคร|อะไร|ไหม|ไหน|เท่าไร|กี่|\?|\bwho\b|\bwhich\b|\bwhat\b)re";

// The flag is true for the words that ask for the low end of the ordering (least, lowest,
// smallest, shortest) and false for those that ask for the high end.
const std::array<Superlative, 8> TRANSITIVE_WORDS = {{
    {"น้อยที่สุด", true},
    {"ต่ำที่สุด", true},
    {"เล็กที่สุด", true},
    {"เตี้ยที่สุด", true},
    {"มากที่สุด", false},
    {"สูงที่สุด", false},
    {"ใหญ่ที่สุด", false},
    {"ยาวที่สุด", false},
}};

const std::array<std::string_view, 5> TRANSITIVE_FORMATS = {
    "ใช่ครับ {} มากกว่า {}",
    "ไม่ใช่ครับ {} มากกว่า {}",
    "{} {}ครับ",
    "{} มากกว่าครับ",
    "เรียงจากมากไปน้อย: {}ครับ",
};

// Pattern 0 counts days forward and pattern 1 back, matching the plus and minus formats at the
// same positions in DAY_FORMATS.
const std::array<std::string_view, 2> DAY_PATTERNS = {
    R"re(อีก\s*(\d+)\s*วัน)re",
    R"re((?:ก่อนหน้า|ย้อนไป|ลบ)\s*(\d+)\s*วัน)re",
};

const std::array<std::string_view, 2> DAY_FORMATS = {
    "{} + {} วัน = วัน{}ครับ",
    "{} - {} วัน = วัน{}ครับ",
};

// Pattern 0 recognises the question, pattern 1 finds the Thai phrase with the spaces after it, and
// pattern 2 separates the items. The + makes a comma followed by a space one separator, so no
// empty item arises between them.
const std::array<std::string_view, 3> ODD_PATTERNS = {
    R"re(ไม่เข้า(?:พวก|กลุ่ม)|odd\s*one\s*out)re",
    R"re((?:ไม่เข้าพวก|ไม่เข้ากลุ่ม)\s*)re",
    R"re([,\s]+)re",
};

const std::array<std::string_view, 2> ODD_FORMATS = {
    "{} ไม่เข้าพวกครับ (เป็น{} ส่วนที่เหลือเป็น{})",
    "{} ไม่เข้าพวกครับ",
};

// The first pattern needs a unit after the number, so มีไข่ 6 ฟอง yields 6 while a bare number
// does not match.
const std::array<std::string_view, 2> ITEM_PATTERNS = {
    R"re((?:มี\s*(?:ไข่|ลูก|ผล|ชิ้น|อัน)?)\s*(\d+)\s*(?:ฟอง|ลูก|ผล|ชิ้น|อัน))re",
    R"re(แตก\s*(\d+))re",
};

const std::array<std::string_view, 4> ITEM_FORMATS = {
    "มี {}",
    "แตก {}",
    "เหลือ {}",
    " ฟองครับ (ทอดและกินเป็นการใช้ไข่ที่แตกแล้ว)",
};

// A dot separates hours from minutes as well as a colon, so 3.30 looks like a time, and the angle
// cue in pattern 1 tells it from a plain decimal. The digits are not limited to clock values:
// 29:75 matches too.
const std::array<std::string_view, 2> CLOCK_PATTERNS = {
    R"re((\d{1,2})\s*[:\.]\s*(\d{2}))re",
    R"re((?:มุม|องศา|angle|degree))re",
};

// The minutes are padded to two digits, so 3 and 5 show as 3:05.
const std::array<std::string_view, 1> CLOCK_FORMATS = {
    "เวลา {}:{:02d} เข็มสั้นกับเข็มยาวทำมุม {}°ครับ",
};

const std::array<std::string_view, 4> DOOR_PATTERNS = {
    R"re((?:ประตู|door)\s*\d*\s*บาน.*(?:รางวัล|prize))re",
    R"re((?:เปลี่ยน|switch|สลับ))re",
    R"re(ประตู.*บาน.*(?:รางวัล|หลัง))re",
    R"re((?:เลือก|เปิด|พิธีกร))re",
};

const std::string_view DOOR_ANSWER = "ควรเปลี่ยนครับ เปลี่ยนมีโอกาสชนะ 2/3 (66.7%) ไม่เปลี่ยนมีแค่ 1/3 (33.3%)";

const std::array<std::string_view, 8> LIAR_PATTERNS = {
    // 0-4 when the rules apply
    R"re(พูดจริง)re",
    R"re(โกหก|พูดเท็จ)re",
    R"re(เกาะ)re",
    R"re((?:พูดจริง|จริง))re",
    R"re((?:เท็จ|โกหก))re",
    // 5-7 the three puzzles
    R"re(บอกว่า.*บอกว่า)re",
    R"re([bB]\s*(?:จะ)?บอก.*(?:จริง|ไหม|ไม่))re",
    R"re((?:ถาม|คำถาม))re",
};

const std::array<std::string_view, 3> LIAR_ANSWERS = {
    "เมื่อคนพูดจริงรายงานสิ่งที่คนโกหกจะบอก → ผลลัพธ์เป็นคำโกหก (กลับด้าน 1 ชั้น) ดังนั้นข้อความที่ได้ยินจะเป็นเท็จครับ",
    "B โกหกเสมอ ดังนั้น B จะไม่บอกจริง ข้อความ 1+1=3 ที่ A บอกว่า B จะพูด → เป็นเท็จครับ",
    "ถามคนใดคนหนึ่งว่า 'ถ้าฉันถามคนอีกเกาะ เขาจะชี้ทางไหน?' แล้วไปทางตรงข้าม ไม่ว่าถามใครก็จะได้คำตอบเดียวกัน (ชี้ไปทางเกาะเท็จ)",
};

// A question mark alone satisfies the cue, so reason_sequence relies on the run of numbers and the
// minimum of three terms to turn other questions away.
const std::array<std::string_view, 2> SEQUENCE_PATTERNS = {
    R"re((?:ลำดับ|ถัดไป|ต่อไป|next|sequence|\?))re",
    R"re(\d+\.?\d*)re",
};

// The index is tied to the branches of reason_sequence. Entry 11 takes the next value, the factor
// and a shift that carries its own sign, so it reads a(n) = 2×a(n-1)+1, or ends after the bracket
// when the shift is empty.
const std::array<std::string_view, 13> SEQUENCE_FORMATS = {
    "ถัดไป = {} (ผลต่าง = {})",
    "ถัดไป = {} (อัตราส่วน = {})",
    "ถัดไป = {}",
    "ถัดไป = {} (Fibonacci)",
    "ถัดไป = {} (n^{})",
    "ถัดไป = {} (factorial)",
    "ถัดไป = {} (n! starting from 0!)",
    "ถัดไป = {} (2^n - 1)",
    "ถัดไป = {} (เลขสามเหลี่ยม)",
    "ถัดไป = {} (เลขสามเหลี่ยม)",
    "ถัดไป = {}",
    "ถัดไป = {} (a(n) = {}×a(n-1){})",
    "ถัดไป = {} (จำนวนเฉพาะ)",
};

// The first pattern needs a digit after the equals sign, so the "4 = ?" that the second looks for
// is not taken as one of the known pairs.
const std::array<std::string_view, 2> PATTERN_PATTERNS = {
    R"re((\d+)\s*=\s*(\d+))re",
    R"re((\d+)\s*=\s*\?)re",
};

// The second slot follows x directly and brings its own sign, or is empty: y = 3x+2, 4 = 14.
const std::array<std::string_view, 1> PATTERN_FORMATS = {
    "pattern: y = {}x{}, {} = {}ครับ",
};

// Each run of digits counts, in order of appearance, so a decimal such as 2.5 would be read as two
// integers and shift the ones after it.
const std::array<std::string_view, 2> EXCHANGE_PATTERNS = {
    R"re(แลก|แลกได้|แลกเป็น)re",
    R"re((\d+))re",
};

const std::array<std::string_view, 1> EXCHANGE_FORMATS = {
    "มี {} ลูก → ได้ {} ลูก (ขั้น 1) → ได้ {} ลูก (ขั้น 2) = {} ลูกครับ",
};

// The cue ยา also occurs inside longer words such as ยาว, so medicine_schedule requires both
// counts as well. The daily count may be given in times or tablets, and either is used as tablets
// a day.
const std::array<std::string_view, 3> MEDICINE_PATTERNS = {
    R"re((?:ยา|เม็ด|pill|medicine))re",
    R"re((?:ยา)?\s*(\d+)\s*(?:เม็ด|เม็ดยา))re",
    R"re((?:วันละ)\s*(\d+)\s*(?:เวลา|ครั้ง|เม็ด))re",
};

// Entry 0 is a complete answer. Entries 1 to 3 are joined: the body, the leftover tablets when
// there are some, and the closing particle, which is why entry 2 starts with a space.
const std::array<std::string_view, 4> MEDICINE_FORMATS = {
    "ยา {} เม็ด กินวันละ {} = {} วัน เริ่มวัน{} หมดวัน{}ครับ",
    "ยา {} เม็ด กินวันละ {} = กิน {} วัน",
    " เหลือ {} เม็ด",
    "ครับ",
};

// The order is also the order of trial. Pattern 10 takes any two head counts after a lift and so
// has to come after the stricter 9. Group order matters as well: 7 captures the length, the low
// digit and the high digit, and 11 the total, the two groups and those who like neither.
const std::array<std::string_view, 13> COMBINATORICS_PATTERNS = {
    // 0 handshakes, 1 edges of a complete graph, 2 lines through points
    R"re((\d+)\s*(?:คน).*?(?:จับมือ|handshake))re",
    R"re((?:graph|กราฟ)?\s*(\d+)\s*(?:nodes?|จุด|โหนด).*?(?:เชื่อม|edge|เส้น))re",
    R"re((\d+)\s*(?:จุด).*?(?:ลากเส้น|เส้นตรง).*?(?:กี่|ได้))re",
    // 3-4 the sum of two dice
    R"re((?:ลูกเต๋า|เต๋า|dice)\s*(\d+)\s*(?:ลูก)?.*?(?:ผลรวม|sum)\s*(\d+))re",
    R"re((?:ลูกเต๋า|เต๋า|dice).*?(?:โอกาส|probability).*?(?:ผลรวม|ได้)\s*(\d+))re",
    // 5-6 the first three places of a race, 7 numbers of distinct digits
    R"re((\d+)\s*(?:คน).*?(?:แข่ง|วิ่ง).*?(?:ที่\s*1|ที่\s*\d|1\s*,\s*2\s*,\s*3).*?(?:กี่\s*วิธี))re",
    R"re((\d+)\s*(?:คน).*?(?:แข่ง|วิ่ง).*?(?:กี่\s*วิธี).*?(?:ที่\s*1|1\s*,\s*2\s*,\s*3))re",
    R"re((?:เลข|จำนวน)\s*(\d+)\s*หลัก.*?(?:ใช้\s*)?(?:เลข)?\s*(\d+)\s*(?:ถึง|-)\s*(\d+).*?ไม่ซ้ำ)re",
    // 8 a round table, 9-10 lift trips, 11 two overlapping likes, 12 shared birthdays
    R"re((\d+)\s*(?:คน).*?(?:โต๊ะกลม|วงกลม|นั่งรอบ))re",
    R"re((?:ลิฟต์|lift).*?(?:จุ|รับ)\s*(?:คนได้)?\s*(\d+)\s*คน.*?(?:มี\s*)?(?:คน)?\s*(\d+)\s*คน.*?(?:กี่\s*เที่ยว|อย่างน้อย))re",
    R"re((?:ลิฟต์|lift).*?(\d+)\s*คน.*?(\d+)\s*คน)re",
    R"re((\d+)\s*คน.*?(\d+)\s*(?:คน)?.*?ชอบ.*?(\d+)\s*(?:คน)?.*?ชอบ.*?(\d+)\s*(?:คน)?.*?ไม่ชอบ)re",
    R"re((\d+)\s*คน.*?(?:เกิดวันเดียวกัน|birthday))re",
};

// From entry 5 on the numbers no longer follow the patterns: race patterns 5 and 6 share format 5,
// so pattern 7 uses format 6 and pattern 12 uses format 10. Entry 11 is a suffix for entry 10.
const std::array<std::string_view, 12> COMBINATORICS_FORMATS = {
    "{} คนจับมือกัน = C({},2) = {} ครั้ง",
    "{} nodes เชื่อมกันหมด = C({},2) = {} เส้น",
    "{} จุด ลากเส้นตรงได้ C({},2) = {} เส้น",
    "โอกาสผลรวม {} จากเต๋า 2 ลูก = {}/36 = {}",
    "โอกาสผลรวม {} จากเต๋า 2 ลูก = {}/36 ({})",
    "P({},3) = {} × {} × {} = {} วิธี",
    "P({},{}) = {} จำนวน",
    "{} คนนั่งโต๊ะกลม = ({}-1)! = {}! = {} วิธี",
    "{} คน ÷ {} คน/เที่ยว = {} เที่ยว (ปัดขึ้น)",
    "ชอบทั้งสองวิชา = {} + {} - ({} - {}) = {} คน (inclusion-exclusion)",
    "{} คน โอกาสมีคนเกิดวันเดียวกัน ≈ {}%",
    " (ประมาณ 50%)",
};

// The second pattern matches once for each coloured group, and the number of matches is what
// pigeonhole uses. 5 คู่สีดำ 3 คู่สีขาว matches twice, so three socks are needed.
const std::array<std::string_view, 2> SOCKS_PATTERNS = {
    R"re(ถุงเท้า|sock)re",
    R"re((\d+)\s*(?:คู่|ตัว)?\s*(?:สี))re",
};

const std::array<std::string_view, 1> SOCKS_FORMATS = {
    "ต้องหยิบ {} ตัว เพื่อให้แน่ใจว่าได้ 1 คู่ (pigeonhole principle)",
};

}  // namespace pipeline::brain::v3::logic_tables
