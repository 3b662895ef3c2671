/*
 * Builds Thai-language explanations out of stored procedures, contrasts, graph links and
 * compression patterns. For procedures and answers, the entry points look up a procedure, turn its
 * steps into action, reason and result texts, gather analogies, and hand all of it to one renderer
 * chosen by level. Comparisons and connections skip the renderers and assemble their text line by
 * line from contrast memory or the graph. The stores are only read; the state that changes is a
 * set of usage counters, updated near the end of a completed explanation and reported by the
 * statistics method.
 */
#include "pipeline/brain/v2/generate/explainer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "common/log.h"
#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/explainer_tables.h"

namespace pipeline::brain::v2::generate {

using common::Json;
using store::StepType;

namespace {

spdlog::logger& explainer_log() { return common::logger("cognara.v2.explainer"); }

// Scales, rounds half away from zero, and scales back: 2.678 with 2 places becomes 267.8, then
// 268, then 2.68.
double round_to(double v, double places) {
    const double f = std::pow(10.0, places);
    return std::round(v * f) / f;
}

// A step type without a row in the table is described by its plain name, so a new type still
// yields readable text.
std::string describe(StepType t) {
    const std::string_view name = store::name_of(t);
    for (const auto& d : explainer_tables::STEP_TYPE_DESCRIPTIONS)
        if (d.type == name) return std::string(d.text);
    return std::string(name);
}

// The step argument as text; a missing one is empty.
std::string arg_text(const Json& args, const char* key) {
    if (!args.is_object()) return "";
    const auto it = args.find(key);
    return it == args.end() ? "" : value_text(*it);
}

bool one_of(const std::string& op, std::initializer_list<std::string_view> ops) {
    return std::find(ops.begin(), ops.end(), op) != ops.end();
}

// An array is joined item by item, so ["a", 2] becomes "a, 2"; a single value is shown as it is,
// and a missing key gives an empty string.
std::string join_args(const Json& args) {
    if (!args.is_object()) return "";
    const auto it = args.find("args");
    if (it == args.end()) return "";
    if (!it->is_array()) return value_text(*it);
    std::vector<std::string> parts;
    for (const auto& a : *it) parts.push_back(value_text(a));
    return common::join(parts, ", ");
}

// Pads by code points, because a Thai letter takes three bytes in UTF-8 and a byte count would pad
// too little. Longer text is kept whole, not cut.
std::string ljust(const std::string& s, std::size_t width) {
    const std::size_t n = common::cp_length(s);
    return n >= width ? s : s + std::string(width - n, ' ');
}

// The widths 20, 25 and 25 must match the dashed separator row in explain_difference.
std::string table_row(const std::string& a, const std::string& b, const std::string& c) {
    return ljust(a, 20) + " | " + ljust(b, 25) + " | " + ljust(c, 25);
}

// Up to `limit` distinct neighbour names of a node, outgoing then incoming.
std::vector<std::string> neighbour_names(const store::ConnectionGraph& g, std::int64_t id,
                                         std::size_t limit) {
    std::vector<std::string> out;
    for (const auto& [node, link] : g.neighbors(id, std::nullopt, "both")) {
        (void)link;
        // Tested before adding, so a limit of 0 gives no names, and SIZE_MAX in effect means no
        // limit.
        if (out.size() >= limit) break;
        if (std::find(out.begin(), out.end(), node.name) == out.end()) out.push_back(node.name);
    }
    return out;
}

}  // namespace

bool ExplanationLevel::is_valid(std::string_view level) {
    return std::find(ALL_LEVELS.begin(), ALL_LEVELS.end(), level) != ALL_LEVELS.end();
}

Json ExplanationStep::to_dict() const {
    return {{"step_num", step_num},
            {"action", action},
            {"reason", reason},
            {"result", result},
            {"is_key_insight", is_key_insight}};
}

Json Explanation::to_dict() const {
    // Starts as an explicit array so that an explanation without steps is written as an empty
    // list, not as null.
    Json st = Json::array();
    for (const auto& s : steps) st.push_back(s.to_dict());
    return {{"topic", topic},
            {"level", level},
            {"summary", summary},
            {"reasoning", reasoning},
            {"steps", st},
            {"analogies", analogies},
            {"key_insights", key_insights},
            {"sources", sources},
            {"confidence", confidence}};
}

// Strings come out bare, without the quotes a Python repr would put around them; other values use
// the repr form.
std::string value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return common::py_repr(value);
}

