// The probability matrix's concept table: seeds, concepts from the reasoning stores, learned concepts,
// the transition counts and the statistics.

#include <algorithm>
#include <chrono>
#include <set>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/language/probability_matrix.h"
#include "pipeline/brain/v2/language/probability_matrix_tables.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::language {

using common::Json;
namespace tb = tables;

namespace {

constexpr const char* MATRIX_BUILD_LOGGER = "cognara.v2.probability_matrix";
// The number of possible next intents in the smoothing below. It must follow the enum, or a row's
// probabilities no longer sum to one.
constexpr double INTENT_COUNT = 15.0;  // members of IntentType

using Clock = std::chrono::steady_clock;

// Leaves the fallback to the caller: the seeds and add_concept use UNKNOWN, build_from_sources
// uses EXPLAIN.
std::optional<IntentType> domain_intent(std::string_view domain) {
    for (const auto& row : tb::DOMAIN_TO_INTENT)
        if (row.domain == domain) return row.intent;
    return std::nullopt;
}

// SEED_WORDS is one flat list, and a domain owns the slice of count words starting at first. The
// views point into that table, so no text is copied.
std::vector<std::string_view> seed_keywords(const tb::SeedDomain& d) {
    return {tb::SEED_WORDS.begin() + static_cast<long>(d.first), tb::SEED_WORDS.begin() + static_cast<long>(d.first + d.count)};
}

// Scores each domain with one point per pair of tag and keyword where either contains the other,
// and returns the best, or "general" when nothing matches.
std::string guess_domain(const std::vector<std::string>& tags) {
    std::string best = "general";
    std::size_t best_score = 0;
    for (const auto& d : tb::SEED_DOMAINS) {
        std::size_t score = 0;
        for (const auto& tag : tags) {
            const std::string t = common::lower(tag);
            for (const auto kw : seed_keywords(d))
                if (t.find(kw) != std::string::npos || std::string_view(kw).find(t) != std::string_view::npos) ++score;
        }
        // The strict comparison lets the earlier domain win a tie and keeps a score of 0 from
        // replacing "general".
        if (score > best_score) {
            best_score = score;
            best = std::string(d.domain);
        }
    }
    return best;
}

}  // namespace

ProbabilityMatrix::ProbabilityMatrix(store::ThaiWordCutter* word_cutter, SemanticNLU* semantic_nlu,
                                     std::function<double(double)> eigenvalue)
    : analysis_(word_cutter), semantic_nlu_(semantic_nlu), eigenvalue_(std::move(eigenvalue)) {
    auto& log = common::logger(MATRIX_BUILD_LOGGER);
    if (word_cutter) {
        log.info("ProbabilityMatrix: loaded {} synonym entries", analysis_.synonyms().size());
        log.info("ProbabilityMatrix: loaded {} entities", analysis_.entities().size());
    }
    const auto start = Clock::now();
    // insert_concept and both rebuild functions take no lock of their own and expect mu_ to be
    // held exclusively, here as in their other callers.
    std::unique_lock lock(mu_);
    for (const auto& d : tb::SEED_DOMAINS) {
        const auto keywords = seed_keywords(d);
        const std::string domain(d.domain);
        const IntentType intent = domain_intent(domain).value_or(IntentType::UNKNOWN);
        std::vector<std::string> words(keywords.begin(), keywords.end());
        // Each domain gets one concept built from all its keywords with weight 1.0, then one per
        // keyword with weight 0.5. The "domain:keyword" key lets the same word stand under two
        // domains.
        ConceptEntry entry{domain, domain, intent, text_to_vector(common::join(words, " ")), words, 1.0, {}};
        insert_concept(domain, std::move(entry));
        for (const auto kw : keywords) {
            ConceptEntry k{std::string(kw), domain, intent, text_to_vector(kw), {std::string(kw)}, 0.5, {}};
            insert_concept(domain + ":" + std::string(kw), std::move(k));
        }
    }
    for (const auto& p : tb::TRANSITION_PRIORS) {
        auto it = std::find_if(transitions_.begin(), transitions_.end(), [&](const auto& r) { return r.first == p.previous; });
        if (it == transitions_.end()) {
            transitions_.emplace_back(std::string(p.previous), std::vector<std::pair<std::string, double>>{});
            // emplace_back may move the rows, so the iterator is taken afresh.
            it = std::prev(transitions_.end());
        }
        // Appends without looking for an existing cell, so the priors must hold each pair once: a
        // repeat would raise the row total twice, while the lookup uses the last cell alone.
        it->second.emplace_back(std::string(p.next), p.count);
        // row_totals_ must stay equal to the sum of its row's cells, since it is the divisor in
        // transition_prob_locked.
        row_totals_[std::string(p.previous)] += p.count;
    }
    rebuild_idf();
    rebuild_index();
    build_time_ms_ = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    log.info("ProbabilityMatrix: {} seed concepts in {:.1f}ms (word_cutter={})", concepts_.size(), build_time_ms_,
             word_cutter ? "yes" : "no");
}

