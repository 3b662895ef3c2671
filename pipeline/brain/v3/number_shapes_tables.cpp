#include "pipeline/brain/v3/number_shapes_tables.h"

namespace pipeline::brain::v3::number_shapes_tables {

constexpr std::array<std::string_view, 8> NON_OPERAND_PATTERNS = {
    // scientific notation: 1e308, 2.5E-3
    R"re(\d[eE][+\-]?\d)re",
    // a number written with a leading zero: a phone number, a code or a part of an id (081, 0012); the
    // group after a thousands separator ("1,000") is none
    R"re((?<![\d.,])0\d)re",
    // dates: 16/12/2026, 16-12-69, 2026-12-16, 16.12.2026
    R"re((?<![\d.])\d{1,2}([/.\-])\d{1,2}\1\d{2,4}(?![\d.]))re",
    R"re((?<![\d.])\d{4}([/.\-])\d{1,2}\1\d{1,2}(?![\d.]))re",
    // versions and dotted numbers: 3.11.2, 192.168.1.1
    R"re(\d+\.\d+\.\d+)re",
    // ids: INV-2024, A4, v2, COVID-19, ISO9001 (a letter right after a digit, as in "5x3", is a sign)
    R"re((?<!\d)\p{L}[\-_#]?\d)re",
    // a phone number's groups joined by hyphens without blanks: 123-456-7890, 1-800-555-1234
    R"re(\d+-\d+-\d{3,}|\d+-\d+-\d+-\d+)re",
    // a percentage: 20% (a remainder "10 % 3" or "10%3" has its divisor after the sign)
    R"re(\d%(?!\s*\d))re",
};

constexpr std::array<std::string_view, 69> BARE_SUM_WORDS = {
    "เท่ากับเท่าไหร่", "เท่ากับเท่าไร", "ได้เท่าไหร่", "ได้เท่าไร", "เท่าไหร่", "เท่าไร", "เท่ากับ", "คำนวณ",
    "ผลลัพธ์", "ช่วย", "หน่อย", "ครับ", "ค่ะ", "คะ", "คือ", "คิด", "บอก", "ลอง", "ว่า", "ให้", "ได้", "หา",
    "นะ", "ผล", "ดู", "ที",
    "how much is", "what's", "what is", "calculate", "compute", "tell me", "equals", "result", "answer",
    "solve", "please", "is", "=",
    // the operator words of a spoken sum ("7 หาร 0", "gcd of 12 and 18")
    "หารเอาเศษ",
    "ยกกำลัง",
    "divided by",
    "multiplied by",
    "ห.ร.ม.",
    "ค.ร.น.",
    "modulo",
    "minus",
    "times",
    "power",
    "plus",
    "บวก",
    "คูณ",
    "หาร",
    "เศษ",
    "หรม",
    "ครน",
    "ของ",
    "กับ",
    "และ",
    "mod",
    "gcd",
    "lcm",
    "with",
    "and",
    "ลบ",
    "of",
    "by",
    "แล้วก็",
    "แล้ว",
};

// Every entry is filled: an array declared longer than its list would hold empty texts.
template <std::size_t N>
constexpr bool number_shapes_filled(const std::array<std::string_view, N>& words) {
    for (std::string_view w : words)
        if (w.empty()) return false;
    return true;
}
static_assert(number_shapes_filled(NON_OPERAND_PATTERNS));
static_assert(number_shapes_filled(BARE_SUM_WORDS));

}  // namespace pipeline::brain::v3::number_shapes_tables
