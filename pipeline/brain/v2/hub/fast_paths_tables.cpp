/*
 * Holds the constant data behind the fast paths: the search patterns, the word lists and lookup
 * rows that give meaning to captured words, and the Thai answer templates. A request is matched
 * against a pattern, its captured groups are read by number, some words are looked up in a table,
 * and the results fill a template's {} slots from left to right. Order therefore carries meaning
 * everywhere: moving a pattern, a capture group or a slot means changing the code that reads it.
 * Several tables repeat words that a pattern lists, and the two have to change together.
 */
#include "pipeline/brain/v2/hub/fast_paths_tables.h"

namespace pipeline::brain::v2::hub::fast_path_tables {

// clang-format off
const std::array<std::string_view, PAT_COUNT> PATTERNS{
    R"((\d+)\s*/\s*(\d+)\s*([+\-×*])\s*(\d+)\s*/\s*(\d+))",                                     // FRACTIONS
    R"(\d+(?:\.\d+)?|[+\-\*/×÷\^])",                                                            // PLAIN_TOKENS
    R"([\d+\-*/\^.\s()]+)",                                                                     // PLAIN_RUN
    R"((\d+(?:\.\d+)?)\s*([+\-*/×÷^]))",                                                        // PLAIN_PAIRS
    R"(\d+(?:\.\d+)?)",                                                                         // NUMBER
    R"((?:แล้ว(?:ก็)?)?(บวก|ลบ|คูณ|หาร))",                                                        // THAI_OPERATOR
    R"((?:ห\.?ร\.?ม\.?|หรม|gcd|GCD).*?(\d+)\s*(?:กับ|และ|,|with)\s*(\d+))",                         // GCD
    R"((?:ค\.?ร\.?น\.?|ครน|lcm|LCM).*?(\d+)\s*(?:กับ|และ|,|with)\s*(\d+))",                         // LCM
    // every number of the list, also the one after "และ" or "and"
    R"((?:เฉลี่ย|average|ค่าเฉลี่ย).*?(\d+(?:\.\d+)?(?:(?:\s*(?:,|และ|and|กับ|&)\s*|\s+)\d+(?:\.\d+)?)*))",  // AVERAGE
    R"((\d+(?:\.\d+)?(?:(?:\s*(?:,|และ|and|กับ|&)\s*|\s+)\d+(?:\.\d+)?)+)\s.*?(?:เฉลี่ย|average))",  // AVERAGE_AFTER
    R"(วงกลม.*?(?:รัศมี|radius)\s*(\d+(?:\.\d+)?))",                                              // CIRCLE_THAI
    R"((?:เรียงลำดับ|เรียง|sort).*?(?:จาก)?.*?((?:\d+(?:\.\d+)?[\s,]+){2,}\d+(?:\.\d+)?))",           // SORTING
    R"((\d+(?:\.\d+)?)\s*(กิโลเมตร|เมตร|เซนติเมตร|มิลลิเมตร|กิโลกรัม|กรัม|ตัน|ชั่วโมง|นาที|วินาที|ไมล์|นิ้ว|ฟุต|องศาเซลเซียส).*?(?:เท่ากับ|=|คือ|เป็น).*?(?:กี่)?\s*(เมตร|เซนติเมตร|มิลลิเมตร|กรัม|กิโลกรัม|กิโลเมตร|นาที|วินาที|ไมล์|ฟาเรนไฮต์|นิ้ว|ฟุต))",  // UNITS
    R"((\d+(?:\.\d+)?)\s*(กิโลเมตร|กิโลกรัม|ตัน|ชั่วโมง|ไมล์)\s*.*?(?:เท่ากับ|=|คือ).*?(?:กี่)\s*(เมตร|กรัม|กิโลกรัม|นาที|กิโลเมตร))",  // UNITS_SHORT
    R"((\d+(?:\.\d+)?)\s*(กิโลเมตร|กิโลกรัม|ตัน|ชั่วโมง).*?(?:เท่ากับ|=).*?กี่(เมตร|กรัม|กิโลกรัม|นาที))",  // UNITS_SHORT_LOOSE
    R"(มี\D*?(\d+).*?(?:ฟอง|ลูก|อัน|ชิ้น|ใบ))",                                                    // REMAINS
    R"((?:แตก|เสีย|หาย|ทิ้ง|โยน)\s*(\d+))",                                                       // REMAINS_LOSS
    // Two comparisons before the question tag: a chain A > B > C, not a single "A > B?".
    R"((?:มากกว่า|น้อยกว่า|สูงกว่า|ต่ำกว่า|ใหญ่กว่า|เล็กกว่า).*?(?:มากกว่า|น้อยกว่า|สูงกว่า|ต่ำกว่า|ใหญ่กว่า|เล็กกว่า).*?(?:ใช่ไหม|จริงไหม|ถูกไหม))",  // LOGIC_COMPARE
    R"((?:ไม่เข้าพวก|ไม่เข้ากลุ่ม|ต่างจากพวก))",                                                     // LOGIC_ODD_WORD
    R"((?:พวก|กลุ่ม)?[:：]?\s*([\u0E00-\u0E7Fa-zA-Z]+(?:\s+[\u0E00-\u0E7Fa-zA-Z]+){2,}))",          // LOGIC_ODD_LIST
    R"((\d+)\s*=\s*(\d+).*?(\d+)\s*=\s*(\d+).*?(\d+)\s*=\s*(\d+).*?(\d+)\s*=\s*\?)",             // LOGIC_LINE
    R"(วัน(จันทร์|อังคาร|พุธ|พฤหัสบดี|ศุกร์|เสาร์|อาทิตย์).*?อีก\s*(\d+)\s*วัน)",                          // LOGIC_DAY
    R"((?:กล่อง|ห้อง|ถุง).*?(?:สี)?([\u0E00-\u0E7F]+)\s+([\u0E00-\u0E7F]+)\s+([\u0E00-\u0E7F]+).*?ไม่ใช่([\u0E00-\u0E7F]+).*?ไม่ใช่([\u0E00-\u0E7F]+))",  // LOGIC_BOX
    R"([Cc]\s*\(\s*(\d+)\s*,\s*(\d+)\s*\))",                                                    // COMBINATIONS
    R"(f\s*\(\s*[xX]\s*\)\s*=\s*(.+?)(?:แล้ว|,|จงหา|หา|find|จง)\s*f\s*\(\s*(\d+)\s*\))",            // FUNCTION_VALUE
    R"((\d+)\s*/\s*(\d+)\s*(?:ของ|of)\s*(\d+(?:\.\d+)?))",                                       // FRACTION_OF
    R"((?:มีเงิน|เงิน)\s*(\d+(?:\.\d+)?)\s*(?:บาท)?.*?(?:ใช้ไป|ใช้|จ่าย)\s*(\d+)\s*/\s*(\d+))",          // MONEY_SPENT
    R"((-?\d+(?:\.\d+)?)\s*([+\-\*/×÷xX])\s*(-?\d+(?:\.\d+)?)\s*([+\-\*/×÷xX])\s*(-?\d+(?:\.\d+)?))",  // THREE_TERMS
    R"((\d+)\s*(?:แก้ว|ชิ้น|ตัว|อัน).*?(?:แก้วละ|ชิ้นละ|ตัวละ|อันละ|ละ)\s*(\d+(?:\.\d+)?)\s*(?:บาท)?.*?(?:ลด|ส่วนลด)\s*(\d+(?:\.\d+)?)\s*%)",  // QUANTITY_DISCOUNT
    R"((?:ราคา|สินค้า|เสื้อ|กระเป๋า)\s*(?:ราคา\s*)?(\d+(?:\.\d+)?)\s*(?:บาท)?.*?(?:ลด|ส่วนลด)\s*(\d+(?:\.\d+)?)\s*%)",  // PRICE_DISCOUNT
    R"((?:บวก|เพิ่ม|แล้วบวก|plus)?\s*(?:vat|VAT|ภาษี)\s*(\d+(?:\.\d+)?)\s*%)",                       // PRICE_VAT
    R"((?:วิ่ง|เดิน|run|walk)\s*(\d+(?:\.\d+)?)\s*(?:เมตร|ม\.|m).*?(?:ใน|เวลา|ภายใน)?\s*(\d+(?:\.\d+)?)\s*(?:วินาที|วิ|sec))",  // SPEED
    R"((?:รถ|วิ่ง|เดินทาง)\s*(?:ด้วยความเร็ว\s*)?(\d+(?:\.\d+)?)\s*(?:กม\.|กิโลเมตร|km)\s*(?:/|ต่อ)\s*(?:ชม\.|ชั่วโมง|hr).*?(?:ใช้เวลา|เป็นเวลา|เวลา|นาน)?\s*(\d+(?:\.\d+)?)\s*(?:ชม\.|ชั่วโมง|hr))",  // DISTANCE
    R"((?:ซื้อ|buy).*?(\d+)\s*(?:ผล|ลูก|ชิ้น|ตัว|อัน).*?(?:ผลละ|ลูกละ|ชิ้นละ|ตัวละ|อันละ|ละ)\s*(\d+(?:\.\d+)?).*?(?:ขาย|sell).*?(?:ผลละ|ลูกละ|ชิ้นละ|ตัวละ|อันละ|ละ)\s*(\d+(?:\.\d+)?))",  // PROFIT
    R"((?:วงกลม|circle).*?(?:รัศมี|radius)\s*(\d+(?:\.\d+)?))",                                    // CIRCLE
    R"((?:ด้านตรงข้าม(?:มุมฉาก)?|hypotenuse|พีทาโกรัส).*?(?:ด้าน|side)?\s*(\d+(?:\.\d+)?).*?(?:กับ|และ|,)\s*(\d+(?:\.\d+)?))",  // HYPOTENUSE
    R"((?:สามเหลี่ยม).*?(?:ด้าน)\s*(\d+(?:\.\d+)?)\s*(?:กับ|และ|,)\s*(\d+(?:\.\d+)?))",               // HYPOTENUSE_TRIANGLE
    R"((?:เลข|จำนวน)\s*(\d+)\s*หลัก.*?(?:มากที่สุด|ใหญ่ที่สุด).*?(?:หาร|÷)\s*(\d+)\s*(?:ลงตัว))",          // LARGEST_MULTIPLE
    R"((?:ทำงาน|work)\s*(\d+(?:\.\d+)?)\s*(?:ชม\.|ชั่วโมง|hr)\s*(?:/|ต่อ)\s*(?:วัน|day).*?(?:กี่วัน|ครบ|ถึง|ให้ได้|จึงจะครบ)\s*(\d+(?:\.\d+)?)\s*(?:ชม\.|ชั่วโมง|hr))",  // WORKING_DAYS
    R"((?:ทำงาน|work)\s*(\d+(?:\.\d+)?)\s*(?:ชม\.|ชั่วโมง|hr).*?(?:กี่วัน).*?(?:ครบ|ถึง)?\s*(\d+(?:\.\d+)?)\s*(?:ชม\.|ชั่วโมง|hr))",  // WORKING_DAYS_LOOSE
    R"((?:ทรงกระบอก|cylinder).*?(?:รัศมี|radius)\s*(\d+(?:\.\d+)?).*?(?:สูง|height)\s*(\d+(?:\.\d+)?))",  // CYLINDER
    R"((?:เงินต้น|เงิน)\s*([\d,]+(?:\.\d+)?)\s*(?:บาท)?.*?(?:ดอกเบี้ย|interest)\s*(\d+(?:\.\d+)?)\s*%.*?(?:ทบต้น|compound).*?(\d+)\s*(?:ปี|year))",  // COMPOUND_INTEREST
    R"((?:เงินต้น|เงิน)\s*([\d,]+(?:\.\d+)?)\s*(?:บาท)?.*?(?:ดอกเบี้ย|interest)\s*(\d+(?:\.\d+)?)\s*%)",  // SIMPLE_INTEREST
    R"((\d+)\s*(?:ปี|year))",                                                                   // YEARS
    R"(มุม(?:ภายใน)?.*?(?:รูป)?(?:สาม|สี่|ห้า|หก|เจ็ด|แปด)เหลี่ยม)",                                  // INTERIOR_ANGLES
    R"(1\s*\+\s*2\s*\+\s*3\s*\+?\s*\.{2,}\s*\+?\s*(\d+))",                                      // SUM_SERIES
    R"((?:จำนวนคู่|เลขคู่).*?(\d+)\s*(?:ถึง|to|-)\s*(\d+))",                                        // EVENS
    R"((?:จำนวนคี่|เลขคี่).*?(\d+)\s*(?:ถึง|to|-)\s*(\d+))",                                        // ODDS
    R"((?:จำนวนเฉพาะ).*?(\d+)\s*(?:ถึง|to|-)\s*(\d+))",                                            // PRIMES
    R"((-?\d+(?:\.\d+)?)\s*([+\-\*/×÷\^xX])\s*(-?\d+(?:\.\d+)?))",                               // TWO_OPERANDS
    R"((\d+)\s*(?:!|แฟกทอเรียล|factorial))",                                                      // FACTORIAL
    R"((?:1\s*\+\s*2\s*\+\s*3\s*\+?\s*\.{2,}\s*\+?\s*|ผลรวม.*?(?:จำนวน|เลข|ตัวเลข)?\s*1\s*(?:ถึง|to)\s*)(\d+))",  // SUM_WIDE
    R"(\|(-?\d+(?:\.\d+)?)\|)",                                                                 // ABSOLUTE
    R"((?:สี่เหลี่ยม|ผืนผ้า).*?(?:กว้าง|width)\s*(\d+(?:\.\d+)?).*?(?:ยาว|length)\s*(\d+(?:\.\d+)?))",   // RECTANGLE
    R"((?:สี่เหลี่ยมจัตุรัส|จัตุรัส).*?(?:ด้าน(?:ละ)?|side)\s*(\d+(?:\.\d+)?))",                          // SQUARE
    R"((?:ลูกบาศก์|cube).*?(?:ด้าน(?:ละ)?|side)\s*(\d+(?:\.\d+)?))",                                 // CUBE
    R"((?:ราคา|สินค้า|เสื้อ|กระเป๋า|ของ)?\s*(\d+(?:\.\d+)?)\s*(?:บาท)?\s*(?:ลด|ส่วนลด|discount)\s*(\d+(?:\.\d+)?)\s*%)",  // DISCOUNT
    R"((?:บวก|เพิ่ม|plus)?\s*(?:vat|VAT|ภาษี)\s*(\d+(?:\.\d+)?)\s*%)",                               // DISCOUNT_VAT
    R"(ลด\s*(\d+(?:\.\d+)?)\s*%.*?(?:ราคา|จาก)\s*(\d+(?:\.\d+)?))",                                // DISCOUNT_REVERSED
    R"((?:วิ่ง|เดิน|run|walk)\s*(\d+(?:\.\d+)?)\s*(?:เมตร|ม\.|m).*?(\d+(?:\.\d+)?)\s*(?:วินาที|วิ|sec))",  // SPEED_LOOSE
    R"((?:รถ|วิ่ง|เดินทาง|drive|car).*?(\d+(?:\.\d+)?)\s*(?:กม\.|กิโลเมตร|km).*?(?:ต่อ|/)\s*(?:ชม\.|ชั่วโมง|hr).*?(\d+(?:\.\d+)?)\s*(?:ชม\.|ชั่วโมง|hr))",  // DISTANCE_LOOSE
    R"((?:เลข)?ฐานสอง\s*(\d+).*?(?:ฐานสิบ|เท่าไร))",                                                // BINARY
    R"(แปลง.*?(?:เลข)?(?:ฐานสอง|ฐาน2)\s*(\d+).*?(?:ฐานสิบ|ฐาน10))",                                 // BINARY_CONVERT
    R"((?:เลข)?ฐานสิบ\s*(\d+).*?ฐานสิบหก)",                                                         // HEX
    R"(แปลง.*?(?:เลข)?(?:ฐานสิบ|ฐาน10)\s*(\d+).*?(?:ฐานสิบหก|ฐาน16|hex))",                           // HEX_CONVERT
    R"((\d+)\s*(?:เลือก|choose)\s*(\d+))",                                                        // CHOOSE_WORDS
    R"((\d+)\s*[xX]\s*([+\-])\s*(\d+(?:\.\d+)?)\s*=\s*(\d+(?:\.\d+)?))",                          // LINEAR
    R"((?:ลูกเต๋า|dice)\s*(\d+)\s*(?:ลูก|ตัว).*?(?:ผลรวม|รวม).*?(?:มากสุด|สูงสุด|max))",                  // DICE
    R"((?:ทำงาน|work)\s*(\d+(?:\.\d+)?)\s*(?:ชม\.|ชั่วโมง|hr).*?(?:ครบ|ถึง|ให้ได้|จึงจะครบ)\s*(\d+(?:\.\d+)?)\s*(?:ชม\.|ชั่วโมง|hr))",  // WORKING_HOURS_LOOSE
    R"((\d+)\s*(?:ตัว|อัน|ชิ้น|ลูก|ขวด|ถุง|โหล|คู่|ใบ|เล่ม|ด้าม|แผ่น|ชุด|กล่อง|ซอง|แพ็ค).*?(?:ตัวละ|อันละ|ชิ้นละ|ราคา|ละ)\s*(\d+(?:\.\d+)?)\s*(?:บาท)?.*?(?:จ่าย|ให้|ยื่น)\s*(?:เงิน\s*)?(?:ด้วย\s*)?(?:แบงค์|แบงก์|ธนบัตร)?\s*(?:ใบ\s*)?(\d+(?:\.\d+)?))",  // WORD_CHANGE
    R"((\d+)\s*(?:ตัว|อัน|ชิ้น|ลูก|ขวด|ถุง|โหล|คู่|ใบ|เล่ม|ด้าม|แผ่น|ชุด|กล่อง|ซอง|แพ็ค).*?(?:ตัวละ|อันละ|ชิ้นละ|ราคา|ละ)\s*(\d+(?:\.\d+)?)\s*(?:บาท)?.*?(?:จ่าย|ให้|ยื่น)\s*(?:เงิน\s*)?(?:ด้วย\s*)?(?:แบงค์|แบงก์|ธนบัตร)?\s*(?:ใบ\s*)?(พัน|ห้าร้อย|ร้อย|ห้าสิบ|ยี่สิบ))",  // WORD_CHANGE_BANKNOTE
    R"((\d+)\s*(?:ตัว|อัน|ชิ้น|ลูก|ขวด|ถุง|โหล|คู่|ใบ|เล่ม|ด้าม|แผ่น|ชุด|กล่อง|ซอง|แพ็ค).*?(?:ตัวละ|อันละ|ชิ้นละ|ราคา|ละ)\s*(\d+(?:\.\d+)?).*?(?:ราคา|เท่าไร|รวม|ทั้งหมด))",  // WORD_TOTAL
    R"([Xx]\s*([+\-])\s*(\d+(?:\.\d+)?)\s*=\s*(\d+(?:\.\d+)?))",                                 // SIMPLE_ALGEBRA
    R"((\d+(?:\.\d+)?)\s*%\s*(?:ของ|of)\s*([\d,]+(?:\.\d+)?))",                                   // PERCENT_OF
    R"((?:สามเหลี่ยม|triangle).*?(?:ฐาน|base)\s*(\d+(?:\.\d+)?).*?(?:สูง|height)\s*(\d+(?:\.\d+)?))",   // TRIANGLE_BASE_HEIGHT
    R"((?:สามเหลี่ยม|triangle).*?(\d+(?:\.\d+)?)[,\s]+(\d+(?:\.\d+)?)(?:[,\s]+(\d+(?:\.\d+)?))?.*?(?:พื้นที่|area)|(?:พื้นที่|area).*?(?:สามเหลี่ยม|triangle).*?(\d+(?:\.\d+)?)[,\s]+(\d+(?:\.\d+)?)(?:[,\s]+(\d+(?:\.\d+)?))?)",  // TRIANGLE_NUMBERS
    R"((\d+(?:\.\d+)?)\s*(?:เปอร์เซ็นต์|percent)\s*(?:ของ|of)\s*([\d,]+(?:\.\d+)?))",                   // PERCENT_OF_WORDS
    R"((?:ลำดับถัดไป(?:ของ)?|เลขถัดไป(?:ของ)?|ลำดับ\S*?ถัดไป))",                                       // SEQUENCE_ASK
    R"(-?\d+(?:\.\d+)?)",                                                                       // SIGNED_NUMBER
    R"([xX]\s*\+\s*[yY]\s*=\s*(-?\d+(?:\.\d+)?))",                                              // EQUATION_SUM
    R"([xX]\s*-\s*[yY]\s*=\s*(-?\d+(?:\.\d+)?))",                                               // EQUATION_DIFFERENCE
    R"((\d+)\s*(?:คน|ทีม|ผู้เล่น).*?(?:จับมือ|handshake))",                                           // HANDSHAKES
    R"([Pp]\s*\(\s*(\d+)\s*,\s*(\d+)\s*\))",                                                    // PERMUTATIONS
    R"(([\u0E00-\u0E7Fa-zA-Z]+)\s*เป็น(พ่อ|แม่|พี่|น้อง|ลูก|ปู่|ย่า|ตา|ยาย)\s*ของ\s*([\u0E00-\u0E7Fa-zA-Z]+)[,.,\s]+\s*\3\s*เป็น(พ่อ|แม่|พี่|น้อง|ลูก)\s*ของ\s*([\u0E00-\u0E7Fa-zA-Z]+))",  // FAMILY_CHAIN
    R"((?:ถ้า\s*)?(\d+)!\s*=\s*([\d,]+).*?(\d+)!\s*(?:=\s*\?|เท่ากับเท่าไร|\?|=\s*เท่าไร))",             // NEXT_FACTORIAL
    R"((?:ผลรวม|บวก|รวม)[^\d]*1[^\d]+(\d+)|1[^\d]+(\d+)[^\u0E00-\u0E7F]*(?:ผลรวม|รวมกัน|บวกกัน))",       // SUM_WORDS
};
// clang-format on

const std::array<std::string_view, 5> THAI_OPERATOR_WORDS{"บวก", "ลบ", "คูณ", "หาร", "เฉลี่ย"};

// The count is part of the type: an added word does not compile until 55 is raised, while a
// removed one leaves an empty view at the end unless the count is lowered. Some entries lie inside
// others, as ลด does in ส่วนลด, and two are not words at all: "f(" for a function and "..." for a
// series.
const std::array<std::string_view, 55> WORD_PROBLEM_WORDS{
    "กม.", "ชม.", "เมตร", "วินาที", "กิโล", "ไมล์", "ลด", "ส่วนลด", "vat", "ภาษี",
    "ราคา", "บาท", "แก้ว", "ชิ้น", "รัศมี", "เส้นผ่า", "วงกลม", "สี่เหลี่ยม", "สามเหลี่ยม", "ทรง",
    "หลัก", "ลงตัว", "หาร", "จำนวน", "ชม./วัน", "วัน", "ครบ", "ทำงาน", "ผลละ", "ซื้อ",
    "ขาย", "กำไร", "ขาดทุน", "ของ", "เหลือ", "ใช้ไป", "มีเงิน", "ดอกเบี้ย", "เงินต้น", "ต้น",
    "ปี", "วิ่ง", "รถ", "ความเร็ว", "ระยะทาง", "ลูกเต๋า", "เหลี่ยม", "มุม", "ด้าน", "f(",
    "พื้นที่", "ปริมาตร", "เส้นรอบ", "...", "ผลรวม",
};

// Nine of these also stand in WORD_PROBLEM_WORDS; มากที่สุด, น้อยที่สุด and % are found only here.
// The two lists are separate, so a word meant for both has to be entered twice.
const std::array<std::string_view, 12> CHAIN_STOP_WORDS{
    "ลงตัว", "หลัก", "มากที่สุด", "น้อยที่สุด", "จำนวน", "%", "ลด", "ส่วนลด", "ราคา", "vat", "ผลละ", "ซื้อ",
};


// A row gives the unit asked from, the unit asked for, the factor between them and the unit name
// to show: 3 กิโลเมตร times 1000 is 3000 เมตร. Rows work in one direction, and only kilometres and
// miles have both; their factors are rounded, so 1 km to miles and back gives about 0.999997. The
// Celsius row holds 0 because temperature also needs an offset, which one factor cannot express,
// so that 0 must not be used as a multiplier.
const std::array<UnitRow, 12> UNITS_TABLE{{
    {"กิโลเมตร", "เมตร", 1000, "เมตร"},
    {"เมตร", "เซนติเมตร", 100, "เซนติเมตร"},
    {"เซนติเมตร", "มิลลิเมตร", 10, "มิลลิเมตร"},
    {"กิโลกรัม", "กรัม", 1000, "กรัม"},
    {"ตัน", "กิโลกรัม", 1000, "กิโลกรัม"},
    {"ชั่วโมง", "นาที", 60, "นาที"},
    {"นาที", "วินาที", 60, "วินาที"},
    {"กิโลเมตร", "ไมล์", 0.621371, "ไมล์"},
    {"ไมล์", "กิโลเมตร", 1.60934, "กิโลเมตร"},
    {"นิ้ว", "เซนติเมตร", 2.54, "เซนติเมตร"},
    {"ฟุต", "เซนติเมตร", 30.48, "เซนติเมตร"},
    {"องศาเซลเซียส", "ฟาเรนไฮต์", 0, "F"},
}};

namespace {
// Everyday and formal words for the same animal are separate entries, such as หมา and สุนัข for
// dog, as nothing here links synonyms.
constexpr std::array<std::string_view, 14> ANIMALS{
    "แมว", "ไก่", "ม้า", "หมา", "หมี", "แมลง", "ควาย", "เป็ด", "นก", "ช้าง", "วัว", "สุนัข", "ปลา", "กระต่าย",
};
// รถ is also the start of รถไฟ and รถยนต์. It stands last, so a scan in order meets the longer
// names first.
constexpr std::array<std::string_view, 7> VEHICLES{
    "จักรยาน", "เครื่องบิน", "รถไฟ", "เรือ", "มอเตอร์ไซค์", "รถยนต์", "รถ",
};
// แอปเปิ้ล and แอปเปิล are two spellings of apple that differ by one tone mark, which makes them
// different strings. ส้ม is listed among the colors too.
constexpr std::array<std::string_view, 9> FRUITS{
    "มะม่วง", "มังคุด", "กล้วย", "ทุเรียน", "องุ่น", "สับปะรด", "ส้ม", "แอปเปิ้ล", "แอปเปิล",
};
// ผักบุ้ง and ผักกาด begin with ผัก, which is also the Thai name of this kind in ODD_ONE_OUT.
constexpr std::array<std::string_view, 8> VEGETABLES{
    "แครอท", "คะน้า", "ผักบุ้ง", "กะหล่ำปลี", "แตงกวา", "ผักกาด", "มะเขือ", "ฟักทอง",
};
// Two entries overlap with FRUITS: ส้ม is both orange the color and orange the fruit, and ม่วง
// (purple) is the tail of มะม่วง (mango). Comparing by containment instead of whole words would
// take a mango for a color.
constexpr std::array<std::string_view, 9> COLORS{
    "ม่วง", "ขาว", "น้ำเงิน", "ชมพู", "แดง", "เขียว", "ส้ม", "เหลือง", "ดำ",
};
}  // namespace

// Each row pairs an English key and a Thai name with its word list. The lists differ in length, so
// the third field has to be a type that does not fix the size. Row order matters for ส้ม: a scan
// from the top finds it as a fruit before it finds it as a color.
const std::array<Category, 5> ODD_ONE_OUT{{
    {"animal", "สัตว์", ANIMALS},
    {"vehicle", "ยานพาหนะ", VEHICLES},
    {"fruit", "ผลไม้", FRUITS},
    {"vegetable", "ผัก", VEGETABLES},
    {"color", "สี", COLORS},
}};

// Monday is index 0, so a day n days ahead is (index + n) % 7: ศุกร์ is 4, and 10 days later is 14
// % 7 = 0, จันทร์. The spellings equal those captured by the LOGIC_DAY pattern, without the
// leading วัน.
const std::array<std::string_view, 7> WEEK_DAYS{"จันทร์", "อังคาร", "พุธ", "พฤหัสบดี", "ศุกร์", "เสาร์", "อาทิตย์"};

// The same six number words as in the INTERIOR_ANGLES pattern. That pattern captures nothing, so
// the shape has to be found by searching for its name. Six sides give (6 - 2) * 180 = 720 degrees.
const std::array<PolygonName, 6> POLYGONS{{
    {"สาม", 3}, {"สี่", 4}, {"ห้า", 5}, {"หก", 6}, {"เจ็ด", 7}, {"แปด", 8},
}};

// The words are compared whole, so ร้อย (100) is not mistaken for the end of ห้าร้อย (500). A word
// added to the WORD_CHANGE_BANKNOTE pattern but not here would leave the paid amount at 0.
const std::array<Banknote, 5> BANKNOTES{{
    {"พัน", 1000}, {"ห้าร้อย", 500}, {"ร้อย", 100}, {"ห้าสิบ", 50}, {"ยี่สิบ", 20},
}};

// Father's father is ปู่, father's mother ย่า, mother's father ตา, mother's mother ยาย: the first word is what
// A is to B, the second what B is to C.
const std::array<Kinship, 4> GRANDPARENTS{{
    {"พ่อ", "พ่อ", "ปู่"},
    {"พ่อ", "แม่", "ตา"},
    {"แม่", "พ่อ", "ย่า"},
    {"แม่", "แม่", "ยาย"},
}};

namespace reply {
// Five slots spell out the question and the sixth takes the whole result, its own slash included:
// 1/2 + 1/3 = 5/6.
const std::string_view FRACTIONS = "{}/{} {} {}/{} = {}";
const std::string_view EXPRESSION = "{} = {}";
const std::string_view GCD = "ห.ร.ม. ของ {} กับ {} = {}";
const std::string_view LCM = "ค.ร.น. ของ {} กับ {} = {}";
// The whole list goes into the first slot as one text, however many numbers it has: 2, 4, 9 gives
// 5.
const std::string_view AVERAGE = "เฉลี่ยของ {} = {}";
// The 2 is part of the text, so the first slot takes the radius and not the diameter: 7 gives 14.
const std::string_view CIRCLE_DIAMETER = "เส้นผ่านศูนย์กลาง = 2 × {} = {}";
const std::string_view CIRCLE_CIRCUMFERENCE = "เส้นรอบวง = 2π × {} = {}";
// The radius is needed twice, once in words and once in the formula: 7, 7, then 153.94.
const std::string_view CIRCLE_AREA_THAI = "วงกลมรัศมี {} พื้นที่ = π × {}² = {} ตร.หน่วย";
// Value and unit alternate: 3, กิโลเมตร, 3000, เมตร.
const std::string_view UNITS = "{} {} เท่ากับ {} {}";
const std::string_view REMAINS = "เหลือ {} (เสียจริง {} ที่เหลือยังอยู่ในรูปแบบต่างๆ)";
const std::string_view LOGIC_ODD = "{} ไม่เข้าพวก";
// Takes the odd word, then its own kind, then the kind of the others; swapping the last two
// reverses the explanation. LOGIC_ODD is the form that names no kinds.
const std::string_view LOGIC_ODD_KINDS = "{} ไม่เข้าพวก (เป็น{} ส่วนที่เหลือเป็น{})";
const std::string_view LOGIC_LINE = "{} = {}";
// The text supplies วัน, so the slot takes the bare day name as WEEK_DAYS holds it.
const std::string_view LOGIC_DAY = "วัน{}";
const std::string_view LOGIC_BOX = "กล่อง{}";
const std::string_view COMBINATIONS = "C({},{}) = {}";
const std::string_view FUNCTION_VALUE = "f({}) = {}";
const std::string_view FRACTION_OF = "{}/{} ของ {} = {}";
// Five slots: the fraction, the total, the amount spent and what is left, as in 1/4 of 200 = 50,
// leaving 150.
const std::string_view MONEY_SPENT = "ใช้ไป {}/{} ของ {} = {} เหลือ {} บาท";
// The discount applies to the total, not to one piece: 3 × 50 = 150, less 10% is 135.
const std::string_view QUANTITY_DISCOUNT = "{} × {} = {} ลด {}% = {} บาท";
// VAT comes after the discount and is counted on the reduced price: 1000 less 10% is 900, plus 7%
// is 963.
const std::string_view PRICE_DISCOUNT_VAT = "ราคา {} ลด {}% = {} บวก VAT {}% = {} บาท";
const std::string_view PRICE_DISCOUNT = "ราคา {} ลด {}% = จ่าย {} บาท";
const std::string_view SPEED = "ความเร็ว = {}/{} = {} เมตร/วินาที";
const std::string_view DISTANCE = "ระยะทาง = {} × {} = {} กม.";
// Selling price first, then buying price, then quantity: (15-10) × 20 = 100. The PROFIT pattern
// captures them the other way round, as quantity, buying price and selling price.
const std::string_view PROFIT = "กำไร = ({}-{}) × {} = {} บาท";
const std::string_view CIRCLE_CIRCUMFERENCE_GENERAL = "เส้นรอบวง = 2πr = {}";
const std::string_view CIRCLE_AREA = "พื้นที่ = πr² = {}";
const std::string_view HYPOTENUSE = "ด้านตรงข้ามมุมฉาก = √({}²+{}²) = {}";
// Digits, divisor, result: the largest 3-digit number that 7 divides is 142 × 7 = 994.
const std::string_view LARGEST_MULTIPLE = "เลข {} หลักที่มากที่สุดที่หาร {} ลงตัว = {}";
// The total hours come first and the hours per day second, 40 ÷ 8 = 5, while the pattern captures
// the daily hours first.
const std::string_view WORKING_DAYS = "{} ÷ {} = {} วัน";
const std::string_view CYLINDER = "ปริมาตร = πr²h = {}";
// The number of years fills the first slot although the pattern captures it last, after principal
// and rate.
const std::string_view COMPOUND_INTEREST = "ทบต้น {} ปี = {} บาท";
// Principal, rate, years, interest: 1000 × 5% × 2 = 100. The matching pattern captures only
// principal and rate; the years have a pattern of their own.
const std::string_view SIMPLE_INTEREST = "ดอกเบี้ย = {} × {}% × {} = {} บาท";
// A POLYGONS row fills the first two slots, the name and then the number of sides: สาม and 3 give
// (3-2)×180 = 180.
const std::string_view INTERIOR_ANGLES = "มุมภายในของรูป{}เหลี่ยม = ({}-2)×180 = {} องศา";
const std::string_view SUM_SERIES = "ผลรวมของ 1 ถึง {} = {}";
const std::string_view EVENS = "จำนวนคู่ระหว่าง {} ถึง {} มี {} ตัว";
const std::string_view ODDS = "จำนวนคี่ระหว่าง {} ถึง {} มี {} ตัว";
// The fourth slot takes the whole list as one text: from 10 to 20 there are 4, namely 11, 13, 17,
// 19.
const std::string_view PRIMES = "จำนวนเฉพาะระหว่าง {} ถึง {} มี {} ตัว ได้แก่ {}";
const std::string_view TWO_OPERANDS = "{} {} {} = {}";
const std::string_view FACTORIAL = "{}! = {}";
const std::string_view ABSOLUTE = "|{}| = {}";
const std::string_view RECTANGLE_PERIMETER = "เส้นรอบรูป = 2×({}+{}) = {}";
const std::string_view RECTANGLE_AREA = "พื้นที่ = {} × {} = {}";
const std::string_view SQUARE_PERIMETER = "เส้นรอบรูป = 4 × {} = {}";
const std::string_view SQUARE_AREA = "พื้นที่ = {}² = {}";
// Area comes before perimeter: a side of 5 gives 25 and then 20.
const std::string_view SQUARE_BOTH = "พื้นที่ = {}, เส้นรอบรูป = {}";
const std::string_view CUBE_VOLUME = "ปริมาตร = {}³ = {}";
// A cube has six faces, so an edge of 3 gives 6 × 9 = 54, beside a volume of 27.
const std::string_view CUBE_SURFACE = "พื้นที่ผิว = 6 × {}² = {}";
const std::string_view CUBE_VOLUME_SHORT = "ปริมาตร = {}";
// Unlike PRICE_DISCOUNT_VAT this leaves out the starting price, so it has four slots and the two
// templates cannot be exchanged.
const std::string_view DISCOUNT_VAT = "ราคาลด {}% = {} บวก VAT {}% = {} บาท";
const std::string_view BINARY = "เลขฐานสอง {} = ฐานสิบ {}";
// Decimal first, hexadecimal second: 255 is FF.
const std::string_view HEX = "เลขฐานสิบ {} = ฐานสิบหก {}";
const std::string_view LINEAR = "x = {}";
// With six faces the largest sum is 6 per die, so 3 dice give 18.
const std::string_view DICE = "ลูกเต๋า {} ลูก ผลรวมมากสุด = {}";
// The step keeps its sign under the word เพิ่ม (add): 10, 8, 6 gives 4 with a step of -2.
const std::string_view SEQ_ARITHMETIC = "ลำดับถัดไปคือ {} (ลำดับเลขคณิต เพิ่ม {} ทุกครั้ง)";
const std::string_view SEQ_GEOMETRIC = "ลำดับถัดไปคือ {} (ลำดับเรขาคณิต คูณ {} ทุกครั้ง)";
// The answer fills the first and third slots and its root the second: 25 (5² = 25). SEQ_CUBES uses
// the same order.
const std::string_view SEQ_SQUARES = "ลำดับถัดไปคือ {} ({}² = {})";
const std::string_view SEQ_CUBES = "ลำดับถัดไปคือ {} ({}³ = {})";
// Shows the factor that leads to the new term, not the last one seen: 1, 1, 2, 6 gives 24 with ×4.
const std::string_view SEQ_FACTORIAL = "ลำดับถัดไปคือ {} (ลำดับ factorial: ×{})";
// The answer comes first and again at the end, with the last two terms between: 5 (2 + 3 = 5) for
// 1, 1, 2, 3.
const std::string_view SEQ_FIBONACCI = "ลำดับถัดไปคือ {} (ฟีโบนักชี: {} + {} = {})";
const std::string_view SEQ_DIFFERENCES = "ลำดับถัดไปคือ {} (ผลต่างเป็นลำดับเรขาคณิต)";
const std::string_view SEQ_RULE = "ลำดับถัดไปคือ {} ({} ทุกครั้ง)";
const std::string_view SEQ_PRIMES = "ลำดับถัดไปคือ {} (ลำดับจำนวนเฉพาะ)";
const std::string_view SEQ_TRIANGULAR = "ลำดับถัดไปคือ {} (เลขสามเหลี่ยม)";
// Shared by the second- and third-difference rules, which state the next term without naming a
// rule.
const std::string_view SEQ_PLAIN = "ลำดับถัดไปคือ {}";
const std::string_view EQUATIONS = "x = {}, y = {}";
// The head count is passed twice, then the result: 10, 10, 45.
const std::string_view HANDSHAKES = "{} คน จับมือกันหมด = C({},2) = {} ครั้ง";
const std::string_view PERMUTATIONS = "P({},{}) = {}";
// Names the first person, the joined relation and the last person; the one in the middle of the
// chain drops out.
const std::string_view FAMILY = "{} เป็น {} ของ {}";
// Six slots, in which the asked number appears three times: 6! = 6 × 5! = 6 × 120 = 720.
const std::string_view NEXT_FACTORIAL = "{}! = {} × {}! = {} × {} = {}";
// n is passed three times before the result: 100, 100, 100, then 5050.
const std::string_view SUM_WORDS = "ผลรวม 1 ถึง {} = {}×({}+1)/2 = {}";
// The zero is part of the text, so only the dividend is filled in. EXPRESSION_DIVISION_BY_ZERO
// takes the whole expression instead.
const std::string_view DIVISION_BY_ZERO = "{} หาร 0 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ";
const std::string_view EXPRESSION_DIVISION_BY_ZERO = "{} ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ";
}  // namespace reply

}  // namespace pipeline::brain::v2::hub::fast_path_tables
