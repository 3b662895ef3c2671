// Knowledge expander: gaps, compression into patterns and rules, transitive inference, the nightly pass
// and the JSON form.

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/knowledge_expander.h"
#include "pipeline/brain/v2/knowledge/knowledge_expander_tables.h"

namespace pipeline::brain::v2::knowledge {
namespace {

// Grows a store of facts from what it already holds. Facts that share a subject are condensed into
// patterns, patterns that share a leading word into rules, pairs of facts are chained into new
// ones, and thin subjects are turned into questions. The nightly pass runs these in sequence:
// questions, then compression, then inference. They share the same lists, in which patterns refer
// to facts by key and rules refer to patterns by description text, so a changed key format would
// make facts already covered look new. Saving and loading carry the lists as JSON.
spdlog::logger& knowledge_expander_growth_log() { return common::logger("cognara.v2.knowledge_expander"); }

// Puts in the number only when one is given; without it a "{count}" stays in the text as it is.
std::string fill_topic(std::string_view tmpl, std::string_view topic, std::optional<std::size_t> count = {}) {
    std::string s = common::replace_all(tmpl, "{topic}", topic);
    if (count) s = common::replace_all(s, "{count}", std::to_string(*count));
    return s;
}

}  // namespace

// Works by elimination: query_facts supplies what is known, and a table row whose fact type is
// absent there adds one gap and one question. The two lists grow together, so entry i of one
// belongs to entry i of the other.
ExpanderKnowledgeGap KnowledgeExpander::find_gaps(std::string_view topic) const {
    ExpanderKnowledgeGap g;
    g.topic = std::string(topic);
    const auto known = query_facts(topic);
    std::unordered_set<std::string> types;
    for (const auto& f : known) {
        g.what_we_know.push_back(f.subject + " " + f.predicate + " " + f.obj);
        // Kept as text because the table names its types as text; a row spelled differently from
        // fact_type_value would be reported as a gap however much is known.
        types.insert(fact_type_value(f.fact_type));
    }
    for (const auto& gap : EXPANDER_GAP_TEXTS) {
        if (types.count(std::string(gap.fact_type)) > 0) continue;
        g.what_we_dont.push_back(fill_topic(gap.gap, topic));
        g.suggested_questions.push_back(fill_topic(gap.question, topic));
    }
    // Few facts count as a gap of their own, whatever their types: two facts of different types
    // leave five gaps from the table, and this makes a sixth.
    if (known.size() < 3) {
        g.what_we_dont.push_back(fill_topic(EXPANDER_FEW_FACTS_GAP, topic, known.size()));
        g.suggested_questions.push_back(fill_topic(EXPANDER_FEW_FACTS_QUESTION, topic));
    }
    return g;
}

// Works in two stages: facts not yet in a pattern are grouped by subject, then patterns not yet in
// a rule are grouped by leading word. Because covered items are left out, a second run over
// unchanged data creates nothing. The result counts this run alone.
common::Json KnowledgeExpander::compress_knowledge() {
    std::unordered_set<std::string> covered;
    for (const auto& p : patterns_) covered.insert(p.fact_keys.begin(), p.fact_keys.end());
    // The map has no stable iteration order; this list keeps subjects in first-seen order, so the
    // same facts give the same sequence of patterns.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<const ExtractedFact*>> groups;
    for (const auto& f : facts_) {
        // Only uncovered facts count towards a new pattern: a subject with seven compressed facts
        // and three newer ones is left alone until two more arrive.
        if (covered.count(f.key()) > 0) continue;
        const std::string s = common::lower(f.subject);
        auto [it, fresh] = groups.try_emplace(s);
        if (fresh) order.push_back(s);
        // Pointers into facts_ stay valid because this method adds nothing to it.
        it->second.push_back(&f);
    }
    int64_t facts_compressed = 0;
    int64_t patterns_created = 0;
    for (const auto& s : order) {
        const auto& g = groups[s];
        if (g.size() < 5) continue;
        std::vector<std::pair<std::string, int>> preds;
        for (const auto* f : g) {
            // The linear search keeps predicates in the order they were first met. The comparison
            // is exact, so spellings that differ in case are counted apart.
            auto it = std::find_if(preds.begin(), preds.end(),
                                   [&](const auto& p) { return p.first == f->predicate; });
            if (it == preds.end()) {
                preds.emplace_back(f->predicate, 1);
            } else {
                it->second += 1;
            }
        }
        std::vector<std::string> parts;
        // Names the first three predicates met, not the three most frequent.
        for (std::size_t i = 0; i < preds.size() && i < 3; ++i) {
            parts.push_back(preds[i].first + " (" + std::to_string(preds[i].second) + ")");
        }
        KnowledgePattern p;
        // The subject must stay in front of the colon, since the rule stage cuts the description
        // there to find its grouping word.
        p.description = s + ": " + common::join(parts, ", ");
        double sum = 0.0;
        for (const auto* f : g) {
            p.fact_keys.push_back(f->key());
            sum += f->confidence;
        }
        p.confidence = sum / static_cast<double>(g.size());
        p.count = static_cast<int64_t>(g.size());
        facts_compressed += static_cast<int64_t>(p.fact_keys.size());
        patterns_.push_back(std::move(p));
        ++patterns_created;
    }

    int64_t rules_created = 0;
    // This gate counts old and new patterns together; each group below must still reach five by
    // itself. The pattern stage has finished by now, so pointers into patterns_ can be held.
    if (patterns_.size() >= 5) {
        std::unordered_set<std::string> in_rules;
        for (const auto& r : rules_)
            in_rules.insert(r.pattern_descriptions.begin(), r.pattern_descriptions.end());
        std::vector<std::string> kw_order;
        std::unordered_map<std::string, std::vector<const KnowledgePattern*>> by_kw;
        for (const auto& p : patterns_) {
            if (in_rules.count(p.description) > 0) continue;
            // Takes "alpha 0: has (3), uses (2)" to "alpha 0" and then to "alpha". Patterns with
            // no word left share the empty keyword and form one group.
            const std::string head = common::lower(common::split(p.description, ":", 1).front());
            const auto words = common::split(head);
            const std::string kw = words.empty() ? "" : words.front();
            auto [it, fresh] = by_kw.try_emplace(kw);
            if (fresh) kw_order.push_back(kw);
            it->second.push_back(&p);
        }
        std::vector<KnowledgeRule> fresh_rules;
        for (const auto& kw : kw_order) {
            const auto& g = by_kw[kw];
            if (g.size() < 5) continue;
            KnowledgeRule r;
            r.statement = fmt::format("'{}' domain has {} known patterns", kw, g.size());
            double sum = 0.0;
            for (const auto* p : g) {
                r.pattern_descriptions.push_back(p->description);
                sum += p->confidence;
            }
            r.confidence = sum / static_cast<double>(g.size());
            r.domain = kw;
            fresh_rules.push_back(std::move(r));
        }
        rules_created = static_cast<int64_t>(fresh_rules.size());
        for (auto& r : fresh_rules) rules_.push_back(std::move(r));
    }
    knowledge_expander_growth_log().info("Compressed: {} facts -> {} patterns, {} rules", facts_compressed,
                                         patterns_created, rules_created);
    common::Json out = common::Json::object();
    out["facts_compressed"] = facts_compressed;
    out["patterns_created"] = patterns_created;
    out["rules_created"] = rules_created;
    return out;
}

// Joins "a p b" and "b p c" into "a p c" where p is "causes" or "is". Chains are read from a copy
// made at the start, so a fact inferred here is not chained further until the next call: with a to
// b, b to c and c to d, this call can add a to c and b to d, while a to d must wait.
int KnowledgeExpander::infer_transitive() {
    using Key = std::pair<std::string, std::string>;
    std::vector<Key> order;
    std::map<Key, std::vector<std::pair<std::string, double>>> chains;
    for (const auto& f : facts_) {
        Key k{common::lower(f.subject), common::lower(f.predicate)};
        auto [it, fresh] = chains.try_emplace(k);
        if (fresh) order.push_back(k);
        // Copied by value, because add_fact below can grow facts_ and move its elements. The
        // object keeps its spelling for the new fact and its evidence, and is lowered only for
        // lookups.
        it->second.emplace_back(f.obj, f.confidence);
    }
    int inferred = 0;
    for (const auto& k : order) {
        const auto& [subj, pred] = k;
        if (pred != "causes" && pred != "is") continue;
        for (const auto& [b, c1] : chains[k]) {
            auto next = chains.find(Key{common::lower(b), pred});
            if (next == chains.end()) continue;
            for (const auto& [c, c2] : next->second) {
                // Must be built the same way as ExtractedFact::key(), or known facts would be
                // missed here and inferred again on each run.
                const std::string key = subj + "|" + pred + "|" + common::lower(c);
                if (key_map_.count(key) > 0) continue;
                // Each step loses certainty: 0.82 x 0.82 x 0.7 is about 0.47 and passes, while 0.5
                // x 0.5 x 0.7 is 0.175 and is dropped. Long chains fade out, as an inferred fact
                // enters later calls with its lowered confidence.
                const double conf = c1 * c2 * 0.7;
                if (conf < 0.2) continue;
                ExtractedFact f;
                f.subject = subj;
                f.predicate = pred;
                f.obj = c;
                f.fact_type = pred == "causes" ? FactType::CAUSATION : FactType::DEFINITION;
                f.source = FactSource::INFERENCE;
                f.confidence = std::clamp(conf, 0.0, 1.0);
                f.evidence = fmt::format("Inferred: {} {} {} AND {} {} {}", subj, pred, b, b, pred, c);
                f.timestamp = clock_();
                f.tags = {"inferred", "transitive"};
                // Going through add_fact also registers the key, so a second route to the same
                // conclusion is stopped by the check above.
                add_fact(std::move(f));
                // The cap ends the whole pass, so subjects later in the order wait for another
                // call.
                if (++inferred >= 20) return inferred;
            }
        }
    }
    return inferred;
}

// The order of steps shapes the summary. Questions reflect the facts as they stood at the start,
// compression runs before inference so that facts inferred now are first grouped on the next run,
// and contradictions are counted before inference can add any.
common::Json KnowledgeExpander::nightly_expansion() {
    std::vector<std::string> order;
    std::unordered_map<std::string, std::size_t> counts;
    for (const auto& f : facts_) {
        const std::string s = common::lower(f.subject);
        if (counts[s]++ == 0) order.push_back(s);
    }
    std::vector<std::string> sparse;
    for (const auto& s : order) {
        if (counts[s] < 3) sparse.push_back(s);
    }
    common::Json questions = common::Json::array();
    // At most ten subjects with two questions each, so 20 in all, although gaps_found reports the
    // full number of sparse subjects.
    for (std::size_t i = 0; i < sparse.size() && i < 10; ++i) {
        const auto gap = find_gaps(sparse[i]);
        for (std::size_t q = 0; q < gap.suggested_questions.size() && q < 2; ++q) {
            questions.push_back(gap.suggested_questions[q]);
        }
    }
    int64_t unresolved = 0;
    for (const auto& c : contradictions_) unresolved += c.resolved ? 0 : 1;
    common::Json summary = common::Json::object();
    summary["gaps_found"] = static_cast<int64_t>(sparse.size());
    summary["questions_generated"] = questions;
    summary["inferences_made"] = 0;
    summary["compressions"] = compress_knowledge();
    summary["unresolved_contradictions"] = unresolved;
    summary["inferences_made"] = infer_transitive();
    knowledge_expander_growth_log().info("Nightly expansion done: {}", summary.dump());
    return summary;
}

common::Json KnowledgeExpander::to_dict() const {
    common::Json d = common::Json::object();
    common::Json facts = common::Json::array();
    for (const auto& f : facts_) facts.push_back(f.to_dict());
    common::Json cons = common::Json::array();
    for (const auto& c : contradictions_) cons.push_back(c.to_dict());
    common::Json pats = common::Json::array();
    for (const auto& p : patterns_) pats.push_back(p.to_dict());
    common::Json rules = common::Json::array();
    for (const auto& r : rules_) rules.push_back(r.to_dict());
    d["facts"] = facts;
    d["contradictions"] = cons;
    d["patterns"] = pats;
    d["rules"] = rules;
    d["stats"] = {{"total_extractions", total_extractions_}, {"total_contradictions", total_contradictions_}};
    return d;
}

// Appends to the lists the object already holds but replaces both totals. Each entry has its own
// try block, so a bad one costs only itself. The return value counts facts alone.
std::size_t KnowledgeExpander::load_from_dict(const common::Json& data) {
    if (!data.is_object()) return 0;
    std::size_t loaded = 0;
    if (data.contains("facts") && data["facts"].is_array()) {
        for (const auto& item : data["facts"]) {
            try {
                ExtractedFact f = ExtractedFact::from_dict(item, clock_());
                // Taken before the push, so the key map and the subject index point to the slot
                // this fact is about to fill. Facts bypass add_fact, so loading neither merges
                // repeats nor raises contradictions.
                const std::size_t pos = facts_.size();
                key_map_.emplace(f.key(), pos);
                file(common::lower(f.subject), pos);
                facts_.push_back(std::move(f));
                ++loaded;
            } catch (const std::exception& e) {
                knowledge_expander_growth_log().warn("Skip invalid fact: {}", e.what());
            }
        }
    }
    if (data.contains("patterns") && data["patterns"].is_array()) {
        for (const auto& p : data["patterns"]) {
            try {
                if (!p.is_object()) continue;
                KnowledgePattern k;
                // A missing required field makes at() throw, which drops the entry before it
                // reaches patterns_; only count has a fallback.
                k.description = p.at("description").get<std::string>();
                k.fact_keys = p.at("fact_keys").get<std::vector<std::string>>();
                k.confidence = p.at("confidence").get<double>();
                k.count = p.value("count", int64_t{0});
                patterns_.push_back(std::move(k));
            } catch (const std::exception&) {
            }
        }
    }
    if (data.contains("rules") && data["rules"].is_array()) {
        for (const auto& r : data["rules"]) {
            try {
                if (!r.is_object()) continue;
                KnowledgeRule k;
                k.statement = r.at("statement").get<std::string>();
                k.pattern_descriptions = r.at("pattern_descriptions").get<std::vector<std::string>>();
                k.confidence = r.at("confidence").get<double>();
                k.domain = r.value("domain", std::string("general"));
                rules_.push_back(std::move(k));
            } catch (const std::exception&) {
            }
        }
    }
    // A stats block that is absent or not an object falls back to the number of facts just loaded
    // and to zero contradictions.
    const common::Json stats = data.value("stats", common::Json::object());
    total_extractions_ = stats.is_object() ? stats.value("total_extractions", static_cast<int64_t>(loaded))
                                           : static_cast<int64_t>(loaded);
    total_contradictions_ = stats.is_object() ? stats.value("total_contradictions", int64_t{0}) : 0;
    knowledge_expander_growth_log().info("Loaded {} facts, {} patterns, {} rules", loaded, patterns_.size(),
                                         rules_.size());
    return loaded;
}

common::Json KnowledgeExpander::get_stats() const {
    int64_t unresolved = 0;
    for (const auto& c : contradictions_) unresolved += c.resolved ? 0 : 1;
    common::Json s = common::Json::object();
    s["facts"] = static_cast<int64_t>(facts_.size());
    s["patterns"] = static_cast<int64_t>(patterns_.size());
    s["rules"] = static_cast<int64_t>(rules_.size());
    s["subjects"] = static_cast<int64_t>(subjects().size());
    s["contradictions_total"] = total_contradictions_;
    s["contradictions_unresolved"] = unresolved;
    s["total_extractions"] = total_extractions_;
    return s;
}

}  // namespace pipeline::brain::v2::knowledge
