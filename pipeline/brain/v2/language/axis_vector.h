#pragma once
// The query axis vector: 24 numbers between 0 and 1 describing one incoming query, in six groups of four
// (semantic, quality, routing, safety, cognitive, meta), plus optional learned "dynamic" axes. Phase 1
// fills most axes when the query arrives; phase 2 completes them once an answer was found.
//
// AxisComputer and DynamicAxisStore may be called from any thread (each guards its own state). The
// computer's query history (the last 100 queries of all users) stays in memory only.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::language {

struct UnderstandResult;
struct RoutingResult;

struct AxisVector {
    // semantic
    double topic_clarity = 0.0, intent_confidence = 0.0, complexity = 0.0, specificity = 0.0;
    // quality
    double confidence = 0.0, evidence_strength = 0.0, consistency = 0.0, freshness_need = 0.0;
    // routing
    double source_type = 0.0, domain_match = 0.0, priority = 0.0, knowledge_distance = 0.0;
    // safety
    double sensitivity = 0.0, trust_level = 0.5, anomaly_score = 0.0, risk_score = 0.0;
    // cognitive
    double reasoning_depth = 0.0, abstraction_level = 0.0, multi_step = 0.0, creativity_need = 0.0;
    // meta
    double self_consistency = 0.0, prediction_accuracy = 0.0, learning_value = 0.0, novelty = 0.0;
    std::map<std::string, double> dynamic;  // name order

    static constexpr std::size_t fixed_count = 24;
    std::size_t total_count() const { return fixed_count + dynamic.size(); }
    void set_dynamic(const std::string& name, double value);  // kept within 0..1
    double get_dynamic(const std::string& name, double fallback = 0.0) const;

    double semantic_avg() const;
    double quality_avg() const;
    double routing_avg() const;
    double safety_avg() const;
    double cognitive_avg() const;
    double meta_avg() const;
    // Mean of the semantic and quality averages, less 0.3 x the risk above 0.5, within 0..1.
    double overall() const;

    common::Json to_dict() const;
    std::vector<double> to_list() const;
};

// Proposed extra axes kept in "dynamic_axes.json" of a data folder (default the brain data folder). The
// file is written atomically; a damaged one is moved aside and means no axes.
class DynamicAxisStore {
  public:
    static constexpr std::size_t MAX_AXES = 40;
    explicit DynamicAxisStore(std::optional<std::filesystem::path> data_dir = std::nullopt);

    // False for a name already held or past MAX_AXES.
    bool propose_axis(const std::string& name, const std::string& description, const std::vector<std::string>& keywords,
                      const std::vector<std::string>& boost_markers, const std::vector<std::string>& reduce_markers);
    void compute_dynamic(std::string_view text_lower, AxisVector& axes) const;
    void record_outcome(const std::string& name, bool was_helpful);
    std::vector<std::string> get_active_axes() const;
    void save() const;
    // {"total", "experimental", "active", "retired"}
    common::Json stats() const;
    common::Json spec(const std::string& name) const;  // null when unknown

  private:
    void save_locked() const;

    std::filesystem::path path_;
    mutable std::mutex mu_;  // guards axes_
    common::Json axes_ = common::Json::object();  // name -> spec, in proposal order
};

class AxisComputer {
  public:
    // `store` is not owned and must outlive the computer; null means no dynamic axes.
    explicit AxisComputer(DynamicAxisStore* store = nullptr) : store_(store) {}

    AxisVector compute_phase1(std::string_view text, const UnderstandResult* understand = nullptr,
                              const RoutingResult* routing = nullptr);
    static void update_phase2(AxisVector& axes, int evidence_count = 0, std::string_view source = "",
                              bool is_consistent = true, bool knowledge_found = true);
    // {"total_computed", "history_size", "fixed_axes": 24} plus "dynamic_axes" with a store.
    common::Json stats() const;

  private:
    DynamicAxisStore* store_;
    mutable std::mutex mu_;  // guards history_ and total_computed_
    std::deque<std::string> history_;
    std::size_t total_computed_ = 0;
};

}  // namespace pipeline::brain::v2::language
