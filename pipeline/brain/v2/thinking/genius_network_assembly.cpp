// A persona's protocol steps, the three assembly rounds and the crystallised answer.

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/reply_marks.h"
#include "pipeline/brain/v2/thinking/genius_network.h"

namespace pipeline::brain::v2::thinking {
namespace {

// Uses the same logger name as the roster and scoring code, so an assembly's messages appear
// together with theirs.
spdlog::logger& assembly_log() {
    static spdlog::logger& l = common::logger("cognara.v2.genius_network");
    return l;
}

// Counts code points, not bytes, so a cut cannot split a Thai character's UTF-8 sequence.
std::string cut(const std::string& s, std::size_t n) { return common::cp_prefix(s, n); }

// The short subject put into the templates: the first keyword or, without keywords, the first 20
// code points of the question.
std::string key_of(const std::string& q, const std::vector<std::string>& kw) {
    return kw.empty() ? cut(q, 20) : kw.front();
}

// Thoughts without an insight are left out, so the result can be shorter than the input, and
// callers must check its size before indexing.
std::vector<std::string> key_insights(const std::vector<GeniusThought>& thoughts) {
    std::vector<std::string> out;
    for (const auto& t : thoughts)
        if (!t.key_insight.empty()) out.push_back(t.key_insight);
    return out;
}

// Dimensions with a protocol of their own; "invert" and "probabilistic" are not dimension names, so those
// two rows never fire.
const std::map<std::string, std::string>& protocol_of_dimension() {
    static const std::map<std::string, std::string> table{
        {"critical", "critical"},   {"socratic", "dialectical"},     {"first_principles", "deductive"},
        {"analogy", "analogical"},  {"invert", "counterfactual"},    {"causal", "causal"},
        {"systems", "systems"},     {"probabilistic", "probabilistic"}, {"creative", "creative"},
        {"paradox", "divergent"},
    };
    return table;
}

// Compared after a word is stripped and lowered, so entries must be in that form.
const std::set<std::string>& convergence_stop_words() {
    static const std::set<std::string> words{"เหมือน", "แต่ว่า", "ดังนั้น", "อย่างไร"};
    return words;
}

// Works on code points because the arrow takes several bytes in UTF-8. Marks are removed at both
// ends but kept inside, so "(risk)," becomes "risk" and "a.b" stays; a word made of marks alone
// becomes empty.
std::string strip_punctuation(const std::string& word) {
    static const std::u32string marks = U"'\",.!?:→[]()";
    std::u32string w = common::to_u32(word);
    std::size_t b = 0, e = w.size();
    while (b < e && marks.find(w[b]) != std::u32string::npos) ++b;
    while (e > b && marks.find(w[e - 1]) != std::u32string::npos) --e;
    return common::from_u32(w.substr(b, e - b));
}

// A category counts as covered once any of its words occurs in the thoughts. The name is printed
// in the answer and also compared in crystallize, so renaming one changes both.
struct BlindSpotCategory {
    const char* name;
    std::vector<std::string> words;
};

// The order is a priority: crystallize stops after three blind spots, so later rows may not be
// reached.
const std::vector<BlindSpotCategory>& blind_spot_categories() {
    static const std::vector<BlindSpotCategory> table{
        {"time", {"เวลา", "ระยะเวลา", "นานแค่ไหน", "deadline"}},
        {"cost", {"ต้นทุน", "ราคา", "ค่าใช้จ่าย", "budget"}},
        {"people", {"คน", "ทีม", "ผู้ใช้", "stakeholder"}},
        {"risk", {"เสี่ยง", "ล้มเหลว", "ปัญหา", "risk"}},
        {"scale", {"ขยาย", "เติบโต", "scale", "ใหญ่ขึ้น"}},
        {"second_order", {"ผลข้างเคียง", "ผลกระทบ", "ผลต่อเนื่อง"}},
    };
    return table;
}

bool contains_any(const std::string& text, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [&](const auto& w) { return text.find(w) != std::string::npos; });
}

// The early return avoids dividing by zero when there are no thoughts.
double mean_confidence(const std::vector<GeniusThought>& thoughts) {
    if (thoughts.empty()) return 0.0;
    double sum = 0.0;
    for (const auto& t : thoughts) sum += t.confidence;
    return sum / static_cast<double>(thoughts.size());
}

}  // namespace

