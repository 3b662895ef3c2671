// Hypothesis generation by mode, and the test of a hypothesis against facts.

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "pipeline/brain/v2/reasoning/novel_reasoner.h"
#include "pipeline/brain/v2/reasoning/novel_reasoner_tables.h"
#include "pipeline/brain/v2/store/reply_marks.h"

namespace pipeline::brain::v2::reasoning {

namespace {

// These texts are the test argument of Hypothesis::make: they say how a human would check that
// kind of hypothesis. No code here evaluates them.
constexpr const char* APPLY_ONE = "ตรวจว่าหลักการนี้ apply ได้กับปัญหาจริงหรือไม่";
constexpr const char* APPLY_TWO = "ตรวจว่าทั้ง 2 หลักการ apply ร่วมกันได้หรือไม่";
constexpr const char* FACTS_AGREE = "ตรวจว่า facts ทั้ง 2 สอดคล้องกับข้อสรุปหรือไม่";
constexpr const char* EXPLAINS_ALL = "ตรวจว่าคำอธิบายนี้อธิบายปรากฏการณ์ได้ครบหรือไม่";
constexpr const char* SAME_CONTEXT = "ตรวจว่าบริบทเหมือนกันจริงหรือไม่";
constexpr const char* VIEWS_AGREE = "ตรวจว่าแต่ละมุมมองสอดคล้องกันหรือขัดแย้ง";
constexpr const char* ALTERNATIVE = "ตรวจว่ามีหลักฐานสนับสนุนทางเลือกนี้หรือไม่";

// The limit counts code points, not bytes, so a Thai letter, three bytes in UTF-8, is not split in
// the middle.
std::string cut(const std::string& s, std::size_t n) { return common::cp_prefix(s, n); }

// Plain substring search on the lower-cased fact, so a short pattern also hits inside longer
// words: "no" is found in "know" and "notice". A new pattern has to be lower case to match.
bool is_negative(const std::string& fact) {
    const std::string low = common::lower(fact);
    return std::any_of(novel_tables::NEGATION_PATTERNS.begin(), novel_tables::NEGATION_PATTERNS.end(),
                       [&](std::string_view p) { return low.find(p) != std::string::npos; });
}

// Both arguments are sets, so a word repeated in a text counts once.
std::size_t shared_count(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::size_t n = 0;
    for (const auto& w : a) n += b.count(w);
    return n;
}

// Keeps the evidence list free of repeats. The confidence step in test_hypothesis still runs for a
// repeated fact, as it sits outside this check.
void add_once(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

// Fills fixed sentence templates in a set order: up to five single principles, up to ten pairs,
// one pair of facts and one simplest explanation, 17 at most. The starting confidence comes from
// the principles, scaled by a factor per template. With no principles and fewer than two facts the
// result is empty, and by_mode_locked passes that on.
std::vector<Hypothesis> NovelReasoner::generate_hypotheses(
    const std::string& problem, const std::vector<ReasoningPrinciple>& principles,
    const std::vector<std::string>& known_facts) const {
    std::vector<Hypothesis> out;
    const std::size_t singles = std::min<std::size_t>(principles.size(), 5);
    for (std::size_t i = 0; i < singles; ++i) {
        const ReasoningPrinciple& p = principles[i];
        out.push_back(Hypothesis::make("จากหลักการ '" + cut(p.statement, 60) + "' ปัญหา '" +
                                           common::strip(cut(problem, 80)) + "' อาจแก้ได้โดย การประยุกต์หลักการนี้",
                                       p.confidence * 0.6, APPLY_ONE, {p.statement}));
    }
    // Pairs are drawn from the first five principles, so five give 4+3+2+1 = 10 and three give 3.
    // The factor 0.7 exceeds the 0.6 of a single principle: confidences 0.95 and 0.9 make 0.925 ×
    // 0.7 = 0.6475, against 0.95 × 0.6 = 0.57 for the stronger one alone.
    for (std::size_t i = 0; i < 4 && i < principles.size(); ++i)
        for (std::size_t j = i + 1; j < 5 && j < principles.size(); ++j) {
            const ReasoningPrinciple& a = principles[i];
            const ReasoningPrinciple& b = principles[j];
            out.push_back(Hypothesis::make("จาก '" + cut(a.statement, 40) + "' ร่วมกับ '" +
                                               cut(b.statement, 40) + "' สรุปได้ว่า ปัญหานี้มีทางออก",
                                           (a.confidence + b.confidence) / 2.0 * 0.7, APPLY_TWO,
                                           {a.statement, b.statement}));
        }
    // The two facts go in as supporting evidence from the start, so test_hypothesis counts them in
    // the net evidence even if no fact matches the statement's words.
    if (known_facts.size() >= 2)
        out.push_back(Hypothesis::make("จากข้อเท็จจริง '" + cut(known_facts[0], 60) + "' และ '" +
                                           cut(known_facts[1], 60) + "' สรุปได้ว่ามีแนวทางแก้ปัญหานี้",
                                       0.5, FACTS_AGREE, {}, {known_facts[0], known_facts[1]}));
    // Looks through the whole list, not just the first five, for the highest confidence. The
    // strict comparison keeps the earlier principle on a tie.
    if (!principles.empty()) {
        const ReasoningPrinciple* top = &principles.front();
        for (const ReasoningPrinciple& p : principles)
            if (p.confidence > top->confidence) top = &p;
        out.push_back(Hypothesis::make(
            "คำอธิบายที่ง่ายที่สุด: '" + cut(problem, 60) + "' เป็นไปตามหลักการ '" + cut(top->statement, 50) + "'",
            top->confidence * 0.5, EXPLAINS_ALL, {top->statement}));
    }
    // Statements quote principles by prefix, so two principles with the same first 60 characters
    // give the same text. The first one stays, whatever its confidence, and the order of
    // generation is kept. This runs before the marking below, so the comparison sees the bare
    // templates.
    std::vector<Hypothesis> distinct;
    std::set<std::string> seen;
    for (Hypothesis& h : out)
        if (seen.insert(common::strip(common::lower(h.statement))).second) distinct.push_back(std::move(h));
    // Every hypothesis is a template over principles and the question's own words: none answers it.
    for (Hypothesis& h : distinct) h.statement = store::mark_generic(std::move(h.statement));
    return distinct;
}

Hypothesis NovelReasoner::test_hypothesis(Hypothesis h, const std::vector<std::string>& facts) {
    const std::set<std::string> hw = reasoner_words(h.statement);
    for (const std::string& fact : facts) {
        // A statement without words would make the ratio below divide by zero.
        if (hw.empty()) break;
        const std::size_t shared = shared_count(hw, reasoner_words(fact));
        if (static_cast<double>(shared) / static_cast<double>(hw.size()) < 0.1) continue;
        // A negative fact needs two shared words to contradict. With a single one it falls to the
        // other branch and counts as support.
        if (is_negative(fact) && shared >= 2) {
            add_once(h.contradicting_evidence, fact);
            // Clamping at each step makes the order of facts matter near the limits: from 0.95,
            // support then contradiction gives 1.0 and 0.9, while the reverse order gives 0.85 and
            // 0.95.
            h.confidence = std::max(0.0, h.confidence - 0.1);
        } else {
            add_once(h.supporting_evidence, fact);
            h.confidence = std::min(1.0, h.confidence + 0.1);
        }
    }
    // Net evidence includes what the hypothesis carried before this call, so one made with two
    // supporting facts gains 0.1 here even when the fact list is empty.
    h.confidence = std::clamp(h.confidence + 0.05 * static_cast<double>(h.net_evidence()), 0.0, 1.0);
    return h;
}

// Generates the template hypotheses first, because the modes either build on them or fall back to
// them. It takes no lock itself, while analogy_locked reads history_ and synthesis_locked reads
// principles_, so the caller must already hold what guards them.
std::vector<Hypothesis> NovelReasoner::by_mode_locked(const std::string& problem, ReasoningMode mode,
                                                      const std::vector<ReasoningPrinciple>& principles,
                                                      const std::vector<std::string>& facts) const {
    std::vector<Hypothesis> first = generate_hypotheses(problem, principles, facts);
    switch (mode) {
        case ReasoningMode::FIRST_PRINCIPLES:
            return first;
        case ReasoningMode::ANALOGY: {
            std::vector<Hypothesis> found = analogy_locked(problem);
            // Without a similar past problem, the mode yields the plain templates instead of
            // nothing.
            return found.empty() ? first : found;
        }
        case ReasoningMode::ELIMINATION: {
            std::vector<Hypothesis> survivors;
            std::vector<Hypothesis> eliminated;
            for (Hypothesis& h : first) {
                Hypothesis tested = test_hypothesis(h, facts);
                (tested.contradicting_evidence.empty() ? survivors : eliminated).push_back(std::move(tested));
            }
            if (!eliminated.empty()) {
                std::vector<std::string> notes;
                // The notes quote at most three eliminated statements, while the summary's text
                // gives the full count. They become the summary's supporting evidence.
                for (std::size_t i = 0; i < eliminated.size() && i < 3; ++i)
                    notes.push_back("Eliminated: " + cut(eliminated[i].statement, 50));
                Hypothesis summary = Hypothesis::make(
                    "หลังตัด " + std::to_string(eliminated.size()) + " สมมุติฐานที่ขัดแย้งออก เหลือ " +
                        std::to_string(survivors.size()) + " สมมุติฐานที่เป็นไปได้",
                    survivors.empty() ? 0.3 : 0.6, "", {}, std::move(notes));
                // The summary reports on the other hypotheses and has an empty test text, so it is
                // flagged as not testable.
                summary.testable = false;
                survivors.push_back(std::move(summary));
            }
            // Survivors can be empty here only if nothing was generated, since an elimination of
            // all hypotheses still leaves the summary.
            return survivors.empty() ? first : survivors;
        }
        case ReasoningMode::SYNTHESIS: {
            std::vector<Hypothesis> out = synthesis_locked(problem);
            for (Hypothesis& h : first) out.push_back(std::move(h));
            return out;
        }
        case ReasoningMode::COUNTERFACTUAL: {
            std::vector<Hypothesis> out;
            // Each of the first three hypotheses follows its own counter-question, so the result
            // holds at most six entries. The question inherits the source principles of the
            // hypothesis it doubts.
            for (std::size_t i = 0; i < first.size() && i < 3; ++i) {
                out.push_back(Hypothesis::make(
                    "ถ้า '" + cut(first[i].statement, 50) + "' ไม่จริง แล้วคำอธิบายทางเลือกคืออะไร?", 0.4,
                    ALTERNATIVE, first[i].source_principles));
                out.push_back(first[i]);
            }
            return out;
        }
    }
    // Reached only when mode holds a value that none of the cases lists.
    return first;
}

// Compares the problem's words with the whole reasoning chain of recent results, oldest first.
// Three distinct shared words are the minimum, so a problem of one or two words never finds an
// analogy.
std::vector<Hypothesis> NovelReasoner::analogy_locked(const std::string& problem) const {
    const std::set<std::string> words = reasoner_words(problem);
    std::vector<Hypothesis> out;
    // The size test keeps the unsigned subtraction from wrapping while the history is shorter than
    // the window.
    const std::size_t from = history_.size() > ANALOGY_WINDOW ? history_.size() - ANALOGY_WINDOW : 0;
    for (std::size_t i = from; i < history_.size(); ++i) {
        const ReasoningResult& past = history_[i];
        // The template quotes the past best hypothesis, so a result without one has nothing to
        // offer.
        if (!past.best_hypothesis) continue;
        const std::set<std::string> chain = reasoner_words(common::join(past.reasoning_chain, " "));
        std::vector<std::string> shared;
        for (const auto& w : words)
            if (chain.count(w)) shared.push_back(w);
        if (shared.size() < 3) continue;
        // Taken before the list is cut to five, so the evidence states the real overlap while the
        // sentence shows the first five words in sorted order.
        const std::string n = std::to_string(shared.size());
        if (shared.size() > 5) shared.resize(5);
        out.push_back(Hypothesis::make("ปัญหานี้คล้ายกับที่เคยวิเคราะห์: '" +
                                           cut(past.best_hypothesis->statement, 60) +
                                           "' (คำร่วม: " + common::join(shared, ", ") + ")",
                                       std::min(0.7, past.confidence * 0.8), SAME_CONTEXT, {},
                                       {"Past reasoning overlap: " + n + " words"}));
    }
    return out;
}

// Takes from each domain the first principle that shares a word with the problem. The break stops
// a domain from supplying two views, so two views always mean two domains.
std::vector<Hypothesis> NovelReasoner::synthesis_locked(const std::string& problem) const {
    const std::set<std::string> words = reasoner_words(problem);
    std::vector<std::string> views;
    for (const auto& [domain, list] : principles_) {
        for (const ReasoningPrinciple& p : list) {
            if (shared_count(words, reasoner_words(p.statement)) == 0) continue;
            views.push_back("มุมมอง " + domain + ": " + cut(p.statement, 60));
            break;
        }
    }
    // One view is no synthesis. Beyond three, the views that come first in the order of
    // principles_ are kept.
    if (views.size() < 2) return {};
    if (views.size() > 3) views.resize(3);
    return {Hypothesis::make(
        "สังเคราะห์จาก " + std::to_string(views.size()) + " มุมมอง: " + common::join(views, "; "), 0.6,
        VIEWS_AGREE)};
}

}  // namespace pipeline::brain::v2::reasoning
