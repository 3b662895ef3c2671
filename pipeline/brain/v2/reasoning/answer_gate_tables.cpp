#include "pipeline/brain/v2/reasoning/answer_gate_tables.h"

namespace pipeline::brain::v2::reasoning::answer_gate_tables {

const std::array<std::string_view, 25> CLOCK_PHRASES = {
    "กี่โมง", "เวลาเท่าไร", "เวลาเท่าไหร่", "ตอนนี้เวลา", "เวลาเท่าไหร่แล้ว", "วันที่เท่าไร", "วันที่เท่าไหร่", "วันนี้วันอะไร",
    "วันนี้วันที่", "วันนี้เป็นวันอะไร", "what time is it", "what's the time", "what is the time", "the time now", "current time", "time right now",
    "today's date", "what is the date", "what's the date", "date today", "what day is it", "what day is today",
    "what time it is", "เวลาตอนนี้", "what date is it",
};

const std::array<std::string_view, 16> NOW_WORDS = {
    "today", "now", "tonight", "currently", "latest", "news", "yesterday", "tomorrow",
    "วันนี้", "ตอนนี้", "ล่าสุด", "ข่าว", "ปัจจุบัน", "เมื่อวาน", "พรุ่งนี้", "ขณะนี้",
};

const std::array<std::string_view, 139> NON_SUBJECT_WORDS = {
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
    "vs", "work", "works",
};

const std::array<std::string_view, 62> LOCAL_CLOCK_FORMS = {
    "whattimeisit", "whattimeisitnow", "whattimeisitrightnow", "what'sthetime", "whatisthetime",
    "what'sthetimenow", "whatisthetimenow", "whatisthecurrenttime", "what'sthecurrenttime", "currenttime",
    "timenow", "thetimenow", "tellmethetime", "doyouknowwhattimeitis", "whatistoday'sdate", "what'stoday'sdate",
    "today'sdate", "whatisthedate", "what'sthedate", "whatisthedatetoday", "what'sthedatetoday", "datetoday",
    "whatdayisit", "whatdayisittoday", "whatdayistoday", "whatdateisit", "whatdateistoday", "whatdateisittoday",
    "whatisthedayoftheweek", "กี่โมง", "กี่โมงแล้ว", "ตอนนี้กี่โมง", "ตอนนี้กี่โมงแล้ว", "ขณะนี้กี่โมง",
    "ตอนนี้เวลาเท่าไร", "ตอนนี้เวลาเท่าไหร่", "ตอนนี้เวลาเท่าไหร่แล้ว", "เวลาเท่าไร", "เวลาเท่าไหร่",
    "ขณะนี้เวลาเท่าไร", "ขณะนี้เวลาเท่าไหร่", "เวลาตอนนี้", "บอกเวลาหน่อย", "วันนี้วันอะไร", "วันนี้เป็นวันอะไร",
    "วันนี้วันที่เท่าไร", "วันนี้วันที่เท่าไหร่", "วันนี้วันที่อะไร", "วันนี้วันที่เท่าไหร่แล้ว", "วันที่เท่าไหร่",
    "วันที่เท่าไร", "วันนี้ตรงกับวันอะไร", "ตอนนี้กี่โมงกี่นาที", "whattime", "whatmonthisit", "whatyearisit",
    "เดือนนี้เดือนอะไร", "ตอนนี้เดือนอะไร", "ปีนี้ปีอะไร", "ปีนี้พศอะไร", "ปีนี้ปีพศอะไร", "ปีนี้คศอะไร",
};

const std::array<std::string_view, 12> CLOCK_FORM_CLOSINGS = {
    "ครับผม", "ครับ", "ค่ะ", "คะ", "จ้า", "จ้ะ", "นะ", "หน่อย", "please", "now", "bot", "ตอนนี้",
};

const std::array<AttributeWord, 53> ATTRIBUTE_WORDS = {{
    {"capital", "capital"}, {"capital", "เมืองหลวง"},
    {"population", "population"}, {"population", "populated"}, {"population", "inhabitants"}, {"population", "people"},
    {"population", "ประชากร"},
    {"area", "area"}, {"area", "พื้นที่"}, {"area", "big"}, {"area", "large"}, {"area", "largest"},
    {"area", "biggest"}, {"area", "ใหญ่"},
    {"height", "tall"}, {"height", "height"}, {"height", "high"}, {"height", "highest"},
    {"height", "tallest"}, {"height", "สูง"},
    {"length", "long"}, {"length", "length"}, {"length", "longest"}, {"length", "ยาว"},
    {"currency", "currency"}, {"currency", "สกุลเงิน"},
    {"language", "language"}, {"language", "ภาษา"},
    {"origin", "invented"}, {"origin", "inventor"}, {"origin", "founded"}, {"origin", "founder"},
    {"origin", "discovered"}, {"origin", "ประดิษฐ์"}, {"origin", "คิดค้น"}, {"origin", "ก่อตั้ง"},
    {"origin", "ค้นพบ"},
    {"count", "กี่"}, {"count", "จำนวน"}, {"count", "many"},
    {"comparison", "vs"}, {"comparison", "versus"}, {"comparison", "compare"}, {"comparison", "difference"},
    {"comparison", "differ"}, {"comparison", "faster"}, {"comparison", "better"}, {"comparison", "ต่างกัน"},
    {"comparison", "เปรียบเทียบ"}, {"comparison", "ดีกว่า"}, {"comparison", "เร็วกว่า"}, {"comparison", "แตกต่าง"},
    {"comparison", "ต่าง"},
}};

const std::array<std::string_view, 4> ABOUT_ATTRIBUTES = {"about", "definition", "meaning", "explanation"};

const std::array<std::string_view, 40> SUBJECT_KIND_WORDS = {
    "country", "nation", "city", "province", "state", "world", "earth", "ประเทศ", "เมือง", "จังหวัด",
    "โลก", "สุด", "ที่สุด", "most", "the", "largest", "biggest", "highest", "longest", "tallest",
    "language", "speak", "spoken", "พูด", "ใช้", "people", "คน", "live", "lives", "อาศัย",
    "อยู่", "official", "ทางการ", "จริง", "ๆ", "ตอนนี้", "ปัจจุบัน", "เท่าไร", "เท่าไหร่", "ประมาณ",
};

const std::array<std::string_view, 30> CLOCK_WORDS = {
    "time", "date", "day", "today", "now", "current", "right", "know", "clock", "it's",
    "o'clock", "tonight", "กี่โมง", "โมง", "เวลา", "วันที่", "วัน", "วันนี้", "ตอนนี้", "ขณะนี้",
    "นี้", "ปัจจุบัน", "เดือน", "ปี", "กี่", "นาฬิกา", "เท่าไหร่แล้ว", "แล้ว", "อยู่", "ทราบ",
};

const std::array<std::string_view, 14> GREETING_WORDS = {
    "hello", "hi", "hey", "hiya", "greetings", "howdy", "yo", "morning", "สวัสดี", "หวัดดี",
    "ดีจ้า", "ดีครับ", "ดีค่ะ", "ทักทาย",
};

const std::array<std::string_view, 8> THANKS_WORDS = {
    "thanks", "thank", "thx", "ty", "ขอบคุณ", "ขอบใจ", "ขอบคุณครับ", "ขอบคุณค่ะ",
};

const std::array<std::string_view, 9> FAREWELL_WORDS = {
    "bye", "goodbye", "farewell", "later", "ลาก่อน", "บาย", "บ๊ายบาย", "ไปก่อน", "แล้วพบกันใหม่",
};

const std::array<std::string_view, 36> CONVERSATION_FILLERS = {
    "there", "all", "everyone", "good", "afternoon", "evening", "night", "again", "so", "much",
    "very", "lot", "lots", "a", "you", "see", "friend", "dear", "ครับ", "ค่ะ",
    "คะ", "จ้า", "จ้ะ", "นะ", "มาก", "มากๆ", "ๆ", "เลย", "คุณ", "ทุกคน",
    "ตอนเช้า", "ตอน", "เช้า", "ที่", "ช่วย", "นะคะ",
};

const std::array<std::string_view, 14> SYSTEM_ADDRESS_WORDS = {
    "you", "your", "yourself", "you're", "u", "bot", "คุณ", "นาย", "เธอ", "ท่าน",
    "ระบบ", "บอท", "ตัวเอง", "ตัวคุณ",
};

const std::array<std::string_view, 34> SELF_QUESTION_WORDS = {
    "name", "called", "old", "age", "made", "make", "created", "built", "do", "can",
    "able", "help", "are", "who", "real", "human", "robot", "ai", "ชื่อ", "อายุ",
    "ใคร", "สร้าง", "ทำ", "ทำอะไร", "ได้", "บ้าง", "อะไร", "เป็น", "คือ", "มนุษย์",
    "หุ่นยนต์", "จริง", "ไหน", "มา",
};

const std::array<std::string_view, 34> FEELING_WORDS = {
    "sad", "lonely", "alone", "depressed", "anxious", "worried", "upset", "stressed", "angry", "tired",
    "scared", "afraid", "hurt", "heartbroken", "happy", "excited", "miserable", "hopeless", "down", "nervous",
    "เศร้า", "เหงา", "เครียด", "เสียใจ", "โกรธ", "เหนื่อย", "กังวล", "ท้อ", "กลัว", "ดีใจ",
    "มีความสุข", "เจ็บปวด", "หดหู่", "ผิดหวัง",
};

const std::array<std::string_view, 11> FIRST_PERSON_WORDS = {
    "i", "i'm", "im", "me", "feel", "feeling", "ฉัน", "ผม", "หนู", "เรา", "รู้สึก",
};

const std::array<std::string_view, 8> CREATIVE_VERBS = {
    "write", "compose", "create", "make", "แต่ง", "เขียน", "สร้าง", "ร่าง",
};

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
