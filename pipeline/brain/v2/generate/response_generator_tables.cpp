// Connectors and templates of the response generator, in order.

#include "pipeline/brain/v2/generate/response_generator_tables.h"

namespace pipeline::brain::v2::generate::response_tables {

// clang-format off
constexpr std::array<std::string_view, 5> SEQUENCE_CONNECTORS = {
    "ประการแรก", "ประการที่สอง", "ประการที่สาม", "ประการที่สี่", "ประการสุดท้าย"};
// The header's extern declarations give these constexpr arrays external linkage; without that
// include they would be local to this source. Sizes are written in both places and must agree.
constexpr std::array<std::string_view, 6> ADDITION_CONNECTORS = {
    "นอกจากนี้", "อีกทั้ง", "ยิ่งไปกว่านั้น", "รวมถึง", "พร้อมกันนี้", "ในส่วนของ"};
constexpr std::array<std::string_view, 6> CONTRAST_CONNECTORS = {
    "อย่างไรก็ตาม", "ในทางกลับกัน", "แต่ทว่า", "กระนั้นก็ตาม", "แม้ว่า", "ขณะเดียวกัน"};
constexpr std::array<std::string_view, 5> CAUSE_CONNECTORS = {
    "เพราะว่า", "เนื่องจาก", "ด้วยเหตุที่", "สืบเนื่องจาก", "เพราะเหตุว่า"};
constexpr std::array<std::string_view, 5> RESULT_CONNECTORS = {
    "ดังนั้น", "จึง", "ส่งผลให้", "ทำให้เห็นว่า", "ผลลัพธ์คือ"};
constexpr std::array<std::string_view, 5> EXAMPLE_CONNECTORS = {
    "ตัวอย่างเช่น", "เช่น", "ยกตัวอย่าง", "สมมติว่า", "กรณีตัวอย่าง"};
constexpr std::array<std::string_view, 5> CONCLUSION_CONNECTORS = {
    "กล่าวโดยสรุป", "สรุปได้ว่า", "ท้ายที่สุด", "จากที่กล่าวมาทั้งหมด", "โดยสรุปแล้ว"};

// Places are filled by name, so a template may leave one out, as the last three do with {context}.
// A new place needs a value in essay() too.
constexpr std::array<std::string_view, 4> INTRO_TEMPLATES = {
    "{topic} เป็นเรื่องที่{importance} ใน{context}นี้ เราจะ{action} โดยครอบคลุม{scope}",
    "เมื่อพูดถึง{topic} สิ่งสำคัญคือ{importance} บทความนี้จะ{action} เพื่อให้เข้าใจ{scope}",
    "{topic} ถือเป็นหัวข้อที่{importance} ในบทนี้จะ{action} พร้อมอธิบาย{scope}",
    "การทำความเข้าใจ{topic} นั้น{importance} ต่อไปนี้จะ{action} ครอบคลุมถึง{scope}",
};
// Picked by paragraph position. {example_text} stays last so that an empty example leaves just a
// trailing blank to strip.
constexpr std::array<std::string_view, 4> BODY_TEMPLATES = {
    "{connector} {point} {evidence} {example_text}",
    "{connector} ในส่วนของ{point} นั้น {evidence} {example_text}",
    "{connector} {point} ซึ่ง{evidence} {example_text}",
    "{connector} เมื่อพิจารณา{point} จะพบว่า{evidence} {example_text}",
};
// With three entries against four introductions, the fourth essay pairs the last introduction with
// the first conclusion again.
constexpr std::array<std::string_view, 3> CONCLUSION_TEMPLATES = {
    "กล่าวโดยสรุป {topic} {summary} {insight} {closing}",
    "จากที่กล่าวมาทั้งหมด {topic} {summary} {insight} {closing}",
    "สรุปได้ว่า {topic} {summary} สิ่งสำคัญคือ{insight} {closing}",
};
// importance() picks entries 3, 0 and 1 by fixed index, so reordering changes which score gets
// which phrase.
constexpr std::array<std::string_view, 7> IMPORTANCE_PHRASES = {
    "สำคัญอย่างยิ่ง", "น่าสนใจ", "มีความสำคัญในทางปฏิบัติ", "เป็นพื้นฐานสำคัญ", "มีบทบาทสำคัญ",
    "เกี่ยวข้องกับหลายสาขา", "มีประโยชน์ในวงกว้าง"};
// Six entries against four introductions: the fifth essay reuses introduction 0 but takes action
// 4.
constexpr std::array<std::string_view, 6> ACTION_PHRASES = {
    "อธิบายรายละเอียด", "วิเคราะห์เชิงลึก", "สำรวจแนวคิดหลัก", "นำเสนอมุมมอง", "ทำความเข้าใจ",
    "แจกแจงประเด็นสำคัญ"};
// clang-format on

}  // namespace pipeline::brain::v2::generate::response_tables
