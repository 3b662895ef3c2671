// The learned-knowledge search and its compressed twin.

#include "pipeline/brain/v2/hub/knowledge_search.h"

#include <algorithm>
#include <unordered_set>

#include "common/fs.h"
#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/knowledge_memory_internal.h"
#include "pipeline/brain/v2/hub/knowledge_relevance.h"
#include "pipeline/brain/v2/hub/knowledge_search_internal.h"
#include "pipeline/brain/v2/knowledge/knowledge_files.h"
#include "pipeline/brain/v2/store/compressed_index.h"

namespace pipeline::brain::v2::hub {

namespace fs = std::filesystem;
using common::Json;

namespace {

// Borrows its entry from the maps or from a local container, so it must not outlive the read guard
// or the container behind it.
struct Taken {
    const Json* entry;
    double score;
    std::string id;
};

struct Caps {
    std::size_t candidates, per_keyword;
};

// Search keywords: the query words that are not signal words (all of them when that leaves none).
std::vector<std::string> search_keywords(const QueryInfo& q) {
    std::vector<std::string> keys;
    for (const auto& w : q.words)
        if (!is_signal_word(w)) keys.push_back(w);
    // A query made up only of signal words would otherwise have nothing to look up.
    return keys.empty() ? q.words : keys;
}

// Concept words and synonyms widen the query words before the weights are summed.
void expand_query(QueryInfo& q, const SearchSignals& signals, bool with_concepts) {
    if (signals.synonyms) {
        // Loops over a copy because add_query_word changes the query while the loop runs. This
        // also means that synonyms of synonyms are not looked up.
        const auto words = q.words;
        for (const auto& w : words) {
            // Caught for each word, so one failing lookup costs only that word's synonyms.
            try {
                for (const auto& s : signals.synonyms(w)) add_query_word(q, s);
            } catch (const std::exception&) {
            }
        }
    }
    if (with_concepts && signals.similar_concepts) {
        try {
            for (const auto& c : signals.similar_concepts(q.normalised, 3)) {
                // Weak matches and one-character names would widen the query with noise.
                if (c.similarity <= 0.2 || common::cp_length(c.name) <= 1) continue;
                for (const auto& w : long_words(common::lower(c.name))) add_query_word(q, w);
            }
        } catch (const std::exception&) {
        }
    }
}

std::string title_or_question(const Json& e) {
    std::string t = knowledge_text_field(e, "title");
    return t.empty() ? knowledge_text_field(e, "question") : t;
}

// The best `top_n` entries about what the query asks; an entry that only shares its wording is left out.
std::vector<Json> finish(std::vector<Taken>& taken, int top_n, const std::string& query) {
    // A stable sort leaves entries with equal scores in the order they were taken.
    std::stable_sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) { return a.score > b.score; });
    std::vector<Json> out;
    for (std::size_t i = 0; i < taken.size() && int(out.size()) < top_n; ++i) {
        // Skipped entries don't use up a place: with top_n 3 and an irrelevant best hit, the next
        // three relevant ones are returned.
        if (!entry_relevant(*taken[i].entry, query)) continue;
        Json copy = *taken[i].entry;
        // Set on the copy, so the score never reaches the stored entry.
        copy["_search_score"] = taken[i].score;
        out.push_back(std::move(copy));
    }
    return out;
}

}  // namespace

KnowledgeSearch::KnowledgeSearch(KnowledgeMemory& memory, KnowledgeSearchOptions options)
    : memory_(memory), options_(std::move(options)) {}

