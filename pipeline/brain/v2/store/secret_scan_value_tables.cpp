// The words of secret_scan that find where a value stands and where it ends (spelled digits, a value
// before its name, a login, a question that asks for one, Thai values), one entry per line.

#include "pipeline/brain/v2/store/secret_scan_tables.h"

namespace pipeline::brain::v2::store::secret_scan_tables {

// Constant word lists that sort the words around a possible secret: English and Thai number words,
// ask and login words, owners, markers and words that break off a value or phrase. The lists hold
// no logic and cost no allocation, since each entry is a view of a string literal. Comparison is
// by bytes and the English entries are lower case, so text has to be lower-cased first: "WiFi"
// does not equal "wifi". The size in each type must equal its entry count: one too small fails to
// compile, one too large adds empty views, which a substring search finds in any text.
constexpr std::array<std::string_view, 61> FUNCTION_WORDS = {
    "i",
    "i'm",
    "im",
    "you",
    "we",
    "he",
    "she",
    "they",
    "me",
    "my",
    "mine",
    "your",
    "can",
    "can't",
    "cannot",
    "could",
    "would",
    "should",
    "will",
    "won't",
    "please",
    "thanks",
    "thank",
    "does",
    "do",
    "did",
    "doesn't",
    "don't",
    "didn't",
    "is",
    "isn't",
    "are",
    "was",
    "were",
    "has",
    "have",
    "had",
    "help",
    "sorry",
    "if",
    "because",
    "then",
    "with",
    "from",
    "by",
    "as",
    "into",
    "about",
    "hi",
    "hello",
    "such",
    "known",
    "called",
    "see",
    "keep",
    "remember",
    "save",
    "store",
    "check",
    "tell",
    "why",
};

// The position is not the digit, because zero has two spellings: "oh" sits at index 1, "one" at 2
// and "nine" at 10.
constexpr std::array<std::string_view, 11> NUMBER_WORDS = {
    "zero",
    "oh",
    "one",
    "two",
    "three",
    "four",
    "five",
    "six",
    "seven",
    "eight",
    "nine",
};

// Unlike in NUMBER_WORDS, the index equals the digit here, from ศูนย์ at 0 to เก้า at 9; an added
// spelling in the middle would shift the rest.
constexpr std::array<std::string_view, 10> THAI_NUMBER_WORDS = {
    "ศูนย์",
    "หนึ่ง",
    "สอง",
    "สาม",
    "สี่",
    "ห้า",
    "หก",
    "เจ็ด",
    "แปด",
    "เก้า",
};

// Links for the order in which the value comes first, as in "1234 is my pin". All three are also
// in FUNCTION_WORDS.
constexpr std::array<std::string_view, 3> BEFORE_MARKERS = {
    "is",
    "was",
    "as",
};

constexpr std::array<std::string_view, 11> ASK_WORDS = {
    "what",
    "what's",
    "whats",
    "enter",
    "tell",
    "give",
    "send",
    "type",
    "provide",
    "share",
    "input",
};

// "log" covers the two-word spelling "log in", which equals none of the joined entries.
constexpr std::array<std::string_view, 10> LOGIN_WORDS = {
    "login",
    "log",
    "logon",
    "signin",
    "sign-in",
    "credentials",
    "creds",
    "account",
    "username",
    "user",
};

constexpr std::array<std::string_view, 8> THAI_LOGIN_WORDS = {
    "ล็อกอิน",
    "ล็อคอิน",
    "ล๊อกอิน",
    "เข้าสู่ระบบ",
    "เข้าระบบ",
    "บัญชี",
    "ยูสเซอร์",
    "ชื่อผู้ใช้",
};

// The first fifteen start with ของ ("of") and mix speaker, listener and third persons, so a match
// alone does not tell whose value it is. The last two end in คือ, which is also an entry of
// THAI_BEFORE_MARKERS.
constexpr std::array<std::string_view, 17> THAI_POSSESSIVES = {
    "ของผม",
    "ของฉัน",
    "ของหนู",
    "ของเรา",
    "ของคุณ",
    "ของเธอ",
    "ของท่าน",
    "ของแก",
    "ของเค้า",
    "ของเขา",
    "ของพี่",
    "ของน้อง",
    "ของกู",
    "ของมึง",
    "ของบ้าน",
    "ผมคือ",
    "ฉันคือ",
};

// Thai puts no blanks between words, so a short entry can also be the start of another word: แก
// begins แก้ไข ("to fix").
constexpr std::array<std::string_view, 7> THAI_SECOND_PERSON = {
    "คุณ",
    "เธอ",
    "ท่าน",
    "แก",
    "มึง",
    "นาย",
    "ตัวเอง",
};

// ขอ ("ask for") is also the beginning of ของ, and so of the entries ของผม and ของคุณ in
// THAI_POSSESSIVES, and of ขอบคุณ ("thank you").
constexpr std::array<std::string_view, 8> THAI_ASK_WORDS = {
    "ขอ",
    "บอก",
    "ใส่",
    "กรอก",
    "ส่ง",
    "แจ้ง",
    "พิมพ์",
    "ป้อน",
};

constexpr std::array<std::string_view, 12> THAI_NOT_ASKING = {
    "บ้าง",
    "ควร",
    "หมายถึง",
    "แปลว่า",
    "ยังไง",
    "อย่างไร",
    "ทำไม",
    "ที่ไหน",
    "เมื่อไร",
    "เมื่อไหร่",
    "ได้ไหม",
    "กี่",
};

// Order matters to a search that takes the first hit: นะครับ and ครับผม stand before ครับ, and
// นะคะ before คะ and นะ, so the longer form is met first. The list is not sorted by length
// throughout, as ไหม precedes ใช่ไหม.
constexpr std::array<std::string_view, 23> THAI_PARTICLES = {
    "นะครับ",
    "นะคะ",
    "นะค่ะ",
    "ครับผม",
    "ครับ",
    "คับ",
    "ค่ะ",
    "คะ",
    "ค่า",
    "นะ",
    "จ้ะ",
    "จ้า",
    "จ๊ะ",
    "ฮะ",
    "น้า",
    "ไหม",
    "มั้ย",
    "เหรอ",
    "หรอ",
    "ใช่ไหม",
    "หน่อย",
    "ด้วย",
    "เลย",
};

constexpr std::array<std::string_view, 15> THAI_CLAUSE_WORDS = {
    "ช่วย",
    "ทำไม",
    "แต่",
    "เพราะ",
    "ได้ไหม",
    "ใช่ไหม",
    "จำไม่",
    "จำไว้",
    "ลืม",
    "ใช้ไม่",
    "ใช้ได้",
    "ไม่ได้",
    "ถูกล็อก",
    "หมดอายุ",
    "อย่าบอก",
};

// Holds bare stems where THAI_CLAUSE_WORDS has longer forms: จำ against จำไม่ and จำไว้, ถูก
// against ถูกล็อก, หมด against หมดอายุ. Moving a stem into that list would widen what it matches.
constexpr std::array<std::string_view, 48> THAI_VALUE_STOPS = {
    "อะไร",
    "ไม่",
    "ผิด",
    "ถูก",
    "ยาว",
    "สั้น",
    "ง่าย",
    "ยาก",
    "ตัวเลข",
    "ตัวอักษร",
    "กี่",
    "เท่าไร",
    "เท่าไหร่",
    "แบบ",
    "ยังไง",
    "อย่างไร",
    "สิ่ง",
    "ชุด",
    "ความ",
    "นี่",
    "นั่น",
    "นี้",
    "อันนี้",
    "มัน",
    "ซึ่ง",
    "ที่",
    "ขอ",
    "ช่วย",
    "ทำไม",
    "ผม",
    "ฉัน",
    "หนู",
    "เรา",
    "ลืม",
    "จำ",
    "ใช้",
    "ได้",
    "ครับ",
    "ค่ะ",
    "โอเค",
    "ขอบคุณ",
    "แล้ว",
    "ถ้า",
    "แต่",
    "อยาก",
    "หมด",
    "เปลี่ยน",
    "ตั้ง",
};
// The last five entries are literals from code and data files, such as "null" and "undefined",
// that fill the place of a value without being one.
constexpr std::array<std::string_view, 43> PHRASE_BREAKS = {
    "a",
    "an",
    "the",
    "not",
    "no",
    "yes",
    "too",
    "very",
    "so",
    "also",
    "still",
    "now",
    "just",
    "only",
    "being",
    "been",
    "what",
    "which",
    "how",
    "where",
    "when",
    "why",
    "who",
    "it",
    "this",
    "that",
    "there",
    "here",
    "in",
    "on",
    "at",
    "for",
    "of",
    "to",
    "and",
    "or",
    "but",
    "like",
    "null",
    "none",
    "true",
    "false",
    "undefined",
};

constexpr std::array<std::string_view, 8> SET_VERBS = {
    "set",
    "change",
    "changed",
    "changing",
    "reset",
    "update",
    "updated",
    "setting",
};

// "pass" serves the split spelling "pass phrase"; the joined word is in PASSPHRASE_NAMES.
// "mnemonic" is here and in PHRASE_NAMES, since it can qualify "phrase" or stand alone.
constexpr std::array<std::string_view, 7> PHRASE_QUALIFIERS = {
    "secret",
    "pass",
    "seed",
    "recovery",
    "mnemonic",
    "backup",
    "wallet",
};

constexpr std::array<std::string_view, 2> THAI_BEFORE_MARKERS = {
    "คือ",
    "เป็น",
};

constexpr std::array<std::string_view, 1> THAI_WHAT = {
    "อะไร",
};

// This entry contains both คือ from THAI_BEFORE_MARKERS and อะไร from THAI_WHAT, so a text that
// asks what something is matches all three lists by substring.
constexpr std::array<std::string_view, 1> THAI_DEFINING = {
    "คืออะไร",
};

constexpr std::array<std::string_view, 3> ASK_ENDINGS = {
    "please",
    "pls",
    "now",
};

constexpr std::array<std::string_view, 3> BARE_ASK_WORDS = {
    "your",
    "ur",
    "the",
};

constexpr std::array<std::string_view, 3> ABOUT_WORDS = {
    "a",
    "an",
    "about",
};

constexpr std::array<std::string_view, 2> OWN_WORDS = {
    "my",
    "our",
};

constexpr std::array<std::string_view, 3> PHRASE_NAMES = {
    "phrase",
    "phrases",
    "mnemonic",
};

constexpr std::array<std::string_view, 2> PASSPHRASE_NAMES = {
    "passphrase",
    "passphrases",
};

constexpr std::array<std::string_view, 12> PASS_QUALIFIERS = {
    "wifi",
    "wi-fi",
    "email",
    "mail",
    "gmail",
    "login",
    "account",
    "admin",
    "root",
    "router",
    "db",
    "database",
};

constexpr std::array<std::string_view, 9> PART_WORDS = {
    "part",
    "parts",
    "half",
    "halves",
    "rest",
    "remainder",
    "piece",
    "pieces",
    "portion",
};

// ส่วนที่ is a prefix of ส่วนที่เหลือ ("the rest"), so a substring search that stops at the first
// hit reports the shorter entry for both.
constexpr std::array<std::string_view, 5> THAI_PART_WORDS = {
    "ส่วนที่",
    "ครึ่งแรก",
    "ครึ่งหลัง",
    "ท่อนที่",
    "ส่วนที่เหลือ",
};

// "two" and "2" are counts, not ordinals, and fit wordings like "two parts"; ORDINAL_WORDS shares
// only "first" and "1st" with this list.
constexpr std::array<std::string_view, 4> FIRST_PART_WORDS = {
    "first",
    "1st",
    "two",
    "2",
};

// สองส่วน ("two parts") is the Thai counterpart of "two" above, and ครึ่งแรก is also in
// THAI_PART_WORDS.
constexpr std::array<std::string_view, 4> THAI_FIRST_PARTS = {
    "ส่วนแรก",
    "ครึ่งแรก",
    "ท่อนแรก",
    "สองส่วน",
};

constexpr std::array<std::string_view, 10> ORDINAL_WORDS = {
    "first",
    "second",
    "third",
    "1st",
    "2nd",
    "3rd",
    "last",
    "final",
    "next",
    "other",
};

}  // namespace pipeline::brain::v2::store::secret_scan_tables