// Lowercases the topic and cuts it at spaces and the listed signs. The letter x is one of them, so
// "12x34" gives "12" and "34". Pieces of a single character are dropped, which keeps them from
// matching almost any procedure name as a substring.
std::vector<std::string> explainer_topic_words(std::string_view topic) {
    static const std::u32string seps = U",.?!*+-/x";
    std::vector<std::string> words;
    std::u32string cur;
    auto flush = [&] {
        if (cur.size() > 1) words.push_back(common::from_u32(cur));
        cur.clear();
    };
    for (char32_t c : common::to_u32(common::lower(topic))) {
        if (common::is_space(c) || seps.find(c) != std::u32string::npos)
            flush();
        else
            cur.push_back(c);
    }
    // The last word has no separator after it, so it needs its own flush.
    flush();
    return words;
}

// Keeps the raw pointers as given. The methods dereference them without a null check, so all four
// must be non-null and stay alive as long as this object is used.
Explainer::Explainer(store::ProcedureStore* procedures, store::ContrastMemory* contrasts,
                     store::ConnectionGraph* graph, store::CompressionEngine* compression)
    : procedures_(procedures), contrasts_(contrasts), graph_(graph), compression_(compression) {}

// Tries three kinds of evidence over the whole list in turn: a topic word inside a procedure name,
// a test whose expected value equals the answer, then a tag equal to a topic word. The first hit
// in list order wins, so a name match on a late procedure beats a test match on an early one.
// Returns null when all three passes find nothing.
const store::Procedure* Explainer::find_procedure(std::string_view topic,
                                                  const std::optional<Json>& answer) const {
    const auto words = explainer_topic_words(topic);
    const auto& all = procedures_->procedures();
    for (const auto& p : all) {
        const std::string name = common::lower(p.name);
        for (const auto& w : words)
            if (name.find(w) != std::string::npos) return &p;
    }
    if (answer && !answer->is_null()) {
        for (const auto& p : all)
            for (const auto& t : p.tests)
                if (t.expected == *answer) return &p;
    }
    // Tags must equal a topic word in full, while names above need only contain one.
    for (const auto& p : all)
        for (const auto& tag : p.tags)
            if (std::find(words.begin(), words.end(), common::lower(tag)) != words.end()) return &p;
    return nullptr;
}

