#pragma once
// Semantic analyser: meaning that single keywords miss, Thai first and English second, from fixed tables.
// Negation scopes (double negation cancels out) and fixed phrases that change meaning.
//
// One SemanticNLU is shared by the hub's threads; every public member may be called from any thread
// (one mutex guards the learnable tables and the counters). Positions are code-point offsets.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::language {

struct NegationResult {
    bool has_negation = false;
    std::vector<std::string> negated_terms;
    std::vector<std::pair<std::size_t, std::size_t>> negation_scope;  // [start, end) in code points
    bool is_double_negation = false;
    double confidence = 0.0;
    common::Json to_dict() const;
};

struct PhraseMatch {
    std::string phrase;
    std::string meaning;
    std::string phrase_type;
    std::size_t start = 0;
    std::size_t end = 0;  // exclusive
    double confidence = 0.0;
    common::Json to_dict() const;  // "phrase_type" appears under "type"
};

struct PhraseValue {
    std::string meaning;
    std::string type;
};

// Character trie of phrases. Not synchronised: its owner guards it.
class PhraseTrie {
  public:
    struct Hit {
        std::size_t start;
        std::size_t end;
        std::string text;
        PhraseValue value;
    };

    void insert(std::string_view phrase, PhraseValue value);
    // Non-overlapping matches: by start, the longest first at one start, each after the last one kept.
    std::vector<Hit> search_all(std::string_view text) const;
    std::size_t size() const { return size_; }

  private:
    struct Node {
        std::vector<std::pair<char32_t, std::size_t>> children;
        bool terminal = false;
        PhraseValue value;
    };
    std::vector<Node> nodes_{1};
    std::size_t size_ = 0;
};

class SemanticNLU {
  public:
    SemanticNLU();

    NegationResult detect_negation(std::string_view text);
    // Confidence 0.95 for each match; counts the matches.
    std::vector<PhraseMatch> match_phrases(std::string_view text);
    bool is_negated(std::string_view text) { return detect_negation(text).has_negation; }

    // Adds to the trie only; negation detection keeps consulting the built-in phrase table.
    void learn_phrase(std::string_view phrase, std::string_view meaning, std::string_view phrase_type);
    void learn_negation_word(std::string_view word);

  private:
    void rebuild_negation_words();
    void init_sentiment_tables();
    NegationResult detect_negation_locked(const std::u32string& text);
    std::vector<PhraseMatch> match_phrases_locked(std::string_view text);

    mutable std::mutex mu_;  // guards every member below
    std::vector<std::u32string> direct_negations_;  // table order, learned words appended
    std::vector<std::u32string> contractions_;
    std::vector<std::u32string> negation_words_;    // both lists, longest first
    std::vector<std::u32string> direct_by_length_;  // direct words, longest first
    std::vector<std::u32string> negation_phrases_;  // longest first
    std::vector<std::u32string> double_patterns_;   // longest first
    PhraseTrie trie_;
    std::size_t total_negations_found_ = 0;
    std::size_t total_phrases_found_ = 0;
};

}  // namespace pipeline::brain::v2::language
