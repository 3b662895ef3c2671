#pragma once
// The query analysis and the per-entry scorer of the knowledge search, shared by the search, its
// compressed twin and the benchmark's full-scan anchor.

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/hub/knowledge_memory.h"

namespace pipeline::brain::v2::hub {

struct QueryInfo {
    std::string normalised;
    std::size_t length = 0;                 // code points of the normalised query
    std::vector<std::string> words;         // query words, first-seen order
    std::unordered_set<std::string> word_set;
    std::vector<std::string> exact_concepts;  // words that make an exact match coherent
    std::vector<std::string> quoted;
    std::string category;
    std::string intent;
    std::vector<std::string> concepts;
    std::string lang;
    std::string subject_filter;
    double total_weight = 1.0;
};

enum class Verdict { drop, take, take_and_stop };

struct ScorerMode {
    bool compressed = false;  // no core-fact case, no core bonus, no garbage filter or source weight
};

// Lower-cased, with double and curly quotes read as apostrophes.
std::string normalise_query(const std::string& text);
// Words of `text` (apostrophes read as blanks) longer than one character and not search stop words.
std::vector<std::string> search_words(const std::string& text);
bool is_search_stop_word(const std::string& word);
bool is_signal_word(const std::string& word);
// Removes every stop and signal word from `text`, longest first so that a word inside another goes last.
std::string remove_stop_and_signal_words(std::string text);

// Fills everything but the words' synonyms and concept words.
QueryInfo analyse_query(const std::string& query, const common::Json& intent, const std::string& subject_filter);
// Adds `word` to the query words when it passes the word filter and is new.
void add_query_word(QueryInfo& q, const std::string& word);
void finish_query(QueryInfo& q, const KnowledgeMaps& maps);

Verdict score_entry(const common::Json& entry, const QueryInfo& q, const KnowledgeMaps& maps, ScorerMode mode,
                    double& score);
double rerank_score(const common::Json& entry, double base, const QueryInfo& q, const KnowledgeMaps& maps,
                    const std::function<std::optional<double>(const std::string&, const std::string&)>& semantic);

}  // namespace pipeline::brain::v2::hub
