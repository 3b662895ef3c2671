#pragma once
// The Thai word cutter: splits mixed Thai, English and number text into words. Thai runs are cut by
// dictionary longest match forward (a code-point trie, so each position costs the length of its match);
// ASCII letter runs and numbers are tokens of their own. It also tags words with a part of speech,
// prepares index terms, forms n-grams and noun phrases, and reads the shared synonym and entity files.
//
// The dictionary is a built-in set of 686 words plus the words of the optional data files
// "thai_dictionary.json" and "thai_stopwords.json" of the data folder (read at construction), and grows
// through add_word, add_words, add_from_km and load_entities; nothing removes a word. Every length
// counts Unicode code points. Text operations never fail on any text (invalid UTF-8 is replaced).
//
// Threads: an instance may be shared (get_instance is); cutting takes a shared lock and additions an
// exclusive one, so any thread may call anything. An addition waits only for the cuts already running,
// never for cuts that start after it.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pipeline/brain/v2/store/code_point_trie.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {

// Part-of-speech tags.
inline constexpr std::string_view POS_NOUN = "NOUN";
inline constexpr std::string_view POS_VERB = "VERB";
inline constexpr std::string_view POS_ADJ = "ADJ";
inline constexpr std::string_view POS_ADV = "ADV";
inline constexpr std::string_view POS_PARTICLE = "PART";
inline constexpr std::string_view POS_CONJ = "CONJ";
inline constexpr std::string_view POS_PREP = "PREP";
inline constexpr std::string_view POS_PRON = "PRON";
inline constexpr std::string_view POS_NUM = "NUM";
inline constexpr std::string_view POS_UNKNOWN = "UNK";

// Entity types of the entity file.
inline constexpr std::string_view ENTITY_PLACE = "PLACE";
inline constexpr std::string_view ENTITY_ORG = "ORG";
inline constexpr std::string_view ENTITY_PERSON = "PERSON";

// Words of a dictionary-file category longer than this are refused; it bounds the cost per position.
inline constexpr std::size_t MAX_FILE_WORD_LENGTH = 40;
// Longest word length of an empty dictionary.
inline constexpr std::size_t DEFAULT_MAX_WORD_LENGTH = 20;

inline constexpr std::string_view DICTIONARY_FILE = "thai_dictionary.json";
inline constexpr std::string_view STOPWORDS_FILE = "thai_stopwords.json";
inline constexpr std::string_view SYNONYMS_FILE = "thai_synonyms.json";
inline constexpr std::string_view ENTITIES_FILE = "thai_entities.json";

class ThaiWordCutter {
  public:
    // Builds the dictionary and POS map and reads the dictionary and stop-word files of `data_dir`
    // (absent: the installation's data folder, common::brain_data_dir(), whose dictionary, when it has
    // none, is the one the program ships). Missing or damaged files are tolerated (a damaged one is
    // logged and adds nothing).
    explicit ThaiWordCutter(std::optional<std::filesystem::path> data_dir = std::nullopt);
    ThaiWordCutter(const ThaiWordCutter&) = delete;
    ThaiWordCutter& operator=(const ThaiWordCutter&) = delete;

    // The process-wide cutter over the installation's data folder, created once on first use and never
    // destroyed.
    static ThaiWordCutter& get_instance();

    // Word tokens, in order.
    std::vector<std::string> cut(std::string_view text) const;
    // Each token of cut with its tag.
    std::vector<std::pair<std::string, std::string>> cut_with_pos(std::string_view text) const;
    // Index terms: tokens without punctuation, lone marks and stop words; ASCII words lower-cased.
    std::vector<std::string> tokenize_for_index(std::string_view text) const;
    // The n-grams, each the n tokens joined by one blank; empty when there are fewer than n tokens.
    static std::vector<std::string> make_ngrams(const std::vector<std::string>& tokens, std::size_t n);
    // Runs of noun, adjective and unknown tokens, joined without separator, of at least 2 characters.
    std::vector<std::string> extract_key_phrases(std::string_view text) const;

    // Adds one word (stripped; empty is ignored) to the dictionary and the custom set; a tag other than
    // UNK is recorded.
    void add_word(std::string_view word, std::string_view tag = POS_UNKNOWN);
    // Adds the new non-empty stripped words untagged; returns how many were new.
    std::size_t add_words(const std::vector<std::string>& words);
    // Adds the Thai runs of knowledge entries' titles and tags (a map of entry id to entry) that are not
    // in the dictionary yet; returns how many were added.
    std::size_t add_from_km(const nlohmann::ordered_json& entries);

    std::size_t dict_size() const;
    // Dictionary membership of one whole word.
    bool contains(std::string_view word) const;
    // The word's tag, or nothing when the POS map has none.
    std::optional<std::string> pos_of(std::string_view word) const;
    // A loaded stop word; with no stop words loaded, a built-in particle.
    bool is_stopword(std::string_view word) const;
    std::size_t max_word_length() const;

    // Reads the synonym file anew: each word of a group maps to the other words of its groups.
    std::map<std::string, std::set<std::string>> load_synonyms() const;
    // Reads the entity file anew: entity name to type; names of at least 2 characters not yet in the
    // dictionary are added as nouns.
    std::map<std::string, std::string> load_entities();

    // {total_words, custom_words, max_word_length, pos_tagged, stopwords, data_dir}
    nlohmann::ordered_json stats() const;

    const std::filesystem::path& data_dir() const { return data_dir_; }

  private:
    void build_builtin();
    void load_dictionary_file();
    void load_stopword_file();
    // Callers hold mu_ exclusively.
    bool insert_word(const std::string& word);
    void recompute_max_length();
    std::vector<std::string> cut_locked(std::string_view text) const;
    std::string tag_of_token(const std::string& token) const;

    const std::filesystem::path data_dir_;
    // The installation's data folder without a dictionary of its own cuts with the shipped one.
    const bool shipped_dictionary_;
    std::unordered_set<std::string> builtin_particles_;

    // Guards everything below: the dictionary (set and trie), the POS map, the custom set, the longest
    // word length and the stop-word sets.
    mutable WriterFirstMutex mu_;
    std::unordered_set<std::string> words_;
    CodePointTrie trie_;
    std::unordered_map<std::string, std::string> pos_;
    std::unordered_set<std::string> custom_;
    std::size_t max_len_ = DEFAULT_MAX_WORD_LENGTH;
    std::unordered_set<std::string> stopwords_;
    std::unordered_set<std::string> safe_stopwords_;
};

}  // namespace pipeline::brain::v2::store