// Turns one step name into text through a chain of early returns. An unknown name falls through to
// an empty string, which execute_protocol drops, so a misspelt step in the roster goes by without
// an error. Steps that use a collaborator fall back to a template if it is not set, fails or finds
// nothing.
std::string GeniusNetwork::step_output(const std::string& step, const std::string& q,
                                       const std::vector<std::string>& kw,
                                       const std::vector<GeniusThought>& prior) const {
    const std::string k = key_of(q, kw);
    const std::string q30 = cut(q, 30);
    // Returns the hits themselves. A missing search function and a failing one both give an empty
    // list, so callers handle one case only.
    auto search_count = [&](const std::string& text, int n) -> std::vector<common::Json> {
        if (!c_.search_fn) return {};
        try {
            return c_.search_fn(text, n);
        } catch (const std::exception& e) {
            assembly_log().debug("search failed in {}: {}", step, e.what());
            return {};
        }
    };
    if (step == "question")
        return "คำถามที่แท้จริงคือ: '" + q + "' — แต่สิ่งที่ต้องถามก่อนคือ 'อะไรคือสมมติฐานที่ซ่อนอยู่ในคำถามนี้?'";
    if (step == "expose_assumption") {
        // The min keeps the end iterator inside the list when there are fewer than three keywords.
        std::vector<std::string> first3(kw.begin(), kw.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, kw.size())));
        return "สมมติฐานซ่อน: คำถามนี้สมมติว่า '" + (kw.empty() ? q30 : common::join(first3, ", ")) +
               "' เป็นจริง — แต่ถ้าไม่จริงล่ะ?";
    }
    if (step == "deeper_question") {
        if (prior.empty()) return "ทำไม '" + q30 + "' ถึงเป็นคำถามที่สำคัญ?";
        const auto& last = prior.back();
        return "ถ้า '" + (last.key_insight.empty() ? cut(last.thought, 50) : last.key_insight) + "' จริง แล้วอะไรตามมา?";
    }
    if (step == "find_root") {
        if (c_.causal) {
            try {
                auto [text, conf] = c_.causal(q);
                // An empty or weak cause, at 0.3 or below, is treated like a failure and gives way
                // to the template below.
                if (!text.empty() && conf > 0.3) return "สาเหตุราก: " + text;
            } catch (const std::exception& e) {
                assembly_log().debug("causal engine failed: {}", e.what());
            }
        }
        return "รากของปัญหา: ต้องหาว่า '" + k + "' เกิดจากอะไรจริงๆ";
    }
    if (step == "strip_assumptions")
        return "First Principles: ลอกทุกสมมติฐานออกจาก '" + q30 + "' — อะไรคือความจริงพื้นฐานที่ปฏิเสธไม่ได้?";
    if (step == "thought_experiment") return "ถ้าเราอยู่ในโลกที่ไม่มีข้อจำกัดเรื่องนี้ คำตอบจะเป็นอย่างไร?";
    if (step == "break_framework") return "กรอบความคิดเดิมที่ครอบ '" + k + "' อาจผิดทั้งหมด — ถ้ามองจากมุมกลับจะเป็นอย่างไร?";
    if (step == "rebuild") {
        // The size check guards `prior.end() - 2`, which would point before the start with fewer
        // than two thoughts.
        if (prior.size() >= 2) {
            auto last_two = key_insights({prior.end() - 2, prior.end()});
            return "จากฐานความจริง: " + common::join(last_two, " + ") + " → สร้างคำตอบใหม่";
        }
        return "สร้างคำตอบใหม่จากความจริงพื้นฐานเท่านั้น ไม่ใช่จากสิ่งที่ 'คนเคยบอก'";
    }
    if (step == "invert_problem")
        return "Invert: แทนที่จะถาม '" + q30 + "' → ถามว่า 'อะไรจะทำให้สิ่งนี้ล้มเหลวแน่ๆ?' แล้วหลีกเลี่ยง";
    if (step == "apply_mental_models")
        return "5 Mental Models: Incentives, Second-order effects, Opportunity cost, Margin of safety, Compound effect → "
               "ใช้ตัดสินคำถามนี้";
    if (step == "find_convergence") {
        auto insights = key_insights(prior);
        // Convergence needs two insights, so thoughts that carry none do not count towards it.
        if (insights.size() < 2) return "";
        insights.resize(std::min<std::size_t>(3, insights.size()));
        return "จุดบรรจบ: " + common::join(insights, ", ") + " → ชี้ไปทางเดียวกัน";
    }
    if (step == "decide") return "Decision: เลือกทางที่มี margin of safety สูงสุด + downside ต่ำสุด";
    if (step == "simplify_to_core") return "ถ้าต้องอธิบาย '" + k + "' ให้เด็ก 10 ขวบเข้าใจ จะพูดว่าอะไร?";
    if (step == "use_analogy") {
        if (c_.procedures) {
            auto found = search_count(k, 3);
            if (!found.empty()) {
                const auto& e = found.front();
                // A hit may be an object with a title or a plain text; any other shape is shown as
                // its JSON dump rather than rejected.
                std::string title = e.is_object() && e.contains("title") && e["title"].is_string()
                                        ? e["title"].get<std::string>()
                                        : (e.is_string() ? e.get<std::string>() : e.dump());
                return "เปรียบเทียบ: '" + k + "' เหมือนกับ '" + title + "'";
            }
        }
        return "Analogy: '" + k + "' เหมือนกับอะไรในชีวิตประจำวัน?";
    }
    if (step == "test_with_child") return "ถ้าอธิบายง่ายไม่ได้ = ยังไม่เข้าใจจริง → ต้องกลับไปหาสิ่งที่ยังไม่รู้";
    if (step == "if_stuck_go_deeper") return "ลงลึก: อะไรคือกลไกพื้นฐานที่ทำให้ '" + k + "' ทำงาน?";
    if (step == "find_hidden_risk") return "Hidden Risk: อะไรคือสิ่งที่คนส่วนใหญ่ไม่คิดว่าจะเกิดขึ้นกับ '" + k + "'?";
    if (step == "check_antifragile") return "Antifragile check: สิ่งนี้จะแข็งแกร่งขึ้นเมื่อเจอ stress หรือจะพังทลาย?";
    if (step == "invert_fragility") return "แทนที่จะทำนายอนาคต → เตรียมพร้อมสำหรับทุกอนาคตที่เป็นไปได้";
    if (step == "prepare_optionality")
        return "Optionality: เลือกทางที่เปิดโอกาสมากที่สุด ปิดโอกาสน้อยที่สุด (asymmetric upside)";
    if (step == "observe") {
        // The search runs only with a real keyword; the shortened question in `k` is not used as a
        // query. Zero hits fall back to the template.
        if (!kw.empty())
            if (auto n = search_count(kw.front(), 5).size(); n > 0)
                return "Observation: พบ " + std::to_string(n) + " กรณีที่เกี่ยวข้อง → หา pattern จากข้อมูล";
        return "Observation: ต้องสังเกต '" + k + "' จากหลายมุม";
    }
    if (step == "pattern") return "Pattern: อะไรคือ pattern ที่ซ้ำๆ ใน '" + k + "'?";
    if (step == "challenge") {
        if (prior.empty()) return "";
        const auto& last = prior.back();
        return "ท้าทาย [" + last.genius_name + "]: '" + cut(last.key_insight, 50) +
               "' — แต่ถ้าสมมติฐานนี้ผิดล่ะ? อะไรจะเปลี่ยน?";
    }
    if (step == "synthesize") {
        auto insights = key_insights(prior);
        // Two prior thoughts are not enough, because either may lack an insight and both
        // `insights[0]` and `insights[1]` are read below.
        if (prior.size() < 2 || insights.size() < 2) return "";
        return "Synthesis: รวม '" + cut(insights[0], 30) + "' กับ '" + cut(insights[1], 30) + "' → ข้อสรุปใหม่ที่ลึกกว่า";
    }
    return "";
}

