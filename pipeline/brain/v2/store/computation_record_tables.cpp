#include "pipeline/brain/v2/store/computation_record_tables.h"

namespace pipeline::brain::v2::store::computation_tables {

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

const std::array<NumberWord, 17> THAI_NUMBER_WORDS = {{
    {"ศูนย์", 0, false}, {"หนึ่ง", 1, false}, {"เอ็ด", 1, false}, {"สอง", 2, false}, {"ยี่", 2, false},
    {"สาม", 3, false},  {"สี่", 4, false},   {"ห้า", 5, false},  {"หก", 6, false},  {"เจ็ด", 7, false},
    {"แปด", 8, false},  {"เก้า", 9, false},  {"สิบ", 10, true},  {"ร้อย", 100, true}, {"พัน", 1000, true},
    {"หมื่น", 10000, true}, {"แสน", 100000, true},
}};

const std::array<std::string_view, 17> THAI_NUMBER_NAME_ENDS = {
    "เหลี่ยม", "กลาง", "การ", "รวม", "บริการ", "ล้อ", "ล้ม", "แยก", "ละ",
    "ง", "ธ", "เณร", "ดี", "สาย", "ทิศ", "แผ่นดิน", "ทหาร"};

const std::array<std::string_view, 12> ONE_AS_PRONOUN_AFTER = {
    "which", "the", "this", "that", "each", "every", "any", "no", "some", "another", "other", "someone"};

const std::array<std::string_view, 17> RESULT_MARKERS = {
    "=", "≈", "คือ", "เท่ากับ", "ตรงกับ", "ทอน", "เหลือ", "ได้", "มี", "= จ่าย", "ดอกเบี้ย", "ฐานสิบ", "ฐานสิบหก",
    "is", "are", "equals", "equal to"};

const std::array<MessageOperator, 28> MESSAGE_OPERATORS = {{
    {"+", '+'},       {"-", '-'},        {"−", '-'},          {"*", '*'},        {"×", '*'},
    {"x", '*'},       {"/", '/'},        {"÷", '/'},          {"^", '^'},        {"**", '^'},
    {"%", '%'},       {"บวก", '+'},      {"ลบ", '-'},         {"คูณ", '*'},      {"หาร", '/'},
    {"คูณด้วย", '*'}, {"หารด้วย", '/'},  {"ยกกำลัง", '^'},    {"plus", '+'},     {"minus", '-'},
    {"times", '*'},   {"multiplied by", '*'}, {"divided by", '/'}, {"over", '/'}, {"mod", '%'},
    {"modulo", '%'},  {"to the power of", '^'}, {"raised to the power of", '^'},
}};

const std::array<std::string_view, 2> OPERATOR_LEADS = {"แล้วก็", "แล้ว"};

const std::array<std::string_view, 6> UNDEFINED_WORDS = {"ไม่นิยาม", "หารด้วยศูนย์ไม่ได้", "undefined",
                                                         "division by zero", "cannot divide by zero",
                                                         "can't divide by zero"};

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
