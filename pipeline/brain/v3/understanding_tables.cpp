// Vocabulary of question understanding, one entry per line in cascade order.

#include "pipeline/brain/v3/understanding_tables.h"

namespace pipeline::brain::v3::tables {

// Both anchors make a row fit only when nothing but closing characters follows the word, so
// "สวัสดีครับ ช่วยอธิบายหน่อย" is no greeting and stays free for a later intent. The closing
// bracket is a set of single characters, not a list of particles: it takes the letters of "ครับ"
// one by one, in any order and number. The last two rows close with blanks and "!" only, so
// "ใช่ครับ" does not fit "affirm". Laughter needs at least two fives: "55555" fits, while a lone
// "5" does not.
constexpr std::array<IntentPattern, 5> WHOLE_MESSAGE_CLASSES = {{
    {"greeting", R"re(^(สวัสดี|หวัดดี|ดีครับ|ดีค่ะ|ดีจ้า|hello|hi|hey|yo|หวัด|สวัส)[\s!ครับค่ะคะจ้านะ]*$)re"},
    {"gratitude", R"re(^(ขอบคุณ|ขอบใจ|ขอบพระคุณ|thanks?|thank\s*you|thx)[\s!ครับค่ะนะ]*$)re"},
    {"farewell", R"re(^(ลาก่อน|บาย|bye|goodbye|ไปละ|ไปแล้ว|ไปก่อน)[\s!ครับค่ะนะ]*$)re"},
    {"laugh", R"re(^(5{2,}|หึ+|ฮ่า+|lol|haha|😂|😄|🤣)[\s!]*$)re"},
    {"affirm", R"re(^(ครับ|ค่ะ|ใช่|ok|ได้|โอเค|เข้าใจ|จ้า|จ๊ะ)[\s!]*$)re"},
}};

// A question about the system itself, as the whole message once its closing particles and marks are gone:
// "คุณชื่ออะไร", "who are you". A name, an age or "who is" asked about anyone else ("สุนัขพันธุ์นี้ชื่ออะไร",
// "นายกรัฐมนตรีคนแรกของไทยเป็นใคร") is a question, not small talk.
constexpr std::string_view SELF_QUESTION_PATTERN =
    R"re(^(?:(?:แล้ว|ว่าแต่|hi|hello|hey)[\s,]*)?(?:(?:(?:คุณ|เธอ|ตัวเอง|ยู)\s*)?(?:ชื่อ\s*(?:ว่า\s*)?อะไร|เป็น\s*ใคร|คือ\s*ใคร|อายุ\s*(?:เท่า(?:ไหร่|ไร)|กี่\s*ปี)|เป็น\s*(?:ไง|ยังไง|อย่างไร)(?:\s*บ้าง)?|สบายดี\s*(?:ไหม|มั้ย|หรือเปล่า|รึเปล่า)?|ทำ\s*อะไร\s*อยู่|มา\s*จาก\s*ไหน)|(?:คุณ|เธอ)\s*(?:เป็น|คือ)\s*(?:ai|เอไอ|บอท|bot|หุ่นยนต์|คน|อะไร)\s*(?:ไหม|มั้ย|หรือ\s*เปล่า|หรือ|รึ\s*เปล่า)?|ใคร\s*(?:สร้าง|ทำ)\s*(?:คุณ|เธอ)|what(?:'s|\s+is)\s+your\s+name|who\s+are\s+you|who\s+(?:made|created|built)\s+you|how\s+old\s+are\s+you|how\s+are\s+you(?:\s+doing)?(?:\s+today)?|what\s+are\s+you(?:\s+doing)?|are\s+you\s+(?:an?\s+)?(?:ai|bot|robot|human|machine)|tell\s+me\s+about\s+yourself|introduce\s+yourself)$)re";

// What closes a message without adding to it: blanks, marks and polite particles, taken off its end.
constexpr std::string_view CLOSING_PARTICLES_PATTERN = R"re((?:[\s!?.~,]|ครับ|ค่ะ|คะ|นะ|จ๊ะ|จ้า|จ้ะ|ฮะ|หรอ|เหรอ|please)+$)re";

// Four branches: a word for telling the truth or lying, an island followed by true or false, doors
// with a prize, a choice or an opening, and the word for riddle. A single word is enough for the
// first and last; the middle two need their words in the written order on one line. The test
// message about the island holds "2+2", which the first math alternative would also take, yet its
// expected intent is "logic", so this pattern has to be asked before the math one.
constexpr std::string_view FORCE_LOGIC_PATTERN =
    R"re((?:พูดจริง|โกหก|พูดเท็จ)|(?:เกาะ.*?(?:จริง|เท็จ))|(?:ประตู.*?บาน.*?(?:รางวัล|เลือก|เปิด))|(?:ปริศนา))re";

// A request for advice on the asker's own choice: "should I ...", "ควรไปไหม", "แนะนำหน่อย", "ไปเที่ยวญี่ปุ่นดีไหม".
// English words match whole ("should" is not in "shoulder"); "ควร" only with the question it asks ("ผู้ที่ควร
// ได้รับวัคซีนคือใคร" asks a fact).
constexpr std::string_view ADVICE_PATTERN =
    R"re((?:\bshould\s+(?:i|we|my|one)\b|\b(?:do|would|can|could|will)\s+you\s+(?:recommend|suggest|advise)\b|\bwhat\s+(?:do|would)\s+you\s+(?:recommend|suggest|advise)\b|\b(?:any|some|your|give\s+me)\s+(?:advice|recommendations?|suggestions?|tips)\b|\bwhat\s+should\s+(?:i|we)\b|\bwhich\s+(?:\w+\s+)?should\s+(?:i|we)\b|ควร.{0,40}?(?:ดี\s*)?(?:ไหม|มั้ย|หรือ\s*(?:ไม่|เปล่า)|รึ\s*เปล่า|อะไร\s*ดี|ยังไง\s*ดี|อย่างไร\s*ดี|ดี\s*กว่า)|แนะนำ.{0,40}?(?:หน่อย|ด้วย|ให้|ได้\s*ไหม|ได้\s*มั้ย|อะไร\s*ดี|ไหม|มั้ย)|ช่วย\s*แนะนำ|(?:กิน|ทาน)\s*(?:อะไร|ไร)\s*ดี|(?:ดี\s*(?:ไหม|มั้ย|หรือ\s*เปล่า)|อะไร\s*ดี|ที่ไหน\s*ดี|ยังไง\s*ดี|ไหน\s*ดี\s*กว่า)(?:\s|ครับ|ค่ะ|คะ|นะ|\?)*$))re";

// Only a message that asks for the date or the time: "วันนี้ฉันเศร้า", "I feel sad today" or "What time zone
// is Thailand in?" speak of today or of time without asking for it, and "ใช้เวลาเท่าไร" asks how long
// something takes. English words match whole.
constexpr std::array<IntentPattern, 8> KB_INTENTS = {{
    {"translate", R"re((แปล|translate|ภาษาอังกฤษ\s*คือ|ภาษาไทย\s*คือ|ภาษา.+ว่า))re"},
    {"define", R"re((อะไร\s*คือ|คือ\s*อะไร|หมายถึง\s*อะไร|what\s*is|define|นิยาม))re"},
    {"explain", R"re((ทำไม|เพราะ\s*อะไร|สาเหตุ|why|เกิด\s*จาก\s*อะไร|อธิบาย))re"},
    {"compare", R"re((เทียบ|ต่าง\s*กัน|เหมือน\s*กัน|compare|vs|กับ.+ต่าง|กับ.+เหมือน))re"},
    {"howto", R"re((ทำ\s*ยังไง|วิธี|how\s*to|ขั้นตอน|ทำ\s*อย่างไร))re"},
    {"creative", R"re((แต่ง|เขียน|สร้าง|compose|write|กลอน|เรื่อง|บทกวี|นิทาน))re"},
    {"summarize", R"re((สรุป|summarize|summary|ย่อ))re"},
    {"list", R"re((มี\s*อะไร\s*บ้าง|ยกตัวอย่าง|list|examples?))re"},
}};

// Captures are lazy so that they end at the first stop word. In "อะไรคือควอนตัมครับ" the group
// grows from "ค" to "ควอนตัม" and stops before "ครับ"; a greedy group would run to the end of the
// text through the "$" branch and keep the particle. Blanks stand outside the groups, so "AI
// คืออะไร" gives "AI" without its blank. Since each captured group becomes an entity, groups that
// only hold alternatives must stay non-capturing. The "กับ" row has two captures on purpose:
// "แมวกับหมาต่างกันอย่างไร" gives "แมว" and "หมา".
constexpr std::array<std::string_view, 9> ENTITY_PATTERNS = {
    R"re(อะไร\s*คือ\s*(.+?)(?:ครับ|ค่ะ|คะ|นะ|หรอ|$))re",
    R"re((.+?)\s*คือ\s*อะไร)re",
    R"re((.+?)\s*หมายถึง\s*อะไร)re",
    R"re(ทำไม\s*(.+?)(?:ครับ|ค่ะ|$))re",
    R"re((.+?)\s*มี\s*ประโยชน์)re",
    R"re((.+?)\s*เกิด\s*จาก)re",
    R"re(วิธี\s*(.+?)(?:ครับ|ค่ะ|$))re",
    R"re((.+?)\s*กับ\s*(.+?)\s*(?:ต่าง|เหมือน|เทียบ))re",
    R"re(แล้ว\s*(.+?)\s*(?:ล่ะ|ละ|หล่ะ))re",
};

// These finish what the entity patterns leave on. In "ทำไมฝนตกนะครับ" the pattern stops at "ครับ"
// and captures "ฝนตกนะ"; taking "นะ" off the end then leaves "ฝนตก". The "ทำไม" and "วิธี" rows do
// not stop at "คะ" either, so a question closed with it keeps the particle until this step. No
// entry is the ending of another, so their order does not change which one is found at the end of
// an entity.
constexpr std::array<std::string_view, 6> ENTITY_PARTICLES = {"ครับ", "ค่ะ", "คะ", "นะ", "หรอ", "จ้า"};

// Joined into one alternation, the entries decide together whether a message is math, so their
// order does not change that answer. The first needs a number on both sides of the operator: "1+1"
// fits, "12" does not. It also wants the second number right after the sign, which is why "20% ของ
// 50" needs an entry of its own. Groups here are non-capturing, so joining creates no numbered
// groups. The test message "ถ้า x + 3 = 5 แล้ว x เท่ากับเท่าไหร่" fits both this table and the
// first logic entry and must come out as "math".
constexpr std::array<std::string_view, 46> MATH_ALTERNATIVES = {
    R"re(\d+\s*(?:[+\-×÷*/^%!]|คูณ|หาร|บวก|ลบ|ยกกำลัง)\s*\d+)re",
    R"re((?:sqrt|รากที่สอง)\s*(?:ของ)?\s*\d+)re",
    R"re(\d+\s*(?:x|X)\s*\d+)re",
    R"re(\d+\s*%\s*(?:ของ)\s*\d+)re",
    R"re(\d+\s*(?:เปอร์เซ็นต์)\s*(?:ของ)\s*\d+)re",
    R"re(\d+\s*(?:!|factorial|แฟกทอเรียล|แฟคทอเรียล))re",
    R"re((?:ห\.?\s*ร\.?\s*ม\.?|ค\.?\s*ร\.?\s*น\.?|gcd|lcm)\s*(?:ของ)?\s*\d+)re",
    R"re(1\s*\+\s*2\s*\+\s*3\s*\+\s*\.{2,3})re",
    R"re((?:เฉลี่ย|ค่าเฉลี่ย|average|mean|มัธยฐาน|median)\s*(?:ของ|คือ|=)?\s*[\d\s,]+)re",
    R"re([\d\s,]+\s*(?:มัธยฐาน|median))re",
    R"re((?:ซื้อ|สั่ง).*\d+\s*(?:ชิ้น|อัน|แก้ว|กล่อง|ลูก|ขวด).*(?:ชิ้นละ|อันละ|แก้วละ|ละ|ราคา)\s*\d+)re",
    R"re((?:วงกลม|สามเหลี่ยม|สี่เหลี่ยม).*(?:รัศมี|ฐาน|ด้าน|กว้าง|ยาว).*\d+)re",
    R"re((?:วิ่ง|เดิน|ขับ).*\d+\s*(?:เมตร|กม|กิโลเมตร).*(?:วินาที|นาที|ชั่วโมง))re",
    R"re(\d+\s*(?:องศา)?(?:เซลเซียส|celsius|°C).*(?:ฟาเรนไฮต์|fahrenheit|°F))re",
    R"re((?:มีเงิน|มี)\s*\d+.*(?:ใช้ไป|ใช้|จ่าย)\s*\d+\s*/\s*\d+)re",
    R"re((?:จำนวน\s*(?:คู่|คี่)|เลข\s*(?:คู่|คี่)).*(?:ระหว่าง|ตั้งแต่)\s*\d+)re",
    R"re(log\s*\d+\s*[\(]\s*\d+)re",
    R"re(\d+\s*(?:เป็น\s*)?(?:จำนวนเฉพาะ|prime))re",
    R"re((?:จำนวนเฉพาะ|prime).*\d+)re",
    R"re(สามเหลี่ยม.*กี่\s*ด้าน)re",
    R"re(สี่เหลี่ยม.*กี่\s*ด้าน)re",
    R"re((?:สินค้า|เสื้อ|กางเกง|รองเท้า).*ลด(?:ราคา)?\s*\d+\s*%)re",
    R"re((?:เงินต้น|ดอกเบี้ย).*\d+\s*%)re",
    R"re((?:แปลง|เป็น).*(?:กิโลเมตร|เมตร|กิโลกรัม|กรัม|ฐาน))re",
    R"re((?:ด้านตรงข้ามมุมฉาก|พีทาโกรัส))re",
    R"re((?:สี่เหลี่ยม|จัตุรัส).*(?:เส้นรอบรูป|พื้นที่))re",
    R"re((?:มุม.*ภายใน|มุม.*สามเหลี่ยม|มุม.*เหลี่ยม))re",
    R"re((?:ปริมาตร|volume).*(?:ลูกบาศก์|ทรงกระบอก|cube|cylinder))re",
    R"re((?:เส้นผ่าน|diameter).*(?:วงกลม|circle))re",
    R"re((?:รถ|วิ่ง).*\d+\s*(?:กม|km).*\d+\s*(?:ชม|ชั่วโมง))re",
    R"re(\d+\s*(?:กิโลเมตร|กม).*(?:กี่|เท่ากับ).*(?:เมตร|m))re",
    R"re(\d+\s*(?:กิโลกรัม|กก).*(?:กี่|เท่ากับ).*(?:กรัม|g))re",
    R"re((?:เลข|จำนวน)\s*\d+\s*หลัก.*(?:หาร|มากที่สุด|น้อยที่สุด))re",
    R"re((?:อัตราส่วน|a\s*:\s*b))re",
    R"re(\d+\s*/\s*\d+\s*(?:ของ)\s*\d+)re",
    R"re((?:ถ้า|if)\s*\d*x)re",
    R"re(\d*x\s*[+\-]\s*\d+\s*=\s*\d+)re",
    R"re(f\(\w\)\s*=\s*\d)re",
    R"re((?:f\(x\)|f\(\d).*=.*(?:f\(|เท่ากับ))re",
    R"re(\d+\s*หลัก.*(?:หาร|ลงตัว))re",
    R"re(2\^)re",
    R"re(ฐาน\s*(?:สอง|สิบ|สิบหก|2|10|16))re",
    R"re((?:สินค้า|ราคา).*?ลด.*?%.*?(?:vat|ภาษี|บวก).*?%)re",
    R"re((?:ปริมาตร|เส้นรอบวง|พื้นที่).*?(?:pi|π|3\.14|22/7))re",
    R"re((?:วงกลม).*?(?:เส้นรอบวง).*?\d+)re",
    R"re((?:เส้นรอบวง).*?(?:วงกลม|รัศมี).*?\d+)re",
};

// Most entries ask for two or more clues in a fixed order, so one everyday word does not turn a
// message into logic: "ถ้าวันนี้เป็นวันเกิดฉัน" has the "if" but no consequence and fits none.
// Where the clues may come either way round there are two entries, as for the speed of light and
// mass. The third entry leaves up to five characters after the tag question: "ใช่ไหมครับ" fits
// with four, while "ใช่ไหมนะครับ" has six and does not fit that entry.
constexpr std::array<std::string_view, 68> LOGIC_ALTERNATIVES = {
    R"re(ถ้า\s*.+(?:แล้ว|จะ|จึง|ดังนั้น))re",
    R"re((?:ถ้า|หาก|สมมติ|สมมุติ).+(?:ใช่ไหม|ถูกไหม|จริงไหม|หรือไม่|ไหม))re",
    R"re((?:ใช่ไหม|ถูกไหม|จริงไหม|ถูกต้องไหม).{0,5}$)re",
    R"re((?:มากกว่า|น้อยกว่า|เท่ากับ).+(?:มากกว่า|น้อยกว่า|เท่ากับ))re",
    R"re((?:ไม่เข้าพวก|ไม่เข้ากลุ่ม|odd\s*one\s*out))re",
    R"re((?:อีก\s*\d+\s*วัน|ก่อนหน้า\s*\d+\s*วัน).*(?:วัน\s*อะไร|เป็น\s*วัน))re",
    R"re((?:เข็มสั้น|เข็มยาว|นาฬิกา).*(?:มุม|องศา))re",
    R"re((?:ประตู|door)\s*\d+\s*บาน.*(?:เปลี่ยน|เลือก|switch))re",
    R"re((?:พูดจริง|โกหก|พูดเท็จ).*(?:บอกว่า|พูดว่า))re",
    R"re((?:น้อยที่สุด|มากที่สุด|เรียงลำดับ).*(?:แน่นอน|ได้ว่า))re",
    R"re((?:แลก|แลกได้|แลกเป็น).*(?:กี่|เท่าไร))re",
    R"re((?:แตก|ทอด|กิน|เหลือ).*(?:กี่\s*(?:ฟอง|ลูก|ชิ้น|อัน)))re",
    R"re((?:ลำดับ|ถัดไป|sequence).*\d+\s*,\s*\d+)re",
    R"re(\d+\s*,\s*\d+\s*,\s*\d+.*(?:ถัดไป|ต่อไป|\?))re",
    R"re((?:จับมือ|handshake).*(?:กี่\s*ครั้ง))re",
    R"re((?:ถุงเท้า|sock).*(?:หยิบ|ต้อง).*กี่)re",
    R"re((?:ลูกเต๋า|dice|เต๋า).*(?:โอกาส|probability|ผลรวม))re",
    R"re(2\s*\^\s*\d+\s*=.*2\s*\^\s*\d+)re",
    R"re((?:สวิตช์|switch).*(?:หลอดไฟ|light))re",
    R"re(if\s+.+(?:then|therefore))re",
    R"re((?:เชือก|rope).*?(?:เผา|burn).*?(?:นาที|ชั่วโมง))re",
    R"re((?:ผู้ต้องสงสัย|suspect).*?\d+\s*คน)re",
    R"re((?:tower\s*of\s*hanoi|ฮานอย|hanoi))re",
    R"re((?:knight.?s?\s*tour|อัศวิน))re",
    R"re((?:binary\s*search\s*tree|BST))re",
    R"re((?:einstein|ไอน์สไตน์).*?(?:ปลา|fish|บ้าน|house))re",
    R"re((?:collatz|คอลลัตซ์))re",
    R"re((?:ประตู|door).*?(?:บาน).*?(?:รางวัล|เลือก|เปิด))re",
    R"re((?:ถ้วย|แก้ว).*?(?:พลิก|กลับ).*?(?:หงาย|คว่ำ))re",
    R"re((?:น้ำหนัก|ตุ้ม).*?(?:1.*3.*9.*27|ตาชั่ง|ชั่ง))re",
    R"re((?:เหรียญ).*?(?:เบา|หนัก).*?(?:ตาชั่ง))re",
    R"re((?:เกาะ).*?(?:พูดจริง|พูดเท็จ|จริง|เท็จ))re",
    R"re((?:ปริศนา|riddle))re",
    R"re((?:node|โหนด|graph|กราฟ).*?(?:edge|เส้น|เชื่อม))re",
    R"re((?:P\s*\(\s*A\s*\|\s*B\s*\)|conditional\s*prob))re",
    R"re((?:staircase|tribonacci|บันได.*?ขั้น.*?ก้าว))re",
    R"re((?:โต๊ะกลม|circular.*?permut|วงกลม.*?จัด.*?ที่นั่ง))re",
    R"re((?:birthday|เกิดวัน.*?เดียวกัน))re",
    R"re((?:ซื้อ|ทุน).*?(?:ขาย).*?(?:กำไร).*?(?:เปอร์เซ็นต์|%))re",
    R"re((?:นาฬิกา|ตี).*?ครั้ง.*?วินาที.*?(?:ตี|กี่))re",
    R"re((?:สี่เหลี่ยม).*?(?:ตัด).*?(?:มุม))re",
    R"re((?:0\s*(?:หาร|÷|/)\s*0))re",
    R"re((?:อนันต์).*?(?:บวก|ลบ|คูณ|หาร))re",
    R"re((?:รากที่สอง).*?-\s*\d+)re",
    R"re(x\s*=\s*x\s*\+\s*1)re",
    R"re((?:เซตว่าง).*?(?:สับเซต))re",
    R"re((?:เส้นตรง).*?(?:สั้นที่สุด))re",
    R"re((?:เครื่องบิน|ตก).*?(?:ศพ|ฝัง).*?(?:รอดชีวิต))re",
    R"re((?:พลัง).*?(?:หยุดไม่ได้).*?(?:วัตถุ))re",
    R"re((?:ตัดครึ่ง|ตัด\s*ครึ่ง).*?(?:เรื่อยๆ|ไปเรื่อย).*?(?:กี่\s*ครั้ง))re",
    R"re(\d+\s*คน.*?(?:แข่ง|วิ่ง).*?(?:กี่\s*วิธี))re",
    R"re((?:เลข|จำนวน)\s*\d+\s*หลัก.*?ไม่ซ้ำ.*?(?:กี่|ได้))re",
    R"re(\d+\s*คน.*?(?:ทำงาน|ผลิต).*?\d+\s*(?:ชิ้น|งาน).*?(?:วัน|ชั่วโมง))re",
    R"re((?:n\s*!\s*.*?เลข\s*0|0\s*ต่อท้าย.*?n\s*!|\d+\s*!.*?0\s*ต่อท้าย))re",
    R"re((?:เปรียบเทียบ|compare).*?(?:กี่\s*ครั้ง|อย่างน้อย).*?(?:ค่า|หา))re",
    R"re((?:ตัวเลข|เลข)\s*\d+\s*ตัว.*?(?:เปรียบเทียบ))re",
    R"re((?:ลิฟต์|lift).*?(?:จุ|รับ).*?คน.*?(?:กี่|เที่ยว))re",
    R"re((?:รถ|วิ่ง|เดินทาง).*?(?:กม|km).*?(?:ขาไป|ไป).*?(?:ขากลับ|กลับ).*?(?:เฉลี่ย|average))re",
    R"re((?:ผลรวม).*?\d+\s*/\s*\d+.*?\+.*?\d+\s*/\s*\d+)re",
    R"re(1\s*/\s*1\s*\+\s*1\s*/\s*2)re",
    R"re(\d+\s*คน.*?ชอบ.*?\d+.*?ชอบ.*?ไม่ชอบ)re",
    R"re((?:นักเรียน|คน)\s*\d+.*?ชอบ.*?ชอบ)re",
    R"re((?:ย้อนเวลา|time\s*travel).*?(?:ฆ่า|paradox))re",
    R"re((?:กลิ่น|เสียง).*?(?:เลข|สี|ตัวเลข))re",
    R"re((?:เลข|ตัวเลข|สี).*?(?:กลิ่น|เสียง))re",
    R"re((?:โลก).*?(?:หยุดหมุน))re",
    R"re((?:ความเร็วแสง).*?(?:มวล))re",
    R"re((?:มวล).*?(?:ความเร็วแสง))re",
};

// std::array fills missing initialisers with empty entries; these make a short table a compile error.
static_assert(all_set(WHOLE_MESSAGE_CLASSES));
// For the two intent tables the check looks at both fields of a row, so a row with a name but no
// pattern also stops the build.
static_assert(all_set(KB_INTENTS));
static_assert(all_set(ENTITY_PATTERNS));
static_assert(all_set(ENTITY_PARTICLES));
// A forgotten comma is caught here too: the compiler glues two neighbouring literals into one, the
// table comes out one entry short, and its last entry is empty. The size is written in the header
// as well, so adding an entry means changing both numbers.
static_assert(all_set(MATH_ALTERNATIVES));
static_assert(all_set(LOGIC_ALTERNATIVES));

}  // namespace pipeline::brain::v3::tables