// Turns each stored step into one explained step, numbered from 1 and in the same order. Missing
// arguments become empty text through arg_text, so an incomplete step still produces an entry.
std::vector<ExplanationStep> Explainer::trace(const store::Procedure& proc) const {
    std::vector<ExplanationStep> out;
    const std::size_t n = proc.steps.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& step = proc.steps[i];
        const Json& a = step.args;
        const std::string desc = describe(step.step_type);
        const std::string op = arg_text(a, "op");
        ExplanationStep e;
        e.step_num = static_cast<int>(i + 1);
        switch (step.step_type) {
            case StepType::TRANSFORM: {
                const std::string args = join_args(a);
                const std::string rv = arg_text(a, "result_var");
                e.action = desc + " " + op + "(" + args + ")" + (rv.empty() ? "" : " เก็บใน " + rv);
                if (one_of(op, {"add", "sub", "mul", "div"}))
                    e.reason = "เพราะต้องคำนวณ" + op + " เพื่อหาผลลัพธ์";
                else if (one_of(op, {"eq", "ne", "lt", "gt", "le", "ge"}))
                    e.reason = "เพราะต้องเปรียบเทียบค่า";
                else
                    e.reason = "เพื่อแปลงข้อมูลให้อยู่ในรูปแบบที่ต้องการ";
                // With op "add", args ["a", "b"] and result_var "s" this reads "s = add(a, b)";
                // without a result_var the left side is "result".
                e.result = (rv.empty() ? std::string("result") : rv) + " = " + op + "(" + args + ")";
                // This set differs from the one that picks the reason: pow and mod are key
                // insights but get the general data-shaping reason, while add and sub get the
                // arithmetic reason without being key.
                e.is_key_insight = one_of(op, {"mul", "div", "pow", "mod"});
                break;
            }
            case StepType::CALL: {
                const std::string proc_name = arg_text(a, "procedure");
                // The arguments go through arg_text here, so a list is shown in repr form with its
                // brackets, unlike the joined form used for TRANSFORM.
                e.action = desc + " procedure '" + proc_name + "' ด้วย " + arg_text(a, "args");
                e.reason = "เพราะต้องใช้ " + proc_name + " ช่วยประมวลผล";
                e.result = "ได้ผลลัพธ์จาก " + proc_name;
                break;
            }
            case StepType::CONDITION:
                e.action = desc + " " + arg_text(a, "check");
                e.reason = "เพราะผลลัพธ์ขึ้นอยู่กับเงื่อนไขนี้";
                e.result = "เลือกเส้นทางตามเงื่อนไข";
                e.is_key_insight = true;
                break;
            case StepType::LOOP: {
                std::size_t body = 0;
                // The checks come before the size is read, so a missing body or one that isn't an
                // array is reported as 0 operations.
                if (a.is_object() && a.contains("body") && a["body"].is_array()) body = a["body"].size();
                e.action = desc + " โดยวนตัวแปร " + arg_text(a, "var") + " ใน " + arg_text(a, "iterable") +
                           " (" + std::to_string(body) + " operations)";
                e.reason = "เพราะต้องประมวลผลทีละรายการ";
                e.result = "ประมวลผลครบทุกรายการ";
                break;
            }
            case StepType::RETURN:
                e.action = desc + "กลับ " + arg_text(a, "value");
                e.reason = "เพราะได้ผลลัพธ์สุดท้ายแล้ว จึงส่งกลับ";
                e.result = "คืนค่า " + arg_text(a, "value");
                e.is_key_insight = true;
                break;
            case StepType::ASSIGN:
                e.action = desc + "ตัวแปร " + arg_text(a, "var") + " = " + arg_text(a, "expr");
                e.reason = "เพื่อเก็บค่าระหว่างทางไว้ใช้ต่อ";
                e.result = "ตัวแปร " + arg_text(a, "var") + " ถูกกำหนดค่า";
                break;
            default:
                e.action = desc + ": " + value_text(a);
                e.reason = "เป็นส่วนสำคัญของ procedure";
                e.result = "ดำเนินการสำเร็จ";
        }
        // The step before the last also counts as a key insight, whatever its type: with 4 steps
        // that is i = 2, shown as step 3. This only sets the flag and never clears one set in the
        // switch.
        if (n >= 2 && i == n - 2) e.is_key_insight = true;
        out.push_back(std::move(e));
    }
    return out;
}

// Needs the name both as a stored procedure and as a graph node; without either one it returns
// nothing, and the pattern lookup is skipped as well.
std::vector<std::string> Explainer::find_analogies(const std::string& name) const {
    std::vector<std::string> out;
    const store::Procedure* proc = procedures_->get(name);
    const store::GraphNode* node = graph_->get_by_name(name);
    if (!proc || !node) return out;
    const std::string fingerprint = proc->structure_fingerprint();
    for (const auto& [nb, link] : graph_->neighbors(node->node_id, std::nullopt, "both")) {
        if (nb.node_type != store::NodeType::PROCEDURE) continue;
        const store::Procedure* other = procedures_->get(nb.name);
        if (!other) continue;
        const std::string link_name(store::name_of(link));
        // An equal step structure is reported first, whatever the domain. A neighbour with a
        // different structure is mentioned only if its domain differs, so one in the same domain
        // adds no analogy.
        if (other->structure_fingerprint() == fingerprint)
            out.push_back(name + " เหมือนกับ " + nb.name + " เพราะมีโครงสร้างขั้นตอนเหมือนกัน (" + link_name + ")");
        else if (other->domain != proc->domain)
            out.push_back(name + " คล้ายกับ " + nb.name + " จาก domain '" + other->domain + "' (" + link_name +
                          ")");
    }
    // Underscores become spaces so that a name such as "add_two" is looked up as the words "add"
    // and "two".
    if (auto pattern = compression_->find_pattern_for(common::split(common::replace_all(name, "_", " ")))) {
        std::size_t used = 0;
        for (const auto& ex : pattern->examples) {
            if (ex == name) continue;
            // The name itself is skipped before counting, so up to three other examples are listed
            // and the loop stops at the fourth.
            if (used++ >= 3) break;
            out.push_back(name + " อยู่ในกลุ่ม pattern '" + pattern->name + "' เดียวกับ " + ex +
                          " (ใช้ method: " + pattern->method + ")");
        }
    }
    // Neighbours were added first, so they survive the cut: with 4 of them and 3 pattern examples,
    // the last two examples are dropped.
    if (out.size() > 5) out.resize(5);
    return out;
}