// Gathers candidates from the keyword lists, scores them, adjusts the scores with self rules,
// concepts and reranking, and returns copies of the best. An empty memory gives an empty result,
// and a memory in compressed mode is searched by the twin below.
std::vector<Json> KnowledgeSearch::_search_learned(const std::string& query, int top_n,
                                                   const std::string& subject_filter) {
    {
        auto r = memory_.read();
        if (r.maps.compressed) {
            // The lock has to be let go before the call, because the compressed search takes a
            // read guard of its own.
            auto lock = std::move(r.lock);
            lock.unlock();
            return _search_learned_compressed(query, top_n, subject_filter);
        }
        if (r.maps.size() == 0) return {};
    }
    const Json intent = _detect_query_intent(query);
    std::vector<Json> results;
    {
        // A second guard: the intent was worked out without holding the lock, and nothing from the
        // first guard is carried over.
        auto r = memory_.read();
        const KnowledgeMaps& maps = r.maps;
        QueryInfo q = analyse_query(query, intent, subject_filter);
        // Widening comes before finish_query, so that added words count in the weights too.
        expand_query(q, options_.signals, true);
        finish_query(q, maps);
        const Caps caps = q.intent == "compare" ? Caps{400, 150} : Caps{200, 60};

        auto keys = search_keywords(q);
        auto list_len = [&](const std::string& k) {
            auto it = maps.keyword_index.find(k);
            return it == maps.keyword_index.end() ? std::size_t(0) : it->second.size();
        };
        // Rarest keyword first, so telling words choose their candidates before common ones fill
        // the cap. With lists of 300, 5 and 80 entries the order is 5, 80, 300, giving at most 5 +
        // 60 + 60 candidates.
        std::stable_sort(keys.begin(), keys.end(),
                         [&](const std::string& a, const std::string& b) { return list_len(a) < list_len(b); });
        std::vector<uint32_t> candidates;
        std::unordered_set<uint32_t> seen;
        for (const auto& k : keys) {
            auto it = maps.keyword_index.find(k);
            if (it != maps.keyword_index.end()) {
                // Priority entries stand at the front of a list, so cutting its tail drops
                // ordinary ones first.
                const std::size_t n = std::min(caps.per_keyword, it->second.size());
                for (std::size_t i = 0; i < n; ++i)
                    if (seen.insert(it->second[i]).second) candidates.push_back(it->second[i]);
            }
            // Checked after a whole keyword, so the cap can be passed by part of one list: 199
            // candidates plus 60 gives 259.
            if (candidates.size() >= caps.candidates) break;
        }

        std::vector<Taken> taken;
        bool early = false;
        for (uint32_t slot : candidates) {
            double score = 0.0;
            const Verdict v = score_entry(maps.entries[slot], q, maps, ScorerMode{}, score);
            if (v == Verdict::drop) continue;
            if (v == Verdict::take_and_stop) {
                // A decisive entry replaces all those taken before it and skips the boosts and the
                // reranking below.
                taken = {Taken{&maps.entries[slot], score, maps.ids[slot]}};
                early = true;
                break;
            }
            taken.push_back(Taken{&maps.entries[slot], score, maps.ids[slot]});
        }
        if (!early) {
            if (options_.signals.self_rules) {
                try {
                    std::vector<std::string> rules;
                    for (const auto& rule : options_.signals.self_rules(query)) rules.push_back(common::lower(rule));
                    for (auto& t : taken) {
                        const std::string subject = common::lower(knowledge_text_field(*t.entry, "subject"));
                        const auto title_words = long_words(common::lower(knowledge_text_field(*t.entry, "title")), 2);
                        // The first rule that matches raises the entry and ends the loop, so
                        // several matching rules don't add up. Naming the subject is worth 2.0, a
                        // title word 1.0.
                        for (const auto& rule : rules) {
                            if (!subject.empty() && rule.find(subject) != std::string::npos) {
                                t.score += 2.0;
                                break;
                            }
                            if (std::any_of(title_words.begin(), title_words.end(),
                                            [&](const std::string& w) { return rule.find(w) != std::string::npos; })) {
                                t.score += 1.0;
                                break;
                            }
                        }
                    }
                } catch (const std::exception&) {
                }
            }
            if (options_.signals.similar_concepts) {
                try {
                    // Concepts can bring in entries that no keyword found. The factor 10 puts a
                    // similarity on the scale of the scores, so 0.6 enters as 6.0.
                    for (const auto& c : options_.signals.similar_concepts(q.normalised, 5)) {
                        const Json* e = c.source_id.empty() ? nullptr : maps.find(c.source_id);
                        if (!e) continue;
                        const bool named = std::any_of(taken.begin(), taken.end(), [&](const Taken& t) {
                            return title_or_question(*t.entry) == c.name;
                        });
                        // Skips concepts whose entry is already taken under that name, and entries
                        // with an answer too short to be of use.
                        if (named || common::cp_length(knowledge_text_field(*e, "answer")) < 3) continue;
                        taken.push_back(Taken{e, c.similarity * 10.0, c.source_id});
                    }
                } catch (const std::exception&) {
                }
            }
            for (auto& t : taken) {
                try {
                    // If reranking throws, the entry keeps the score it had.
                    t.score = rerank_score(*t.entry, t.score, q, maps, options_.signals.semantic_similarity);
                } catch (const std::exception&) {
                }
            }
        }
        // Must run while the guard is held, as the taken entries point into the maps; the results
        // are copies and may leave it.
        results = finish(taken, top_n, query);
    }
    // Runs after the guard is released, so writing the log file doesn't hold up users of the
    // memory.
    record_access(results);
    return results;
}