// Runs the persona's steps in order, then may add the protocol of its strongest dimension. The
// joined outputs become the thought and the last one its key insight, so an added protocol answer
// takes that place.
GeniusThought GeniusNetwork::execute_protocol(const CognitiveDNA& genius, const std::string& question,
                                              const std::vector<std::string>& keywords, const common::Json& context,
                                              const std::vector<GeniusThought>& prior) const {
    const double start = clock_();
    GeniusThought t;
    t.genius_name = genius.name;
    t.protocol_used = common::join(genius.protocol_steps, "|");
    std::vector<std::string> outputs;
    // Steps with nothing to say are left out, so they neither appear in the thought nor raise its
    // confidence.
    for (const auto& step : genius.protocol_steps)
        if (auto out = step_output(step, question, keywords, prior); !out.empty()) outputs.push_back(std::move(out));
    if (!outputs.empty() && !genius.strengths.empty()) {
        const auto* best = &genius.strengths.front();
        // The strict comparison keeps the first of equally strong dimensions.
        for (const auto& s : genius.strengths)
            if (s.second > best->second) best = &s;
        if (auto it = protocol_of_dimension().find(best->first); it != protocol_of_dimension().end()) {
            try {
                // The protocols catch their collaborators' failures; this guards anything else they raise.
                auto r = protocols_.execute(it->second, question, keywords, context);
                // A weak answer is dropped along with its sources. Sources matter later:
                // crystallize marks the answer as generic when no thought has any.
                if (r.confidence > 0.3) {
                    outputs.push_back("[" + it->second + "] " + r.answer);
                    for (std::size_t i = 0; i < r.sources.size() && i < 2; ++i) t.sources.push_back(r.sources[i]);
                }
            } catch (const std::exception& e) {
                assembly_log().debug("protocol {} failed: {}", it->second, e.what());
            }
        }
    }
    if (outputs.empty()) {
        t.thought = "[" + genius.display_name + "] ไม่สามารถให้ insight สำหรับคำถามนี้";
        t.confidence = 0.1;
    } else {
        t.thought = common::join(outputs, " → ");
        t.key_insight = outputs.back();
        // Each output adds 0.15 to a base of 0.3: one gives 0.45, two 0.6, and from four on the
        // cap of 0.85 holds.
        t.confidence = std::min(0.85, 0.3 + 0.15 * static_cast<double>(outputs.size()));
    }
    t.elapsed_ms = clock_() - start;
    return t;
}

