/*
 * Answers a question in one of sixteen styles by filling text templates and attaching a confidence
 * and a list of reasoning steps. execute picks the protocol by name; protocols that need evidence
 * ask for it through titles, causal_answer and derived_facts, which turn a missing collaborator,
 * or one that throws a std::exception, into an empty result. Emptiness is therefore the signal on
 * which those protocols fall back to fixed text at confidence 0.3. counterfactual and
 * backward_chaining also call an engine directly and guard that call with their own try block.
 * Nothing is remembered between calls; the collaborators are set at construction.
 */
#include "pipeline/brain/v2/thinking/thinking_protocols.h"

#include <algorithm>
#include <exception>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/causal_engine.h"
#include "pipeline/brain/v2/reasoning/inference_engine.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"

namespace pipeline::brain::v2::thinking::protocols {
namespace {

spdlog::logger& protocols_log() {
    // The logger is looked up once, on first use; initialisation of a local static is thread-safe,
    // so protocols may log from several threads.
    static spdlog::logger& l = common::logger("cognara.v2.thinking_protocols");
    return l;
}

// Thai letters take three bytes each in UTF-8, so a plain byte cut could split one; shorten text
// for answers and chains through here.
std::string cut(const std::string& s, std::size_t n) { return common::cp_prefix(s, n); }

// The subject quoted in the templates: the first keyword as it stands, or the first 20 code points
// of the question when there are no keywords.
std::string key_of(const std::string& question, const ThinkingProtocols::Keywords& keywords) {
    return keywords.empty() ? cut(question, 20) : keywords.front();
}

std::string lines(const std::vector<std::string>& parts) { return common::join(parts, "\n"); }

// Clamping n to the size keeps the end iterator in range: asking for 3 of 2 entries returns both,
// and an empty vector gives an empty one.
std::vector<std::string> first(const std::vector<std::string>& v, std::size_t n) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

// The trailing empty braces are the sources field, so results built here carry no sources.
ThinkingResult result(std::string type, std::string answer, double confidence, std::vector<std::string> chain) {
    return {std::move(type), std::move(answer), confidence, std::move(chain), {}};
}

}  // namespace

// A null engine leaves its member empty, which the protocols test before calling. The lambdas
// capture the shared_ptr by value, so an engine lives at least as long as any copy of the
// collaborators that uses it.
ProtocolCollaborators ProtocolCollaborators::of_engines(
    std::function<std::vector<common::Json>(const std::string&, int)> search_fn,
    std::shared_ptr<reasoning::CausalEngine> causal, std::shared_ptr<reasoning::GoalBacktracker> goal_backtracker,
    std::shared_ptr<reasoning::TimeTravelerEngine> time_traveler, std::shared_ptr<reasoning::InferenceEngine> inference,
    std::shared_ptr<const reasoning::ReasoningEngine> reasoning) {
    ProtocolCollaborators c;
    c.search_fn = std::move(search_fn);
    if (causal) c.causal = [causal](const std::string& q) { return causal->answer(q); };
    if (inference)
        c.forward_chain = [inference](const std::vector<std::string>& facts) {
            // Only the fact text of each inference step is passed on, in the engine's order.
            std::vector<std::string> derived;
            for (const auto& step : inference->forward_chain(facts)) derived.push_back(step.fact);
            return derived;
        };
    c.goal_backtracker = std::move(goal_backtracker);
    c.time_traveler = std::move(time_traveler);
    // The copy is taken under the shared store lock and released before any protocol works on it.
    if (reasoning) c.procedures = [reasoning] { return reasoning::ProcedureMap::copy_of(*reasoning); };
    return c;
}

ThinkingProtocols::ThinkingProtocols(ProtocolCollaborators collaborators) : c_(std::move(collaborators)) {}

// Turns search entries into display strings, keeping their order. An object with a string title
// gives that title, a bare string gives itself, and anything else gives its JSON text, so an entry
// without a title still counts as a find: {"text":"no title"} becomes exactly that text.
std::vector<std::string> ThinkingProtocols::titles(const std::string& text, int top_n) const {
    std::vector<std::string> out;
    if (!c_.search_fn) return out;
    try {
        for (const auto& entry : c_.search_fn(text, top_n)) {
            // The order of these tests matters: entry is const, and indexing a const object
            // requires the key to exist.
            if (entry.is_object() && entry.contains("title") && entry["title"].is_string())
                out.push_back(entry["title"].get<std::string>());
            else
                out.push_back(entry.is_string() ? entry.get<std::string>() : entry.dump());
        }
    } catch (const std::exception& e) {
        protocols_log().debug("search failed: {}", e.what());
        // A throw partway through also drops the titles already gathered, so callers get the whole
        // list or none of it.
        out.clear();
    }
    return out;
}

// Without an engine, or after a failure, this returns an empty text with 0.0. Callers must test
// the text, because the confidence alone does not tell whether there was an answer.
std::pair<std::string, double> ThinkingProtocols::causal_answer(const std::string& question) const {
    if (!c_.causal) return {};
    try {
        return c_.causal(question);
    } catch (const std::exception& e) {
        protocols_log().debug("causal engine failed: {}", e.what());
        return {};
    }
}

std::vector<std::string> ThinkingProtocols::derived_facts(const std::string& question) const {
    if (!c_.forward_chain) return {};
    try {
        // The whole question serves as the single initial fact.
        return c_.forward_chain({question});
    } catch (const std::exception& e) {
        protocols_log().debug("forward chaining failed: {}", e.what());
        return {};
    }
}

// Confidence starts at 0.3, gains 0.2 for titles and 0.2 for derived facts, and another 0.1 once
// there is any evidence: one source gives 0.6, both give 0.8. Only the first keyword is searched,
// so without keywords the derived facts are the sole source.
ThinkingResult ThinkingProtocols::deductive(const std::string& q, const Keywords& kw, const common::Json&) {
    double conf = 0.3;
    std::vector<std::string> chain;
    if (!kw.empty()) {
        auto found = first(titles(kw.front(), 5), 3);
        for (const auto& t : found) chain.push_back("กฎ: " + cut(t, 60));
        if (!found.empty()) conf += 0.2;
    }
    if (auto derived = derived_facts(q); !derived.empty()) {
        chain.push_back("อนุมาน: " + cut(common::join(derived, "; "), 60));
        conf += 0.2;
    }
    // No evidence means neither bonus was added, so conf is still 0.3 here.
    if (chain.empty()) return result("deductive", "ไม่พบกฎทั่วไปสำหรับ '" + cut(q, 30) + "'", conf, chain);
    conf = std::min(conf + 0.1, 0.85);
    // The answer quotes three steps at most. When three titles were found, the derived step that
    // follows them appears in the chain but not in the answer.
    return result("deductive",
                  lines({"จากหลักการ: " + common::join(first(chain, 3), "; "),
                         "ดังนั้น: สรุปได้ว่าเกี่ยวกับ '" + key_of(q, kw) + "'"}),
                  conf, chain);
}

// Gathers up to two titles for each of the first three keywords, so at most six observations. The
// answer states the full count but lists only the first three. The confidence is 0.6 whether one
// observation was found or six.
ThinkingResult ThinkingProtocols::inductive(const std::string& q, const Keywords& kw, const common::Json&) {
    (void)q;
    std::vector<std::string> observations;
    for (const auto& k : first(kw, 3))
        for (const auto& t : first(titles(k, 3), 2)) observations.push_back(cut(t, 50));
    if (observations.empty()) return result("inductive", "ต้องการข้อมูลเพิ่มเพื่อหา pattern", 0.3, {});
    std::string n = std::to_string(observations.size());
    return result("inductive",
                  lines({"จากการสังเกต " + n + " กรณี → พบ pattern: " + common::join(first(observations, 3), "; "),
                         "หมายเหตุ: อุปนัยไม่ใช่ข้อพิสูจน์ — อาจมีข้อยกเว้น"}),
                  std::min(0.3 + 0.2 + 0.1, 0.75), {"สังเกต " + n + " กรณี", "หา pattern ที่ซ้ำ"});
}

// Collects candidate causes from the causal engine and the search, then answers with the strongest
// and names the runner-up. The chain keeps the order of discovery, while the answer follows the
// ranking.
ThinkingResult ThinkingProtocols::abductive(const std::string& q, const Keywords& kw, const common::Json&) {
    std::vector<std::string> chain{"สิ่งที่สังเกต: " + cut(q, 50)};
    std::vector<std::pair<std::string, double>> hypotheses;
    // A causal answer at 0.2 or below is treated as too weak to be a hypothesis and leaves no
    // trace in the chain.
    if (auto [text, conf] = causal_answer(q); !text.empty() && conf > 0.2) {
        hypotheses.emplace_back(cut(text, 80), conf);
        chain.push_back("สมมติฐาน 1 (causal): " + cut(text, 50));
    }
    if (!kw.empty())
        for (const auto& t : first(titles(kw.front(), 3), 2)) {
            // Titles come without a score, so each gets a flat 0.4. A causal answer at 0.3
            // therefore ranks below them, and one at 0.9 above.
            hypotheses.emplace_back(t, 0.4);
            chain.push_back("สมมติฐานทางเลือก: " + cut(t, 50));
        }
    // The test is on hypotheses, not on chain, because chain already holds the observation line.
    if (hypotheses.empty())
        return result("abductive", "ต้องการข้อมูลเพิ่มเพื่อเดาสาเหตุของ '" + cut(q, 30) + "'", 0.3, chain);
    // Stability decides ties: a causal answer at exactly 0.4 was added first and stays ahead of
    // the titles, which keep their search order among themselves.
    std::stable_sort(hypotheses.begin(), hypotheses.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> answer{"สาเหตุที่น่าจะเป็นไปได้มากที่สุด: " + hypotheses[0].first};
    if (hypotheses.size() > 1) answer.push_back("ทางเลือกอื่น: " + hypotheses[1].first);
    // The winner's score is raised by 0.2 and capped at 0.8: a title gives 0.6, and a causal
    // answer at 0.9 would give 1.1 and is cut to 0.8.
    return result("abductive", lines(answer), std::min(hypotheses[0].second + 0.2, 0.8), chain);
}

// Compares the subject with the first title found for the first keyword, at confidence 0.6.
// Without keywords there is no search, and the subject from key_of is paired with a fixed hint
// instead.
ThinkingResult ThinkingProtocols::analogical(const std::string& q, const Keywords& kw, const common::Json&) {
    std::string head = "Analogy: '" + key_of(q, kw) + "' สามารถเปรียบเทียบได้กับ ";
    if (!kw.empty()) {
        auto found = titles(kw.front(), 5);
        if (!found.empty()) {
            const std::string& t = found.front();
            return result("analogical", lines({head + cut(t, 50), "เพราะทั้งสองมี pattern คล้ายกัน"}),
                          std::min(0.3 + 0.3, 0.75),
                          {"แหล่ง analogy: " + cut(t, 50), "mapping: '" + kw.front() + "' ↔ '" + cut(t, 30) + "'"});
        }
    }
    return result("analogical", head + "ต้องหา domain ที่คล้ายกัน", 0.3, {});
}

// Passes the engine's text and confidence through unchanged. Unlike abductive it sets no minimum,
// so a weak answer can score below the 0.3 of the fallback.
ThinkingResult ThinkingProtocols::causal(const std::string& q, const Keywords&, const common::Json&) {
    auto [text, conf] = causal_answer(q);
    if (!text.empty()) return result("causal", text, conf, {"Causal chain: " + cut(text, 80)});
    return result("causal", "ไม่พบ causal chain สำหรับ '" + cut(q, 30) + "'", 0.3, {});
}

// Combines at most two future views with one causal what-if, so the chain never exceeds the three
// steps quoted in the answer.
ThinkingResult ThinkingProtocols::counterfactual(const std::string& q, const Keywords& kw, const common::Json&) {
    double conf = 0.3;
    std::vector<std::string> chain;
    if (c_.time_traveler) {
        try {
            // The traveler gets an empty procedure map, so its views depend on the topic alone and
            // not on the stored procedures.
            auto r = c_.time_traveler->analyze(kw.empty() ? cut(q, 30) : kw.front(), reasoning::ProcedureMap{});
            std::size_t n = std::min<std::size_t>(2, r.future_views.size());
            for (std::size_t i = 0; i < n; ++i) chain.push_back("Future: " + cut(r.future_views[i].observation, 60));
            if (n > 0) conf += 0.2;
        } catch (const std::exception& e) {
            protocols_log().debug("time traveler failed: {}", e.what());
        }
    }
    if (auto [text, cconf] = causal_answer(q); !text.empty()) {
        chain.push_back("What-if: " + cut(text, 60));
        // The causal confidence replaces the current one only if higher; it is not added. With
        // futures found conf is 0.5, so a causal 0.75 gives 0.75 and a causal 0.4 leaves 0.5.
        conf = std::max(conf, cconf);
    }
    conf = std::min(conf, 0.8);
    std::string body = chain.empty() ? "ถ้า '" + key_of(q, kw) + "' เปลี่ยน → ต้องวิเคราะห์ผลกระทบ"
                                     : common::join(first(chain, 3), " → ");
    return result("counterfactual", "Counterfactual analysis: " + body, conf, chain);
}

// Pure template: it asks no collaborator, so the text depends only on the question and keywords
// and the confidence is constant. creative, systems, probabilistic, dialectical, convergent and
// divergent work the same way.
ThinkingResult ThinkingProtocols::critical(const std::string& q, const Keywords& kw, const common::Json&) {
    return result("critical",
                  lines({"การวิเคราะห์เชิงวิพากษ์:", "1. สมมติฐานซ่อน: คำถามนี้สมมติว่า '" + key_of(q, kw) + "' เป็นจริง",
                         "2. Bias ที่เป็นไปได้: confirmation bias, availability bias",
                         "3. ต้องถาม: มีหลักฐานจากหลายแหล่งไหม?"}),
                  0.6,
                  {"ตั้งคำถาม: '" + cut(q, 40) + "' มีสมมติฐานซ่อนอะไร?", "ตรวจ bias: ข้อมูลนี้มาจากไหน? มีแรงจูงใจแอบแฝง?",
                   "หาหลักฐาน: มีหลักฐานรองรับกี่ชิ้น?"});
}

ThinkingResult ThinkingProtocols::creative(const std::string& q, const Keywords& kw, const common::Json&) {
    return result("creative",
                  "มุมมองสร้างสรรค์: ถ้ามองข้าม '" + key_of(q, kw) +
                      "' ตามปกติ → ลองเชื่อมโยงกับสาขาที่ไม่เกี่ยวข้อง → อาจเกิด insight ใหม่",
                  0.5, {"ขั้น 1: ลืมกรอบเดิมทั้งหมด", "ขั้น 2: เชื่อมโยงสิ่งที่ไม่เกี่ยวกัน", "ขั้น 3: ถ้าทุกอย่างเป็นไปได้ จะทำอะไร?"});
}

ThinkingResult ThinkingProtocols::systems(const std::string& q, const Keywords& kw, const common::Json&) {
    std::string k = key_of(q, kw);
    return result("systems",
                  lines({"Systems Analysis:", "1. ระบบ: '" + k + "' เชื่อมกับอะไรบ้าง",
                         "2. Feedback: มี loop ที่ขยายปัญหาหรือสมดุลปัญหา?", "3. Leverage: จุดที่เปลี่ยนแล้วกระทบทั้งระบบ",
                         "4. Emergence: ผลที่ไม่คาดคิดเมื่อมองทั้งภาพ"}),
                  0.55,
                  {"ระบบ: '" + k + "' อยู่ในระบบอะไร?", "Feedback loops: มี reinforcing loop หรือ balancing loop?",
                   "Emergence: อะไรเกิดขึ้นเมื่อมองทั้งระบบที่ไม่เห็นเมื่อมองทีละส่วน?",
                   "Leverage point: จุดไหนที่แก้แล้วกระทบทั้งระบบมากที่สุด?"});
}

// Quotes the question itself, cut to 30 code points, and ignores the keywords.
ThinkingResult ThinkingProtocols::probabilistic(const std::string& q, const Keywords&, const common::Json&) {
    return result("probabilistic",
                  lines({"Probabilistic view:", "- คำถาม '" + cut(q, 30) + "' ไม่มีคำตอบขาว-ดำ",
                         "- ต้องประเมินเป็น % ความน่าจะเป็น", "- ข้อมูลใหม่ทุกชิ้น → update ความเชื่อ"}),
                  0.55,
                  {"ขั้น 1: ไม่มีอะไรแน่นอน 100%", "ขั้น 2: ประเมินความน่าจะเป็นจากหลักฐาน",
                   "ขั้น 3: Update เมื่อมีข้อมูลใหม่ (Bayesian)"});
}

ThinkingResult ThinkingProtocols::dialectical(const std::string& q, const Keywords& kw, const common::Json&) {
    std::string k = key_of(q, kw);
    std::string thesis = "ฝ่ายสนับสนุน: '" + k + "' มีข้อดี";
    std::string antithesis = "ฝ่ายค้าน: '" + k + "' มีข้อเสีย/ข้อจำกัด";
    std::string synthesis = "ทั้งสองฝ่ายมีจุดที่ถูก → ข้อสรุปใหม่ต้องรวมจุดแข็งของทั้งสอง";
    std::vector<std::string> chain{"Thesis: " + thesis, "Antithesis: " + antithesis, "Synthesis: " + synthesis};
    std::vector<std::string> answer{"Dialectical Analysis:"};
    // The answer is the heading followed by the same three steps that are returned as the chain,
    // so the two cannot drift apart.
    answer.insert(answer.end(), chain.begin(), chain.end());
    return result("dialectical", lines(answer), 0.4, chain);
}

// Takes the name of the style being examined as an extra argument, which is why execute cannot
// reach it through its table.
ThinkingResult ThinkingProtocols::metacognitive(const std::string&, const Keywords&, const std::string& used,
                                                const common::Json&) {
    // The suggested blind spot is emotion after deductive or causal thinking and logic after
    // anything else, including an empty name.
    std::string side = (used == "deductive" || used == "causal") ? "emotion" : "logic";
    return result("metacognitive",
                  lines({"Metacognitive Check:", "- วิธีคิดที่ใช้: " + (used.empty() ? std::string("unknown") : used),
                         "- Blind spot ที่เป็นไปได้: วิธีนี้อาจพลาดมุมมองด้าน " + side,
                         "- แนะนำ: ลองใช้ thinking type อื่นเสริม"}),
                  0.7,
                  {"Self-check: กำลังคิดแบบ '" + used + "' อยู่", "Bias check: วิธีคิดนี้อาจมี blind spot ตรงไหน?",
                   "Alternative: ถ้าใช้วิธีคิดอื่น คำตอบจะต่างไหม?"});
}

ThinkingResult ThinkingProtocols::convergent(const std::string& q, const Keywords& kw, const common::Json&) {
    return result("convergent",
                  "Convergent: ต้องรวบรวมข้อมูลหลายแหล่งเกี่ยวกับ '" + key_of(q, kw) + "' แล้วหาคำตอบที่ consistent ที่สุด", 0.5,
                  {"รวบรวมข้อมูลจากหลายแหล่ง", "เปรียบเทียบ → ตัดทิ้ง → เหลือคำตอบที่ดีที่สุด"});
}

ThinkingResult ThinkingProtocols::divergent(const std::string& q, const Keywords& kw, const common::Json&) {
    return result("divergent", "Divergent: สำหรับ '" + key_of(q, kw) + "' มีทางเลือกหลายทาง — ต้อง brainstorm โดยไม่ตัดสิน",
                  0.5, {"Brainstorm: ไม่ตัดสินก่อน", "ยิ่งแปลกยิ่งดี", "ปริมาณก่อนคุณภาพ"});
}

// Derived facts show up in the chain and raise the confidence from 0.3 to 0.6, while the answer
// text is the same template either way. A caller that wants the facts must read the reasoning
// chain.
ThinkingResult ThinkingProtocols::forward_chaining(const std::string& q, const Keywords& kw, const common::Json&) {
    double conf = 0.3;
    std::vector<std::string> chain;
    if (auto derived = derived_facts(q); !derived.empty()) {
        chain.push_back("Forward: " + cut(common::join(derived, "; "), 60));
        conf += 0.3;
    }
    chain.push_back("ข้อมูลที่มี → อนุมานต่อ → สรุป");
    return result("forward_chaining", "Forward chain: จากข้อมูลที่มีเกี่ยวกับ '" + key_of(q, kw) + "' → อนุมานได้ว่า...",
                  std::min(conf, 0.75), chain);
}

// Plans with the question as the goal and reports the planner's own summary. A missing planner or
// a std::exception leads to the template at the end.
ThinkingResult ThinkingProtocols::backward_chaining(const std::string& q, const Keywords& kw, const common::Json&) {
    if (c_.goal_backtracker) {
        try {
            // The map is fetched inside the try, so a failing procedure store also ends in the
            // fallback. With no procedures function the plan is made over an empty map.
            reasoning::ProcedureMap map = c_.procedures ? c_.procedures() : reasoning::ProcedureMap{};
            auto plan = c_.goal_backtracker->plan(q, map);
            std::vector<std::string> chain{"Goal: " + cut(plan.goal, 50)};
            for (std::size_t i = 0; i < plan.steps.size() && i < 3; ++i)
                chain.push_back("Requires: " + cut(plan.steps[i].description, 40));
            // Feasibility serves as the confidence with a floor of 0.3: 0.5 stays 0.5, and 0.1
            // becomes 0.3.
            return result("backward_chaining", plan.summary(), std::max(0.3, plan.feasibility), chain);
        } catch (const std::exception& e) {
            protocols_log().debug("goal backtracking failed: {}", e.what());
        }
    }
    return result("backward_chaining", "Backward chain: เพื่อให้ได้ '" + key_of(q, kw) + "' → ต้องมี... → ต้องทำ...", 0.3,
                  {"เป้าหมาย: " + cut(q, 40), "ย้อนกลับ: ต้องทำอะไรก่อน?"});
}

ThinkingResult ThinkingProtocols::execute(const std::string& type, const std::string& q, const Keywords& kw,
                                          const common::Json& context) {
    using Fn = ThinkingResult (ThinkingProtocols::*)(const std::string&, const Keywords&, const common::Json&);
    // Built once and scanned in order. The string_view names point at literals, so they stay valid
    // for the whole run. A new protocol with the common signature needs a row here, or execute
    // answers that its type is unknown.
    static const std::pair<std::string_view, Fn> table[] = {
        {"deductive", &ThinkingProtocols::deductive},
        {"inductive", &ThinkingProtocols::inductive},
        {"abductive", &ThinkingProtocols::abductive},
        {"analogical", &ThinkingProtocols::analogical},
        {"causal", &ThinkingProtocols::causal},
        {"counterfactual", &ThinkingProtocols::counterfactual},
        {"critical", &ThinkingProtocols::critical},
        {"creative", &ThinkingProtocols::creative},
        {"systems", &ThinkingProtocols::systems},
        {"probabilistic", &ThinkingProtocols::probabilistic},
        {"dialectical", &ThinkingProtocols::dialectical},
        {"convergent", &ThinkingProtocols::convergent},
        {"divergent", &ThinkingProtocols::divergent},
        {"forward_chaining", &ThinkingProtocols::forward_chaining},
        {"backward_chaining", &ThinkingProtocols::backward_chaining},
    };
    // The style used is passed as empty, so the answer reports it as unknown; call metacognitive
    // directly to name one.
    if (type == "metacognitive") return metacognitive(q, kw, "", context);
    for (const auto& [name, fn] : table)
        if (name == type) return (this->*fn)(q, kw, context);
    return result(type, "Unknown thinking type: " + type, 0.0, {});
}

}  // namespace pipeline::brain::v2::thinking::protocols
