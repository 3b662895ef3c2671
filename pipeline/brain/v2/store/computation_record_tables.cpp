/*
 * Supplies the fixed Thai and English vocabulary for reading numbers out of text and for judging
 * what each one is doing there. The number word tables give values, while the name, pronoun and
 * role tables tell a quantity from part of a name, a code, a reference or an instruction. The
 * later tables cover where a result is stated, which operator is asked for and why a number may be
 * set aside. English entries are in lower case, so text has to be lowered before it is compared.
 * Each array's size is part of its type: a count left too high adds blank entries, and every
 * string starts with a blank.
 */
#include "pipeline/brain/v2/store/computation_record_tables.h"

namespace pipeline::brain::v2::store::computation_tables {

// The flag marks words that multiply what precedes them: "two hundred" is 2 × 100. "ten" is
// unflagged because English tens have words of their own, so "twenty-one" is 20 + 1.
const std::array<NumberWord, 32> ENGLISH_NUMBER_WORDS = {{
    {"zero", 0, false},      {"one", 1, false},       {"two", 2, false},       {"three", 3, false},
    {"four", 4, false},      {"five", 5, false},      {"six", 6, false},       {"seven", 7, false},
    {"eight", 8, false},     {"nine", 9, false},      {"ten", 10, false},      {"eleven", 11, false},
    {"twelve", 12, false},   {"thirteen", 13, false}, {"fourteen", 14, false}, {"fifteen", 15, false},
    {"sixteen", 16, false},  {"seventeen", 17, false}, {"eighteen", 18, false}, {"nineteen", 19, false},
    {"twenty", 20, false},   {"thirty", 30, false},   {"forty", 40, false},    {"fifty", 50, false},
    {"sixty", 60, false},    {"seventy", 70, false},  {"eighty", 80, false},   {"ninety", 90, false},
    {"hundred", 100, true},  {"thousand", 1000, true}, {"million", 1000000, true}, {"billion", 1000000000, true},
}};

// Unlike "ten", "สิบ" is flagged, since Thai builds its tens from it: "สามสิบห้า" is 3 × 10 + 5 =
// 35. "เอ็ด" and "ยี่" are the forms of 1 and 2 used in "สิบเอ็ด" (11) and "ยี่สิบ" (20).
const std::array<NumberWord, 17> THAI_NUMBER_WORDS = {{
    {"ศูนย์", 0, false}, {"หนึ่ง", 1, false}, {"เอ็ด", 1, false}, {"สอง", 2, false}, {"ยี่", 2, false},
    {"สาม", 3, false},  {"สี่", 4, false},   {"ห้า", 5, false},  {"หก", 6, false},  {"เจ็ด", 7, false},
    {"แปด", 8, false},  {"เก้า", 9, false},  {"สิบ", 10, true},  {"ร้อย", 100, true}, {"พัน", 1000, true},
    {"หมื่น", 10000, true}, {"แสน", 100000, true},
}};

// Thai puts no spaces between words, so a number word can be just the start of another:
// "สามเหลี่ยม" is a triangle, and "ห้าง" begins with "ห้า" (5).
const std::array<std::string_view, 17> THAI_NUMBER_NAME_ENDS = {
    "เหลี่ยม", "กลาง", "การ", "รวม", "บริการ", "ล้อ", "ล้ม", "แยก", "ละ",
    "ง", "ธ", "เณร", "ดี", "สาย", "ทิศ", "แผ่นดิน", "ทหาร"};

// After these, "one" points at a thing and counts nothing: "which one is larger, 7 or 9" holds two
// numbers, not three.
const std::array<std::string_view, 12> ONE_AS_PRONOUN_AFTER = {
    "which", "the", "this", "that", "each", "every", "any", "no", "some", "another", "other", "someone"};

// Where entries overlap ("zip code" and "code", "หมู่" and "หมู่ที่") they carry the same role, so
// it does not matter which one matches; a new entry should keep to that.
const std::array<NumberRoleWord, 38> ROLE_BEFORE = {{
    {"ร้าน", NAME_ROLE},
    {"ร้านค้า", NAME_ROLE},
    {"shop", NAME_ROLE},
    {"store", NAME_ROLE},
    {"ถนน", REFERENCE_ROLE},
    {"ซอย", REFERENCE_ROLE},
    {"หมู่", REFERENCE_ROLE},
    {"หมู่ที่", REFERENCE_ROLE},
    {"ทางหลวง", REFERENCE_ROLE},
    {"ทางหลวงหมายเลข", REFERENCE_ROLE},
    {"ถนนสาย", REFERENCE_ROLE},
    {"เลขที่", REFERENCE_ROLE},
    {"บ้านเลขที่", REFERENCE_ROLE},
    {"ห้อง", REFERENCE_ROLE},
    {"ชั้น", REFERENCE_ROLE},
    {"road", REFERENCE_ROLE},
    {"route", REFERENCE_ROLE},
    {"highway", REFERENCE_ROLE},
    {"street", REFERENCE_ROLE},
    {"room", REFERENCE_ROLE},
    {"flight", REFERENCE_ROLE},
    {"bus", REFERENCE_ROLE},
    {"gate", REFERENCE_ROLE},
    {"platform", REFERENCE_ROLE},
    {"รหัสไปรษณีย์", CODE_ROLE},
    {"รหัส", CODE_ROLE},
    {"postcode", CODE_ROLE},
    {"postal code", CODE_ROLE},
    {"zip code", CODE_ROLE},
    {"zip", CODE_ROLE},
    {"code", CODE_ROLE},
    {"โทร", CODE_ROLE},
    {"เบอร์", CODE_ROLE},
    {"phone", CODE_ROLE},
    {"tel", CODE_ROLE},
    {"ทศนิยม", INSTRUCTION_ROLE},
    {"round to", INSTRUCTION_ROLE},
    {"rounded to", INSTRUCTION_ROLE},
}};

// The hyphen belongs to "-eleven", tying the name to a digit written directly before it.
const std::array<NumberRoleWord, 6> ROLE_AFTER = {{
    {"decimal places", INSTRUCTION_ROLE},
    {"decimal place", INSTRUCTION_ROLE},
    {"significant figures", INSTRUCTION_ROLE},
    {"ตำแหน่ง", INSTRUCTION_ROLE},
    {"dp", INSTRUCTION_ROLE},
    {"-eleven", NAME_ROLE},
}};

// Read by the word tables, "ร้อยเอ็ด" would come to 100 + 1 = 101 and "สามร้อยยอด" would start
// with 300.
const std::array<std::string_view, 14> NUMBER_WORD_NAMES = {
    "ร้อยเอ็ด",  "สามร้อยยอด", "สามพราน", "สามโคก", "สามชุก",   "สามง่าม",   "สามเงา",
    "สองพี่น้อง", "สองแคว",    "สี่คิ้ว",     "แปดริ้ว",  "เก้าเลี้ยว", "เจ็ดเสมียน", "seven-eleven"};

// Longer forms stand beside shorter ones because the result comes right after its marker: in
// "ตรงกับ พ.ศ. 2567" the number follows "พ.ศ.", not "ตรงกับ".
const std::array<std::string_view, 22> RESULT_MARKERS = {
    "=",    "≈",  "คือ",  "เท่ากับ",  "ตรงกับ",    "ตรงกับ พ.ศ.", "ตรงกับ ค.ศ.", "ทอน",
    "เหลือ", "ได้", "มี",   "= จ่าย",  "ดอกเบี้ย",   "ฐานสิบ",      "ฐานสิบหก",    "เพิ่มขึ้น",
    "ลดลง", "is", "are", "equals", "equal to", "ปรากฏ"};

// Spellings fold to one sign, so "7 คูณด้วย 8" and "7 × 8" compare equal. "**" must be matched
// whole: "2 ** 3" is 8, but read as "*" it gives 6.
const std::array<MessageOperator, 28> MESSAGE_OPERATORS = {{
    {"+", '+'},
    {"-", '-'},
    {"−", '-'},
    {"*", '*'},
    {"×", '*'},
    {"x", '*'},
    {"/", '/'},
    {"÷", '/'},
    {"^", '^'},
    {"**", '^'},
    {"%", '%'},
    {"บวก", '+'},
    {"ลบ", '-'},
    {"คูณ", '*'},
    {"หาร", '/'},
    {"คูณด้วย", '*'},
    {"หารด้วย", '/'},
    {"ยกกำลัง", '^'},
    {"plus", '+'},
    {"minus", '-'},
    {"times", '*'},
    {"multiplied by", '*'},
    {"divided by", '/'},
    {"over", '/'},
    {"mod", '%'},
    {"modulo", '%'},
    {"to the power of", '^'},
    {"raised to the power of", '^'},
}};

// The longer lead comes first because it begins with the shorter: taking "แล้ว" off "แล้วก็บวก"
// leaves "ก็บวก", which is no listed operator.
const std::array<std::string_view, 2> OPERATOR_LEADS = {"แล้วก็", "แล้ว"};

// A division by zero has no number to state, so a reply to "5 ÷ 0" can only be matched by wording.
const std::array<std::string_view, 6> UNDEFINED_WORDS = {"ไม่นิยาม", "หารด้วยศูนย์ไม่ได้", "undefined",
                                                         "division by zero", "cannot divide by zero",
                                                         "can't divide by zero"};

// Each row holds a role, the words that show it before a number, and those that show it after:
// "since 1999" and "1999 AD" both show "year". The role text is the key, so a solver's note has to
// spell it identically.
const std::array<SetAsideRole, 4> SET_ASIDE_ROLES = {{
    {"year", {"ปี", "พ.ศ.", "ค.ศ.", "พ.ศ", "ค.ศ", "year", "in", "since", "ใน"}, {"ad", "bc", "ce", "be"}},
    {"ordinal", {"ที่", "ครั้งที่", "ข้อ", "no.", "#"}, {"st", "nd", "rd", "th"}},
    // The classic egg puzzle: what is fried and eaten are the eggs already broken.
    {"eggs already broken", {"ทอด", "กิน", "fried", "fry", "fries", "ate", "eat", "eaten"}, {"ฟองที่แตก"}},
    // Numbers a classic puzzle's form fixes: the step sizes, the power of x, the one odd coin.
    {"the puzzle's own form", {"ทีละ", "หรือ", "เลข", "by", "or", "^", "ยกกำลัง"},
     {"ต่อท้าย", "trailing", "เหรียญเบากว่า", "เหรียญหนักกว่า", "เหรียญปลอม", "lighter", "heavier", "fake"}},
}};

}  // namespace pipeline::brain::v2::store::computation_tables