// Adds a concept, or replaces the one with the same key in its old place, so the positions stored
// in concept_index_ stay valid. The caller has to rebuild the feature index afterwards.
void ProbabilityMatrix::insert_concept(const std::string& key, ConceptEntry entry) {
    // A keyword whose tokens are all stop words or single characters has no vector and no concept; it
    // still serves its domain concept's keyword boost.
    if (entry.vector.empty()) return;
    // Derived from keywords here, so whatever the caller put in this field is discarded.
    entry.boost_keywords.clear();
    for (const auto& kw : entry.keywords)
        if (common::cp_length(kw) >= 3) entry.boost_keywords.push_back(common::lower(kw));
    if (const auto it = concept_index_.find(key); it != concept_index_.end()) {
        concepts_[it->second].second = std::move(entry);
        return;
    }
    // The size before the append is the new entry's position; swapping these two lines would shift
    // it by one.
    concept_index_.emplace(key, concepts_.size());
    concepts_.emplace_back(key, std::move(entry));
}

// Inverts the concept vectors: each feature lists the positions of the concepts that have it, with
// their values. The positions refer to concepts_, so they go stale once entries are moved or
// removed.
void ProbabilityMatrix::rebuild_index() {
    feature_index_.clear();
    for (std::size_t ci = 0; ci < concepts_.size(); ++ci)
        for (const auto& [feature, value] : concepts_[ci].second.vector) feature_index_[feature].emplace_back(ci, value);
}

void ProbabilityMatrix::rebuild_idf() {
    // Only the number of features is reported; vectors are compared without weighting.
    std::set<std::string> features;
    for (const auto& [key, c] : concepts_)
        for (const auto& [f, v] : c.vector) features.insert(f);
    idf_features_ = features.size();
}

// Called with mu_ already held, which fixes the lock order as mu_ first and cache_mu_ second. The
// generation number changes with each clear, so one noted earlier tells whether the cache was
// emptied since.
void ProbabilityMatrix::clear_cache() {
    std::lock_guard lock(cache_mu_);
    cache_.clear();
    cache_order_.clear();
    ++generation_;
}

