/*
 * Turns free text into short categorised facts and merges them with facts already known.
 * extract_facts runs the pattern table over the text and stamps each distinct match through
 * Fact::make; reconcile then uses similarity to decide whether a fact is new, a repeat or a
 * replacement. to_context_string renders facts as text, and token_savings measures that rendering
 * against the original. The compiled patterns are the one thing shared between calls, and they are
 * not changed once built.
 */
#include "pipeline/brain/memory/fact_extractor.h"

#include <memory>
#include <set>

#include "common/clock.h"
#include "common/num.h"
#include "common/pyform.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/memory/fact_extractor_tables.h"

namespace pipeline::brain::memory {
namespace {

// Compiled on first use and kept for the life of the process; the initialisation of a
// function-local static is thread-safe. Entry i belongs to FACT_PATTERNS[i], and extract_facts
// relies on this to look up category and confidence.
const std::vector<std::unique_ptr<common::Regex>>& compiled_patterns() {
    static const auto* patterns = new std::vector<std::unique_ptr<common::Regex>>([] {
        std::vector<std::unique_ptr<common::Regex>> v;
        for (const auto& p : tables::FACT_PATTERNS)
            v.push_back(std::make_unique<common::Regex>(
                p.pattern, p.ignore_case ? common::RE_IGNORECASE : common::RE_NONE));
        return v;
    }());
    return *patterns;
}

}  // namespace

// The clock is read once, so created_at and updated_at are equal on a new fact.
Fact Fact::make(std::string content, std::string category, double confidence, std::string source) {
    const std::string now = common::iso_utc(common::now());
    return {std::move(content), std::move(category), confidence, std::move(source), now, now, 0};
}

common::Json Fact::to_dict() const {
    return {{"content", content},          {"category", category},
            {"confidence", confidence},    {"source", source},
            {"created_at", created_at},    {"updated_at", updated_at},
            {"access_count", access_count}};
}

// Facts come out in table order first and text order second, so a port is listed before a decision
// that precedes it in the text. The source is the first 120 characters of the text on one line,
// not the place of the match.
std::vector<Fact> FactExtractor::extract_facts(const std::string& text) const {
    const std::string source = common::replace_all(common::cp_prefix(text, 120), "\n", " ");
    std::vector<Fact> facts;
    std::set<std::string> seen;
    const auto& patterns = compiled_patterns();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        for (const auto& m : patterns[i]->finditer(text)) {
            // Takes the whole match, not the captured group, so the fact reads "port 8000" rather
            // than "8000". Some patterns also consume the closing period or comma, which the loop
            // below removes.
            std::string content = common::strip(m.str(0));
            while (!content.empty() &&
                   (content.back() == '.' || content.back() == ',' || content.back() == ';'))
                content.pop_back();
            // The key ignores case and is shared by all patterns, so the earliest table entry wins
            // a repeated text. It must be computed before content is moved into the fact.
            const auto key = common::lower(content);
            if (!seen.insert(key).second) continue;
            facts.push_back(Fact::make(std::move(content), std::string(tables::FACT_PATTERNS[i].category),
                                       tables::FACT_PATTERNS[i].confidence, source));
        }
    }
    return facts;
}

double FactExtractor::similarity(const std::string& a, const std::string& b) {
    const auto wa = common::split(common::lower(a));
    const auto wb = common::split(common::lower(b));
    const std::set<std::string> sa(wa.begin(), wa.end()), sb(wb.begin(), wb.end());
    if (sa.empty() || sb.empty()) return 0.0;
    std::size_t shared = 0;
    for (const auto& w : sa) shared += sb.count(w);
    // Union size is both set sizes less the overlap: "uses FastAPI 0.110" and "uses FastAPI 0.100"
    // share 2 words, giving 2 / (3 + 3 - 2) = 0.5.
    return static_cast<double>(shared) / static_cast<double>(sa.size() + sb.size() - shared);
}

// New facts are compared with the existing ones but not with one another. Nothing is stored here:
// the caller has to apply the returned actions.
std::vector<AUDNResult> FactExtractor::reconcile(const std::vector<Fact>& new_facts,
                                                 const std::vector<Fact>& existing) const {
    std::vector<AUDNResult> out;
    for (const auto& fact : new_facts) {
        const Fact* best = nullptr;
        double best_sim = 0.0;
        for (const auto& old : existing) {
            if (old.category != fact.category) continue;
            const double sim = similarity(fact.content, old.content);
            // The strict comparison keeps the earliest of equally similar facts, and leaves best
            // null when no word is shared.
            if (sim > best_sim) {
                best_sim = sim;
                best = &old;
            }
        }
        if (best && best_sim >= SIMILARITY_THRESHOLD) {
            const std::string sim_text = common::fixed_text(best_sim, 2);
            if (common::lower(fact.content) == common::lower(best->content)) {
                out.push_back({AUDNAction::NOOP, *best, "identical to existing (sim=" + sim_text + ")"});
            } else {
                // The new wording replaces the old, with a fresh updated_at and the higher
                // confidence of the two. Creation time and access count are carried over so that
                // the fact keeps its history.
                Fact merged = Fact::make(fact.content, fact.category,
                                         std::max(fact.confidence, best->confidence), fact.source);
                merged.created_at = best->created_at;
                merged.access_count = best->access_count;
                out.push_back({AUDNAction::UPDATE, std::move(merged),
                               "supersedes '" + best->content + "' (sim=" + sim_text + ")"});
            }
        } else {
            out.push_back({AUDNAction::ADD, fact, "new fact, no existing match"});
        }
    }
    return out;
}

std::string FactExtractor::to_context_string(const std::vector<Fact>& facts) {
    std::vector<std::string> lines;
    for (const auto& f : facts)
        lines.push_back("[" + f.category + "] " + f.content + " (conf=" + common::percent_text(f.confidence) +
                        ")");
    return common::join(lines, "\n");
}

common::Json FactExtractor::token_savings(const std::string& original_text, const std::vector<Fact>& facts) {
    // Estimates a token as four characters, rounded down. The minimum of 1 also keeps the
    // percentage below from dividing by zero.
    const int64_t original = std::max<int64_t>(1, static_cast<int64_t>(common::cp_length(original_text) / 4));
    const int64_t compact =
        std::max<int64_t>(1, static_cast<int64_t>(common::cp_length(to_context_string(facts)) / 4));
    // A context longer than the text counts as no saving, not a negative one.
    const int64_t saved = std::max<int64_t>(0, original - compact);
    return {{"original_tokens", original},
            {"compact_tokens", compact},
            {"saved_tokens", saved},
            {"savings_pct",
             common::py_round(static_cast<double>(saved) / static_cast<double>(original) * 100.0, 1)}};
}

}  // namespace pipeline::brain::memory