// Builds one template question against another persona's thought, with no collaborator call. The
// strengths are tested in order, so a persona strong in both "critical" and "inverse" uses the
// first form. A strength of exactly 0.6 is not enough.
GeniusThought GeniusNetwork::challenge(const CognitiveDNA& challenger, const GeniusThought& target) const {
    const std::string& who = challenger.display_name;
    const std::string& whom = target.genius_name;
    std::string text;
    if (challenger.strength("critical") > 0.6)
        text = "[" + who + " ท้าทาย " + whom + "]: '" + cut(target.key_insight, 50) +
               "' — สิ่งนี้มีหลักฐานรองรับหรือแค่สมมติฐาน?";
    else if (challenger.strength("inverse") > 0.6)
        text = "[" + who + " invert " + whom + "]: ถ้า '" + cut(target.key_insight, 50) + "' ผิด ผลที่ตามมาคืออะไร?";
    else if (challenger.strength("antifragile") > 0.6)
        text = "[" + who + " stress-test " + whom + "]: '" + cut(target.key_insight, 50) +
               "' จะยังจริงอยู่ไหมเมื่อเจอวิกฤต?";
    else
        text = "[" + who + " ถาม " + whom + "]: ถ้า '" + cut(target.key_insight, 30) +
               "' จริง แล้วอะไรตามมาที่คนยังไม่เห็น?";
    GeniusThought t;
    t.genius_name = challenger.name;
    t.protocol_used = "challenge";
    t.confidence = 0.5;
    auto pos = text.rfind("]: ");
    // Drops the bracketed header, so the key insight holds the challenge itself and not who put it
    // to whom.
    t.key_insight = pos == std::string::npos ? text : text.substr(pos + 3);
    // Moved last, because the key insight above is still cut from `text`.
    t.thought = std::move(text);
    return t;
}

