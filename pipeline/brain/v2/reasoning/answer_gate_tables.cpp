/*
 * Supplies the fixed word lists by which English and Thai questions are sorted before a reply is
 * let through: clock, attribute, small talk, feeling or creative request. Most lists work in
 * groups, where one holds the signal and its neighbours hold what may stand beside it, so an edit
 * to one shifts what the others let through. The header must be included here: a const at
 * namespace scope is local to its source file unless an extern declaration comes first, and the
 * tables could not be linked. Each length is written in both places; one too large leaves empty
 * entries at the end, one too small does not compile.
 */
#include "pipeline/brain/v2/reasoning/answer_gate_tables.h"

namespace pipeline::brain::v2::reasoning::answer_gate_tables {

// A phrase found here does not settle that the local clock is the answer. "What time is it in
// London?" holds "what time is it", and the tests still refuse a clock reading for it because of
// the place.
const std::array<std::string_view, 25> CLOCK_PHRASES = {
    "กี่โมง", "เวลาเท่าไร", "เวลาเท่าไหร่", "ตอนนี้เวลา", "เวลาเท่าไหร่แล้ว", "วันที่เท่าไร", "วันที่เท่าไหร่", "วันนี้วันอะไร",
    "วันนี้วันที่", "วันนี้เป็นวันอะไร", "what time is it", "what's the time", "what is the time", "the time now", "current time", "time right now",
    "today's date", "what is the date", "what's the date", "date today", "what day is it", "what day is today",
    "what time it is", "เวลาตอนนี้", "what date is it",
};

// These bear on storing, since an answer that was right when given goes stale. "what is the latest
// news on floods" holds both "latest" and "news", and the tests expect its answer not to be
// stored.
const std::array<std::string_view, 16> NOW_WORDS = {
    "today", "now", "tonight", "currently", "latest", "news", "yesterday", "tomorrow",
    "วันนี้", "ตอนนี้", "ล่าสุด", "ข่าว", "ปัจจุบัน", "เมื่อวาน", "พรุ่งนี้", "ขณะนี้",
};

// A word listed here is lost as a subject, so a noun that someone could ask about does not belong.
// Several entries still matter to the meaning, such as "not", "many" or "who"; they stand in
// ASKED_MODIFIERS too, so that dropping them as subjects does not drop what they ask.
const std::array<std::string_view, 145> NON_SUBJECT_WORDS = {
    "what", "is", "are", "was", "were", "the", "a", "an",
    "of", "in", "on", "at", "to", "for", "and", "or",
    "how", "why", "when", "where", "who", "whom", "whose", "which",
    "does", "do", "did", "can", "could", "would", "should", "will",
    "me", "my", "you", "your", "i", "it", "its", "this",
    "that", "these", "those", "tell", "explain", "about", "please", "many",
    "much", "have", "has", "had", "with", "from", "by", "be",
    "been", "there", "not", "no", "yes", "than", "then", "so",
    "as", "if", "any", "some", "give", "show", "define", "meaning",
    "mean", "us", "we", "our", "they", "them", "get", "คือ",
    "อะไร", "อย่างไร", "ยังไง", "ทำไม", "ไหม", "มั้ย", "หรือ", "ครับ",
    "ค่ะ", "คะ", "นะ", "บ้าง", "ได้", "ไม่", "ที่", "ของ",
    "และ", "กับ", "ใน", "เป็น", "มี", "ให้", "ว่า", "ช่วย",
    "อธิบาย", "บอก", "เท่าไร", "เท่าไหร่", "กี่", "ใคร", "ที่ไหน", "เมื่อไร",
    "เมื่อไหร่", "การ", "ความ", "แล้ว", "จะ", "ก็", "หน่อย", "ต่างกัน",
    "เท่ากับ", "ทำงาน", "หมายถึง", "แบบ", "เรื่อง", "เกี่ยวกับ", "ผม", "ฉัน",
    "คุณ", "ต่าง", "กัน", "differ", "difference", "between", "compare", "versus",
    "vs", "work", "works", "จาก", "โดย", "จึง", "ถูก", "คำว่า", "ทั้งหมด",
};

// The first string is an identifier and must be spelled the same in ABOUT_ATTRIBUTES, in
// ANSWERED_MODIFIERS and in what an entry declares; an entry declaring "tallness", which has no
// row, answers nothing. One word may ask several attributes: "ใช้" stands under currency and
// language, "composed" under origin and made_of. "city" counts for capital, so "Which city is the
// capital of France?" leaves just France as its subject. The outer braces are the std::array and
// the inner ones its built-in array, needed because each row is braced itself.
const std::array<AttributeWord, 272> ATTRIBUTE_WORDS = {{
    {"capital", "capital"}, {"capital", "capital city"}, {"capital", "city"}, {"capital", "เมืองหลวง"}, {"capital", "นครหลวง"}, {"capital", "ราชธานี"},
    {"population", "population"}, {"population", "populated"}, {"population", "inhabitants"}, {"population", "people"}, {"population", "live"}, {"population", "lives"}, {"population", "living"}, {"population", "ประชากร"}, {"population", "ผู้คน"}, {"population", "คน"}, {"population", "อาศัย"},
    {"most_populous", "most populous"}, {"most_populous", "most people"}, {"most_populous", "ประชากรมากที่สุด"}, {"most_populous", "ประชากรมากสุด"}, {"most_populous", "ประชากรเยอะที่สุด"}, {"most_populous", "ประชากรสูงที่สุด"}, {"most_populous", "ประชากรมาก"},
    {"area", "area"}, {"area", "big"}, {"area", "large"}, {"area", "size"}, {"area", "พื้นที่"}, {"area", "ขนาด"},
    {"largest", "largest"}, {"largest", "biggest"}, {"largest", "ใหญ่ที่สุด"}, {"largest", "ใหญ่สุด"}, {"largest", "ใหญ่"}, {"largest", "พื้นที่มากที่สุด"}, {"largest", "พื้นที่กว้างที่สุด"}, {"largest", "กว้างที่สุด"},
    {"smallest", "smallest"}, {"smallest", "tiniest"}, {"smallest", "เล็กที่สุด"}, {"smallest", "เล็กสุด"}, {"smallest", "พื้นที่น้อยที่สุด"},
    {"height", "tall"}, {"height", "height"}, {"height", "high"}, {"height", "ความสูง"},
    {"highest", "highest"}, {"highest", "tallest"}, {"highest", "สูงที่สุด"}, {"highest", "สูงสุด"},
    {"length", "long"}, {"length", "length"}, {"length", "ความยาว"}, {"length", "ยาวกี่"}, {"length", "ยาวเท่าไร"}, {"length", "ยาวเท่าไหร่"}, {"length", "ยาว"},
    {"longest", "longest"}, {"longest", "ยาวที่สุด"}, {"longest", "ยาวสุด"},
    {"lightest", "lightest"}, {"lightest", "เบาที่สุด"}, {"lightest", "เบาสุด"},
    {"fastest", "fastest"}, {"fastest", "เร็วที่สุด"}, {"fastest", "เร็วสุด"}, {"fastest", "วิ่งเร็ว"},
    {"nearest", "nearest"}, {"nearest", "closest"}, {"nearest", "ใกล้ที่สุด"}, {"nearest", "ใกล้สุด"}, {"nearest", "ใกล้"},
    {"most", "most"}, {"most", "มากที่สุด"}, {"most", "มากสุด"}, {"most", "เยอะที่สุด"}, {"most", "สำคัญที่สุด"}, {"most", "หลัก"}, {"most", "สำคัญ"}, {"most", "main"},
    {"first", "first"}, {"first", "แรก"}, {"first", "ครั้งแรก"}, {"first", "แห่งแรก"},
    {"currency", "currency"}, {"currency", "money"}, {"currency", "use"}, {"currency", "uses"}, {"currency", "สกุลเงิน"}, {"currency", "เงิน"}, {"currency", "ใช้"},
    {"language", "language"}, {"language", "languages"}, {"language", "speak"}, {"language", "spoken"}, {"language", "ภาษา"}, {"language", "พูด"}, {"language", "ใช้"},
    {"origin", "invented"}, {"origin", "inventor"}, {"origin", "invent"}, {"origin", "founded"}, {"origin", "founder"}, {"origin", "discovered"}, {"origin", "discover"}, {"origin", "created"}, {"origin", "creator"}, {"origin", "wrote"}, {"origin", "author"}, {"origin", "proposed"}, {"origin", "ประดิษฐ์"}, {"origin", "คิดค้น"}, {"origin", "ก่อตั้ง"}, {"origin", "ค้นพบ"}, {"origin", "สร้าง"}, {"origin", "เขียน"}, {"origin", "แต่ง"}, {"origin", "เสนอ"}, {"origin", "ผลงาน"}, {"origin", "พระราชนิพนธ์"}, {"origin", "ของใคร"}, {"origin", "เป็นของ"}, {"origin", "มาจาก"}, {"origin", "ที่มา"}, {"origin", "ต้นกำเนิด"}, {"origin", "คิด"}, {"origin", "whose"}, {"origin", "composed"}, {"origin", "composer"},
    {"when", "year"}, {"when", "when"}, {"when", "date"}, {"when", "ปี"}, {"when", "ปีอะไร"}, {"when", "ปีไหน"}, {"when", "สมัย"}, {"when", "สมัยไหน"}, {"when", "รัชกาล"}, {"when", "ช่วง"}, {"when", "ตรงกับ"}, {"when", "วัน"}, {"when", "เดือน"},
    {"where", "where"}, {"where", "located"}, {"where", "location"}, {"where", "อยู่"}, {"where", "ตั้งอยู่"}, {"where", "ที่ไหน"}, {"where", "ไหลลง"}, {"where", "ลงสู่"}, {"where", "ไหล"}, {"where", "ประเทศอะไร"}, {"where", "จังหวัดอะไร"}, {"where", "ประเทศไหน"}, {"where", "จังหวัดไหน"}, {"where", "which country"}, {"where", "which province"},
    {"count", "กี่"}, {"count", "จำนวน"}, {"count", "many"}, {"count", "number"},
    {"comparison", "vs"}, {"comparison", "versus"}, {"comparison", "compare"}, {"comparison", "comparison"}, {"comparison", "difference"}, {"comparison", "differ"}, {"comparison", "faster"}, {"comparison", "better"}, {"comparison", "ต่างกัน"}, {"comparison", "เปรียบเทียบ"}, {"comparison", "เทียบ"}, {"comparison", "ดีกว่า"}, {"comparison", "เร็วกว่า"}, {"comparison", "แตกต่าง"}, {"comparison", "ต่าง"}, {"comparison", "ต่างจาก"},
    {"abbreviation", "stand"}, {"abbreviation", "stands"}, {"abbreviation", "abbreviation"}, {"abbreviation", "acronym"}, {"abbreviation", "ย่อ"}, {"abbreviation", "ย่อมาจาก"}, {"abbreviation", "มาจาก"}, {"abbreviation", "ชื่อเต็ม"},
    {"symbol", "symbol"}, {"symbol", "สัญลักษณ์"}, {"symbol", "ทางเคมี"}, {"symbol", "เคมี"},
    {"formula", "formula"}, {"formula", "สูตร"}, {"formula", "สูตรเคมี"}, {"formula", "เคมี"},
    {"function", "function"}, {"function", "role"}, {"function", "job"}, {"function", "หน้าที่"}, {"function", "ทำหน้าที่"},
    {"made_of", "made"}, {"made_of", "composed"}, {"made_of", "consist"}, {"made_of", "ประกอบ"}, {"made_of", "ประกอบด้วย"}, {"made_of", "ธาตุอะไร"},
    {"kind", "kind"}, {"kind", "type"}, {"kind", "ประเภท"}, {"kind", "ชนิด"}, {"kind", "ประเภทอะไร"},
    {"colour", "colour"}, {"colour", "color"}, {"colour", "สีอะไร"},
    {"temperature", "temperature"}, {"temperature", "degrees"}, {"temperature", "boil"}, {"temperature", "boiling"}, {"temperature", "อุณหภูมิ"}, {"temperature", "องศา"}, {"temperature", "เดือด"}, {"temperature", "เซลเซียส"}, {"temperature", "ฟาเรนไฮต์"}, {"temperature", "celsius"}, {"temperature", "fahrenheit"},
    {"speed", "speed"}, {"speed", "fast"}, {"speed", "ความเร็ว"}, {"speed", "เร็ว"}, {"speed", "เร็วกี่"}, {"speed", "เดินทางเร็ว"},
    {"duration", "duration"}, {"duration", "how long"}, {"duration", "ใช้เวลา"}, {"duration", "นานเท่าไร"}, {"duration", "ชั่วโมง"},
    {"unit", "unit"}, {"unit", "units"}, {"unit", "หน่วย"}, {"unit", "หน่วยวัด"},
    {"name", "พระนาม"}, {"name", "นาม"}, {"name", "full name"},
    {"royal_word", "royal"}, {"royal_word", "ราชาศัพท์"}, {"royal_word", "คำราชาศัพท์"},
    {"classifier", "classifier"}, {"classifier", "ลักษณนาม"},
    {"meaning", "meaning"}, {"meaning", "means"}, {"meaning", "mean"}, {"meaning", "หมายถึง"}, {"meaning", "หมายความว่า"}, {"meaning", "แปลว่า"}, {"meaning", "ความหมาย"}, {"meaning", "แปล"}, {"meaning", "หมายความ"},
    {"explanation", "why"}, {"explanation", "how"}, {"explanation", "ทำไม"}, {"explanation", "อย่างไร"}, {"explanation", "ยังไง"}, {"explanation", "เกิดจาก"}, {"explanation", "เพราะอะไร"}, {"explanation", "เพราะ"}, {"explanation", "หลักการ"}, {"explanation", "ทำงาน"}, {"explanation", "ได้อย่างไร"}, {"explanation", "ถึง"},
    {"definition", "definition"}, {"definition", "คือ"}, {"definition", "what is"},
}};

// Without these a polite opening would count as a second subject and the entry would be refused.
// In "ขอถามหน่อยครับ เมืองหลวงของญี่ปุ่นชื่ออะไร" the words "ขอ", "ถาม", "หน่อย" and "ชื่อ" fall
// away and the capital of Japan is left. Add "เก่า" (old) to the question and it is refused, as
// that word is in no list. "name" belongs here, while the attribute "name" is asked by "full
// name".
const std::array<std::string_view, 60> ASKING_WORDS = {
    "ชื่อ", "เรียกว่า", "เรียก", "อยากรู้", "อยาก", "รู้", "ขอถาม", "ขอ", "ถาม", "ทราบ",
    "สงสัย", "รบกวน", "หน่อย", "นะครับ", "นะคะ", "ครับผม", "คับ", "ค่า", "จ้ะ", "จ้า",
    "จ๊ะ", "ฮะ", "สวัสดี", "หวัดดี", "ใช่", "ใช่ไหม", "ไหม", "มั้ย", "เปล่า", "หรือเปล่า",
    "หรือไม่", "จริง", "จริงๆ", "จริงหรือ", "ไหน", "อัน", "ทีนี้", "แต่", "ละ", "hello",
    "hi", "hey", "name", "called", "know", "want", "wonder", "wondering", "ask", "asking",
    "question", "true", "really", "kindly", "could", "would", "like", "curious", "dear", "actually",
};

// The Thai era forms carry no dots, yet "ปีนี้ พ.ศ. อะไร" has to match "พศอะไร", so dots as well
// as blanks must be out of the text compared. "day of the week" is needed as a whole form because
// "of" and "week" are not in CLOCK_ALLOWED_WORDS; the same goes for "weekday", "month" and "year",
// which pass just as part of a form.
const std::array<std::string_view, 47> CLOCK_ASKING_FORMS = {
    "กี่โมง", "กี่ทุ่ม", "กี่นาฬิกา", "เวลาเท่าไร", "เวลาเท่าไหร่", "เวลาอะไร", "เวลากี่โมง", "บอกเวลา",
    "ทราบเวลา", "ถามเวลา", "ดูเวลา", "เวลาตอนนี้", "ตอนนี้เวลา", "ขณะนี้เวลา", "วันอะไร", "วันไหน",
    "วันที่เท่าไร", "วันที่เท่าไหร่", "วันที่อะไร", "บอกวันที่", "ทราบวันที่", "ถามวันที่", "เดือนอะไร", "ปีอะไร",
    "พศอะไร", "ปีพศอะไร", "คศอะไร", "ปีคศอะไร", "what time", "the time", "time now", "current time",
    "what date", "the date", "today's date", "date today", "what day", "which day", "the day of the week", "day of the week",
    "what weekday", "which weekday", "the weekday", "what month", "which month", "what year", "which year",
};

// These are also in CLOCK_ALLOWED_WORDS, but there they do not ask by themselves. A message with
// no asking form can still ask through one of these, as "time?" does.
const std::array<std::string_view, 3> CLOCK_BARE_WORDS = {"time", "date", "เวลา"};
// Kept much narrower than CLOCK_ALLOWED_WORDS on purpose of meaning: "what" and "is" are allowed
// there but not here. "what is time" has no asking form, since "is" parts "what" from "time", and
// "what" is no companion, so it stays a question about time itself.
const std::array<std::string_view, 13> CLOCK_BARE_COMPANIONS = {
    "please", "now", "bot", "hi", "hey", "hello", "the", "current", "ครับ", "ค่ะ",
    "คะ", "หน่อย", "ตอนนี้",
};

// One word outside this list and the asking form turns the message into another question.
// "ทำการบ้านใช้เวลาเท่าไร" holds the form "เวลาเท่าไร", but the homework and "ใช้" are left over,
// so it asks for a length of time. "was", "will", "in", "for", "tomorrow" and "yesterday" are
// absent for the same reason; adding one would let another day, place or purpose be answered with
// the local time.
const std::array<std::string_view, 84> CLOCK_ALLOWED_WORDS = {
    "is", "it", "s", "the", "now", "right", "currently", "current", "today", "today's",
    "please", "tell", "me", "do", "you", "know", "can", "could", "would", "what",
    "what's", "which", "whats", "at", "moment", "o", "clock", "time", "date", "day",
    "isn't", "are", "be", "ตอนนี้", "ขณะนี้", "วันนี้", "นี้", "เดือนนี้", "ปีนี้", "เวลา",
    "วัน", "วันที่", "เดือน", "ปี", "คือ", "แล้ว", "เป็น", "ตรงกับ", "ครับ", "ครับผม",
    "ค่ะ", "คะ", "นะ", "นะครับ", "นะคะ", "จ้า", "จ้ะ", "จ๊ะ", "คับ", "ฮะ",
    "หน่อย", "ขอ", "ช่วย", "ได้ไหม", "ได้มั้ย", "ไหม", "มั้ย", "อยากรู้", "อยาก", "รู้",
    "ว่า", "ทราบ", "รบกวน", "บอก", "ถาม", "สวัสดี", "หวัดดี", "ที", "ด้วย", "ได้",
    "hello", "hi", "hey", "bot",
};

// "about" has no row in ATTRIBUTE_WORDS because it stands for a question that names no attribute:
// the tests expect "Python คืออะไร" to be kept as "about", although "คือ" is a word of
// "definition". The other three do have rows.
const std::array<std::string_view, 4> ABOUT_ATTRIBUTES = {"about", "definition", "meaning", "explanation"};

// Every word here is in NON_SUBJECT_WORDS as well, so without this list it would vanish unnoticed
// and "How many apples does Mary have?" would be answered by an entry on "Mary's apples". "why"
// and "ทำไม" are answered through the rows of "explanation" in ATTRIBUTE_WORDS. The negations
// "not", "no" and "ไม่" belong to no attribute, so an entry meets them just by its own names.
const std::array<std::string_view, 28> ASKED_MODIFIERS = {
    "not", "no", "ไม่", "many", "much", "กี่", "เท่าไร", "เท่าไหร่", "who", "whom",
    "whose", "ใคร", "where", "ที่ไหน", "when", "เมื่อไร", "เมื่อไหร่", "than", "between", "versus",
    "vs", "differ", "difference", "compare", "ต่างกัน", "ต่าง", "why", "ทำไม",
};

// The eight amount attributes, population to count, repeat the same five words: "many", "much",
// "กี่", "เท่าไร" and "เท่าไหร่". A new amount attribute needs all five, or some ways of asking it
// are refused. In "How many people live in Bangkok?" the pair population and "many" accounts for
// "many", and "people" and "live" are population's own words. Superlatives such as "highest" have
// no row here, so they do not take an amount the way "height" does.
const std::array<AttributeWord, 66> ANSWERED_MODIFIERS = {{
    {"capital", "where"}, {"capital", "ที่ไหน"},
    {"population", "many"}, {"population", "much"}, {"population", "กี่"}, {"population", "เท่าไร"}, {"population", "เท่าไหร่"},
    {"area", "many"}, {"area", "much"}, {"area", "กี่"}, {"area", "เท่าไร"}, {"area", "เท่าไหร่"},
    {"height", "many"}, {"height", "much"}, {"height", "กี่"}, {"height", "เท่าไร"}, {"height", "เท่าไหร่"},
    {"length", "many"}, {"length", "much"}, {"length", "กี่"}, {"length", "เท่าไร"}, {"length", "เท่าไหร่"},
    {"temperature", "many"}, {"temperature", "much"}, {"temperature", "กี่"}, {"temperature", "เท่าไร"}, {"temperature", "เท่าไหร่"},
    {"speed", "many"}, {"speed", "much"}, {"speed", "กี่"}, {"speed", "เท่าไร"}, {"speed", "เท่าไหร่"},
    {"duration", "many"}, {"duration", "much"}, {"duration", "กี่"}, {"duration", "เท่าไร"}, {"duration", "เท่าไหร่"},
    {"count", "many"}, {"count", "much"}, {"count", "กี่"}, {"count", "เท่าไร"}, {"count", "เท่าไหร่"},
    {"when", "when"}, {"when", "เมื่อ"}, {"when", "เมื่อไร"}, {"when", "เมื่อไหร่"}, {"when", "เท่าไร"}, {"when", "เท่าไหร่"}, {"when", "กี่"},
    {"where", "where"}, {"where", "ที่ไหน"},
    {"origin", "who"}, {"origin", "whom"}, {"origin", "whose"}, {"origin", "ใคร"},
    {"name", "who"}, {"name", "ใคร"},
    {"comparison", "than"}, {"comparison", "between"}, {"comparison", "versus"}, {"comparison", "vs"}, {"comparison", "differ"}, {"comparison", "difference"}, {"comparison", "compare"}, {"comparison", "ต่างกัน"}, {"comparison", "ต่าง"},
}};

// Each form contains "ไม่", which ASKED_MODIFIERS treats as a negation. Unless the whole form is
// recognised first, a politely worded question would seem to ask for a denial that no attribute
// answers.
const std::array<std::string_view, 3> NEUTRAL_FORMS = {"หรือไม่", "ไม่ทราบว่า", "ไม่รู้ว่า"};

// A signal word alone is not enough: "hello world program in python" starts with one, but "world",
// "program" and "python" are not fillers, so a greeting is refused.
const std::array<std::string_view, 14> GREETING_WORDS = {
    "hello", "hi", "hey", "hiya", "greetings", "howdy", "yo", "morning", "สวัสดี", "หวัดดี",
    "ดีจ้า", "ดีครับ", "ดีค่ะ", "ทักทาย",
};

// "ขอบคุณมากครับ" is thanks by "ขอบคุณ", with "มาก" and "ครับ" covered by CONVERSATION_FILLERS.
// The forms with the polite particle attached are listed apart, for text where the two stay
// joined.
const std::array<std::string_view, 8> THANKS_WORDS = {
    "thanks", "thank", "thx", "ty", "ขอบคุณ", "ขอบใจ", "ขอบคุณครับ", "ขอบคุณค่ะ",
};

// Shares no word with the greetings or the thanks, which keeps the kinds apart: "ลาก่อนนะ" accepts
// a farewell reply and refuses a welcome.
const std::array<std::string_view, 9> FAREWELL_WORDS = {
    "bye", "goodbye", "farewell", "later", "ลาก่อน", "บาย", "บ๊ายบาย", "ไปก่อน", "แล้วพบกันใหม่",
};

// Fillers lend no kind to a message; they just do not spoil one. In "thank you so much" the signal
// is "thank" and the other three words are fillers. A word with a subject of its own must stay
// out, or a real question opening with a greeting would pass as small talk.
const std::array<std::string_view, 36> CONVERSATION_FILLERS = {
    "there", "all", "everyone", "good", "afternoon", "evening", "night", "again", "so", "much",
    "very", "lot", "lots", "a", "you", "see", "friend", "dear", "ครับ", "ค่ะ",
    "คะ", "จ้า", "จ้ะ", "นะ", "มาก", "มากๆ", "ๆ", "เลย", "คุณ", "ทุกคน",
    "ตอนเช้า", "ตอน", "เช้า", "ที่", "ช่วย", "นะคะ",
};

// The address is what makes a question one about the system. "How old is the universe?" has "old"
// from SELF_QUESTION_WORDS but nothing from here, so a reply about the assistant is refused.
const std::array<std::string_view, 14> SYSTEM_ADDRESS_WORDS = {
    "you", "your", "yourself", "you're", "u", "bot", "คุณ", "นาย", "เธอ", "ท่าน",
    "ระบบ", "บอท", "ตัวเอง", "ตัวคุณ",
};

// Many of these are everyday question words, such as "do", "who" and "อะไร", and prove nothing
// without an address. "who are you?" passes with "who" and "are" from here and "you" from
// SYSTEM_ADDRESS_WORDS.
const std::array<std::string_view, 34> SELF_QUESTION_WORDS = {
    "name", "called", "old", "age", "made", "make", "created", "built", "do", "can",
    "able", "help", "are", "who", "real", "human", "robot", "ai", "ชื่อ", "อายุ",
    "ใคร", "สร้าง", "ทำ", "ทำอะไร", "ได้", "บ้าง", "อะไร", "เป็น", "คือ", "มนุษย์",
    "หุ่นยนต์", "จริง", "ไหน", "มา",
};

// Words like "down", "hurt" or "alone" turn up in questions of fact too, so they need a word from
// FIRST_PERSON_WORDS beside them.
const std::array<std::string_view, 34> FEELING_WORDS = {
    "sad", "lonely", "alone", "depressed", "anxious", "worried", "upset", "stressed", "angry", "tired",
    "scared", "afraid", "hurt", "heartbroken", "happy", "excited", "miserable", "hopeless", "down", "nervous",
    "เศร้า", "เหงา", "เครียด", "เสียใจ", "โกรธ", "เหนื่อย", "กังวล", "ท้อ", "กลัว", "ดีใจ",
    "มีความสุข", "เจ็บปวด", "หดหู่", "ผิดหวัง",
};

// "feel", "feeling" and "รู้สึก" are no pronouns but count as first person, which covers a message
// that leaves the pronoun out, such as "feeling lonely".
const std::array<std::string_view, 11> FIRST_PERSON_WORDS = {
    "i", "i'm", "im", "me", "feel", "feeling", "ฉัน", "ผม", "หนู", "เรา", "รู้สึก",
};

// "แต่ง", "เขียน" and "สร้าง" also ask for an origin in ATTRIBUTE_WORDS, so the verb alone does
// not mark a creative request; a word from CREATIVE_FORMS has to come with it.
const std::array<std::string_view, 8> CREATIVE_VERBS = {
    "write", "compose", "create", "make", "แต่ง", "เขียน", "สร้าง", "ร่าง",
};

// Once verb, form and request words are taken out, the rest is the subject the work must be about.
// "แต่งกลอนเกี่ยวกับทะเล" leaves "ทะเล"; with "ยามค่ำ" added, a poem declared as being on "ทะเล"
// no longer covers the request and is refused.
const std::array<std::string_view, 24> CREATIVE_FORMS = {
    "poem", "poetry", "haiku", "story", "tale", "song", "lyrics", "essay", "limerick", "verse",
    "sonnet", "fable", "กลอน", "บทกวี", "เรียงความ", "นิทาน", "เรื่องสั้น", "โคลง", "กาพย์", "ฉันท์",
    "เพลง", "สุภาษิต", "คำคม", "บทความ",
};

// Thai ones longest first: they are taken out of the request as written.
const std::array<std::string_view, 17> CREATIVE_REQUEST_WORDS = {
    "short", "long", "little", "beautiful", "nice", "funny", "sad", "one", "เกี่ยวกับ", "สั้นๆ",
    "เกี่ยว", "เรื่อง", "หนึ่ง", "สวยๆ", "สั้น", "ยาว", "บท",
};

}  // namespace pipeline::brain::v2::reasoning::answer_gate_tables
