/*
 * Builds the prompt texts that the thinking strategies send to a generator, and holds the fixed
 * lists they loop over. Each builder puts its arguments between literal pieces and returns a new
 * string; it keeps no state and neither shortens nor checks what it is given. The lists are static
 * constants handed out as spans, so they can be read at any time without copying. Wording, line
 * breaks and list order are compared exactly by the tests, so an edit here also needs new golden
 * files.
 */
#include "pipeline/brain/cognition/thinking_tables.h"

#include <array>

namespace pipeline::brain::cognition::thinking_tables {

namespace {
using namespace std::string_view_literals;
// Joins the parts with nothing between them, so each line break has to be in a literal. The views
// need to live only until the call returns, which is why a temporary such as std::to_string(i) may
// be passed.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const auto p : parts) out += p;
    return out;
}
}  // namespace

std::string output_solution(std::string_view problem) { return cat({"Problem: ", problem, "\nOutput the solution:"}); }

// Quotes the current answer and asks what hidden assumption it rests on. The question itself
// contains "assumption", one of the words in the list below.
std::string fp_why(std::string_view answer) {
    return cat({"คำตอบปัจจุบัน: ", answer,
                "\n\nทำไมถึงตอบแบบนี้?\nมี assumption อะไรซ่อนอยู่?\nถ้า assumption นั้นผิดล่ะ?\nตอบสั้นๆ:"});
}

std::span<const std::string_view> fp_uncertain_words() {
    // The sv suffix makes the array hold string_views, as the returned span needs; plain literals
    // would deduce const char*. Static storage keeps the span valid after the return.
    static constexpr std::array words{"อาจผิด"sv,  "ไม่แน่ใจ"sv,      "assumption"sv, "สมมติ"sv,
                                      "might be wrong"sv, "not sure"sv, "incorrect"sv};
    return words;
}

std::string fp_rethink(std::string_view analysis, std::string_view problem) {
    return cat({"Assumption เดิมอาจผิด: ", analysis, "\nคิดใหม่จาก first principles:\nProblem: ", problem,
                "\nOutput ONLY the solution:"});
}

// Eight fields in Thai followed by the same eight in English, so a draw can hold one field in both
// languages. Tests pick by index, from the front and from the back, so reordering changes their
// expected domains.
std::span<const std::string_view> domains() {
    static constexpr std::array list{"การทำอาหาร"sv, "ดนตรี"sv,   "กีฬา"sv,    "ธรรมชาติ"sv, "สถาปัตยกรรม"sv, "การแพทย์"sv,
                                     "การทหาร"sv,   "ศิลปะ"sv,    "cooking"sv, "music"sv,    "sports"sv,       "nature"sv,
                                     "architecture"sv, "medicine"sv, "military"sv, "art"sv};
    return list;
}

std::string cd_analogy(std::string_view problem, std::string_view domain) {
    return cat({"Problem: ", problem, "\n\nถ้าปัญหานี้เกิดขึ้นในโลกของ ", domain,
                " จะแก้อย่างไร?\nแล้วเอาวิธีนั้นกลับมาใช้กับปัญหาเดิมได้อย่างไร?\nตอบสั้นๆ:"});
}

std::string cd_synthesize(std::string_view problem, std::string_view lines) {
    return cat({"Problem: ", problem, "\n\nมุมมองจากสาขาอื่น:\n", lines,
                "\n\nสังเคราะห์วิธีแก้ที่ดีที่สุดจากทุกมุมมอง:\nOutput ONLY the solution:"});
}

// The number i is the only thing that differs between the prompts for one problem, and so what
// asks for another approach each time.
std::string ht_hypothesis(std::string_view problem, int i) {
    return cat({"Problem: ", problem, "\nGenerate hypothesis #", std::to_string(i),
                " (a different approach).\nOutput ONLY the solution code."});
}

