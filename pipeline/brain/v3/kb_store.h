#pragma once
// The answer engine's knowledge store: the question-and-answer entries of the brain engine's knowledge
// memory ("rerudi2_knowledge_memory.json") and the core facts ("core_facts.json") of the installation's
// data folder, with an inverted word index and inverse document frequencies for keyword search. It loads
// once, from its index cache ("roreze3/kb_index_cache.pkl") when the cache still matches the knowledge
// file, and takes additions at run time that are never written back.
//
// A knowledge or core-facts file that cannot be parsed is logged and set aside (renamed, never
// overwritten) and the store is built from the rest. The knowledge file is parsed as a stream, so only
// the cut text and answer of each entry are ever held.
//
// Threads: a KBStore holds no lock; the answer adapter serialises every call into the engine and its
// stores. get_kb_store itself may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::store {
class ThaiWordCutter;
}

namespace pipeline::brain::v3 {

struct EngineStages;

inline constexpr std::string_view KNOWLEDGE_MEMORY_FILE = "rerudi2_knowledge_memory.json";
inline constexpr std::string_view CORE_FACTS_FILE = "core_facts.json";
inline constexpr std::string_view KB_CACHE_FILE = "kb_index_cache.pkl";
inline constexpr std::size_t KB_TEXT_CHARS = 500;
inline constexpr std::size_t KB_ANSWER_CHARS = 2000;
inline constexpr std::size_t MIN_RUNTIME_ANSWER_CHARS = 10;
// Weight of a word that occurs in (nearly) every document, whose inverse document frequency is zero or
// negative: a match still counts, but below any informative word, so more matches rank higher.
inline constexpr double NON_INFORMATIVE_WEIGHT = 1e-9;

// One stored entry or core fact.
struct KBEntry {
    std::string text;
    std::string answer;
    std::string domain;
};

// One search hit; `source` is "core_facts" or "kb_keyword".
struct KBResult {
    std::string id;
    std::string text;
    std::string answer;
    double score = 0.0;
    std::string source;
    common::Json to_dict() const;
};

// Insertion-ordered map of id to entry (the order decides index order and ties).
class KBEntryMap {
  public:
    // Inserts or replaces in place; returns the entry.
    KBEntry& put(const std::string& id, KBEntry entry);
    void erase(const std::string& id);
    const KBEntry* find(const std::string& id) const;
    bool contains(const std::string& id) const { return find(id) != nullptr; }
    std::size_t size() const { return map_.size(); }
    const std::vector<std::string>& ids() const { return order_; }
    void clear();

  private:
    std::vector<std::string> order_;
    std::unordered_map<std::string, KBEntry> map_;
};

class KBStore {
  public:
    // `data_dir` empty: the installation's data folder (common::brain_data_dir()). Without
    // `use_word_cutter` the store cuts words with its own fallback rules only.
    explicit KBStore(std::filesystem::path data_dir = {}, bool use_word_cutter = true);
    ~KBStore();
    KBStore(const KBStore&) = delete;
    KBStore& operator=(const KBStore&) = delete;

    // Loads the files (or the cache); does nothing once loaded. Never throws for bad files.
    void load(bool force_rebuild = false);

    std::optional<KBEntry> get(const std::string& entry_id) const;
    std::vector<KBResult> search_core_facts(const std::string& question, std::size_t top_k = 5);
    std::vector<KBResult> search_keyword(const std::string& question, std::size_t top_k = 10);
    // Run-time additions; the id, or nothing when refused or already present. Never persisted.
    std::optional<std::string> add_entry(const std::string& text, const std::string& answer,
                                         const std::string& domain = "",
                                         const std::string& source = "runtime");
    std::optional<std::string> add_core_fact(const std::string& keyword, const std::string& answer,
                                             const std::string& source = "runtime");
    // {kb_entries, core_facts, vocab_size, loaded}
    common::Json stats() const;

    bool loaded() const { return loaded_; }
    // The words the store indexes and searches with (lower-cased, longer than one character; may repeat).
    std::vector<std::string> tokenize(std::string_view text);
    std::optional<double> idf(const std::string& word) const;
    // Ids indexed under a word, in indexing order.
    std::vector<std::string> index_ids(const std::string& word) const;
    const std::filesystem::path& data_dir() const { return data_dir_; }
    std::filesystem::path cache_path() const { return data_dir_ / "roreze3" / KB_CACHE_FILE; }

  private:
    struct Fact {
        std::string lower_text;
        std::vector<std::string> words;  // distinct
    };
    struct SourceKey;

    void read_knowledge_memory();
    void read_core_facts();
    void put_core_fact(const std::string& id, KBEntry entry);
    void build_index();
    // Keyword search (kb_store_search.cpp): a word's weight, the full walk of every question word's list, and
    // the bounded ranking that scores exactly only documents that can still reach the best (nullopt when the
    // bound proves nothing).
    double word_weight(const std::string& word) const;
    void note_list_order();
    std::vector<std::pair<uint32_t, double>> full_ranking(const std::vector<std::string>& words, std::size_t top_k);
    std::optional<std::vector<std::pair<uint32_t, double>>> bounded_ranking(const std::vector<std::string>& words,
                                                                           std::size_t top_k);
    uint32_t doc_number(const std::string& id);
    SourceKey source_key();
    bool load_cache();
    void save_cache();
    v2::store::ThaiWordCutter* cutter();

    std::filesystem::path data_dir_;
    bool use_word_cutter_;
    bool loaded_ = false;
    enum class CutterState { untried, ready, unavailable } cutter_state_ = CutterState::untried;
    std::unique_ptr<v2::store::ThaiWordCutter> cutter_;

    KBEntryMap entries_;
    KBEntryMap core_facts_;
    // Per core fact id: its lower-cased text and distinct words, for the linear scan.
    std::unordered_map<std::string, Fact> fact_index_;
    // Every id the inverted index refers to, and its number there.
    std::vector<std::string> doc_ids_;
    std::unordered_map<std::string, uint32_t> doc_numbers_;
    std::unordered_map<std::string, std::vector<uint32_t>> inverted_;
    std::unordered_map<std::string, double> idf_;
    // Keyword-search scratch, by id number: the score, and the search that last touched it (so the
    // array needs no clearing between searches).
    struct Scratch {
        double score;
        uint32_t stamp;
        uint32_t words;  // bounded ranking: which of the question's words (by position) hold the document
    };
    std::vector<Scratch> scratch_;
    uint32_t next_stamp();
    uint64_t search_count_ = 0;
    // Every list in ascending document order, without repeats: what the bounded ranking needs.
    bool lists_ascending_ = true;
};

// The process-wide store, created and loaded on first call; `force_reload` builds a new one (ignoring
// the cache) and puts it in place of the old. Holders of the old store keep it alive until they let go.
std::shared_ptr<KBStore> get_kb_store(bool force_reload = false);

// Fills the engine's knowledge-store statistics slot from the process-wide store.
void install_kb_store(EngineStages& stages);

// The store's own word rules, used when the word cutter is unavailable.
std::vector<std::string> kb_fallback_words(std::string_view text);

}  // namespace pipeline::brain::v3
