#pragma once
// Internal to the probability tensor: the eight layer functions and the helpers they share.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/brain/v2/language/probability_tensor.h"

namespace pipeline::brain::v2::language::tensor_detail {

struct LayerInput {
    std::string_view text;  // as written
    std::string lower;      // lower-cased, where words are looked for
    const common::Json* context = nullptr;
    bool has_context = false;  // a non-empty context map
    bool reanalysis = false;
    const std::vector<std::pair<std::string, DataType>>* known_topics = nullptr;
};

using Factors = std::vector<std::pair<std::string, double>>;

// A distribution over `categories`, each starting at `start`.
template <std::size_t N>
Distribution start_at(const std::array<std::string_view, N>& categories, double start) {
    Distribution d;
    d.reserve(N);
    for (auto c : categories) d.emplace_back(std::string(c), start);
    return d;
}

void add(Distribution& d, std::string_view category, double amount);
void set(Distribution& d, std::string_view category, double value);
// Sets (overwrites) the factor of `category`.
void set_factor(Factors& f, std::string_view category, double factor);
double factor_of(const Factors& f, std::string_view category, double fallback = 1.0);

bool contains(std::string_view haystack, std::string_view needle);
template <std::size_t N>
bool any_in(std::string_view haystack, const std::array<std::string_view, N>& words) {
    for (auto w : words) {
        if (contains(haystack, w)) return true;
    }
    return false;
}
template <std::size_t N>
int count_in(std::string_view haystack, const std::array<std::string_view, N>& words) {
    int n = 0;
    for (auto w : words) {
        if (contains(haystack, w)) ++n;
    }
    return n;
}

// Condition, inhibit and fill the layer's distribution fields.
void finish(LayerOutput& out, const Distribution& scores, const Factors& factors);

LayerOutput sensory_layer(const LayerInput& in);
LayerOutput pattern_layer(const LayerInput& in, const std::vector<LayerOutput>& below);
LayerOutput semantic_layer(const LayerInput& in, const std::vector<LayerOutput>& below);
LayerOutput contextual_layer(const LayerInput& in, const std::vector<LayerOutput>& below);
LayerOutput knowledge_layer(const LayerInput& in, const std::vector<LayerOutput>& below);
LayerOutput reasoning_layer(const LayerInput& in, const std::vector<LayerOutput>& below);
LayerOutput emotional_layer(const LayerInput& in, const std::vector<LayerOutput>& below);
LayerOutput confidence_layer(const LayerInput& in, const std::vector<LayerOutput>& below);

}  // namespace pipeline::brain::v2::language::tensor_detail