// Matches personas, runs up to three rounds and crystallises whatever they produced. The time
// limit is checked between steps and does not interrupt one, so a call can overrun by the persona
// then at work. Running out of time is not an error: later rounds are skipped and the thoughts so
// far are used.
CrystallizedResult GeniusNetwork::assemble(const std::string& question, const std::vector<std::string>& keywords,
                                           const std::string& intent_type, const common::Json& context,
                                           double max_time_ms) const {
    const double start = clock_();
    const double deadline = start + max_time_ms;
    // Reaching the deadline counts as passed, so a limit of 0 ends the think round before its
    // first thought.
    auto passed = [&] { return clock_() >= deadline; };
    const auto geniuses = match_geniuses(question, keywords, intent_type, 5);
    std::vector<std::string> names;
    for (const auto& g : geniuses) names.push_back(g.name);
    assembly_log().info("Assembly: selected {} geniuses: {}", geniuses.size(), common::join(names, ", "));

    std::vector<AssemblyRound> rounds;
    AssemblyRound think{1, "think", {}};
    for (const auto& g : geniuses) {
        if (passed()) break;
        // No prior thoughts are passed, so personas do not see one another's ideas in this round.
        think.thoughts.push_back(execute_protocol(g, question, keywords, context));
    }
    // Copied, not moved, because the challenge round still reads `think`.
    rounds.push_back(think);

    // With a single thought the index below would make a persona challenge itself.
    if (!passed() && think.thoughts.size() >= 2) {
        AssemblyRound round{2, "challenge", {}};
        const std::size_t n = think.thoughts.size();
        for (std::size_t i = 0; i < geniuses.size(); ++i) {
            if (passed()) break;
            // Each persona takes on the thought before its own, and the first wraps round to the
            // last: with n = 3, persona 0 challenges thought 2, 1 challenges 0 and 2 challenges 1.
            // Adding n before subtracting keeps the unsigned index from wrapping at i = 0.
            round.thoughts.push_back(challenge(geniuses[i], think.thoughts[(i + n - 1) % n]));
        }
        rounds.push_back(std::move(round));
    }

    std::vector<GeniusThought> all;
    for (const auto& r : rounds) all.insert(all.end(), r.thoughts.begin(), r.thoughts.end());
    if (!passed() && all.size() >= 3) {
        AssemblyRound round{3, "synthesize", {}};
        std::vector<std::string> insights;
        for (const auto& t : all)
            if (common::cp_length(t.key_insight) > 5) insights.push_back(t.key_insight);
        if (insights.size() >= 2) {
            std::map<std::string, int> counts;
            // The map sorts its words by key, so `order` is kept alongside to list shared words as
            // they first appeared.
            std::vector<std::string> order;
            for (const auto& ins : insights)
                for (const auto& w : common::split(ins)) {
                    if (common::cp_length(w) <= 2) continue;
                    if (counts[w]++ == 0) order.push_back(w);
                }
            std::vector<std::string> shared;
            // Counts occurrences, not insights, so a word used twice within one insight qualifies
            // as well.
            for (const auto& w : order)
                if (counts[w] >= 2 && shared.size() < 5) shared.push_back(w);
            GeniusThought s;
            s.genius_name = "integrator";
            s.protocol_used = "synthesis";
            s.thought = "Synthesis: จาก " + std::to_string(insights.size()) + " มุมมอง พบจุดร่วมที่ '" +
                        (shared.empty() ? std::string("หลายมุมมอง") : common::join(shared, ", ")) +
                        "' → ทุกแง่มุมชี้ว่า '" + key_of(question, keywords) + "' ต้องมองทั้งระบบ ไม่ใช่แค่จุดเดียว";
            // Challenges enter the mean at their fixed 0.5. Thoughts at 0.6, 0.6, 0.5 and 0.5
            // average 0.55, which gives 0.65.
            s.confidence = std::min(0.85, mean_confidence(all) + 0.1);
            s.key_insight = s.thought;
            round.thoughts.push_back(std::move(s));
        }
        // Added even when there were too few insights, so a synthesis round may hold no thoughts.
        rounds.push_back(std::move(round));
    }

    CrystallizedResult result = crystallize(question, std::move(rounds));
    // Lists the personas selected, including those the deadline kept from thinking.
    result.geniuses_used = std::move(names);
    result.elapsed_ms = clock_() - start;
    return result;
}

