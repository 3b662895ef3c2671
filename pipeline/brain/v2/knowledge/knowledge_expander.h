#pragma once
// Knowledge expander: takes subject-predicate-object facts from Thai and English messages by an ordered
// list of patterns (at most one per sentence), keeps them in memory with an index by subject and tag,
// detects and resolves contradictions, describes knowledge gaps with Thai questions, compresses facts into
// patterns and rules, and infers transitive facts. No language model; nothing on disk.
//
// Threads: no lock; one owner (the hub's chat path) calls it from one thread at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::knowledge {

enum class FactType { DEFINITION, RELATION, PROPERTY, CAUSATION, COMPARISON, TEMPORAL, QUANTITY };
const char* fact_type_value(FactType t);
std::optional<FactType> fact_type_from(std::string_view value);

enum class FactSource { USER, SYSTEM, INFERENCE, EXTERNAL };
const char* fact_source_value(FactSource s);
std::optional<FactSource> fact_source_from(std::string_view value);
double source_base_confidence(FactSource s);

struct ExtractedFact {
    std::string subject;
    std::string predicate;
    std::string obj;
    FactType fact_type = FactType::DEFINITION;
    FactSource source = FactSource::USER;
    double confidence = 0.0;
    std::string evidence;
    double timestamp = 0.0;
    std::vector<std::string> tags;

    // Lower-cased subject|predicate|object.
    std::string key() const;
    common::Json to_dict() const;
    // Throws std::invalid_argument on a missing required key or an unknown type or source value.
    static ExtractedFact from_dict(const common::Json& d, double now);
};

struct Contradiction {
    ExtractedFact existing_fact;
    ExtractedFact new_fact;
    std::string conflict_type;  // "direct" or "indirect"
    std::string resolution = "unresolved";
    bool resolved = false;
    common::Json to_dict() const;
};

struct ExpanderKnowledgeGap {
    std::string topic;
    std::vector<std::string> what_we_know;
    std::vector<std::string> what_we_dont;
    std::vector<std::string> suggested_questions;
    common::Json to_dict() const;
};

struct KnowledgePattern {
    std::string description;
    std::vector<std::string> fact_keys;
    double confidence = 0.0;
    int64_t count = 0;
    common::Json to_dict() const;
};

struct KnowledgeRule {
    std::string statement;
    std::vector<std::string> pattern_descriptions;
    double confidence = 0.0;
    std::string domain = "general";
    common::Json to_dict() const;
};

struct ExtractAndAddResult {
    std::vector<ExtractedFact> facts;
    std::vector<Contradiction> contradictions;
};

class KnowledgeExpander {
  public:
    explicit KnowledgeExpander(common::Clock clock = common::system_clock());

    std::vector<ExtractedFact> extract_facts(std::string_view text, FactSource source = FactSource::USER);
    std::optional<Contradiction> add_fact(ExtractedFact fact);
    ExtractAndAddResult extract_and_add(std::string_view text, FactSource source = FactSource::USER);
    std::vector<ExtractedFact> query_facts(std::string_view subject,
                                           std::optional<std::string> predicate = {},
                                           std::optional<FactType> fact_type = {},
                                           double min_confidence = 0.0) const;
    ExpanderKnowledgeGap find_gaps(std::string_view topic) const;
    common::Json compress_knowledge();
    int infer_transitive();
    common::Json nightly_expansion();

    std::size_t fact_count() const { return facts_.size(); }
    std::size_t pattern_count() const { return patterns_.size(); }
    std::size_t rule_count() const { return rules_.size(); }
    std::size_t contradiction_count() const { return contradictions_.size(); }
    std::vector<std::string> subjects() const;
    const std::vector<ExtractedFact>& facts() const { return facts_; }
    const std::vector<Contradiction>& contradictions() const { return contradictions_; }
    const std::vector<KnowledgePattern>& patterns() const { return patterns_; }
    const std::vector<KnowledgeRule>& rules() const { return rules_; }

    common::Json to_dict() const;
    std::size_t load_from_dict(const common::Json& data);
    common::Json get_stats() const;

  private:
    void file(const std::string& key, std::size_t pos);

    common::Clock clock_;
    std::vector<ExtractedFact> facts_;
    std::unordered_map<std::string, std::size_t> key_map_;
    std::map<std::string, std::vector<std::size_t>> index_;  // lower-cased subject or tag -> positions
    std::vector<Contradiction> contradictions_;
    std::vector<KnowledgePattern> patterns_;
    std::vector<KnowledgeRule> rules_;
    int64_t total_extractions_ = 0;
    int64_t total_contradictions_ = 0;
};

// Sentences of a text as the expander cuts them.
std::vector<std::string> expander_sentences(std::string_view text);

}  // namespace pipeline::brain::v2::knowledge
