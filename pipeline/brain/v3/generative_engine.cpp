/*
 * Composes an answer from retrieved signals by trying routes in a fixed order: a strong first
 * signal is returned as it stands, otherwise several signals are joined with connector words, then
 * a shorter plain join is tried, and last an empty answer is given. The bank ranks patterns by
 * intent, domain, confidence and past success, and the flow tables limit how many signals are
 * joined. The bank is the state that changes between calls: composing an answer counts a use, and
 * learning adds or strengthens patterns, so earlier calls affect later rankings.
 */
#include "pipeline/brain/v3/generative_engine.h"

#include <algorithm>
#include <chrono>

#include "common/text.h"
#include "pipeline/brain/v3/generative_engine_tables.h"

namespace pipeline::brain::v3 {

namespace {

// A cut happens only when the bank passes 500 and brings it down to 400, so the next 101 new
// patterns go in before another sort is needed.
constexpr std::size_t BANK_LIMIT = 500;
constexpr std::size_t BANK_KEEP = 400;

// Looks for the name first and scans again for the fallback only when it is missing, so the
// position of the fallback in the table does not matter. The returned span views the table's own
// storage, and it is empty if neither name is present.
std::span<const std::string_view> named(const auto& lists, std::string_view name, std::string_view fallback) {
    for (const auto& l : lists) {
        if (l.name == name) return l.items;
    }
    for (const auto& l : lists) {
        if (l.name == fallback) return l.items;
    }
    return {};
}

// These names must match entries in the CONNECTORS table, since an unknown one would quietly
// become "addition" there.
std::string relation_for(const std::string& intent) {
    if (intent == "explain") return "cause";
    if (intent == "compare") return "contrast";
    if (intent == "howto") return "sequence";
    return "addition";
}

}  // namespace

double Pattern::success_rate() const {
    // The cast avoids integer division, which would turn 1 success in 3 uses into 0.
    return usage_count > 0 ? static_cast<double>(success_count) / usage_count : 0.5;
}

// --- PatternBank ---

PatternBank::PatternBank() {
    // Table order is kept, and it matters: find() breaks equal scores by position in the bank.
    for (const auto& p : tables::SEED_PATTERNS) {
        patterns_.push_back(Pattern{std::string(p.template_text), std::string(p.intent),
                                    std::string(p.domain), p.confidence, 0, 0});
    }
}

// Intent is scored, not filtered, so patterns of other intents fill the remaining places when few
// match. A match still ranks first: confidence starts at 0.3 or more and does not fall, so a match
// scores at least 1.0 + 0.09, while another intent reaches at most 0.5 + 0.3 + 0.2 = 1.0.
std::vector<Pattern> PatternBank::find(const std::string& intent, const std::string& domain,
                                       std::size_t top_k) const {
    std::vector<std::pair<double, const Pattern*>> scored;
    for (const auto& p : patterns_) {
        double score = p.intent == intent ? 1.0 : 0.0;
        // A pattern tied to a different domain gets no bonus, which puts it below an any-domain
        // one that is otherwise equal.
        if (!domain.empty() && p.domain == domain) {
            score += 0.5;
        } else if (p.domain.empty()) {
            score += 0.2;
        }
        score += 0.3 * p.confidence + 0.2 * p.success_rate();
        // The pointers stay valid because nothing changes patterns_ before the chosen entries are
        // copied out.
        scored.emplace_back(score, &p);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Pattern> out;
    for (std::size_t i = 0; i < scored.size() && i < top_k; ++i) out.push_back(*scored[i].second);
    return out;
}

// A pattern is identified by intent and template; the domain of a known one is left as it was. A
// failure raises only the use count, which lowers the success rate but not the confidence.
void PatternBank::learn(const std::string& template_text, const std::string& intent,
                        const std::string& domain, bool success) {
    for (auto& p : patterns_) {
        if (p.intent == intent && p.template_text == template_text) {
            ++p.usage_count;
            if (success) {
                ++p.success_count;
                p.confidence = std::min(1.0, p.confidence + 0.01);
            }
            return;
        }
    }
    // The first use is counted at once, so a new pattern starts with a rate of 1.0 or 0.0 rather
    // than the neutral 0.5.
    patterns_.push_back(Pattern{template_text, intent, domain, success ? 0.6 : 0.3, 1, success ? 1 : 0});
    if (patterns_.size() > BANK_LIMIT) {
        // Unused patterns, at 0.5, rank above those that have only failed. Among equal rates the
        // earliest entries survive. The sort reorders the bank, so indexes and references taken
        // before a cut no longer hold.
        std::stable_sort(patterns_.begin(), patterns_.end(), [](const Pattern& a, const Pattern& b) {
            return a.success_rate() > b.success_rate();
        });
        patterns_.resize(BANK_KEEP);
    }
}

// Confidence is left alone here, unlike in learn(), and an unknown pattern is not added.
void PatternBank::record_use(const std::string& template_text, const std::string& intent, bool success) {
    for (auto& p : patterns_) {
        if (p.intent == intent && p.template_text == template_text) {
            ++p.usage_count;
            if (success) ++p.success_count;
            return;
        }
    }
}

common::Json PatternBank::stats() const {
    return common::Json{{"total_patterns", patterns_.size()}, {"by_intent", common::Json::object()}};
}

// --- FlowModel ---

std::vector<std::string> FlowModel::get_flow(const std::string& intent) const {
    std::vector<std::string> out;
    for (auto s : named(tables::FLOWS, intent, "factual")) out.emplace_back(s);
    return out;
}

common::Json FlowModel::build_structure(const std::string& intent,
                                        const std::vector<std::string>& signal_texts) const {
    common::Json out = common::Json::array();
    const auto flow = get_flow(intent);
    // The flow sets the length: signals beyond its last section are dropped, and sections without
    // a signal get empty content.
    for (std::size_t i = 0; i < flow.size(); ++i) {
        out.push_back({{"section", flow[i]},
                       {"content", i < signal_texts.size() ? signal_texts[i] : std::string()},
                       {"order", i}});
    }
    return out;
}

std::vector<std::string> FlowModel::intents() const {
    std::vector<std::string> out;
    for (const auto& f : tables::FLOWS) out.emplace_back(f.name);
    return out;
}

// --- ConceptLinker ---

std::vector<std::string_view> ConceptLinker::connectors(const std::string& relation) {
    const auto items = named(tables::CONNECTORS, relation, "addition");
    return {items.begin(), items.end()};
}

std::string ConceptLinker::connect(const std::vector<std::string>& parts, const std::string& relation) const {
    if (parts.empty()) return "";
    if (parts.size() == 1) return parts.front();
    const auto words = connectors(relation);
    std::string out = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // The connector is chosen by position in parts, so a skipped blank still uses up its word.
        if (common::strip(parts[i]).empty()) continue;
        out += " ";
        // The last connector repeats once the list runs out: with 3 words, the fifth part has i =
        // 4 and takes index 2. The subtraction needs a non-empty list, which the "addition"
        // fallback provides. No space follows the connector.
        out += words[std::min(i - 1, words.size() - 1)];
        out += parts[i];
    }
    return out;
}

// --- LanguageAdapter ---

std::string LanguageAdapter::detect(std::string_view text) const {
    // Equal counts, including empty text, give "en".
    return common::thai_count(text) > common::ascii_letter_count(text) ? "th" : "en";
}

// --- GenerativeEngine ---

common::Json GenerativeEngine::generate(const std::string& question, const std::string& intent,
                                        const std::string& domain, const common::Json& signals,
                                        double confidence) {
    (void)question;
    const auto start = std::chrono::steady_clock::now();
    // Each return below goes through here, so every result carries elapsed_ms.
    auto finish = [&](common::Json r) {
        r["elapsed_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return r;
    };
    std::vector<std::string> texts;
    double first_strength = 0.0;
    if (signals.is_array()) {
        for (std::size_t i = 0; i < signals.size(); ++i) {
            const auto& s = signals[i];
            // Only the first signal's strength is read, so the caller's order decides whether the
            // direct route is open. A missing or non-numeric strength stays 0.0 and closes it.
            if (i == 0 && s.is_object() && s.contains("strength") && s["strength"].is_number()) {
                first_strength = s["strength"].get<double>();
            }
            texts.push_back(common::json_text(s, "text"));
        }
    }
    if (!texts.empty() && first_strength >= 0.8) {
        return finish(
            {{"answer", texts.front()}, {"confidence", first_strength}, {"method", "direct_signal"}});
    }
    // The limit counts signals before empty ones are dropped: from "a", "", "b", "c" a limit of 3
    // yields "a" and "b".
    auto non_empty = [&](std::size_t first_n) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < texts.size() && i < first_n; ++i) {
            if (!texts[i].empty()) out.push_back(texts[i]);
        }
        return out;
    };
    const auto patterns = bank.find(intent, domain);
    if (!patterns.empty() && !texts.empty()) {
        std::vector<std::string> parts = non_empty(5);
        const std::size_t sections = flows.get_flow(intent).size();
        // "howto" has three sections, so at most three of the five candidate signals are joined.
        if (parts.size() > sections) parts.resize(sections);
        const std::string answer = linker.connect(parts, relation_for(intent));
        // A joined text under 20 falls through to the plain join below, and no pattern use is
        // counted.
        if (common::cp_length(answer) >= 20) {
            const Pattern& best = patterns.front();
            // The use counts as a success as soon as the text is composed. A first use lifts the
            // rate from 0.5 to 1.0, adding 0.1 to the pattern's next score. `best` refers to a
            // copy, so changing the bank does not disturb it.
            bank.record_use(best.template_text, best.intent, true);
            return finish({{"answer", answer},
                           {"confidence", std::min(0.8, confidence + 0.2)},
                           {"method", "pattern_flow"},
                           {"pattern", common::cp_prefix(best.template_text, 50)}});
        }
    }
    if (!texts.empty()) {
        return finish({{"answer", linker.connect(non_empty(3), "addition")},
                       {"confidence", std::min(0.5, confidence + 0.1)},
                       {"method", "signal_concat"}});
    }
    return finish({{"answer", ""}, {"confidence", 0.0}, {"method", "no_material"}});
}

void GenerativeEngine::learn_from_answer(const std::string& intent, const std::string& domain,
                                         const std::string& answer, bool success) {
    if (common::cp_length(answer) < 20) return;
    // Answers with the same intent and the same stored prefix count as one pattern, and repeats
    // strengthen it instead of adding another.
    bank.learn(common::cp_prefix(answer, 100), intent, domain, success);
}

common::Json GenerativeEngine::stats() const {
    return common::Json{{"patterns", bank.stats()}, {"flows", flows.intents()}};
}

}  // namespace pipeline::brain::v3