// Adds concepts from whichever stores are given; a null one is skipped. The exclusive lock is held
// while the stores are read, so other users of the table wait. The result counts insertions before
// the table is cut down to MAX_CONCEPTS.
std::size_t ProbabilityMatrix::build_from_sources(const store::ProcedureStore* procedures,
                                                  const store::ConnectionGraph* graph,
                                                  const store::ContrastMemory* contrasts,
                                                  const knowledge::KnowledgeBase* knowledge) {
    const auto start = Clock::now();
    std::unique_lock lock(mu_);
    std::size_t added = 0;
    const auto add = [&](const std::string& key, const std::string& text, std::string domain,
                         std::vector<std::string> keywords, double weight) {
        // An existing key is kept as it is, unlike in insert_concept, so a repeated run does not
        // overwrite concepts already there.
        if (concept_index_.count(key)) return;
        SparseVector v = text_to_vector(text);
        if (v.empty()) return;
        // Looked up before domain is moved into the entry below.
        const IntentType intent = domain_intent(domain).value_or(IntentType::EXPLAIN);
        // Cuts at the first colon only: "kb:a:b" gives the name "a:b".
        const std::string name = key.substr(key.find(':') + 1);
        insert_concept(key, ConceptEntry{name, std::move(domain), intent, std::move(v), std::move(keywords), weight, {}});
        ++added;
    };
    if (procedures) {
        for (const auto& name : procedures->list_procedures()) {
            const store::Procedure* p = procedures->get(name);
            if (!p) continue;
            std::vector<std::string> parts = {p->name, p->description};
            parts.insert(parts.end(), p->tags.begin(), p->tags.end());
            std::string domain = p->domain;
            // "general" is treated as no real choice, so the tags and the name get a chance to
            // place the procedure.
            if (domain == "general") {
                std::vector<std::string> tags = p->tags;
                tags.push_back(p->name);
                domain = guess_domain(tags);
            }
            std::vector<std::string> keywords = p->tags;
            keywords.push_back(p->name);
            add("proc:" + p->name, common::join(parts, " "), domain, keywords, 0.8);
        }
    }
    if (graph)
        for (const auto& node : graph->nodes()) add("graph:" + node.name, node.name, guess_domain({node.name}), {}, 0.3);
    if (knowledge) {
        // The first fact on a topic supplies the concept's text; later ones with the same topic
        // are passed over.
        std::set<std::string> seen;
        for (const auto& fact : knowledge->facts()) {
            const std::string topic = fact.topic.empty() ? fact.question : fact.topic;
            if (topic.empty() || !seen.insert(topic).second) continue;
            add("kb:" + topic, topic + " " + fact.answer, fact.category, {topic}, 0.9);
        }
    }
    if (contrasts)
        for (const auto& name : contrasts->all_concepts()) add("contrast:" + name, name, guess_domain({name}), {}, 0.4);

    if (concepts_.size() > MAX_CONCEPTS) {
        std::vector<std::size_t> order(concepts_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Heaviest first, and the stable sort keeps earlier entries ahead among equal weights.
        // Graph (0.3) and contrast (0.4) concepts are therefore dropped before keyword seeds
        // (0.5), and those before procedures (0.8) and facts (0.9).
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return concepts_[a].second.weight > concepts_[b].second.weight;
        });
        // Marks survivors by their old position, so they keep their original order instead of the
        // sorted one.
        std::vector<char> keep(concepts_.size(), 0);
        for (std::size_t i = 0; i < MAX_CONCEPTS; ++i) keep[order[i]] = 1;
        std::vector<std::pair<std::string, ConceptEntry>> kept;
        kept.reserve(MAX_CONCEPTS);
        for (std::size_t i = 0; i < concepts_.size(); ++i)
            if (keep[i]) kept.push_back(std::move(concepts_[i]));
        concepts_ = std::move(kept);
        // Removal shifts the positions, so the key index is built anew.
        concept_index_.clear();
        for (std::size_t i = 0; i < concepts_.size(); ++i) concept_index_.emplace(concepts_[i].first, i);
    }
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (added > 0) {
        rebuild_idf();
        rebuild_index();
        clear_cache();
    }
    // Adds to the constructor's time, so the figure grows with each call.
    build_time_ms_ += elapsed;
    common::logger(MATRIX_BUILD_LOGGER).info("ProbabilityMatrix: +{} concepts from sources ({:.1f}ms)", added, elapsed);
    return added;
}

// The key is the bare name, without a prefix such as "proc:", so a name equal to a seed domain
// replaces that domain's concept. A name and keywords that yield no vector change nothing.
void ProbabilityMatrix::add_concept(const std::string& name, const std::string& domain,
                                    const std::vector<std::string>& keywords, std::optional<IntentType> intent_type,
                                    double weight) {
    std::vector<std::string> parts = {name};
    parts.insert(parts.end(), keywords.begin(), keywords.end());
    // Done before locking to keep the exclusive section short. The constructor calls
    // text_to_vector with mu_ held, so that function must not lock mu_ itself.
    SparseVector v = text_to_vector(common::join(parts, " "));
    if (v.empty()) return;
    const IntentType intent = intent_type ? *intent_type : domain_intent(domain).value_or(IntentType::UNKNOWN);
    std::unique_lock lock(mu_);
    insert_concept(name, ConceptEntry{name, domain, intent, std::move(v), keywords, weight, {}});
    // A full rebuild, because a replaced concept may have lost features that the old index still
    // lists for it.
    rebuild_index();
    clear_cache();
}

