#pragma once
// The immutable rule set an InferenceEngine publishes; shared by its build and chaining code only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/regex.h"
#include "pipeline/brain/v2/reasoning/inference_engine.h"
#include "pipeline/brain/v2/reasoning/text_overlap.h"

namespace pipeline::brain::v2::reasoning {

struct InferenceEngine::State {
    std::vector<CausalRule> rules;
    std::vector<std::string> conclusion_lower;  // per rule
    PairIndex conclusion_pairs;                 // rule number -> pairs of its lower-cased conclusion

    // Lower-cased premise -> rule numbers; the keys also in first-seen order, with their pair sets.
    std::unordered_map<std::string, std::vector<std::size_t>> premise_index;
    std::vector<std::string> premise_keys;
    PairIndex premise_key_pairs;  // key number -> pairs
    // Lower-cased conclusion -> rule numbers.
    std::unordered_map<std::string, std::vector<std::size_t>> conclusion_index;

    // Known facts (lower-cased, trimmed) in the order they became known, with their pair sets.
    std::vector<std::string> facts;
    PairIndex fact_pairs;
    std::unordered_set<std::string> fact_set;

    bool built = false;
};

namespace inference_detail {

bool contains(std::string_view text, std::string_view needle);
std::string lower_strip(std::string_view text);

}  // namespace inference_detail

}  // namespace pipeline::brain::v2::reasoning
