#pragma once
// Causal engine: answers "why" and "what if" questions in Thai or English from a prepared graph of
// cause-and-effect triples (causal_graph.json in the brain data folder, read only). It recognises the
// question's kind, extracts the phenomenon or the condition, follows matching triples up to three hops and
// words the chains into an answer with a confidence.
//
// Threads: every method may be called from any thread. A load builds the new graph aside and publishes it
// whole; a question keeps the graph it started with.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/causal_graph.h"

namespace pipeline::brain::v2::reasoning {

class CausalEngine {
public:
    static constexpr int DEPTH = 3;
    static constexpr double MIN_CONFIDENCE = 0.15;

    // An empty graph, not loaded.
    CausalEngine();

    // Loads `path` (absent: causal_graph.json in common::brain_data_dir()) and replaces the graph. A
    // missing, damaged or misshapen file leaves the engine unready with an empty graph; returns whether the
    // graph loaded.
    bool load(const std::optional<std::filesystem::path>& path = std::nullopt);
    // Loaded with at least one triple.
    bool ready() const;
    std::size_t triple_count() const;

    // "WHY" (tested first), "WHAT_IF" or none.
    std::optional<std::string> detect_intent(std::string_view question) const;
    // (answer, confidence); (empty, 0.0) means no answer. An intent other than "WHY" or "WHAT_IF" gives no
    // answer; without one the intent is detected.
    std::pair<std::string, double> answer(std::string_view question,
                                          const std::optional<std::string>& intent = std::nullopt) const;
    // The raw chains for the question (empty when not ready or no causal intent).
    std::vector<CausalChain> explain_chain(std::string_view question) const;
    // {"loaded", "triples", "cause_keywords", "effect_keywords", "depth"}
    common::Json stats() const;

    // The phenomenon of a WHY question and the condition of a WHAT_IF question.
    static std::string why_topic(std::string_view question);
    static std::string what_if_condition(std::string_view question);

private:
    struct Published {
        std::shared_ptr<const CausalGraph> graph;
        bool loaded = false;
    };
    Published current() const;

    mutable std::mutex mu_;  // guards graph_ and loaded_ (the graph itself never changes once published)
    std::shared_ptr<const CausalGraph> graph_;
    bool loaded_ = false;
};

}  // namespace pipeline::brain::v2::reasoning