// Raises the same counts that the priors started, so observed transitions gradually outweigh them.
// An unknown previous intent gets a new row.
void ProbabilityMatrix::record_transition(const std::string& prev_intent, const std::string& current_intent) {
    std::unique_lock lock(mu_);
    auto row = std::find_if(transitions_.begin(), transitions_.end(), [&](const auto& r) { return r.first == prev_intent; });
    if (row == transitions_.end()) {
        transitions_.emplace_back(prev_intent, std::vector<std::pair<std::string, double>>{});
        row = std::prev(transitions_.end());
    }
    auto cell = std::find_if(row->second.begin(), row->second.end(), [&](const auto& c) { return c.first == current_intent; });
    if (cell == row->second.end()) row->second.emplace_back(current_intent, 1.0);
    else cell->second += 1.0;
    // Cell and total go up together under one lock, so a reader never sees one without the other.
    row_totals_[prev_intent] += 1.0;
    clear_cache();
}

// The caller must hold mu_. Additive smoothing: with smoothing k, a count of 3 in a row totalling
// 7 gives (3 + k) / (7 + 15k), and an unseen pair still gets k / (7 + 15k). A previous intent
// without a row gives 1/15, the same value the formula yields for a total of 0.
double ProbabilityMatrix::transition_prob_locked(const std::string& prev, const std::string& next) const {
    const auto row = std::find_if(transitions_.begin(), transitions_.end(), [&](const auto& r) { return r.first == prev; });
    if (row == transitions_.end()) return 1.0 / INTENT_COUNT;
    double count = 0.0;
    for (const auto& [n, c] : row->second)
        if (n == next) count = c;
    const auto total = row_totals_.find(prev);
    return (count + TRANSITION_SMOOTHING) /
           ((total == row_totals_.end() ? 0.0 : total->second) + TRANSITION_SMOOTHING * INTENT_COUNT);
}

double ProbabilityMatrix::get_transition_prob(const std::string& prev_intent, const std::string& next_intent) const {
    std::shared_lock lock(mu_);
    return transition_prob_locked(prev_intent, next_intent);
}

std::size_t ProbabilityMatrix::concept_count() const {
    std::shared_lock lock(mu_);
    return concepts_.size();
}

std::vector<std::string> ProbabilityMatrix::domain_list() const {
    std::shared_lock lock(mu_);
    // The set removes repeats and sorts the names.
    std::set<std::string> domains;
    for (const auto& [key, c] : concepts_) domains.insert(c.domain);
    return {domains.begin(), domains.end()};
}

Json ProbabilityMatrix::stats() const {
    // Runs before any lock is taken here, because domain_list locks mu_ itself and one thread must
    // not lock it twice.
    const auto domains = domain_list();
    std::size_t queries = 0, hits = 0, cache_size = 0;
    {
        // Released before mu_ is taken: writers hold mu_ while they wait for cache_mu_, so holding
        // the two the other way round could deadlock. The figures may thus come from slightly
        // different moments.
        std::lock_guard lock(cache_mu_);
        queries = total_queries_;
        hits = cache_hits_;
        cache_size = cache_.size();
    }
    std::shared_lock lock(mu_);
    std::size_t entries = 0;
    for (const auto& [prev, row] : transitions_) entries += row.size();
    // No queries yet gives 0 instead of a division by zero; 1 hit in 4 queries is reported as
    // "25.0%".
    const double rate = queries ? static_cast<double>(hits) / static_cast<double>(queries) * 100.0 : 0.0;
    return Json{{"total_concepts", concepts_.size()},
                {"total_queries", queries},
                {"cache_hits", hits},
                {"cache_hit_rate", common::fixed_text(rate, 1) + "%"},
                {"cache_size", cache_size},
                {"build_time_ms", common::py_round(build_time_ms_, 1)},
                {"transition_entries", entries},
                {"domains", domains},
                {"idf_features", idf_features_}};
}

}  // namespace pipeline::brain::v2::language