// No line break follows the opening label, so the examples text has to bring its own: the tests
// expect it to begin with "\nExample 1:\n".
std::string pc_with_examples(std::string_view examples, std::string_view problem) {
    return cat({"ตัวอย่างที่เคยทำสำเร็จ:", examples, "\n\nโจทย์ใหม่: ", problem, "\nทำแบบเดียวกัน:\nOutput ONLY the solution:"});
}

std::string ad_attack(std::string_view answer) {
    return cat({"คำตอบ: ", answer,
                "\n\nคุณเป็นทนายฝ่ายตรงข้าม\nหาจุดอ่อน ข้อผิดพลาด ข้อยกเว้น ให้หมด\nพยายามพิสูจน์ว่าคำตอบนี้ผิด:"});
}

// Carries problem, answer and attack together, so the reply can either accept the objection and
// repair the answer or explain why the objection is wrong.
std::string ad_defence(std::string_view problem, std::string_view answer, std::string_view attack) {
    return cat({"Problem: ", problem, "\nคำตอบเดิม: ", answer, "\nข้อโต้แย้ง: ", attack,
                "\n\nแก้ต่างหรือปรับปรุงคำตอบ:\nถ้าข้อโต้แย้งถูก → ยอมรับและแก้ไข\nถ้าข้อโต้แย้งผิด → อธิบายว่าทำไม\nOutput ONLY the "
                "improved solution:"});
}

std::string es_explain(std::string_view answer) {
    return cat({"คำตอบ: ", answer, "\n\nอธิบายคำตอบนี้ให้เด็ก 10 ขวบเข้าใจ\nห้ามใช้ศัพท์เทคนิค ใช้ตัวอย่างจากชีวิตจริง:"});
}

// Asks for one of two verdict words. CONSISTENT is also part of INCONSISTENT, so only a search for
// the longer word can tell the two replies apart.
std::string es_check(std::string_view answer, std::string_view explanation) {
    return cat({"คำตอบเดิม: ", answer, "\nอธิบายแบบง่าย: ", explanation,
                "\n\nทั้งสองอันสอดคล้องกันไหม?\nมีส่วนไหนที่อธิบายง่ายไม่ได้? (อาจเป็นจุดที่ผิด)\nตอบ: CONSISTENT หรือ INCONSISTENT + "
                "อธิบาย:"});
}

std::string es_rethink(std::string_view problem, std::string_view check) {
    return cat({"Problem: ", problem, "\nคำตอบก่อนหน้าอาจผิดเพราะ: ", check, "\nคิดใหม่อย่างระมัดระวัง:\nOutput ONLY the solution:"});
}

std::string pf_find(std::string_view problem) {
    return cat({"Problem: ", problem,
                "\n\nคิดถึง 3 pattern/algorithm ที่อาจเกี่ยวข้อง:\n1. Pattern ที่แก้ปัญหาคล้ายกัน\n2. Pattern จาก domain "
                "อื่นที่มีโครงสร้างเดียวกัน\n3. Pattern ที่ตรงข้ามกันแต่ให้ insight\nสรุปสั้นๆ:"});
}

// The lines are inserted as they come; the tests show one pattern per line in the form "- prefix
// sums".
std::string pf_fuse(std::string_view problem, std::string_view lines) {
    return cat({"Problem: ", problem, "\n\nPatterns ที่คล้ายกัน:\n", lines,
                "\n\nลอง \"ผสม\" หลาย patterns เข้าด้วยกัน\nสร้างวิธีแก้ใหม่ที่ไม่เคยมีมาก่อน:\nOutput ONLY the solution:"});
}

std::string mc_careful(std::string_view problem) {
    return cat({"Problem: ", problem, "\nI'm not very confident. Let me think carefully.\nOutput the solution:"});
}