// Runs fn on the compressed index and returns its count, or nullopt when there is no such index.
// The shared pointer keeps the index alive if the memory lets go of it meanwhile. fn runs under
// the mutex the compressed search also takes, so it must not start such a search itself.
std::optional<std::size_t> KnowledgeSearch::with_compressed_index(
    const std::function<std::size_t(store::CompressedKeyIndex&)>& fn) {
    std::shared_ptr<store::CompressedKeyIndex> index;
    {
        auto r = memory_.read();
        index = r.maps.compressed;
    }
    if (!index) return std::nullopt;
    std::lock_guard index_lock(compressed_mutex_);
    return fn(*index);
}

std::vector<Json> KnowledgeSearch::_search_learned_compressed(const std::string& query, int top_n,
                                                              const std::string& subject_filter) {
    std::shared_ptr<store::CompressedKeyIndex> index;
    std::unordered_map<std::string, double> idf;
    {
        auto r = memory_.read();
        index = r.maps.compressed;
        // Copied so that the read guard can end here and the rest works without the memory's lock.
        idf = r.maps.idf;
    }
    if (!index) return {};
    const Json intent = _detect_query_intent(query);
    KnowledgeMaps weights;  // only its weights are read: empty in compressed mode
    weights.idf = std::move(idf);
    QueryInfo q = analyse_query(query, intent, subject_filter);
    // Concepts don't widen the words here; they only add entries further down.
    expand_query(q, options_.signals, false);
    finish_query(q, weights);
    const bool compare = q.intent == "compare";
    std::vector<std::pair<std::int64_t, Json>> fetched;
    std::vector<ConceptMatch> concepts;
    // Held to the end of the function, since the concept lookups below use the index again.
    std::lock_guard index_lock(compressed_mutex_);
    try {
        std::optional<std::string> domain;
        // "general" counts as no filter, so the index searches across all domains.
        if (!subject_filter.empty() && subject_filter != "general") domain = subject_filter;
        std::vector<std::int64_t> ids;
        for (const auto& [id, text_id] : index->search(search_keywords(q), compare ? 150 : 60, compare ? 300 : 120, domain))
            ids.push_back(id);
        fetched = index->get_entries(ids);
    } catch (const std::exception& e) {
        common::logger(KM_LOGGER).debug("Compressed search failed: {}", e.what());
        return {};
    }
    std::vector<Json> holders;
    std::vector<Taken> taken;
    for (const auto& [id, entry] : fetched) {
        double score = 0.0;
        const Verdict v = score_entry(entry, q, weights, ScorerMode{.compressed = true}, score);
        if (v == Verdict::drop) continue;
        taken.push_back(Taken{&entry, score, std::to_string(id)});
        // Stops the scoring but, unlike the search over the maps, keeps the entries taken earlier
        // and still goes through concepts and reranking.
        if (v == Verdict::take_and_stop) break;
    }
    std::vector<Json> concept_entries;
    if (options_.signals.similar_concepts) {
        try {
            concepts = options_.signals.similar_concepts(q.normalised, 5);
            for (const auto& c : concepts) {
                if (c.source_id.empty()) continue;
                const bool named = std::any_of(taken.begin(), taken.end(), [&](const Taken& t) {
                    return knowledge_text_field(*t.entry, "title") == c.name;
                });
                if (named) continue;
                if (auto e = index->get_entry_by_str_id(c.source_id);
                    e && common::cp_length(knowledge_text_field(*e, "answer")) >= 3)
                    concept_entries.push_back(std::move(*e));
                else
                    continue;
                // The pointer stays null for now because concept_entries may move its elements as
                // it grows. The entry is stored before this marker, so an exception between the
                // two can't leave a marker without an entry.
                taken.push_back(Taken{nullptr, c.similarity * 10.0, c.source_id});
            }
        } catch (const std::exception&) {
        }
    }
    std::size_t ci = 0;
    // The list no longer grows, so its addresses are final. Markers and entries were added in the
    // same order, which lets a running index pair them.
    for (auto& t : taken)
        if (!t.entry) t.entry = &concept_entries[ci++];
    for (auto& t : taken) {
        try {
            t.score = rerank_score(*t.entry, t.score, q, weights, options_.signals.semantic_similarity);
        } catch (const std::exception&) {
        }
    }
    return finish(taken, top_n, query);
}