// Condenses the thoughts of all rounds into short lists and builds the answer from them. The
// thoughts are copied into `all` before the rounds are moved into the result; later steps that
// depend on the round type read `r.rounds`.
CrystallizedResult GeniusNetwork::crystallize(const std::string& question, std::vector<AssemblyRound> rounds) const {
    CrystallizedResult r;
    std::vector<GeniusThought> all;
    for (const auto& round : rounds) all.insert(all.end(), round.thoughts.begin(), round.thoughts.end());
    r.rounds = std::move(rounds);
    // Tests the thoughts, not the rounds, as a round can be present but empty. The code further
    // down relies on at least one thought.
    if (all.empty()) {
        r.answer = store::mark_generic("ไม่สามารถตกผลึกคำตอบได้");
        r.confidence = 0.0;
        return r;
    }

    std::map<std::string, int> counts;
    std::vector<std::string> order;
    for (const auto& t : all) {
        std::set<std::string> seen;
        for (const auto& raw : common::split(t.thought)) {
            std::string w = common::lower(strip_punctuation(raw));
            // `seen` makes a word count once per thought, so the counts say how many thoughts
            // share it, not how often it was written. The length test also removes words that were
            // nothing but punctuation.
            if (common::cp_length(w) <= 3 || convergence_stop_words().count(w) || !seen.insert(w).second) continue;
            if (counts[w]++ == 0) order.push_back(w);
        }
    }
    // A word must occur in half of the thoughts, rounded down, and in at least two: 3 thoughts
    // need 2, 11 need 5. A single thought therefore has no convergence.
    const int needed = std::max(static_cast<int>(all.size() / 2), 2);
    std::vector<std::string> frequent;
    for (const auto& w : order)
        if (counts[w] >= needed) frequent.push_back(w);
    // Most shared words come first, and ties stay in order of appearance, so the cut to five is
    // repeatable.
    std::stable_sort(frequent.begin(), frequent.end(), [&](const auto& a, const auto& b) { return counts[a] > counts[b]; });
    if (frequent.size() > 5) frequent.resize(5);
    r.convergence = std::move(frequent);

    for (std::size_t i = 0; i < all.size() && r.divergence.size() < 3; ++i)
        for (std::size_t j = i + 1; j < all.size() && r.divergence.size() < 3; ++j) {
            // Pairs a thought with a later one by another persona, and only if the later text
            // contains one of the two challenge phrases. Both loops test the limit, so the search
            // ends at three entries.
            if (all[i].genius_name == all[j].genius_name) continue;
            if (all[j].thought.find("ท้าทาย") == std::string::npos && all[j].thought.find("ถ้าผิด") == std::string::npos)
                continue;
            r.divergence.push_back(all[i].genius_name + " vs " + all[j].genius_name + ": " + cut(all[j].key_insight, 50));
        }

    std::string everything;
    // The newline keeps the end of one thought and the start of the next from forming a match
    // together.
    for (const auto& t : all) everything += common::lower(t.thought) + "\n";
    const std::string q = common::lower(question);
    for (const auto& cat : blind_spot_categories()) {
        if (r.blind_spots.size() >= 3) break;
        if (contains_any(everything, cat.words)) continue;
        // A string_view compares characters; `==` on the plain pointers would compare addresses.
        std::string_view name = cat.name;
        // A category nobody mentioned is reported if the question touches it. "risk" and
        // "second_order" are reported regardless, so a question about a budget can name cost, risk
        // and second_order.
        if (contains_any(q, cat.words) || name == "risk" || name == "second_order")
            r.blind_spots.push_back("ไม่มีใครพูดถึง: " + std::string(name));
    }

    for (const auto& round : r.rounds)
        if (round.round_type == "challenge")
            for (const auto& t : round.thoughts)
                if (common::cp_length(t.key_insight) > 10) r.meta_insights.push_back(cut(t.key_insight, 80));
    for (const auto& round : r.rounds)
        if (round.round_type == "synthesize")
            for (const auto& t : round.thoughts) {
                if (t.thought.find("Synthesis:") == std::string::npos) continue;
                auto pos = t.thought.rfind("→");
                // rfind gives a byte offset, so the arrow's full byte length must be skipped;
                // adding 1 would leave part of the character behind.
                std::string tail = pos == std::string::npos ? t.thought : t.thought.substr(pos + std::string("→").size());
                r.meta_insights.push_back(cut(common::strip(tail), 80));
            }
    // Challenge insights were added first, so three of them already fill the list and the
    // synthesis line is cut.
    if (r.meta_insights.size() > 3) r.meta_insights.resize(3);

    auto firstn = [](const std::vector<std::string>& v, std::size_t n) {
        // The min lets lists shorter than n pass through whole instead of reading past their end.
        return std::vector<std::string>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
    };
    std::vector<std::string> lines;
    if (!r.convergence.empty()) lines.push_back("จุดร่วม: " + common::join(firstn(r.convergence, 3), "; "));
    if (!r.divergence.empty()) lines.push_back("มุมต่าง: " + common::join(firstn(r.divergence, 2), "; "));
    if (!r.meta_insights.empty()) lines.push_back("Insight: " + common::join(firstn(r.meta_insights, 2), "; "));
    if (!r.blind_spots.empty()) lines.push_back("สิ่งที่ควรระวัง: " + common::join(firstn(r.blind_spots, 2), "; "));
    // If all four lists are empty, the last thought stands in as the answer.
    r.answer = lines.empty() ? all.back().thought : common::join(lines, "\n");
    // Without a source behind any thought, the answer is the personas' templates about the question's words.
    if (std::none_of(all.begin(), all.end(), [](const GeniusThought& t) { return !t.sources.empty(); }))
        r.answer = store::mark_generic(std::move(r.answer));
    // Each shared word adds 0.05: a mean of 0.55 with five words gives 0.8, and the cap of 0.95
    // keeps the result below certainty.
    r.confidence = std::min(0.95, mean_confidence(all) + 0.05 * static_cast<double>(r.convergence.size()));
    return r;
}

}  // namespace pipeline::brain::v2::thinking