// Pairs of a name and the hint put into ff_prompt. Order matters: the third hint speaks of
// previous attempts, so it makes sense only after the others.
std::span<const std::pair<std::string_view, std::string_view>> ff_attempts() {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> list{{
        {"simple"sv, "Write the simplest possible solution. Brute force is OK."sv},
        {"optimized"sv, "Write an optimized solution using appropriate data structures."sv},
        {"alternative"sv, "Try a completely different approach than previous attempts."sv},
    }};
    return list;
}

std::string ff_prompt(std::string_view problem, std::string_view hint, std::string_view error) {
    std::string out = cat({"Problem: ", problem, "\nStrategy: ", hint, "\n"});
    // An empty error leaves the line out, so a first attempt doesn't mention a failure that never
    // happened.
    if (!error.empty()) out += cat({"Previous attempt failed with: ", error, "\n"});
    return out + "Output ONLY the function implementation.";
}

std::string ds_quick(std::string_view problem) { return cat({"Problem: ", problem, "\nQuick solution:"}); }

// States that a quick attempt has failed, so it fits only after ds_quick has been tried.
std::string ds_careful(std::string_view problem, int i) {
    return cat({"Problem: ", problem, "\nPrevious quick attempt failed.\nThink carefully, approach #", std::to_string(i),
                " (different from before):\nOutput ONLY the solution:"});
}

// Pairs of a style name and its hint. The name is what a result reports as best_style, so renaming
// one changes the metadata.
std::span<const std::pair<std::string_view, std::string_view>> dv_styles() {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> list{{
        {"conventional"sv, "วิธีแก้แบบมาตรฐาน ตามตำรา:"sv},
        {"simple"sv, "วิธีแก้ที่ง่ายที่สุด brute force:"sv},
        {"creative"sv, "วิธีแก้ที่แปลก คิดนอกกรอบ ไม่มีใครทำ:"sv},
        {"opposite"sv, "วิธีแก้ที่ตรงข้ามกับสัญชาตญาณ:"sv},
        {"combined"sv, "ผสมหลายแนวคิดเข้าด้วยกัน:"sv},
    }};
    return list;
}

std::string dv_prompt(std::string_view problem, std::string_view hint) {
    return cat({"Problem: ", problem, "\nStyle: ", hint, "\nOutput ONLY the solution:"});
}

// Pairs of a role name and the persona text that opens mp_prompt. The name labels that role's
// reply in the synthesis, as in "- hacker: answer".
std::span<const std::pair<std::string_view, std::string_view>> perspectives() {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> list{{
        {"junior_dev"sv, "คุณเป็นโปรแกรมเมอร์มือใหม่ มองปัญหาแบบตรงไปตรงมา ใช้วิธีง่ายๆ"sv},
        {"senior_dev"sv, "คุณเป็นโปรแกรมเมอร์ 20 ปี มอง architecture, edge cases, maintainability"sv},
        {"qa_tester"sv, "คุณเป็น QA คิดว่ามันจะพังตรงไหน หา edge cases ให้หมด"sv},
        {"end_user"sv, "คุณเป็นผู้ใช้ คุณต้องการอะไรจริงๆ อะไรที่ขาดหายไป"sv},
        {"hacker"sv, "คุณเป็น security researcher จะโจมตีหรือ break โค้ดนี้อย่างไร"sv},
    }};
    return list;
}

std::string mp_prompt(std::string_view persona, std::string_view problem) {
    return cat({persona, "\n\nProblem: ", problem, "\nให้ความเห็นจากมุมมองของคุณ + เสนอวิธีแก้:"});
}

// Expects the labelled replies already joined into one text, since it adds line breaks only before
// and after them.
std::string mp_synthesize(std::string_view problem, std::string_view lines) {
    return cat({"Problem: ", problem, "\n\nมุมมองจากทีม:\n", lines,
                "\n\nสังเคราะห์คำตอบที่ดีที่สุดจากทุกมุมมอง:\nOutput ONLY the solution:"});
}

}  // namespace pipeline::brain::cognition::thinking_tables
