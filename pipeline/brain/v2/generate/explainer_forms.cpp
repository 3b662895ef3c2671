// The explainer's four text forms. Each looks its procedure up again from the topic and answer, so a form
// can name a procedure the caller did not trace.

#include "common/text.h"
#include "pipeline/brain/v2/generate/explainer.h"
#include "pipeline/brain/v2/generate/explainer_tables.h"

namespace pipeline::brain::v2::generate {

using common::Json;

namespace {

// A JSON null counts as no answer, the same as an absent optional. Each form picks its wording
// with this test, and dereferencing the optional is only allowed once it has returned true.
bool given(const std::optional<Json>& answer) { return answer && !answer->is_null(); }

std::string paragraphs(const std::vector<std::string>& ps) { return common::join(ps, "\n\n"); }

}  // namespace

// Without an answer the result is the bare topic, and no procedure is looked up. With one, it is
// an equation, followed by the procedure's name and description when a procedure is found:
// "add_numbers = 5 เพราะใช้วิธี 'add_numbers' (...)".
std::string Explainer::brief_form(const std::string& topic, const std::optional<Json>& answer) const {
    if (!given(answer)) return topic;
    const std::string ans = value_text(*answer);
    if (const store::Procedure* p = find_procedure(topic, answer))
        return topic + " = " + ans + " เพราะใช้วิธี '" + p->name + "' (" + p->description + ")";
    return topic + " = " + ans;
}

// Builds a single line: each part is a clause without outer blanks, and the final join puts one
// space between them. Parts with no data are left out, so for an unknown topic with an answer only
// the opening and the result remain.
std::string Explainer::standard_form(const std::string& topic, const std::optional<Json>& answer,
                                     const std::vector<ExplanationStep>& steps) const {
    std::vector<std::string> parts;
    parts.push_back((given(answer) ? "การหาคำตอบของ " : "การทำงานของ ") + topic);
    // An empty description also drops the joining word "ซึ่ง", which would otherwise have nothing
    // to introduce.
    if (const store::Procedure* p = find_procedure(topic, answer))
        parts.push_back(p->description.empty() ? "ใช้ procedure '" + p->name + "'"
                                               : "ใช้ procedure '" + p->name + "' ซึ่ง" + p->description);
    if (!steps.empty()) {
        std::vector<std::string> actions;
        // Return steps are left out because the answer is told in its own clause below. The match
        // is on the opening words of the action text, such as "ส่งคำตอบกลับ $total", so rewording
        // that step's action in the trace would put it back into this list.
        for (const auto& s : steps)
            if (!s.action.starts_with("ส่งคำตอบ")) actions.push_back(s.action);
        parts.push_back("โดยทำขั้นตอน: " + common::join(actions, ", "));
    }
    if (given(answer)) parts.push_back("ได้ผลลัพธ์ " + value_text(*answer));
    // The contrast memory is asked for the topic itself, not for the name of the procedure found
    // above. Only the first correct method gives its reason; a topic with wrong methods alone adds
    // nothing here.
    if (const store::Contrast* c = contrasts_->get(topic); c && !c->correct.empty())
        parts.push_back("วิธีนี้ดีเพราะ" + c->correct.front().reason);
    return common::join(parts, " ");
}

// Collects paragraphs parted by blank lines, while the lines inside one paragraph are joined by
// single newlines. Unlike the teaching form, it lists every analogy it is given.
std::string Explainer::detailed_form(const std::string& topic, const std::optional<Json>& answer,
                                     const std::vector<ExplanationStep>& steps,
                                     const std::vector<std::string>& analogies) const {
    std::vector<std::string> ps;
    ps.push_back(given(answer) ? "การอธิบาย " + topic + " (คำตอบ: " + value_text(*answer) + "):"
                               : "การอธิบาย " + topic + ":");
    // The step count comes from the stored procedure, while the list below comes from the steps
    // passed in. The count is therefore stated even when the caller passes no trace.
    if (const store::Procedure* p = find_procedure(topic, answer))
        ps.push_back("ใช้ procedure '" + p->name + "': " + p->description + " รับ parameters: " +
                     common::join(p->params, ", ") + " มี " + std::to_string(p->steps.size()) + " ขั้นตอน");
    if (!steps.empty()) {
        std::vector<std::string> lines{"ขั้นตอนการทำงาน:"};
        for (const auto& s : steps) {
            lines.push_back("  ขั้นที่ " + std::to_string(s.step_num) + ": " + s.action);
            lines.push_back("    เหตุผล: " + s.reason);
            lines.push_back("    ผลลัพธ์: " + s.result + (s.is_key_insight ? " [KEY]" : ""));
        }
        ps.push_back(common::join(lines, "\n"));
    }
    if (!analogies.empty()) {
        std::vector<std::string> lines{"การเปรียบเทียบ:"};
        for (const auto& a : analogies) lines.push_back("  - " + a);
        ps.push_back(common::join(lines, "\n"));
    }
    // A record with only wrong methods still gets its paragraph, unlike in the standard form. Each
    // side shows its first three entries in stored order.
    if (const store::Contrast* c = contrasts_->get(topic)) {
        std::vector<std::string> lines{"ข้อมูลเพิ่มเติมจาก Contrast Memory:"};
        if (!c->correct.empty()) {
            lines.emplace_back("  วิธีที่ถูก:");
            for (std::size_t i = 0; i < c->correct.size() && i < 3; ++i)
                lines.push_back("    - " + c->correct[i].name + ": " + c->correct[i].reason);
        }
        if (!c->wrong.empty()) {
            lines.emplace_back("  วิธีที่ผิด:");
            for (std::size_t i = 0; i < c->wrong.size() && i < 3; ++i)
                lines.push_back("    - " + c->wrong[i].name + ": " + c->wrong[i].reason);
        }
        ps.push_back(common::join(lines, "\n"));
    }
    return paragraphs(ps);
}

std::string Explainer::teaching_form(const std::string& topic, const std::optional<Json>& answer,
                                     const std::vector<ExplanationStep>& steps,
                                     const std::vector<std::string>& analogies) const {
    using explainer_tables::TEACHING_INSIGHTS;
    using explainer_tables::TEACHING_PROMPTS;
    std::vector<std::string> ps;
    // The opener rotates with the number of explanations counted so far: with six prompts, counts
    // 0 and 6 give the first and count 1 the second. The current explanation must be counted after
    // its text is built, or the sequence shifts by one.
    const std::string opener(TEACHING_PROMPTS[explanations_generated_ % TEACHING_PROMPTS.size()]);
    ps.push_back(opener + " " + topic + (given(answer) ? " คำนวณยังไง?" : " ทำงานยังไง?"));
    if (const store::Procedure* p = find_procedure(topic, answer)) {
        std::vector<std::string> lines{"เราใช้วิธี '" + p->name + "' (" + p->description + ")"};
        if (!p->params.empty()) lines.push_back("  - รับค่า: " + common::join(p->params, ", "));
        if (!p->requires_.empty()) lines.push_back("  - ต้องรู้มาก่อน: " + common::join(p->requires_, ", "));
        ps.push_back(common::join(lines, "\n"));
    }
    // Points into the caller's steps, which outlive this call, so that the closing list can repeat
    // the key steps without copying them.
    std::vector<const ExplanationStep*> key_steps;
    for (const auto& s : steps) {
        // Step numbers start at 1 and the tables at 0. A step_num of 0 would wrap to a huge
        // unsigned index, so steps must be numbered from 1. The tables differ in length: step 6
        // has k = 5 and takes the sixth prompt but the first insight again.
        const std::size_t k = static_cast<std::size_t>(s.step_num - 1);
        std::vector<std::string> lines{"ขั้นที่ " + std::to_string(s.step_num) + ": " +
                                       std::string(TEACHING_PROMPTS[k % TEACHING_PROMPTS.size()])};
        lines.push_back("  - ทำ: " + s.action);
        lines.push_back("  - ทำไม: " + s.reason);
        lines.push_back("  - ได้: " + s.result);
        if (s.is_key_insight) {
            lines.push_back("  ** " + std::string(TEACHING_INSIGHTS[k % TEACHING_INSIGHTS.size()]) + " " +
                            s.reason);
            key_steps.push_back(&s);
        }
        ps.push_back(common::join(lines, "\n"));
    }
    if (!key_steps.empty()) {
        std::vector<std::string> lines{"Key Insight:"};
        for (const auto* s : key_steps) lines.push_back("  " + s->action + " -- " + s->reason);
        ps.push_back(common::join(lines, "\n"));
    }
    if (!analogies.empty()) {
        std::vector<std::string> lines{"เปรียบเทียบกับสิ่งที่รู้แล้ว:"};
        for (std::size_t i = 0; i < analogies.size() && i < 3; ++i) lines.push_back("  - " + analogies[i]);
        ps.push_back(common::join(lines, "\n"));
    }
    // The answer comes last, after the steps that lead to it; without one, the text simply ends at
    // the previous paragraph.
    if (given(answer)) ps.push_back("ดังนั้น " + topic + " = " + value_text(*answer));
    return paragraphs(ps);
}

}  // namespace pipeline::brain::v2::generate
