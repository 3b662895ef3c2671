#pragma once
// CompressionEngine: condenses solved examples into a four-level hierarchy. Examples sharing a method become a
// pattern, patterns sharing a tag become a rule, rules sharing a method become a principle; engines look
// patterns and rules up by tags. Owned by the reasoning engine; no lock (one thread at a time).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tsl/ordered_map.h>

#include "common/json.h"

namespace pipeline::brain::v2::store {

class BrainFile;

// Every record reads from and writes to a map with exactly its field names; on reading only "name" is required.
struct Example {
    std::string name;
    std::vector<std::string> tags;
    std::string method;
    std::string description;
    common::Json metadata = common::Json::object();

    common::Json to_dict() const;
    static Example from_dict(const common::Json& d);
};

struct Pattern {
    std::string name;
    std::vector<std::string> common_tags;
    std::string method;
    std::vector<std::string> examples;
    std::string description;
    double confidence = 1.0;

    common::Json to_dict() const;
    static Pattern from_dict(const common::Json& d);
};

struct Rule {
    std::string name;
    std::string description;
    std::vector<std::string> patterns;
    std::string applies_when;
    std::string common_method;
    double confidence = 1.0;

    common::Json to_dict() const;
    static Rule from_dict(const common::Json& d);
};

struct Principle {
    std::string name;
    std::string description;
    std::vector<std::string> rules;
    std::string universal_when;
    double confidence = 1.0;

    common::Json to_dict() const;
    static Principle from_dict(const common::Json& d);
};

class CompressionEngine {
public:
    // An example per distinct question learned grows without end; the newest this many stay (a longer file
    // is cut to them when loaded).
    static constexpr std::size_t MAX_EXAMPLES = 1000;

    // `brain` is not owned; it is kept for callers that export into it.
    explicit CompressionEngine(BrainFile* brain = nullptr) : brain_(brain) {}

    void add_example(Example e);
    void add_examples(std::vector<Example> list);
    // Each returns the records made by this call (stored under their names, replacing earlier ones).
    std::vector<Pattern> compress_to_patterns(std::size_t min_group_size = 2);
    std::vector<Rule> compress_to_rules(std::size_t min_pattern_size = 2);
    std::vector<Principle> compress_to_principles(std::size_t min_rule_size = 2);
    // {"examples", "patterns", "rules", "principles", "compression_ratio"}.
    common::Json compress_all();
    // Most given tags among the record's tags; the earliest wins a tie; nothing when no tag matches.
    std::optional<Rule> find_rule_for(const std::vector<std::string>& tags) const;
    std::optional<Pattern> find_pattern_for(const std::vector<std::string>& tags) const;
    common::Json stats() const;

    // Written atomically: a failed save keeps the old file.
    void save_json(const std::filesystem::path& path) const;
    // Throws std::runtime_error for a missing file, std::invalid_argument for a malformed one.
    static CompressionEngine load_json(const std::filesystem::path& path);
    // A node per pattern (RULE at PATTERN level), rule (RULE) and principle (PRINCIPLE); returns the count.
    std::size_t to_brain_nodes(BrainFile& brain) const;
    BrainFile* brain() const { return brain_; }

    // Insertion-ordered; replacing a record keeps its place.
    tsl::ordered_map<std::string, Example> examples;
    tsl::ordered_map<std::string, Pattern> patterns;
    tsl::ordered_map<std::string, Rule> rules;
    tsl::ordered_map<std::string, Principle> principles;

private:
    BrainFile* brain_ = nullptr;
};

}  // namespace pipeline::brain::v2::store
