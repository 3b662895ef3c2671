#pragma once
// Unified knowledge: the brain engine's in-memory store of free-text knowledge units in four layers of
// abstraction (1 fact, 2 pattern, 3 rule, 4 principle), with tag, domain and type indexes, a model-free text
// similarity search, undirected links, accuracy feedback, staleness, duplicate merging and a JSON form.
//
// The text measures used by every knowledge-layer module (bigram, word, combined similarity and keywords)
// live here once.
//
// Threads: a store has no lock. Its owner calls it from one thread at a time (or guards it with its own
// mutex, as the background learner does). Nodes are handed out as copies.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::knowledge {

// ---- text measures -------------------------------------------------------------------------------------

// Character bigrams of a lower-cased, stripped text (code points), and its word set. Cached per node.
struct TextSets {
    std::string norm;                // lower-cased and stripped
    std::vector<uint64_t> bigrams;   // sorted, unique
    std::vector<std::string> words;  // sorted, unique
};
TextSets text_sets(std::string_view text);

// Words: maximal runs of letters, digits, underscore or Thai-block characters in the lower-cased text.
std::vector<std::string> words_of(std::string_view text);
// Words of at least two characters that are not in `stop`, in order, repeats kept.
std::vector<std::string> keywords_of(std::string_view text, const std::unordered_set<std::string_view>& stop);
// Keywords with the store's 64 stop words.
std::vector<std::string> extract_keywords(std::string_view text);
const std::unordered_set<std::string_view>& unified_stop_words();

double bigram_similarity(std::string_view a, std::string_view b);
double word_similarity(std::string_view a, std::string_view b);
// 0.6 x bigram similarity + 0.4 x word similarity.
double combined_similarity(std::string_view a, std::string_view b);
// The same measures over precomputed sets.
double bigram_similarity(const TextSets& a, const TextSets& b);
double word_similarity(const TextSets& a, const TextSets& b);
double combined_similarity(const TextSets& a, const TextSets& b);

// (word, count) pairs, highest count first, equal counts in order of first sight; at most `n`.
std::vector<std::pair<std::string, int>> most_common(const std::vector<std::string>& words, std::size_t n);

// ---- records -------------------------------------------------------------------------------------------

inline constexpr std::size_t VALID_NODE_TYPE_COUNT = 5;
inline constexpr std::size_t VALID_DATA_TYPE_COUNT = 3;
bool is_valid_node_type(std::string_view t);
bool is_valid_data_type(std::string_view t);
bool is_valid_layer(int layer);

struct KnowledgeNode {
    std::string id;
    std::string content;
    std::string node_type = "fact";
    double confidence = 0.8;
    std::string data_type = "fact";
    std::string source = "user";
    double created = 0.0;
    double last_accessed = 0.0;
    int64_t access_count = 0;
    double accuracy = 1.0;
    std::vector<std::string> connections;
    std::vector<std::string> tags;
    int layer = 1;
    std::string domain = "general";
    common::Json metadata = common::Json::object();

    common::Json to_dict() const;
    // Missing keys take the defaults; a missing id gets a fresh UUID. Throws std::invalid_argument when
    // `d` is not an object or a field has the wrong kind.
    static KnowledgeNode from_dict(const common::Json& d);
};

struct AddOptions {
    std::string node_type = "fact";
    double confidence = 0.8;
    std::string data_type = "fact";
    std::string source = "user";
    std::optional<std::vector<std::string>> tags;  // absent: the first 10 keywords of the content
    std::string domain = "general";
    int layer = 1;
    std::optional<std::vector<std::string>> connections;
    common::Json metadata = common::Json::object();
};

struct SearchOptions {
    std::size_t max_results = 10;
    std::optional<std::string> domain;
    std::optional<std::string> node_type;
    double min_confidence = 0.0;
    double min_accuracy = 0.0;
};

struct DuplicatePair {
    std::string first;
    std::string second;
    double similarity = 0.0;
};

