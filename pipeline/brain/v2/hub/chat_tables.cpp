/*
 * Defines the word lists and fixed Thai and English texts that the chat turn matches against or
 * builds replies from. Being const, they would be local to one source file without the extern
 * declarations in the included header.
 */
#include "pipeline/brain/v2/hub/chat_tables.h"

namespace pipeline::brain::v2::hub::chat_tables {

const std::array<std::string_view, 7> ARITHMETIC_CHARS{"+", "-", "*", "/", "×", "÷", "^"};

// The size must equal the number of entries: a spare slot compiles as an empty view, which a
// substring search finds in every message.
const std::array<std::string_view, 53> ARITHMETIC_WORDS{
    "บวก", "ลบ", "คูณ", "หาร", "เฉลี่ย", "ห.ร.ม.", "ค.ร.น.", "หรม", "ครน", "gcd",
    "lcm", "average", "mean", "factorial", "แฟกทอเรียล", "พื้นที่", "เส้นรอบ", "ปริมาตร", "ส่วนลด", "ลด %",
    "ดอกเบี้ย", "กำไร", "ขาดทุน", "ฐานสอง", "ฐานสิบ", "ฐานสิบหก", "เท่ากับเท่าไร", "เท่าไร", "สมการ", "วงกลม",
    "สี่เหลี่ยม", "สามเหลี่ยม", "ลูกบาศก์", "ทรงกระบอก", "จำนวนเฉพาะ", "จำนวนคู่", "จำนวนคี่", "เลขคู่", "เลขคี่", "C(",
    "กี่ตัว", "ลูกเต๋า", "ผลรวม", "...", "หลัก", "f(", "มุมฉาก", "ลงตัว", "ซื้อ", "ขาย",
    "ผลละ", "เส้นรอบวง", "แล้วบวก",
};

// The first two need a blank after the bracket: "(n) water" matches and "(n)water" does not, while
// "(adj)" matches either way.
const std::array<std::string_view, 4> DICTIONARY_HEADS{"(n) ", "(v) ", "(adj)", "(adv)"};
const std::array<std::string_view, 4> WEB_MARKERS{"http", "พ.ศ.", "ชั่วโมง", "India"};


const std::string_view NO_DATA_HEAD = "ยังไม่พบข้อมูลที่เชื่อถือได้เกี่ยวกับ ";
const std::string_view NO_DATA_TAIL =
    " ครับ (ค้นแล้ว: {}) แนะนำลองค้นเพิ่มเติมจากแหล่งข้อมูลเฉพาะทาง หรือถามคำถามให้เจาะจงมากขึ้นครับ";
const std::string_view NO_DATA_STAGES_NONE = "ฐานข้อมูล";
const std::string_view NO_DATA_NO_TOPIC = "เรื่องนี้";
const std::string_view DISCLAIMER =
    "⚠️ ข้อมูลนี้เป็นข้อมูลทั่วไป ไม่ใช่คำแนะนำจากผู้เชี่ยวชาญ กรุณาปรึกษาผู้เชี่ยวชาญก่อนตัดสินใจ";
// The length comes first, then the cap.
const std::string_view MESSAGE_TOO_LONG = "Message too long: {} characters (max {})";

}  // namespace pipeline::brain::v2::hub::chat_tables
