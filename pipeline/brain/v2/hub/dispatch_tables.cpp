/*
 * Holds the words, replies and patterns by which the dispatch decides what a message is about. The
 * lists are searched in the lowercased message, mostly as plain substrings, so English entries
 * must be lowercase. The patterns sit in functions with static locals: each is built on its first
 * call and then shared, and the language makes that first build safe across threads. The dispatch
 * reads capture groups by number, so changing the groups of a pattern means changing the step that
 * uses it.
 */
#include "pipeline/brain/v2/hub/dispatch_tables.h"

#include <string>

namespace pipeline::brain::v2::hub::dispatch {

// A hit only sets skip_cache in the context; the message is then dispatched as usual.
const std::vector<std::string_view> NOVELTY_WORDS = {
    "แบบอื่น", "อีกแบบ", "อีกบท", "อีกที", "ใหม่", "เปลี่ยน", "อีกอัน", "อีกเรื่อง", "อีกครั้ง", "ต่างออกไป",
    "another", "different", "new one", "again"};

// Must be tested before IDENTITY_PHRASES: "ผมคือใคร" also contains "คือใคร" and would otherwise
// count as a question about the system.
const std::vector<std::string_view> ASKER_IDENTITY = {
    "ผมละ",      "ผมล่ะ",      "ฉันละ",       "ฉันล่ะ",     "หนูละ",    "หนูล่ะ",    "ผมคือใคร",
    "ฉันคือใคร",  "หนูคือใคร",  "ผมเป็นใคร",   "ฉันเป็นใคร", "คนที่ถาม", "ผู้ที่ถาม", "คนถาม",
    "แล้วผม",     "แล้วฉัน",    "แล้วหนู",     "who am i",  "who are you talking to"};

const std::string_view ASKER_REPLY =
    "คุณคือผู้ใช้งานที่กำลังสนทนากับผมอยู่ครับ ผมไม่ทราบชื่อของคุณ แต่คุณคือคนที่ส่งข้อความมาหาผม "
    "ถ้าอยากให้ผมรู้จักคุณ แนะนำตัวได้เลยครับ";

const std::vector<std::string_view> IDENTITY_PHRASES = {"ชื่ออะไร",    "คือใคร",          "เป็นใคร",
                                                         "who are you", "what is your name", "your name"};

// Compared for equality with a whole cut word, so longer forms such as "ตัวคุณ" need an entry of
// their own beside "คุณ".
const std::vector<std::string_view> SYSTEM_ADDRESS_THAI = {"คุณ", "นาย", "แก", "เธอ", "ท่าน",
                                                            "ระบบ", "บอท", "ตัวเอง", "ตัวคุณ"};

const std::vector<std::unique_ptr<common::Regex>>& system_address_english() {
    // The vector is allocated once and never freed, so it stays usable while other static objects
    // are destroyed at exit.
    static const auto* patterns = [] {
        auto* v = new std::vector<std::unique_ptr<common::Regex>>();
        // The lookarounds bar only Latin letters and digits. "youtuber" does not count as "you",
        // while a Thai letter directly beside the word is no obstacle, which matters because Thai
        // is written without spaces.
        for (const char* word : {"you", "your", "plovex", "yarlo", "bot"})
            v->push_back(std::make_unique<common::Regex>(std::string("(?<![a-z0-9])") + word + "(?![a-z0-9])"));
        v->push_back(std::make_unique<common::Regex>("(?<![a-z0-9])ai\\s*นี้"));
        return v;
    }();
    return *patterns;
}

const std::string_view SYSTEM_REPLY =
    "ผมชื่อ PLOVEX (Yarlo Orchestrator) ครับ เป็น AI Assistant ของระบบ PLOVEX ทำงานบน Mac Mini ครับ";

// Tested before the core facts, so a message with one of these phrases reaches a fact only if the
// long form step has no reply.
const std::vector<std::string_view> LONG_FORM_WORDS = {
    "อธิบายละเอียด",     "อธิบายแบบละเอียด", "อธิบายยาวๆ",      "เขียนบทความ",    "เขียนเรียงความ",
    "เขียน essay",       "เขียน tutorial",    "สอนวิธี",          "อธิบายทุกขั้นตอน", "อธิบายให้เข้าใจง่าย",
    "อธิบายตั้งแต่ต้น",   "อธิบายอย่างละเอียด", "explain in detail", "write an article", "write a tutorial",
    "step by step",      "ทีละขั้น",          "ทีละขั้นตอน"};

// A verb counts only together with a noun from the list below, so "เขียน" alone does not make a
// request creative.
const std::vector<std::string_view> CREATIVE_VERBS = {"แต่ง", "เขียน", "สร้าง", "ร่าง", "compose", "write"};

const std::vector<std::string_view> CREATIVE_NOUNS = {
    "กลอน", "บทกวี", "เรียงความ", "นิทาน", "เรื่อง", "บทความ", "สุภาษิต", "คำคม", "โคลง",
    "กาพย์", "ฉันท์", "poem",     "essay", "story", "article", "เพลง",   "song"};

// Each entry ends in its only colon, so a message can start with at most one of them and their
// order does not matter.
const std::vector<std::string_view> SUMMARY_PREFIXES = {"สรุปให้สั้น:", "สรุปสั้นๆ:",        "สรุป 1 ประโยค:",
                                                         "สรุป 2 ประโยค:", "สรุปประเด็นสำคัญ:", "สรุปประเด็น:",
                                                         "สรุปสาระ:",     "สรุป:"};

// Dots, spaces and the linking word are optional, and "ปี" may stand for the era, so "ปี 1999
// พ.ศ." matches with 1999 as group 1. The target era must follow the year.
const common::Regex& ce_to_be() {
    static const common::Regex re(
        R"((?:ค\.?\s*ศ\.?|ปี)\s*(\d{4})\s*(?:ตรงกับ|เท่ากับ|คือ|=|เป็น)?\s*พ\.?\s*ศ\.?)");
    return re;
}

const common::Regex& ce_to_be_typed() {
    static const common::Regex re(R"(ค\.?\s*ศ\.?\s*(\d{4})\s*(?:ตรงกับ|=|คือ|เป็น)\s*พ\.?\s*ศ\.?)");
    return re;
}

const common::Regex& be_to_ce() {
    static const common::Regex re(R"(พ\.?\s*ศ\.?\s*(\d{4})\s*(?:ตรงกับ|เท่ากับ|คือ|=|เป็น)?\s*ค\.?\s*ศ\.?)");
    return re;
}

// Groups 1 and 2 are the things compared and group 3 the optional context. The groups are lazy,
// and the end anchor makes group 2 run on to the context word or to the end of the message.
const common::Regex& compare_form() {
    static const common::Regex re(
        R"((?:เปรียบเทียบ|compare)\s+(.+?)\s*(?:กับ|และ|vs\.?|with)\s*(.+?)(?:\s+(?:สำหรับ|for|ใน|ในบริบท|ในเรื่อง)\s+(.+))?$)");
    return re;
}

// Keeps the group layout of compare_form, because the dispatch reads both matches with the same
// code.
const common::Regex& pros_cons_form() {
    static const common::Regex re(
        R"((?:ข้อดีข้อเสีย(?:ของ)?|ข้อดี)\s+(.+?)\s*(?:กับ|และ|vs\.?|with|ระหว่าง)\s*(.+?)(?:\s+(?:สำหรับ|for|ใน)\s+(.+))?$)");
    return re;
}

const common::Regex& differ_form() {
    static const common::Regex re(R"((.+?)\s*(?:กับ|และ)\s+(.+?)\s+(?:ต่างกัน|ต่างยังไง|ต่างอย่างไร|แตกต่าง))");
    return re;
}

// Only whether it matches is used. White space must follow the word, so "ทำไมท้องฟ้า" written
// together does not match.
const common::Regex& explain_form() {
    static const common::Regex re(R"((?:อธิบาย|explain|ทำไม)\s+(.+))");
    return re;
}

// A run of marks and line ends is one break, and split drops the marks themselves.
const common::Regex& sentence_breaks() {
    static const common::Regex re("[。.\\n]+");
    return re;
}

}  // namespace pipeline::brain::v2::hub::dispatch
