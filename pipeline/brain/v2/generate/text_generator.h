#pragma once
// The text generator: a short Thai text about a topic from stored answers, without a language model. The
// text is planned as sections chosen by the intent, each written from the facts with fixed sentence frames
// and connectors; when no section can be written, a character-trigram model (`NGramModel`) learned from
// the same answers continues the topic instead. It also paraphrases and continues texts.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::generate {

struct TextPlan {
    std::string topic;
    std::string intent;
    std::vector<std::string> sections;
    int target_length = 200;
    std::string tone = "formal";

    common::Json to_dict() const;
};

struct GeneratedText {
    std::string text;
    std::string method;
    double novelty = 0.0;
    double coherence = 0.0;
    double confidence = 0.0;

    // At least 20 characters and a confidence above 0.2.
    bool success() const;
    common::Json to_dict() const;
};

// Tokens of the n-gram model: chunks split at white space and at , . ; : ! ? ( ) （ ） 「 」 。 、 (each kept
// as a chunk), and chunks longer than 3 characters that hold Thai cut into pieces of 3.
std::vector<std::string> ngram_tokens(std::string_view text);

// Counts of next tokens after each token pair and each token. Not locked: its owner serialises access.
class NGramModel {
  public:
    // Counts every text of at least 3 tokens; builds add up.
    void build(const std::vector<std::string>& texts);
    bool is_built() const { return total_tokens_ > 0; }
    // The seed followed by up to `max_tokens` drawn tokens; the seed unchanged when unbuilt or empty.
    std::vector<std::string> generate(const std::vector<std::string>& seed, std::mt19937_64& rng,
                                      int max_tokens = 50, double temperature = 0.8) const;
    // Mean trigram probability over the positions whose pair and successor were seen.
    double score_text(const std::vector<std::string>& tokens) const;
    // The up to `n` most frequent successors of `token`, first seen first among equals.
    std::vector<std::string> top_successors(const std::string& token, std::size_t n) const;

    std::size_t vocab_size() const { return token_counts_.size(); }
    int64_t total_tokens() const { return total_tokens_; }
    std::size_t trigram_count() const { return trigram_entries_; }

    struct Successors {
        std::vector<std::pair<std::string, int64_t>> counts;  // in order of first sight
        std::unordered_map<std::string, std::size_t> index;
        int64_t total = 0;
        void add(const std::string& token);
    };

  private:
    std::unordered_map<std::string, Successors> trigrams_;  // "a\x1fb" -> next
    std::unordered_map<std::string, Successors> bigrams_;
    std::unordered_map<std::string, int64_t> token_counts_;
    int64_t total_tokens_ = 0;
    std::size_t trigram_entries_ = 0;
};

// Keywords of a title: runs of 2+ Thai-block characters, then runs of 2+ Latin letters, less stop words.
std::vector<std::string> extract_keywords(std::string_view text);
// A fact without its leading "คำตอบ:", "อธิบาย:", "คือ", "หมายถึง", cut near 150 characters.
std::string fact_core(std::string_view fact);
// The first frame of `structure` whose slots all have values, filled in; "" otherwise.
std::string compose_sentence(std::string_view structure, const std::map<std::string, std::string>& slots);
// `text` cut at its last blank before `max_length` when that blank lies beyond half of it; a text may
// therefore stay longer than `max_length`.
std::string cut_to_length(const std::string& text, int max_length);
// The share of the text's 4-character windows (lower-cased) found in none of the facts; 1.0 without facts.
double novelty_of(const std::string& text, const std::vector<std::string>& facts);
TextPlan plan_text(const std::string& topic, const std::string& intent,
                   const std::vector<std::string>& facts = {}, int target_length = 200);

// One generator per owner. Safe to call from any thread: one lock guards the model, index and generator.
class TextGenerator {
  public:
    explicit TextGenerator(std::optional<uint64_t> seed = std::nullopt);

    // Entries are maps with "title" (or "question") and "answer"; builds add up.
    void build(const std::vector<common::Json>& entries);
    bool is_built() const;
    // Absent or empty `facts` are looked up by the topic's keywords.
    GeneratedText generate(const std::string& topic, const std::string& intent = "explain",
                           const std::optional<std::vector<std::string>>& facts = std::nullopt,
                           int max_length = 300);
    std::string paraphrase(const std::string& text);
    std::string continue_text(const std::string& prefix, int max_tokens = 30);
    // {"built", "facts", "ngram_built", "vocab_size"}.
    common::Json stats() const;
    // The trigram text `generate` falls back to: the topic's tokens continued by up to max_length // 3
    // tokens, cut to `max_length` (method "ngram"); empty when the topic has no tokens.
    GeneratedText ngram_text(const std::string& topic, int max_length = 300);

  private:
    std::vector<std::string> find_facts(const std::string& topic) const;
    std::string write_section(const std::string& section, const std::string& topic,
                              const std::vector<std::string>& facts, std::vector<bool>& used);
    std::string connector(std::string_view kind);
    GeneratedText ngram_fallback(const std::string& topic, int max_length);

    mutable std::mutex mu_;  // guards everything below
    std::mt19937_64 rng_;
    NGramModel ngram_;
    std::unordered_map<std::string, std::vector<std::string>> index_;  // keyword -> answers
    std::vector<std::string> facts_;
};

}  // namespace pipeline::brain::v2::generate