// Levels are kept in a list searched from the front, in order of first use. A level string not
// seen before gets its own entry, even if it isn't one of the known levels.
void Explainer::count(const std::string& level, double elapsed_ms) {
    ++explanations_generated_;
    total_time_ms_ += elapsed_ms;
    for (auto& [l, n] : level_counts_)
        if (l == level) {
            ++n;
            return;
        }
    level_counts_.emplace_back(level, 1);
}

// Chooses the renderer by level. BRIEF returns the summary passed in, so callers must have set it
// first. The flag decides what an unknown level means: teaching form when true, standard form when
// false.
std::string Explainer::form_for(const std::string& level, bool teaching_otherwise, const std::string& topic,
                                const std::optional<Json>& answer, const std::vector<ExplanationStep>& steps,
                                const std::vector<std::string>& analogies, const std::string& summary) const {
    if (level == ExplanationLevel::BRIEF) return summary;
    if (level == ExplanationLevel::DETAILED) return detailed_form(topic, answer, steps, analogies);
    if (level == ExplanationLevel::TEACHING || (teaching_otherwise && level != ExplanationLevel::STANDARD))
        return teaching_form(topic, answer, steps, analogies);
    return standard_form(topic, answer, steps);
}

// Explains a topic, using a procedure if one is named or can be found from the answer, and times
// the work. An invalid level is replaced by STANDARD here, before it reaches form_for or the
// counters.
Explanation Explainer::explain(const std::string& topic, const std::optional<Json>& answer,
                               const std::optional<std::string>& procedure_name, std::string level) {
    const auto start = std::chrono::steady_clock::now();
    if (!ExplanationLevel::is_valid(level)) level = std::string(ExplanationLevel::STANDARD);
    // A JSON null counts as no answer, the same as an empty optional.
    const bool has_answer = answer && !answer->is_null();
    const store::Procedure* proc = nullptr;
    // A given name is looked up exactly, and if it is unknown there is no search by topic. Without
    // a name the search runs only when there is an answer, so a bare topic gets no steps.
    if (procedure_name)
        proc = procedures_->get(*procedure_name);
    else if (has_answer)
        proc = find_procedure(topic, answer);
    Explanation e;
    e.topic = topic;
    e.level = level;
    if (proc) e.steps = trace(*proc);
    // Uses the requested name even if no procedure was found under it, then the name of the found
    // procedure, and the topic as the last choice.
    e.analogies = find_analogies(procedure_name ? *procedure_name : proc ? proc->name : topic);
    for (const auto& s : e.steps)
        if (s.is_key_insight)
            e.key_insights.push_back("ขั้นที่ " + std::to_string(s.step_num) + ": " + s.action + " -- " +
                                     s.reason);
    e.summary = brief_form(topic, answer);
    e.reasoning = form_for(level, false, topic, answer, e.steps, e.analogies, e.summary);
    if (proc) e.sources.push_back("procedure:" + proc->name);
    if (contrasts_->get(topic)) e.sources.push_back("contrast:" + topic);
    for (const auto& a : e.analogies) e.sources.push_back("analogy:" + a);
    // Each piece of evidence raises the confidence, and the maxima add up to 1.0: 0.3 base, 0.3
    // for a procedure, 0.1 for tests, 0.05 for a description, 0.15 for steps and 0.1 for
    // analogies. A procedure with tests, no description, 3 steps and 1 analogy gets 0.3 + 0.3 +
    // 0.1 + 0.09 + 0.05 = 0.84.
    double c = 0.3;
    if (proc) {
        c += 0.3;
        if (!proc->tests.empty()) c += 0.1;
        if (!proc->description.empty()) c += 0.05;
    }
    // The step bonus is full at 5 steps, and the analogy bonus below at 2 analogies.
    c += std::min(0.15, 0.03 * static_cast<double>(e.steps.size()));
    c += std::min(0.1, 0.05 * static_cast<double>(e.analogies.size()));
    e.confidence = std::min(1.0, c);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    count(level, ms);
    explainer_log().info("Explained '{}' at level={}: {} steps, {} analogies, {:.1f} ms", topic, level,
                         e.steps.size(), e.analogies.size(), ms);
    return e;
}