class UnifiedKnowledge {
  public:
    explicit UnifiedKnowledge(std::size_t max_nodes = 100000, common::Clock clock = common::system_clock());

    KnowledgeNode add(std::string_view content, const AddOptions& options = {});
    // Touches the node.
    std::optional<KnowledgeNode> get(const std::string& id);
    // Looks without touching; the pointer is valid until the next call that changes the store.
    const KnowledgeNode* peek(const std::string& id) const;
    bool remove(const std::string& id);
    // Sets every named field the record has (except "id"); unknown names are ignored.
    std::optional<KnowledgeNode> update(const std::string& id, const common::Json& fields);

    // Best first; equal scores keep insertion order. Touches each returned node.
    std::vector<KnowledgeNode> search(std::string_view query, const SearchOptions& options = {});
    std::vector<KnowledgeNode> search_by_tags(const std::vector<std::string>& tags, bool require_all = false,
                                              std::size_t max_results = 20) const;

    bool connect(const std::string& a, const std::string& b);
    bool disconnect(const std::string& a, const std::string& b);
    std::vector<KnowledgeNode> get_connected(const std::string& id, int depth = 1) const;
    std::optional<double> update_accuracy(const std::string& id, bool correct);

    std::vector<KnowledgeNode> get_by_domain(const std::string& domain) const;
    std::vector<KnowledgeNode> get_by_type(const std::string& node_type) const;
    std::vector<KnowledgeNode> get_by_tag(const std::string& tag) const;
    std::vector<KnowledgeNode> get_by_layer(int layer) const;

    std::vector<KnowledgeNode> get_stale(double max_age_days = 30.0, double min_accuracy = 0.3) const;
    std::size_t prune_stale(double max_age_days = 60.0, double min_accuracy = 0.2);

    common::Json get_stats() const;
    std::size_t size() const { return by_id_.size(); }
    bool contains(const std::string& id) const { return by_id_.count(id) > 0; }

    common::Json export_json() const;
    // Stores each readable item under its id (replacing a node of that id); bad items are logged and
    // skipped. Enforces no capacity and checks no connections.
    std::size_t import_json(const common::Json& data);
    void clear();

    std::vector<KnowledgeNode> get_all() const;
    std::vector<KnowledgeNode> get_recent(std::size_t count = 20) const;
    std::vector<KnowledgeNode> get_most_accessed(std::size_t count = 20) const;

    std::vector<DuplicatePair> find_duplicates(double threshold = 0.85) const;
    std::size_t merge_duplicates(double threshold = 0.85);

    std::size_t max_nodes() const { return max_nodes_; }
    double now() const { return clock_(); }

  private:
    using EvictKey = std::tuple<int, int64_t, double, uint64_t>;
    struct Entry {
        KnowledgeNode node;
        uint64_t seq = 0;
        TextSets sets;
        EvictKey key() const { return {node.layer, node.access_count, node.accuracy, seq}; }
    };

    Entry* find(const std::string& id);
    const Entry* find(const std::string& id) const;
    void index(const Entry& e);
    void unindex(const Entry& e);
    void touch(Entry& e);
    void store(KnowledgeNode node);  // stores or replaces by id, keeping the old position on replace
    void evict_one();
    std::vector<KnowledgeNode> nodes_of(const std::set<uint64_t>& seqs) const;
    const std::set<uint64_t>* index_set(const std::map<std::string, std::set<uint64_t>>& idx,
                                        const std::string& key) const;

    std::size_t max_nodes_;
    common::Clock clock_;
    uint64_t next_seq_ = 0;
    std::map<uint64_t, Entry> nodes_;  // insertion order
    std::unordered_map<std::string, uint64_t> by_id_;
    // Index keys map to sequence numbers, so each index lists its nodes in insertion order.
    std::map<std::string, std::set<uint64_t>> tag_index_;
    std::map<std::string, std::set<uint64_t>> domain_index_;
    std::map<std::string, std::set<uint64_t>> type_index_;
    std::set<EvictKey> evict_order_;
};

}  // namespace pipeline::brain::v2::knowledge
