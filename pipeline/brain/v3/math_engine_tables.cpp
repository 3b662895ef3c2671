/*
 * Holds the regular expression sources, word lists and answer templates of the math rules as
 * constant string views over literals; nothing is compiled or matched here. The word-problem rules
 * pick entries by index and read captures by group number, so an entry's position and its groups
 * are a contract: inserting one in the middle rebinds the rules that use later entries. Pattern
 * and format arrays are not parallel, and a format's fields are filled in order by the rule that
 * names it. Including the header matters for linkage: its extern declarations make these
 * namespace-scope constants visible to other translation units.
 */
#include "pipeline/brain/v3/math_engine_tables.h"

namespace pipeline::brain::v3::math_tables {

// One pass cannot clear neighbouring commas, because a match consumes the digits the next one
// would need: "1,234,567" becomes "1234,567" and then "1234567". A comma followed by a space
// stays, so "2, 4, 6" remains a list.
const std::string_view SEPARATOR = R"re((\d),(\d{3}))re";

// "เลข 1-100" matches the first entry, so it is not worked out as 1 minus 100. The second needs a
// telling word after the two numbers, and the last two match on exchange and fruit words with no
// digits at all, so "100 - 37 + 15" passes all four.
const std::array<std::string_view, 4> RANGE_PATTERNS = {
    R"re((?:เลข|จำนวน|มี)\s*\d+\s*-\s*\d+)re",
    R"re(\d+\s*-\s*\d+.*?(?:ผลรวม|หาร|ลงตัว|ไม่ซ้ำ|ตาราง|วาง|ชั่ง|หลัก))re",
    R"re((?:แอปเปิ้ล|ส้ม|กล้วย|ผลไม้).*?(?:แลก|ได้))re",
    R"re((?:ซื้อ|ได้|แลก).*?(?:ส้ม|กล้วย|แอปเปิ้ล))re",
};

// The first two capture a worked example and then the term really asked about: "2^10 = 1024 แล้ว
// 2^11" gives 2, 10, 1024, 2, 11. The third matches a single power, such as one term of "2^0 + 2^1
// + 2^2".
const std::array<std::string_view, 3> POWER_SUM_PATTERNS = {
    R"re((\d+)\s*\^\s*(\d+)\s*=\s*(\d+).*?(\d+)\s*\^\s*(\d+))re",
    R"re((\d+)\s*!\s*=\s*(\d+).*?(\d+)\s*!)re",
    R"re((\d+)\s*\^\s*(\d+))re",
};

const std::array<std::string_view, 3> POWER_SUM_FORMATS = {
    "{}^{} = {}",
    "{}! = {}",
    "{} = {}",
};

// Broader entries stand after narrower ones: 11 takes the first number it can reach after the word
// for prime, so on "จำนวนเฉพาะระหว่าง 1 ถึง 20" it would capture 1, where 8 and 9 read the range.
// Group numbers differ between the two ratio entries: for "a:b = 2:3 และ a+b = 50", 18 captures a,
// b, 2, 3, 50 while 19 captures 2, 3, 50. Entry 0 has no groups and can only serve as a test.
const std::array<std::string_view, 21> SPECIAL_PATTERNS = {
    // 0-2 factorial: the continuation form ("5! = 120 ... 6!") is the power-sum rule's
    R"re(\d+\s*!\s*=\s*\d+.*?\d+\s*!)re",
    R"re((\d+)\s*(?:!|factorial|แฟกทอเรียล|แฟคทอเรียล))re",
    R"re((?:factorial|แฟกทอเรียล|แฟคทอเรียล)\s*(?:ของ)?\s*(\d+))re",
    // 3 greatest common divisor, 4 least common multiple
    R"re((?:ห\.?\s*ร\.?\s*ม\.?|gcd|หารร่วมมาก)\s*(?:ของ)?\s*(\d+)\s*(?:กับ|และ|,|&)\s*(\d+))re",
    R"re((?:ค\.?\s*ร\.?\s*น\.?|lcm|คูณร่วมน้อย)\s*(?:ของ)?\s*(\d+)\s*(?:กับ|และ|,|&)\s*(\d+))re",
    // 5 square root (any case), 6 percentage, 7 triangular sum
    R"re((?:รากที่สอง|sqrt|square\s*root)\s*(?:ของ)?\s*(\d+\.?\d*))re",
    R"re((\d+\.?\d*)\s*(?:%|เปอร์เซ็นต์)\s*(?:ของ)\s*(\d+\.?\d*))re",
    R"re(1\s*\+\s*2\s*\+\s*3\s*\+\s*\.{2,3}\s*\+?\s*(\d+))re",
    // 8-9 primes of a range, 10-11 primality
    R"re((?:จำนวนเฉพาะ|prime).*?(?:ระหว่าง|ตั้งแต่)\s*(\d+)\s*(?:ถึง|-)\s*(\d+).*?(?:กี่|มี))re",
    R"re((?:จำนวนเฉพาะ|prime).*?(\d+)\s*(?:ถึง|-)\s*(\d+))re",
    R"re((\d+)\s*(?:เป็น\s*)?(?:จำนวนเฉพาะ|prime))re",
    R"re((?:จำนวนเฉพาะ|prime).*?(\d+))re",
    // 12-13 logarithm
    R"re(log\s*(\d+)\s*\(\s*(\d+\.?\d*)\s*\))re",
    R"re(log\s*(?:ฐาน)?\s*(\d+)\s*(?:ของ)?\s*(\d+\.?\d*))re",
    // 14 binary to decimal, 15 to hexadecimal, 16 to binary
    R"re((?:เลข\s*)?(?:ฐาน\s*สอง|ฐาน\s*2|binary)\s*(\d+)\s*.*?(?:ฐาน\s*สิบ|ฐาน\s*10|decimal))re",
    R"re((\d+)\s*(?:เป็น|ใน|to)\s*(?:เลข\s*)?(?:ฐาน\s*(?:สิบหก|16)|hex))re",
    R"re((\d+)\s*(?:เป็น|ใน|to)\s*(?:เลข\s*)?(?:ฐาน\s*(?:สอง|2)|binary))re",
    // 17 largest k-digit multiple
    R"re((?:เลข|จำนวน)\s*(\d+)\s*หลัก.*?(?:มากที่สุด|ใหญ่ที่สุด).*?(?:หาร)\s*(\d+)\s*(?:ลงตัว))re",
    // 18-19 ratio split
    R"re((\w+)\s*:\s*(\w+)\s*=\s*(\d+)\s*:\s*(\d+).*?(?:\1|\2|\w)\s*\+\s*(?:\1|\2|\w)\s*=\s*(\d+))re",
    R"re(a\s*:\s*b\s*=\s*(\d+)\s*:\s*(\d+).*?a\s*\+\s*b\s*=\s*(\d+))re",
    // 20 a question about the trailing zeros of a factorial, not its value
    R"re((?:เลข\s*0\s*ต่อท้าย|trailing\s*zero|ศูนย์ต่อท้าย|0\s*ต่อท้าย))re",
};

// Positions do not follow SPECIAL_PATTERNS: the greatest common divisor is pattern 3 but format 1.
// The last format repeats the first part, so its arguments run 50, 2, 2, 3, 20 for "a = 50 ×
// 2/(2+3) = 20".
const std::array<std::string_view, 15> SPECIAL_FORMATS = {
    "{}! = {}",
    "ห.ร.ม. ของ {} กับ {} = {}",
    "ค.ร.น. ของ {} กับ {} = {}",
    "√{} = {}",
    "{}% ของ {} = {}",
    "1 + 2 + 3 + ... + {} = {}",
    "จำนวนเฉพาะระหว่าง {}-{} มี {} ตัว ({})",
    "{} เป็นจำนวนเฉพาะ",
    "{} ไม่เป็นจำนวนเฉพาะ",
    "log{}({}) = {}",
    "ฐานสอง {} = ฐานสิบ {}",
    "{} ในฐานสิบหก = {}",
    "{} ในฐานสอง = {}",
    "เลข {} หลักที่มากที่สุดที่หาร {} ลงตัว = {}",
    "a = {} × {}/({}+{}) = {}",
};

// The same wordings end SPECIAL_FORMATS 7 and 8, so changing one place alone makes the two
// disagree.
const std::array<std::string_view, 2> PRIME_VERDICTS = {"เป็นจำนวนเฉพาะ", "ไม่เป็นจำนวนเฉพาะ"};

// The first entry reads a term without its sign. The second is the cue for a sequence question,
// and a bare "?" is enough: "2, 4, 8, 16, ?" qualifies with no other word.
const std::array<std::string_view, 2> SEQUENCE_PATTERNS = {
    R"re(\d+\.?\d*)re",
    R"re((?:ลำดับ|ถัดไป|ต่อไป|จำนวนถัดไป|next|sequence|\?))re",
};

// Word boundaries guard the short English words, so "summer" is no cue. The Thai words have none,
// since Thai writes its words together without spaces.
const std::string_view SEQUENCE_SUM_CUE =
    R"re(ผลรวม|รวมกัน|บวกกัน|\bsum\b|\btotal\b|add(?:ed)? up|added together)re";

// Entries 0, 1, 2 and 4 take two fields, the others just the next term. For 1, 4, 9, 16, 25 the
// differences 3, 5, 7, 9 grow by 2, so entry 2 shows 2 and 25 + 11 = 36.
const std::array<std::string_view, 9> SEQUENCE_FORMATS = {
    "ลำดับ: ผลต่าง = {}, ถัดไป = {}", "ลำดับ: อัตราส่วน = {}, ถัดไป = {}", "ลำดับ: ผลต่างลำดับ 2 = {}, ถัดไป = {}",
    "ลำดับ Fibonacci: ถัดไป = {}",   "ลำดับ: n^{}, ถัดไป = {}",         "ลำดับ Factorial: ถัดไป = {}",
    "ลำดับ: 2^n - 1, ถัดไป = {}",    "ลำดับ: เลขสามเหลี่ยม, ถัดไป = {}",  "ลำดับ: เลขสี่หน้า, ถัดไป = {}",
};

// The coefficient groups may be empty, which stands for 1: "x + 7 = 15" captures "", +, 7, 15 and
// gives x = 8. A function body ends at "แล้ว" or a comma, so "f(x) = 2x^2 + 1, f(3)" yields "2x^2
// + 1".
const std::array<std::string_view, 4> ALGEBRA_PATTERNS = {
    R"re(f\((\w)\)\s*=\s*(.+?)(?:แล้ว|,))re",
    R"re(f\((\d+\.?\d*)\))re",
    R"re(.*?(\d*)x\s*([+\-])\s*(\d+\.?\d*)\s*=\s*(\d+\.?\d*))re",
    R"re((\d*)x\s*\+\s*(\d*)y\s*=\s*(\d+\.?\d*).*?x\s*=\s*(\d+\.?\d*))re",
};

// The last format does not follow the capture order: "2x + 3y = 12 ถ้า x = 3" captures 2, 3, 12, 3
// but is shown as (12 - 2×3) / 3.
const std::array<std::string_view, 3> ALGEBRA_FORMATS = {
    "f({}) = {}",
    "x = {}",
    "y = ({} - {}×{}) / {} = {}",
};

// Entry 4 is three adjacent literals that the compiler joins; a comma between them would shift the
// later entries. Its first number is group 1, and each further operator and number take the next
// two groups, up to group 9. The lookarounds in 1 and 2 leave the neighbouring text unconsumed, so
// in "1 x 2 x 3" the 2 can border both signs. Entry 5 alone would see just the first half of "1/2
// + 1/3", which is what 3 is for.
const std::array<std::string_view, 8> EXTRACT_PATTERNS = {
    // 0 a spoken sequence of steps, 1 its "then" words dropped
    R"re(แล้ว\s*(?:คูณ|หาร|บวก|ลบ))re",
    R"re(แล้ว\s*(?=คูณ|หาร|บวก|ลบ))re",
    // 2 an "x" between two digits is a times sign (any case)
    R"re((?<=\d)\s*x\s*(?=\d))re",
    // 3 two fractions, 4 an arithmetic run of up to five numbers, 5 a single fraction
    R"re((\d+)\s*/\s*(\d+)\s*([+\-*/])\s*(\d+)\s*/\s*(\d+))re",
    R"re((-?\d+\.?\d*)\s*(\*\*|[+\-*/^%])\s*(-?\d+\.?\d*))re"
    R"re((?:\s*([+\-*/^%])\s*(-?\d+\.?\d*))?(?:\s*([+\-*/^%])\s*(-?\d+\.?\d*))?)re"
    R"re((?:\s*([+\-*/^%])\s*(-?\d+\.?\d*))?)re",
    R"re((\d+)\s*/\s*(\d+))re",
    // 6 a run of arithmetic that holds parentheses, 7 an operator between two numbers inside it
    R"re([-+*/^%.()0-9\s]*\([-+*/^%.()0-9\s]*\)[-+*/^%.()0-9\s]*)re",
    R"re([0-9][)\s]*[-+*/^%][-+*/^%(\s]*[0-9])re",
};

// The replacements are the operators of the typed expression, not of the answer: "10 หาร 4" is
// calculated as 10 / 4 and shown as "10 ÷ 4 = 2.5".
const std::array<std::array<std::string_view, 2>, 10> OPERATOR_WORDS = {{
    {"คูณ", "*"},
    {"หาร", "/"},
    {"บวก", "+"},
    {"ลบ", "-"},
    {"ยกกำลัง", "**"},
    {"divided by", "/"},
    {"multiplied by", "*"},
    {"times", "*"},
    {"plus", "+"},
    {"minus", "-"},
}};

// The Thai word must match inside longer ones such as "เงินทอน", while the boundaries keep
// "exchange" from counting as "change".
const std::string_view ASKS_FOR_CHANGE = R"re(ทอน|\bchange\b)re";

const std::string_view DIVISION_BY_ZERO_FORMAT = "{} ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ";

// The second format takes both fractions around their operator, then the reduced result and its
// decimal: "1/2 + 1/3 = 5/6 (0.8333)".
const std::array<std::string_view, 2> EXTRACT_FORMATS = {
    "{} = {}",
    "{}/{} {} {}/{} = {} ({})",
};

// The lookbehinds keep the short unit from being found inside the long one. In "2 กิโลกรัม
// กิโลกรัมละ 50 บาท" the second "กิโลกรัม" ends in the word for gram; without the lookbehind in
// entry 32 this price question would be answered as 2000 grams. Entries 12 and 13 have two
// alternative groups of which one is set, so their reader must check which.
const std::array<std::string_view, 42> WORD_PATTERNS = {
    // 0-1 an exchange question: no template applies
    R"re((?:แลก|แลกได้|แลกเป็น))re",
    R"re((?:กี่|เท่าไร))re",
    // 2 circle area, 3 diameter, 4-6 circumference
    R"re((?:พื้นที่\s*)?วงกลม.*?(?:รัศมี|radius)\s*(?:=\s*)?(\d+\.?\d*))re",
    R"re(วงกลม.*?(?:รัศมี|radius)\s*(?:=\s*)?(\d+\.?\d*).*?เส้นผ่า)re",
    R"re(เส้นรอบวง.*?(?:รัศมี|radius)\s*(?:=\s*)?(\d+\.?\d*))re",
    R"re((?:วงกลม|circle).*?(?:รัศมี|radius)\s*(?:=\s*)?(\d+\.?\d*).*?เส้นรอบวง)re",
    R"re((?:รัศมี)\s*(?:=\s*)?(\d+\.?\d*).*?(?:เส้นรอบวง))re",
    // 7 triangle area, 8 hypotenuse, 9 rectangle area, 10 square perimeter
    R"re(สามเหลี่ยม.*?ฐาน\s*(?:=\s*)?(\d+\.?\d*).*?สูง\s*(?:=\s*)?(\d+\.?\d*))re",
    R"re((?:ด้านตรงข้ามมุมฉาก|พีทาโกรัส|pythagoras).*?(?:ด้าน)?\s*(\d+\.?\d*)\s*(?:กับ|และ|,)\s*(\d+\.?\d*))re",
    R"re(สี่เหลี่ยม(?:ผืนผ้า)?.*?(?:กว้าง)\s*(?:=\s*)?(\d+\.?\d*).*?(?:ยาว)\s*(?:=\s*)?(\d+\.?\d*))re",
    R"re(สี่เหลี่ยม(?:จัตุรัส)?.*?ด้าน(?:ละ)?\s*(?:=\s*)?(\d+\.?\d*))re",
    // 11 triangle angle sum, 12-13 polygon angle sum
    R"re(มุม.*?(?:ภายใน|ใน).*?สามเหลี่ยม.*?(?:รวม|กี่))re",
    R"re(มุม.*?(?:ภายใน|ใน).*?(?:รูป)?(\d+)\s*เหลี่ยม|(?:รูป)?(\w*เหลี่ยม).*?มุม.*?(?:รวม|กี่))re",
    R"re((ห[กง]|แปด|เก้า|สิบ|สิบสอง)\s*เหลี่ยม.*?มุม|มุม.*?(ห[กง]|แปด|เก้า|สิบ|สิบสอง)\s*เหลี่ยม)re",
    // 14 cube volume, 15 cylinder volume
    R"re((?:ปริมาตร|volume).*?(?:ลูกบาศก์|cube).*?ด้าน(?:ละ)?\s*(?:=\s*)?(\d+\.?\d*))re",
    R"re((?:ปริมาตร|volume).*?(?:ทรงกระบอก|cylinder).*?(?:รัศมี)\s*(?:=\s*)?(\d+\.?\d*).*?สูง\s*(?:=\s*)?(\d+\.?\d*))re",
    // 16 quantity times unit price, 17 discount, 18 VAT, 19 payment
    R"re((\d+)\s*(?:ชิ้น|อัน|แก้ว|กล่อง|ลูก|ขวด|ถุง|จาน|ใบ|คู่).*?(?:ชิ้นละ|อันละ|แก้วละ|กล่องละ|ลูกละ|ขวดละ|ถุงละ|จานละ|ใบละ|คู่ละ|ละ|ราคา)\s*(\d+\.?\d*)\s*(?:บาท)?)re",
    R"re((?:ส่วนลด|ลด)(?:ราคา)?\s*(\d+\.?\d*)\s*%)re",
    R"re((?:vat|ภาษี|บวก)\s*(\d+\.?\d*)\s*%)re",
    R"re((?:ให้|จ่าย|ยื่น)(?:\s*เงิน)?(?:\s*ด้วย)?\s*(?:แบงค์|แบงก์|ธนบัตร)?\s*(?:ใบ)?\s*(\d+|พัน|ร้อย|ห้าร้อย))re",
    // 20 price discount
    R"re((?:สินค้า|ราคา|เสื้อ|กางเกง|รองเท้า|กระเป๋า).*?(?:ราคา)?\s*(\d+\.?\d*)\s*(?:บาท)?.*?ลด(?:ราคา)?\s*(\d+\.?\d*)\s*%)re",
    // 21 speed, 22 distance
    R"re((\d+\.?\d*)\s*(?:เมตร|กม\.?|กิโลเมตร|km|m)\s*(?:ใน|ใช้เวลา)\s*(\d+\.?\d*)\s*(?:วินาที|นาที|ชั่วโมง|ชม|วิ|s|min|hr))re",
    R"re((\d+\.?\d*)\s*(?:กม\.?\s*(?:/|ต่อ)?\s*ชม\.?|km/h|กิโลเมตร\s*(?:/|ต่อ)\s*(?:ชั่วโมง|ชม\.?)).*?(?:ใช้เวลา|เป็นเวลา)\s*(\d+\.?\d*)\s*(?:ชั่วโมง|ชม))re",
    // 23 mean, 24 a number, 25-26 median
    // (every number of the list counts, also the one after "และ" or "and")
    R"re((?:เฉลี่ย|ค่าเฉลี่ย|average|mean)\s*(?:ของ|of)?\s*(\d+\.?\d*(?:(?:\s*(?:,|\+|และ|and|กับ|&)\s*|\s+)\d+\.?\d*)*))re",
    R"re(\d+\.?\d*)re",
    R"re((?:มัธยฐาน|median)\s*(?:ของ|of|คือ|=)?\s*(\d+\.?\d*(?:(?:\s*(?:,|และ|and|กับ|&)\s*|\s+)\d+\.?\d*)*))re",
    R"re(([\d\s,]+)\s*(?:มัธยฐาน|median))re",
    // 27 money left after a fraction
    R"re((?:มีเงิน|มี)\s*(\d+\.?\d*)\s*(?:บาท)?.*?(?:ใช้ไป|ใช้|จ่าย)\s*(\d+)\s*/\s*(\d+))re",
    // 28 Celsius to Fahrenheit, 29 Fahrenheit to Celsius
    R"re((\d+\.?\d*)\s*(?:องศา)?(?:เซลเซียส|celsius|°?C).*?(?:ฟาเรนไฮต์|fahrenheit|°?F))re",
    R"re((\d+\.?\d*)\s*(?:องศา)?(?:ฟาเรนไฮต์|fahrenheit|°?F).*?(?:เซลเซียส|celsius|°?C))re",
    // 30-31 kilometres to metres, 32 kilograms to grams
    R"re((\d+\.?\d*)\s*(?:กิโลเมตร|กม\.?|km)\s*.*?(?:เท่ากับ|=|เป็น|กี่)\s*.*?(?:(?<!กิโล)เมตร|(?<![a-z])m(?![a-z])))re",
    R"re((?:แปลง\s*)?(\d+\.?\d*)\s*(?:กิโลเมตร|กม\.?|km)\s*.*?(?:(?<!กิโล)เมตร|(?<![a-z])m(?![a-z])))re",
    R"re((\d+\.?\d*)\s*(?:กิโลกรัม|กก\.?|kg)\s*.*?(?:(?<!กิโล)กรัม|(?<![a-z])g(?![a-z])|กี่กรัม))re",
    // 33 simple interest, 34 its years, 35 compound interest
    R"re((?:เงินต้น|เงิน)\s*(\d+\.?\d*)\s*(?:บาท)?.*?(?:ดอกเบี้ย)\s*(\d+\.?\d*)\s*%\s*(?:ต่อปี)?)re",
    R"re((\d+\.?\d*)\s*(?:ปี|year))re",
    R"re((?:เงินต้น|เงิน)\s*(\d+\.?\d*)\s*(?:บาท)?.*?(?:ดอกเบี้ย)\s*(\d+\.?\d*)\s*%.*?ทบต้น\s*(\d+\.?\d*)\s*(?:ปี|year))re",
    // 36 fraction of an amount, 37-38 sides of a shape
    R"re((\d+)\s*/\s*(\d+)\s*(?:ของ)\s*(\d+\.?\d*))re",
    R"re(สามเหลี่ยม.*กี่\s*ด้าน)re",
    R"re(สี่เหลี่ยม.*กี่\s*ด้าน)re",
    // 39 even numbers of a range, 40 odd numbers, 41 a kilometre in metres
    R"re((?:จำนวน\s*คู่|เลข\s*คู่).*?(?:ระหว่าง|ตั้งแต่)\s*(\d+)\s*(?:ถึง|-)\s*(\d+))re",
    R"re((?:จำนวน\s*คี่|เลข\s*คี่).*?(?:ระหว่าง|ตั้งแต่)\s*(\d+)\s*(?:ถึง|-)\s*(\d+))re",
    R"re(1\s*กิโลเมตร.*?(?:กี่|เท่ากับ).*?เมตร)re",
};

// Some rules pass an operand twice because the text shows it twice: entry 21 takes 100, 1, 4, 100,
// 75 for "100 - (1/4 × 100) = 75 บาท". Entries 7, 29, 30 and 33 have no fields and are returned as
// they stand.
const std::array<std::string_view, 34> WORD_FORMATS = {
    "พื้นที่วงกลม = π × {}² = {}",
    "เส้นผ่านศูนย์กลาง = 2 × {} = {}",
    "เส้นรอบวง = 2π × {} ≈ {}",
    "พื้นที่ = ½ × {} × {} = {}",
    "√({}² + {}²) = √{} = {}",
    "พื้นที่ = {} × {} = {}",
    "เส้นรอบรูป = 4 × {} = {}",
    "มุมภายในสามเหลี่ยมรวมกัน = 180 องศา",
    "มุมภายในรูป {} เหลี่ยม = ({}-2) × 180 = {} องศา",
    "ปริมาตร = {}³ = {}",
    "ปริมาตร = π × {}² × {} = {}",
    "{} × {} = {} บาท, ลด {}% = {}, +VAT {}% = {} บาท",
    "{} × {} = {} บาท, ลด {}% = {} บาท",
    "{} × {} = {} บาท, จ่าย {} ทอน {} บาท",
    "{} × {} = {} บาท",
    "{} ลด {}% = {}, +VAT {}% = {} บาท",
    "{} ลด {}% = {} บาท",
    "ความเร็ว = {} ÷ {} = {}",
    "ระยะทาง = {} × {} = {} กม.",
    "เฉลี่ย = ({}) ÷ {} = {}",
    "มัธยฐานของ {} = {}",
    "{} - ({}/{} × {}) = {} บาท",
    "{}°C = {}°F",
    "{}°F = {}°C",
    "{} กิโลเมตร = {} เมตร",
    "{} กิโลกรัม = {} กรัม",
    "ดอกเบี้ย = {} × {}% × {} ปี = {} บาท",
    "ทบต้น {} ปี = {} × (1+{}%)^{} = {} บาท (ดอกเบี้ย {} บาท)",
    "{}/{} ของ {} = {}",
    "สามเหลี่ยมมี 3 ด้าน",
    "สี่เหลี่ยมมี 4 ด้าน",
    "จำนวนคู่ระหว่าง {}-{} มี {} ตัว ({})",
    "จำนวนคี่ระหว่าง {}-{} มี {} ตัว ({})",
    "1 กิโลเมตร = 1000 เมตร",
};

// Found as plain substrings by index. Entries 0, 1, 2 and 6 tell which quantity is asked, 3 to 5
// which value of pi to use, 7 and 8 admit a loosely worded conversion, and 9 separates compound
// from simple interest.
const std::array<std::string_view, 10> WORD_MARKERS = {
    "เส้นรอบวง", "เส้นผ่าน", "พื้นที่", "22/7", "3.14", "ประมาณ", "เส้นรอบรูป", "แปลง", "เป็น", "ทบต้น",
};

// Compared as whole words, so "สิบ" does not catch "สิบสอง". A name that is not listed leaves the
// side count at 0, which means no answer.
const std::array<WordValue, 6> POLYGON_WORDS = {{
    {"หก", 6},
    {"เจ็ด", 7},
    {"แปด", 8},
    {"เก้า", 9},
    {"สิบ", 10},
    {"สิบสอง", 12},
}};

// Must cover the words in WORD_PATTERNS entry 19; one added only to the pattern would be handed to
// read_int as if it were digits.
const std::array<WordValue, 3> PAYMENT_WORDS = {{
    {"พัน", 1000},
    {"ร้อย", 100},
    {"ห้าร้อย", 500},
}};

}  // namespace pipeline::brain::v3::math_tables