// Explains a procedure by its exact name. The level isn't checked: an unknown one is kept in the
// result and rendered in teaching form.
Explanation Explainer::explain_procedure(const std::string& procedure_name, const std::optional<Json>& inputs,
                                         const std::string& level) {
    Explanation e;
    e.topic = procedure_name;
    e.level = level;
    const store::Procedure* proc = procedures_->get(procedure_name);
    if (!proc) {
        // An unknown name is reported in the text with zero confidence, not by an exception, and
        // returns before count(), so it doesn't show up in the statistics.
        e.summary = "ไม่พบ procedure ชื่อ '" + procedure_name + "'";
        e.reasoning = "ไม่สามารถอธิบายได้ เพราะไม่พบ procedure '" + procedure_name + "' ในฐานความรู้";
        e.confidence = 0.0;
        return e;
    }
    e.steps = trace(*proc);
    e.analogies = find_analogies(procedure_name);
    for (const auto& s : e.steps)
        if (s.is_key_insight)
            e.key_insights.push_back("ขั้นที่ " + std::to_string(s.step_num) + ": " + s.action + " -- " +
                                     s.reason);
    // An answer is available only if the inputs equal those of a stored test; the first such test
    // supplies its expected value. The procedure isn't run.
    std::optional<Json> answer;
    if (inputs)
        for (const auto& t : proc->tests)
            if (t.inputs == *inputs) {
                answer = t.expected;
                break;
            }
    e.summary = proc->description.empty()
                    ? "Procedure '" + procedure_name + "' มี " + std::to_string(proc->steps.size()) + " ขั้นตอน"
                    : "Procedure '" + procedure_name + "': " + proc->description;
    e.reasoning = form_for(level, true, procedure_name, answer, e.steps, e.analogies, e.summary);
    e.sources.push_back("procedure:" + procedure_name);
    for (const auto& r : proc->requires_) e.sources.push_back("requires:" + r);
    // Fixed values are used here, not the sum of evidence that explain() builds.
    e.confidence = e.steps.empty() ? 0.5 : 0.9;
    // No time is measured on this path; it adds one to the number of explanations and nothing to
    // the total time.
    count(level, 0.0);
    return e;
}

// Goes from an answer back to a procedure that may account for it. If there is none, the
// explanation has no steps and rests on the question, the answer and possible analogies.
Explanation Explainer::explain_answer(const std::string& question, const Json& answer,
                                      const std::string& level) {
    const std::optional<Json> ans = answer;
    // Returns without calling count(), because explain_procedure has already counted this
    // explanation.
    if (const store::Procedure* proc = find_procedure(question, ans))
        return explain_procedure(proc->name, std::nullopt, level);
    Explanation e;
    e.topic = question;
    e.level = level;
    e.analogies = find_analogies(question);
    e.summary = brief_form(question, ans);
    e.reasoning = form_for(level, true, question, ans, e.steps, e.analogies, e.summary);
    e.confidence = 0.5;
    count(level, 0.0);
    return e;
}

