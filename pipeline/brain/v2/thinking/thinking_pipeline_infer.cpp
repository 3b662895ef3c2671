// The infer stage: deterministic detectors (number sequences, fixed cases, kinship, two linear equations,
// digit counts), then the reasoning engines.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <shared_mutex>

#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/knowledge/concept_set_network.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_support.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_tables.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_worker.h"

namespace pipeline::brain::v2::thinking {

using common::Json;
using namespace stage_detail;

namespace {

// The reasoning and the analogy step each wait this long on a worker, so the two together can hold
// the stage for 16 seconds.
constexpr double THINK_WAIT_S = 8.0;

// Compiles the detectors' expressions together, once, since they are needed for every question.
struct DetectorPatterns {
    common::Regex number{stage_tables::NUMBER_PATTERN};
    // Runs parallel to FIXED_CASES: detect_fixed_case uses one index for the pattern here and the
    // answer there, so the order must stay the same.
    std::vector<common::Regex> fixed;
    common::Regex kinship{stage_tables::KINSHIP_RELATION_PATTERN};
    common::Regex kinship_question{stage_tables::KINSHIP_QUESTION_PATTERN};
    common::Regex equation{stage_tables::EQUATION_PATTERN};
    common::Regex digit_count{stage_tables::DIGIT_COUNT_PATTERN};
    DetectorPatterns() {
        for (const auto& c : stage_tables::FIXED_CASES) fixed.emplace_back(c.pattern);
    }
};

const DetectorPatterns& patterns() {
    // A function-local static is built on first use, and the language makes that safe when several
    // threads arrive together. Afterwards it is read only.
    static const DetectorPatterns p;
    return p;
}

// Thai digits read as their ASCII values, as the number parser expects.
std::string ascii_digits(std::string_view s) {
    // Thai digits take three bytes in UTF-8, so the replacement works on code points.
    std::u32string u = common::to_u32(s);
    // The ten Thai digits are consecutive, as the ASCII ones are: U+0E55 is 5 above U+0E50 and
    // becomes "5". Other characters pass through unchanged.
    for (char32_t& c : u)
        if (c >= 0x0E50 && c <= 0x0E59) c = U'0' + (c - 0x0E50);
    return common::from_u32(u);
}

// The detectors' number readers note what they read: a detector's value was worked out from that.
std::optional<double> parse_number(std::string_view s) {
    // Noted before parsing, so a text that fails to parse still takes an operand number. Callers
    // that need the number read the count before they call.
    store::note_operand(s);
    const std::string t = ascii_digits(s);
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // Fails when no number could be read from the start or the value is not finite. Text after the
    // number is ignored.
    if (end == t.c_str() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Builds a successful result by hand, without a timer or provenance: infer_detectors adds the
// provenance and infer_stage the elapsed time.
StageResult detector_result(std::string answer, double confidence, std::string method, std::string source) {
    StageResult r;
    r.stage = "infer";
    r.success = true;
    r.answer = std::move(answer);
    r.confidence = confidence;
    r.method = std::move(method);
    r.sources = {std::move(source)};
    // Worked out, not looked up: as long as it needs to be, whatever the intent's usual answer length.
    r.metadata = Json{{"exact", true}};
    return r;
}

// Reads the numbers of the question and tests them as an arithmetic, a geometric and then a
// Fibonacci-like sequence. The order settles ambiguous input: 1, 2, 3 fits the first and the last
// rule, and gets 4, not 5.
std::optional<StageResult> detect_sequence(const std::string& question) {
    std::vector<double> n;
    std::vector<std::string> slot;  // each term's operand in the working
    for (const common::Match& m : patterns().number.finditer(question)) {
        // The number the next operand will have, taken before parse_number notes it. Positions in
        // n and operand numbers can drift apart when a match does not parse, which is why slot is
        // kept beside n.
        const std::string at = "#" + std::to_string(store::noted_operand_count());
        if (auto v = parse_number(m.str())) {
            n.push_back(*v);
            slot.push_back(at);
        }
    }
    const std::string lowered = common::lower(question);
    // Two terms fit a rule of any kind, so three are the least that can confirm one. The cue words
    // keep ordinary questions with several numbers out.
    if (n.size() < 3 || !contains_any(lowered, stage_tables::SEQUENCE_CUES)) return std::nullopt;
    // A sum of the terms is no next term: "ผลรวมของ 2, 4, 6, 8 เท่าไร" asks for another number.
    if (contains_any(lowered, stage_tables::SERIES_SUM_CUES)) return std::nullopt;
    const std::string& last = slot.back();
    const std::string& before = slot[slot.size() - 2];
    std::vector<std::string> shown;
    for (double v : n) shown.push_back(number_text(v));
    const std::string head = "ลำดับ " + common::join(shown, ", ") + ", ... ";
    // Differences are compared exactly, as written.
    const double d = n[1] - n[0];
    bool arithmetic = true;
    // For 2, 5, 8 the difference is 3 throughout, and the next term is 11.
    for (std::size_t i = 2; i < n.size(); ++i) arithmetic = arithmetic && (n[i] - n[i - 1] == d);
    if (arithmetic) {
        // The working refers to operands by number, here last + (second - first), so that it can
        // be tied to what was read from the message.
        store::note_formula(last + " + (" + slot[1] + " - " + slot[0] + ")", number_text(n.back() + d));
        return detector_result(head + "เป็นลำดับเลขคณิต (ผลต่าง = " + number_text(d) + ") ตัวถัดไปคือ " +
                                   number_text(n.back() + d),
                               0.9, "sequence_arithmetic", "sequence_detector");
    }
    // The terms before the last serve as divisors, so none of them may be zero. The last one is
    // never divided by.
    bool geometric = std::all_of(n.begin(), n.end() - 1, [](double v) { return v != 0.0; });
    if (geometric) {
        const double r = n[1] / n[0];
        // Ratios rarely come out exact in binary, so they are compared to six decimals. For 3, 6,
        // 12 the ratio is 2 and the next term 24. Constant sequences do not get this far: their
        // difference of 0 makes them arithmetic.
        for (std::size_t i = 2; i < n.size() && geometric; ++i)
            geometric = common::py_round(n[i] / n[i - 1], 6) == common::py_round(r, 6);
        if (geometric) {
            store::note_formula(last + " * " + slot[1] + " / " + slot[0], number_text(n.back() * r));
            return detector_result(head + "เป็นลำดับเรขาคณิต (อัตราส่วน = " + number_text(r) + ") ตัวถัดไปคือ " +
                                       number_text(n.back() * r),
                                   0.9, "sequence_geometric", "sequence_detector");
        }
    }
    bool fibonacci = true;
    // Each term from the third on must be the sum of the two before it, within 0.001. The starting
    // pair is free, so 2, 5, 7, 12 qualifies and gives 19.
    for (std::size_t i = 2; i < n.size(); ++i) fibonacci = fibonacci && std::fabs(n[i] - (n[i - 1] + n[i - 2])) <= 0.001;
    if (fibonacci) {
        store::note_formula(before + " + " + last, number_text(n[n.size() - 1] + n[n.size() - 2]));
        return detector_result(head + "เป็นลำดับฟีโบนัชชี (แต่ละตัว = ผลรวมสองตัวก่อนหน้า) ตัวถัดไปคือ " +
                                   number_text(n[n.size() - 1] + n[n.size() - 2]),
                               0.9, "sequence_fibonacci", "sequence_detector");
    }
    return std::nullopt;
}

// The table's order decides when several patterns match: the first entry that gives an answer is
// returned.
std::optional<StageResult> detect_fixed_case(const std::string& question) {
    for (std::size_t i = 0; i < stage_tables::FIXED_CASES.size(); ++i) {
        auto m = patterns().fixed[i].search(question);
        if (!m) continue;
        std::string answer(stage_tables::FIXED_CASES[i].answer);
        // An entry without an answer text is the equal weights case, whose reply is built from the
        // two captured amounts. They are compared as text, so "1" and "1.0" differ and the search
        // moves on to the next entry.
        if (answer.empty()) {
            if (m->str(1) != m->str(2)) continue;
            answer = "หนักเท่ากัน คือ " + m->str(1) + " กิโลกรัม เพราะน้ำหนักเท่ากัน ไม่ว่าจะเป็นวัสดุอะไร";
        }
        return detector_result(answer, 0.92, "edge_case_detector", "edge_case_patterns");
    }
    return std::nullopt;
}

// Joins two stated relations through a shared person, first to middle and middle to last, and
// looks the pair of relation words up in the rules. Longer chains are not followed.
std::optional<StageResult> detect_kinship(const std::string& question) {
    // A plain word test first, which spares the expressions on questions that have nothing to do
    // with family.
    if (!contains_any(question, stage_tables::KINSHIP_CUES)) return std::nullopt;
    const auto relations = patterns().kinship.finditer(question);
    if (relations.size() < 2) return std::nullopt;
    auto asked = patterns().kinship_question.search(question);
    if (!asked) return std::nullopt;
    const std::string a = asked->str(1), c = asked->str(2);
    // A later statement about the same pair replaces an earlier one.
    std::map<std::pair<std::string, std::string>, std::string> rel;
    // The map sorts by name, so this list keeps the pairs in the order they were first stated, and
    // the search below follows it.
    std::vector<std::pair<std::string, std::string>> order;
    for (const common::Match& m : relations) {
        auto key = std::make_pair(m.str(1), m.str(3));
        if (!rel.count(key)) order.push_back(key);
        rel[key] = m.str(2);
    }
    for (const auto& first : order) {
        if (first.first != a) continue;
        for (const auto& second : order) {
            // The second relation must start at the person where the first one ends, and end at
            // the person asked about.
            if (second.first != first.second || second.second != c) continue;
            for (const auto& rule : stage_tables::KINSHIP_RULES) {
                // The relation words are read from the map at this point, so a corrected statement
                // is the one that counts. A pair without a rule lets the search go on to another
                // middle person.
                if (rule.first == rel[first] && rule.second == rel[second])
                    return detector_result(a + " เป็น" + std::string(rule.answer) + "ของ " + c, 0.92,
                                           "relationship_detector", "relationship_inference");
            }
        }
    }
    return std::nullopt;
}

// Solves a sum and a difference of the same two unknowns from the first two equations found;
// further ones are ignored.
std::optional<StageResult> detect_equations(const std::string& question) {
    const auto found = patterns().equation.finditer(question);
    if (found.size() < 2) return std::nullopt;
    std::optional<double> plus, minus;
    std::string plus_slot, minus_slot;
    for (std::size_t i = 0; i < 2; ++i) {
        // The operand number is taken before parsing, as in detect_sequence, because parse_number
        // advances the count.
        const std::string at = "#" + std::to_string(store::noted_operand_count());
        auto v = parse_number(found[i].str(2));
        if (!v) return std::nullopt;
        (found[i].str(1) == "+" ? plus : minus) = *v;
        (found[i].str(1) == "+" ? plus_slot : minus_slot) = at;
    }
    // Two equations with the same sign leave one side unset, and the system then has no single
    // solution to report.
    if (!plus || !minus) return std::nullopt;
    // Adding the equations gives 2x and subtracting them gives 2y: a sum of 10 and a difference of
    // 4 lead to x = 7 and y = 3.
    const double x = (*plus + *minus) / 2, y = (*plus - *minus) / 2;
    store::note_formula("(" + plus_slot + " + " + minus_slot + ") / 2", number_text(x));
    return detector_result("x = " + number_text(x) + ", y = " + number_text(y), 0.95, "simultaneous_equations",
                           "algebra_detector");
}

// Answers how often a digit appears in a range of whole numbers. The reply quotes the captures as
// the user typed them, while the counting works on their ASCII form.
std::optional<StageResult> detect_digit_count(const std::string& question) {
    auto m = patterns().digit_count.search(question);
    if (!m) return std::nullopt;
    const std::string from = ascii_digits(m->str(1)), to = ascii_digits(m->str(2));
    const int digit = ascii_digits(m->str(3))[0] - '0';
    // This call also notes the two bounds, as operands 0 and 1, so the digit has to be noted after
    // it for the formula below to hold.
    auto count = count_digit(from, to, digit);
    if (!count) return std::nullopt;
    // The bounds were noted as they were read; the digit is the third operand.
    store::note_operand(m->str(3));
    store::note_formula("digitcount(#0, #1, #2)", std::to_string(*count));
    return detector_result("ตัวเลข " + m->str(1) + " ถึง " + m->str(2) + " มีเลข " + m->str(3) + " ปรากฏ " +
                               std::to_string(*count) + " ครั้ง",
                           0.95, "digit_counting", "counting_detector");
}

// Reads a whole number made of ASCII digits alone; a sign, a separator or an empty text gives
// nothing.
std::optional<unsigned long long> parse_bound(const std::string& s) {
    store::note_operand(s);
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;  // leading zeros do not count as digits
    // Eighteen digits stay below 10^18, which fits in 64 bits and leaves room for the p * 10 in
    // count_upto.
    if (s.size() - i > 18 || s.empty()) return std::nullopt;
    unsigned long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned long long>(s[i] - '0');
    }
    return v;
}

// Occurrences of `d` in the decimal forms of 0..n, counted per digit position.
unsigned long long count_upto(unsigned long long n, int d) {
    // Unsigned, so that the comparison with cur does not mix signed and unsigned values.
    const auto ud = static_cast<unsigned long long>(d);
    unsigned long long total = d == 0 ? 1 : 0;  // "0" itself
    for (unsigned long long p = 1; p <= n; p *= 10) {
        // Splits n around the position worth p: high is what stands to its left, cur the digit
        // there, low what stands to its right. For n = 25 and p = 10 they are 0, 2 and 5.
        const unsigned long long high = n / (p * 10), cur = (n / p) % 10, low = n % p;
        if (d == 0) {
            if (high == 0) break;  // no leading zeros
            // For zero, a high part of 0 would be a leading zero, hence high - 1. Up to 105, the
            // units give 10 and the tens 6; with "0" itself that makes 17.
            total += (high - 1) * p + (cur > 0 ? p : low + 1);
        } else {
            // Complete cycles give high * p, and the current one adds all p, the low + 1 reached
            // so far, or nothing. For digit 2 up to 25, the units give 2 + 1 and the tens give 6,
            // so 9 in total.
            total += high * p + (cur > ud ? p : cur == ud ? low + 1 : 0);
        }
        // Ends the loop before p would pass n, so p is not multiplied beyond the range that the
        // bound on digits allows for.
        if (p > n / 10) break;
    }
    return total;
}

}  // namespace

// Counts over the inclusive range as the count up to the upper bound less the count below the
// lower one. From 10 to 25, digit 2 appears 9 - 1 = 8 times.
std::optional<unsigned long long> count_digit(const std::string& from, const std::string& to, int digit) {
    if (digit < 0 || digit > 9) return std::nullopt;
    // The lower bound is initialised first and so noted first, which the #0 and #1 of the caller's
    // formula rely on.
    auto lo = parse_bound(from), hi = parse_bound(to);
    if (!lo || !hi) return std::nullopt;
    // A reversed range is empty and gives 0. Without this test the unsigned subtraction would wrap
    // around.
    if (*lo > *hi) return 0ULL;
    // A lower bound of 0 has nothing below it, and 0 - 1 would wrap to the largest unsigned value.
    return count_upto(*hi, digit) - (*lo == 0 ? 0 : count_upto(*lo - 1, digit));
}

std::optional<StageResult> infer_detectors(const std::string& question) {
    using Detector = std::optional<StageResult> (*)(const std::string&);
    // The order is the priority: the first detector that answers ends the search.
    for (Detector d : {detect_sequence, detect_fixed_case, detect_kinship, detect_equations, detect_digit_count}) {
        try {
            // A new record for each detector, in place before it reads anything. Operand numbers
            // start at #0 for it, and what a detector without an answer had read does not mix with
            // the next one's working.
            store::ComputationRecord record;
            auto r = d(question);
            if (!r) continue;
            // Worked out from what the detector read of the message; a fixed case's canned answer says nothing
            // of where it came from. A kinship deduction's value is a word.
            if (d != detect_fixed_case && r->answer)
                r->provenance = record.provenance(question, *r->answer, d == detect_kinship ? "word" : "number");
            return r;
        } catch (const std::exception& e) {
            // A pattern's match limit was breached: that detector says nothing.
            stage_log().debug("infer detector skipped: {}", e.what());
        }
    }
    return std::nullopt;
}

// The detectors answer first, since their results are computed exactly. After them the engines are
// asked one by one, and the first answer that passes its step's tests is returned; the order is
// therefore a ranking.
StageResult infer_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx) {
    const StageTimer timer;
    const std::string& q = ctx.question;
    if (auto r = infer_detectors(q)) {
        // Detector results are built without a timer, so the time is filled in here.
        r->elapsed_ms = timer.elapsed_ms();
        return *r;
    }
    const auto& c = pipeline.collaborators();
    const std::string lq = common::lower(q);
    const auto& engine = pipeline.reasoning();
    // An engine that throws is treated like one without an answer, so the stage moves on to the
    // next.
    auto guarded = [](const char* step, auto&& fn) -> std::optional<StageResult> {
        try {
            return fn();
        } catch (const std::exception& e) {
            stage_log().debug("infer {} failed: {}", step, e.what());
            return std::nullopt;
        }
    };
    const Json think_context{{"inputs", ctx.entities}};

    // The reasoning engine, on a worker of its own: a late result is dropped (though the engine may still
    // learn from it).
    if (auto r = guarded("reasoning", [&]() -> std::optional<StageResult> {
            // The worker captures copies of all it uses, because it can still be running after the
            // wait has ended and this stage has returned.
            auto eng = engine;
            auto out = run_on_worker_for<reasoning::ThinkResult>(
                "think-infer", THINK_WAIT_S, [eng, q, think_context] { return eng->think(q, think_context); });
            if (!out.value || !out.value->success()) return std::nullopt;
            const reasoning::ThinkResult& t = *out.value;
            // An answer that is not a string, such as a number or an object, is shown as its JSON
            // text.
            const std::string text = t.answer.is_string() ? t.answer.get<std::string>() : common::dumps(t.answer);
            if (!is_relevant(q, text)) return std::nullopt;
            return sourced(success("infer", timer, text, t.confidence, "reasoning:" + t.method_used,
                                   {t.method_used.empty() ? "reasoning" : t.method_used}),
                           t.provenance);
        }))
        return *r;

    if (c.analogy)
        if (auto r = guarded("analogy", [&]() -> std::optional<StageResult> {
                // The names of the entities found in the question, not their values, serve as tags
                // for the similarity search.
                std::vector<std::string> tags;
                if (ctx.entities.is_object())
                    for (auto it = ctx.entities.begin(); it != ctx.entities.end(); ++it) tags.push_back(it.key());
                auto similar = c.analogy->find_similar(q, tags, 3);
                if (similar.empty() || similar.front().similarity <= 0.3) return std::nullopt;
                const std::string name = "adapted_" + common::cp_prefix(ctx.topic, 20);
                // Adapting comes before thinking: the engine is then asked for the new procedure
                // by its name, not with the question.
                if (!c.analogy->adapt(similar.front(), name, q)) return std::nullopt;
                auto eng = engine;
                auto out = run_on_worker_for<reasoning::ThinkResult>(
                    "think-analogy", THINK_WAIT_S, [eng, name, think_context] { return eng->think(name, think_context); });
                if (!out.value || !out.value->success()) return std::nullopt;
                const auto& t = *out.value;
                const std::string text = t.answer.is_string() ? t.answer.get<std::string>() : common::dumps(t.answer);
                const std::string& src = similar.front().source_procedure;
                return success("infer", timer, text, 0.7, "analogy:" + src, {src});
            }))
            return *r;

    if (c.inference)
        if (auto r = guarded("inference", [&]() -> std::optional<StageResult> {
                if (!c.inference->is_built()) return std::nullopt;
                auto chain = c.inference->reason(q);
                // This step shows the explanation, so the length test falls on that text and not
                // on the bare conclusion.
                if (!chain || !chain->success || common::cp_length(chain->conclusion_explanation) < 20)
                    return std::nullopt;
                return success("infer", timer, chain->conclusion_explanation, chain->confidence,
                               "inference:" + chain->method, {"inference_engine"},
                               Json{{"depth", chain->depth}, {"steps", chain->steps}});
            }))
            return *r;

    auto network = ctx.concept_network ? ctx.concept_network : pipeline.concept_network();
    if (network)
        if (auto r = guarded("concepts", [&]() -> std::optional<StageResult> {
                if (!network->built()) return std::nullopt;
                const Json t = network->infer_topic(q);
                const double conf = number_field(t, "confidence").value_or(0.0);
                auto it = t.find("concepts");
                if (conf <= 0.3 || it == t.end() || !it->is_array() || it->empty()) return std::nullopt;
                std::vector<std::string> names;
                std::set<std::string> props;
                for (const Json& entry : *it) {
                    // Takes the names of at most five well-formed entries; malformed ones do not
                    // count towards the five.
                    if (names.size() >= 5) break;
                    if (!entry.is_array() || entry.empty() || !entry[0].is_string()) continue;
                    names.push_back(entry[0].get<std::string>());
                    if (auto concept_set = network->get_concept(names.back()))
                        props.insert(concept_set->properties.begin(), concept_set->properties.end());
                }
                // Fewer than three distinct properties is too little for a "related to" sentence.
                // As the set is sorted, the 15 kept below are the first in byte order.
                if (props.size() < 3) return std::nullopt;
                std::vector<std::string> shown(props.begin(), props.end());
                if (shown.size() > 15) shown.resize(15);
                std::string topic = text_field(t, "topic").value_or("");
                // The whole question stands in as the subject when the network names no topic.
                if (topic.empty()) topic = q;
                std::vector<std::string> sources(names.begin(), names.begin() + std::min<std::size_t>(3, names.size()));
                return success("infer", timer, topic + " เกี่ยวข้องกับ: " + common::join(shown, ", "),
                               std::min(conf, 0.65), "concept_set_merge", sources);
            }))
            return *r;

    if (c.abstraction)
        if (auto r = guarded("abstraction", [&]() -> std::optional<StageResult> {
                // The first five keywords; the min keeps the end iterator inside a shorter list.
                std::vector<std::string> kws(ctx.keywords.begin(),
                                             ctx.keywords.begin() + std::min<std::size_t>(5, ctx.keywords.size()));
                auto pr = c.abstraction->principle_for(kws);
                if (!pr) return std::nullopt;
                std::string text = "หลักการ: " + pr->description;
                // The condition of use is added before the length test, so it counts towards the
                // 30 code points needed.
                if (pr->universal_when && !pr->universal_when->empty())
                    text += " (ใช้ได้เมื่อ: " + *pr->universal_when + ")";
                if (common::cp_length(text) < 30) return std::nullopt;
                return success("infer", timer, text, 0.55,
                               "principle:" + (pr->name.empty() ? std::string("unknown") : pr->name),
                               {"abstraction_engine"});
            }))
            return *r;

    // Declared outside the step because the crowd step below reads it as well. It stays false when
    // this engine is absent or its suits call throws.
    bool multi_suits = false;
    if (c.multi_brain)
        if (auto r = guarded("multi_brain", [&]() -> std::optional<StageResult> {
                multi_suits = c.multi_brain->suits(q);
                if (!multi_suits) return std::nullopt;
                auto a = c.multi_brain->think(q);
                if (!a || a->confidence < 0.65 || a->synthesis.empty()) return std::nullopt;
                return success("infer", timer, a->synthesis, a->confidence, "multi_brain_96agents",
                               {"negative_set", "neutral_set", "positive_set"});
            }))
            return *r;

    // A conclusion at 0.6 or more that speaks of the question is taken; the driver's gates judge it. A
    // verdict such as "Supported: pro wins 3/3 rounds" says nothing of the subject and is no answer.
    if (c.adversarial_debate)
        if (auto r = guarded("debate", [&]() -> std::optional<StageResult> {
                auto d = c.adversarial_debate->debate(q, 3);
                if (!d || d->conclusion.empty() || d->confidence < 0.6 || !is_relevant(q, d->conclusion))
                    return std::nullopt;
                return success("infer", timer, d->conclusion, d->confidence,
                               "debate:" + std::to_string(d->pro_wins) + "v" + std::to_string(d->con_wins),
                               {"adversarial_debate"});
            }))
            return *r;

    std::optional<reasoning::ProcedureMap> procedures;
    // The copy of the engine's procedures is made on first request and then shared by the steps
    // that need it, so a question answered earlier does not pay for it.
    auto procedure_map = [&]() -> const reasoning::ProcedureMap& {
        if (!procedures) procedures = reasoning::ProcedureMap::copy_of(*engine);
        return *procedures;
    };

    if (c.delphi_engine)
        if (auto r = guarded("delphi", [&]() -> std::optional<StageResult> {
                auto d = c.delphi_engine->deliberate(q, procedure_map());
                if (!d || d->final_answer.empty() || d->confidence < 0.55) return std::nullopt;
                return success("infer", timer, d->final_answer, d->confidence,
                               "delphi:" + std::to_string(d->rounds) + "rounds", {"expert_consensus"});
            }))
            return *r;

    // Runs only when the lower-cased question holds a cue word about time.
    if (c.time_traveler && contains_any(lq, stage_tables::TIME_TRAVEL_CUES))
        if (auto r = guarded("time_traveler", [&]() -> std::optional<StageResult> {
                auto v = c.time_traveler->analyse(ctx.topic.empty() ? q : ctx.topic, procedure_map());
                if (!v || v->recommendation.empty()) return std::nullopt;
                std::vector<std::string> lines;
                // The first finding for each period is shown, cut to 100 code points. A period
                // without findings has no line, but the recommendation is always there.
                if (!v->past.empty()) lines.push_back("อดีต: " + common::cp_prefix(v->past.front(), 100));
                if (!v->present.empty()) lines.push_back("ปัจจุบัน: " + common::cp_prefix(v->present.front(), 100));
                if (!v->future.empty()) lines.push_back("อนาคต: " + common::cp_prefix(v->future.front(), 100));
                lines.push_back("สรุป: " + common::cp_prefix(v->recommendation, 200));
                std::string text = common::join(lines, "\n");
                if (common::cp_length(text) < 60) return std::nullopt;
                // Confidence is raised by 0.1 and capped at 0.7: 0.5 becomes 0.6, and 0.65 becomes
                // 0.7.
                return success("infer", timer, text, std::min(v->confidence + 0.1, 0.7), "time_traveler",
                               {"temporal_analysis"});
            }))
            return *r;

    // Skipped when the multi brain engine found the question suitable, even if its answer was then
    // turned down.
    if (c.wisdom_crowds && !multi_suits && contains_any(lq, stage_tables::CROWD_CUES))
        if (auto r = guarded("wisdom_crowds", [&]() -> std::optional<StageResult> {
                auto w = c.wisdom_crowds->aggregate(q, procedure_map());
                if (!w || common::cp_length(w->answer) < 30 || w->confidence < 0.4) return std::nullopt;
                // The method name carries the agreement as a whole percentage: a ratio of 0.75
                // reads "75%".
                return success("infer", timer, w->answer, std::min(w->confidence, 0.7),
                               "wisdom_crowds:" + std::to_string(common::py_round_int(w->agreement_ratio * 100)) + "%",
                               {"crowd_consensus"});
            }))
            return *r;

    // The last resort needs no optional collaborator: it looks for a chain between the keywords in
    // the reasoning engine itself.
    if (auto r = guarded("graph_chain", [&]() -> std::optional<StageResult> {
            auto text = graph_inference_chain(*engine, ctx.keywords);
            if (!text) return std::nullopt;
            return success("infer", timer, *text, 0.65, "inference_chain", {"connection_graph"});
        }))
        return *r;

    return failure("infer", timer, "no_inference");
}

}  // namespace pipeline::brain::v2::thinking
