#pragma once
// Causal graph: cause-and-effect triples read from a prepared JSON file, with keyword indexes over their
// causes and effects, ranked lookups and depth-first chains up to a few hops backwards (to root causes) or
// forwards (to consequences).
//
// Threads: a loaded graph is immutable and may be read from any thread. `load` is for a fresh graph that
// nobody reads yet (the causal engine loads into a new graph and publishes it whole).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pipeline::brain::v2::reasoning {

struct CausalTriple {
    std::string cause;
    std::string effect;
    std::string relation = "causes";  // "causes", "enables", "prevents", "conditional" or another word
    double confidence = 0.7;
    std::string source_id;

    bool operator==(const CausalTriple& o) const {
        return cause == o.cause && effect == o.effect && relation == o.relation && confidence == o.confidence &&
               source_id == o.source_id;
    }
};

struct CausalChain {
    std::vector<CausalTriple> links;  // in walking order
    double total_confidence = 0.0;    // product of the link confidences

    // "th": "<cause> <connector> <effect> <connector> <effect> ..."; "en": "<cause> <relation> <effect> →
    // which <relation> <effect> ..."; empty for an empty chain.
    std::string describe(std::string_view lang = "th") const;
};

// Keywords of a text: Thai text (more than 30 % Thai) is cut at the particle characters, white space,
// digits and punctuation into pieces of 2 to 20 characters with at least two Thai characters, the first 12
// distinct in text order; other text gives its distinct lower-cased runs of 3+ ASCII letters that are not
// English stop words.
std::vector<std::string> causal_keywords(std::string_view text);
// Shared keywords over the smaller set; with none shared, 0.5 per keyword of `a` that contains or is
// contained in a different keyword of `b` (both at least 3 characters).
double keyword_overlap(const std::vector<std::string>& a, const std::vector<std::string>& b);

class CausalGraph {
public:
    // Reads `path`. A missing file logs "Causal graph not found: <path>"; a damaged or misshapen one (not
    // an object, `triples` not a list, a triple without text `cause` or `effect`, a confidence that is not a
    // number) is logged too. Either returns false and leaves the graph empty: never half-filled.
    bool load(const std::filesystem::path& path);

    // Triples whose effect (causes) or cause (effects) shares a keyword, scored overlap x confidence,
    // above 0.25, best first (file order on ties), at most top_k.
    std::vector<std::pair<CausalTriple, double>> find_causes(const std::vector<std::string>& keywords,
                                                             std::size_t top_k = 10) const;
    std::vector<std::pair<CausalTriple, double>> find_effects(const std::vector<std::string>& keywords,
                                                              std::size_t top_k = 10) const;
    // At most 10 chains, highest confidence first.
    std::vector<CausalChain> chain_backward(const std::vector<std::string>& effect_keywords, int depth = 3,
                                            std::size_t max_per_hop = 5) const;
    std::vector<CausalChain> chain_forward(const std::vector<std::string>& cause_keywords, int depth = 3,
                                           std::size_t max_per_hop = 5) const;

    std::size_t size() const { return triples_.size(); }
    const std::vector<CausalTriple>& triples() const { return triples_; }
    // Distinct keywords in the cause and effect indexes.
    std::size_t cause_keyword_count() const { return cause_keyword_count_; }
    std::size_t effect_keyword_count() const { return effect_keyword_count_; }

private:
    struct Query {
        std::vector<uint32_t> ids;  // known keywords, sorted
        std::size_t size = 0;       // all distinct keywords, known or not
    };
    Query query_of(const std::vector<std::string>& keywords) const;
    std::vector<std::pair<std::size_t, double>> find(const Query& q, bool causes, std::size_t top_k) const;
    std::vector<CausalChain> chains(const Query& start, bool backward, int depth, std::size_t max_per_hop) const;

    std::vector<CausalTriple> triples_;
    std::vector<std::vector<uint32_t>> cause_ids_;   // per triple, sorted
    std::vector<std::vector<uint32_t>> effect_ids_;  // per triple, sorted
    std::unordered_map<std::string, uint32_t> vocabulary_;
    std::vector<std::vector<uint32_t>> cause_postings_;   // keyword id -> triples whose cause has it
    std::vector<std::vector<uint32_t>> effect_postings_;  // keyword id -> triples whose effect has it
    std::size_t cause_keyword_count_ = 0;
    std::size_t effect_keyword_count_ = 0;
};

}  // namespace pipeline::brain::v2::reasoning