// Writes a section for each concept that has a contrast, and a side-by-side table only when both
// have one. The level is fixed to DETAILED.
Explanation Explainer::explain_difference(const std::string& concept_a, const std::string& concept_b) {
    Explanation e;
    e.topic = concept_a + " vs " + concept_b;
    e.level = std::string(ExplanationLevel::DETAILED);
    std::vector<std::string> parts;
    const store::Contrast* ca = contrasts_->get(concept_a);
    const store::Contrast* cb = contrasts_->get(concept_b);
    // Pairs each name with its own lookup so that one loop body serves both sides; a concept
    // without a contrast is skipped and leaves no source.
    for (const auto& [name, c] : {std::pair{concept_a, ca}, std::pair{concept_b, cb}}) {
        if (!c) continue;
        if (!c->correct.empty()) {
            std::vector<std::string> names;
            // Lists up to three correct methods by name, but gives reasons for only the first two
            // of them, and for at most two wrong ones.
            for (std::size_t i = 0; i < c->correct.size() && i < 3; ++i) names.push_back(c->correct[i].name);
            parts.push_back(name + " ใช้วิธี: " + common::join(names, ", "));
            for (std::size_t i = 0; i < c->correct.size() && i < 2; ++i)
                parts.push_back("  - " + c->correct[i].name + ": " + c->correct[i].reason);
        }
        for (std::size_t i = 0; i < c->wrong.size() && i < 2; ++i)
            parts.push_back("  - ไม่ควรใช้ " + c->wrong[i].name + ": " + c->wrong[i].reason);
        e.sources.push_back("contrast:" + name);
    }
    if (ca && cb) {
        // A contrast without a best method shows "-" in the table, as an empty rule does.
        auto best = [](const store::Contrast* c) {
            auto m = c->best_method();
            return m ? m->name : std::string("-");
        };
        // The leading line break leaves a blank line between the sections and the table once the
        // parts are joined.
        parts.push_back("\nเปรียบเทียบ " + concept_a + " vs " + concept_b + ":");
        parts.push_back(table_row("หัวข้อ", concept_a, concept_b));
        parts.push_back(std::string(20, '-') + " | " + std::string(25, '-') + " | " + std::string(25, '-'));
        parts.push_back(
            table_row("วิธีที่ถูก", std::to_string(ca->correct.size()), std::to_string(cb->correct.size())));
        parts.push_back(
            table_row("วิธีที่ผิด", std::to_string(ca->wrong.size()), std::to_string(cb->wrong.size())));
        parts.push_back(table_row("วิธีที่ดีที่สุด", best(ca), best(cb)));
        parts.push_back(
            table_row("กฎ", ca->rule.empty() ? "-" : ca->rule, cb->rule.empty() ? "-" : cb->rule));
    }
    if (parts.empty()) {
        e.summary = e.reasoning =
            "ยังไม่มีข้อมูลเปรียบเทียบระหว่าง " + concept_a + " กับ " + concept_b + " ในฐานความรู้ ต้องเรียนรู้เพิ่มเติม";
    } else {
        e.reasoning = common::join(parts, "\n");
        e.summary = concept_a + " และ " + concept_b + " มีวิธีการและเหตุผลที่แตกต่างกัน";
    }
    // One known contrast is enough for 0.8; the value doesn't rise when both are present.
    e.confidence = (ca || cb) ? 0.8 : 0.2;
    count(e.level, 0.0);
    return e;
}