// Counts how often entries are returned, in memory first, and adds the counts to the log file on
// every tenth search that found something.
void KnowledgeSearch::record_access(const std::vector<Json>& results) {
    if (results.empty()) return;
    try {
        std::lock_guard lock(access_mutex_);
        for (const auto& e : results) {
            std::string key = knowledge_text_field(e, "id");
            // An entry without an id is counted under the first 40 characters of its question, so
            // entries sharing that beginning share one count.
            if (key.empty()) key = common::cp_prefix(knowledge_text_field(e, "question"), 40);
            auto it = std::find_if(access_buffer_.begin(), access_buffer_.end(), [&](auto& p) { return p.first == key; });
            if (it == access_buffer_.end()) access_buffer_.emplace_back(key, 1);
            else ++it->second;
        }
        if (++searches_with_results_ % 10 != 0) return;
        const fs::path path = memory_.data_dir() / "search_access_log.json";
        // Covers reading, adding and writing back, so that another holder of this file's mutex
        // can't change the file in between.
        std::lock_guard file_lock(knowledge::knowledge_file_mutex(path));
        Json counts = Json::object();
        std::error_code ec;
        // A log of 10000000 bytes or more is not read, and counting starts again from empty. A
        // failed size query returns the largest value and so ends the same way.
        if (fs::exists(path) && fs::file_size(path, ec) < 10000000) {
            counts = common::read_json_or(path, Json::object());
            if (!counts.is_object()) counts = Json::object();
        }
        for (const auto& [key, n] : access_buffer_) {
            // A stored value that is not an integer counts as 0 instead of failing the whole
            // update.
            const int64_t old = counts.contains(key) && counts[key].is_number_integer() ? counts[key].get<int64_t>() : 0;
            counts[key] = old + n;
        }
        access_buffer_.clear();
        common::write_json_atomic(path, counts, 2, 0600);
    } catch (const std::exception&) {
        // Access counts are advisory; a failure to keep them never fails a search.
    }
}

std::function<std::vector<Json>(const std::string&, int)> KnowledgeSearch::search_fn() {
    // Captures this object by pointer, so the returned function must not be called after the
    // search object is gone.
    return [this](const std::string& q, int n) { return _search_learned(q, n); };
}

}  // namespace pipeline::brain::v2::hub