// Handles four cases: a path between the concepts, both known but not joined, one known, and none
// known. Each branch adds at least one line, and the first one later becomes the summary, so a new
// branch must start with its headline.
Explanation Explainer::explain_connection(const std::string& concept_a, const std::string& concept_b) {
    Explanation e;
    e.topic = "ความเชื่อมโยง: " + concept_a + " - " + concept_b;
    e.level = std::string(ExplanationLevel::DETAILED);
    const store::GraphNode* na = graph_->get_by_name(concept_a);
    const store::GraphNode* nb = graph_->get_by_name(concept_b);
    // The 0 only fills in for a missing node; the branches below use an id only when its node was
    // found.
    const std::int64_t ida = na ? na->node_id : 0;
    const std::int64_t idb = nb ? nb->node_id : 0;
    std::vector<std::string> lines;
    std::optional<std::vector<std::int64_t>> path;
    if (na && nb) path = graph_->path(ida, idb, 6);
    // An id that the graph can't resolve is shown as its number, so names keeps one item per path
    // entry and the indexes of both lists stay aligned.
    auto name_of_id = [&](std::int64_t id) {
        const store::GraphNode* n = graph_->get_node(id);
        return n ? n->name : std::to_string(id);
    };
    auto neighbours_line = [&](const std::string& concept_name, std::int64_t id) {
        const auto names = neighbour_names(*graph_, id, 5);
        if (!names.empty()) lines.push_back(concept_name + " เกี่ยวข้องกับ: " + common::join(names, ", "));
    };
    if (path) {
        // A concept joined with itself has a path of one node and so no connecting point.
        const std::size_t points = path->size() >= 2 ? path->size() - 2 : 0;
        lines.push_back(concept_a + " เชื่อมโยงกับ " + concept_b + " ผ่าน " + std::to_string(points) + " จุดเชื่อม");
        std::vector<std::string> names;
        for (auto id : *path) names.push_back(name_of_id(id));
        lines.push_back("เส้นทาง: " + common::join(names, " -> "));
        for (std::size_t i = 0; i + 1 < path->size(); ++i) {
            // Stays in place when the step has no outgoing link in the direction walked. Otherwise
            // the first link from this node to the next one gives the label.
            std::string link = "RELATED";
            for (const auto& [target, t] : graph_->outgoing((*path)[i]))
                if (target == (*path)[i + 1]) {
                    link = std::string(store::name_of(t));
                    break;
                }
            lines.push_back("  " + names[i] + " --[" + link + "]--> " + names[i + 1]);
        }
        // Only the nodes between the two ends are insights: for the path a, b, c that is b.
        // Writing the bound as i + 1 also avoids unsigned underflow on an empty list.
        for (std::size_t i = 1; i + 1 < names.size(); ++i) e.key_insights.push_back(names[i]);
    } else if (na && nb) {
        lines.push_back("ไม่พบเส้นทางตรงระหว่าง " + concept_a + " กับ " + concept_b + " ใน graph");
        neighbours_line(concept_a, ida);
        neighbours_line(concept_b, idb);
        // The lines above show at most five neighbours, but the search for common ones needs the
        // full lists, hence no limit. Up to three shared names are kept, in the order of the first
        // concept's neighbours.
        const auto all_a = neighbour_names(*graph_, ida, SIZE_MAX);
        const auto all_b = neighbour_names(*graph_, idb, SIZE_MAX);
        std::vector<std::string> shared;
        for (const auto& n : all_a)
            if (shared.size() < 3 && std::find(all_b.begin(), all_b.end(), n) != all_b.end())
                shared.push_back(n);
        if (!shared.empty()) lines.push_back("มีจุดร่วม: " + common::join(shared, ", ") + " (เชื่อมทางอ้อม)");
    } else if (na || nb) {
        const std::string& found = na ? concept_a : concept_b;
        const std::string& missing = na ? concept_b : concept_a;
        lines.push_back("พบ " + found + " ใน graph แต่ไม่พบ " + missing);
        neighbours_line(found, na ? ida : idb);
    } else {
        lines.push_back("ไม่พบทั้ง " + concept_a + " และ " + concept_b + " ใน graph ต้องเรียนรู้เพิ่มเติม");
    }
    e.reasoning = common::join(lines, "\n");
    e.summary = lines.front();
    if (na) e.sources.push_back("graph:" + concept_a);
    if (nb) e.sources.push_back("graph:" + concept_b);
    // Without a path the confidence is 0.3 whether both, one or none of the concepts are in the
    // graph.
    e.confidence = path ? 0.9 : 0.3;
    count(e.level, 0.0);
    return e;
}

Json Explainer::stats() const {
    Json levels = Json::object();
    for (const auto& [l, n] : level_counts_) levels[l] = n;
    // Guards the division before the first explanation. The average uses the unrounded total and
    // divides by all counted explanations, including those recorded with 0.0 ms.
    const double avg =
        explanations_generated_ ? total_time_ms_ / static_cast<double>(explanations_generated_) : 0.0;
    return {{"explanations_generated", explanations_generated_},
            {"total_time_ms", round_to(total_time_ms_, 2)},
            {"avg_time_ms", round_to(avg, 2)},
            {"level_counts", levels},
            {"procedures_available", procedures_->count()},
            {"contrasts_available", contrasts_->count()},
            {"graph_nodes", graph_->node_count()}};
}

}  // namespace pipeline::brain::v2::generate
