// The probability tensor's shared steps, the run over the eight layers with its re-runs, the response
// specification and learning from feedback.

#include "pipeline/brain/v2/language/probability_tensor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/language/probability_tensor_layers.h"
#include "pipeline/brain/v2/language/probability_tensor_tables.h"

namespace pipeline::brain::v2::language {

namespace {

spdlog::logger& probability_tensor_log() { return common::logger("cognara.v2.probability_tensor"); }

// Indexed by layer position: sensory, pattern, semantic, contextual, knowledge, reasoning,
// emotional, confidence. They sum to 1.0, which learn_from_feedback restores after each
// adjustment.
constexpr std::array<double, 8> DEFAULT_WEIGHTS = {0.05, 0.1, 0.2, 0.15, 0.2, 0.1, 0.05, 0.15};
constexpr double LEARNING_RATE = 0.01;
// Eight floors take up 0.16 in total, so there is always a positive share left to distribute while
// a weight is still free.
constexpr double MIN_WEIGHT = 0.02;

// The steady clock cannot jump when the system time is adjusted, so a duration never comes out
// negative.
double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Null, arrays, scalars and an empty object all count as having no context.
bool non_empty_map(const common::Json& j) { return j.is_object() && !j.empty(); }

}  // namespace

std::string_view data_type_name(DataType type) {
    switch (type) {
        case DataType::FACT:
            return "fact";
        case DataType::OPINION:
            return "opinion";
        case DataType::GUESS:
            return "guess";
    }
    // Reached only by a value outside the enumerators; it falls to the weakest claim, "guess".
    return "guess";
}

// An absent category and one with probability zero both give 0.0, so callers can compare against a
// threshold without checking for presence first.
double prob_of(const Distribution& d, std::string_view category) {
    for (const auto& [name, v] : d) {
        if (name == category) return v;
    }
    return 0.0;
}

// The strict comparison lets the earliest category win a tie. An empty distribution reads as
// "unknown", which is also a knowledge category in build_spec: an empty knowledge layer is
// therefore tagged as a guess.
std::string LayerOutput::top() const {
    if (probabilities.empty()) return "unknown";
    const auto* best = &probabilities.front();
    for (const auto& item : probabilities) {
        if (item.second > best->second) best = &item;
    }
    return best->first;
}

namespace tensor_detail {

// Scales the values to sum to 1, for example 2 and 6 to 0.25 and 0.75. When the sum is zero or
// negative there is nothing to scale by, so each category gets an equal share: four zeros become
// 0.25 each.
Distribution normalise(Distribution d) {
    if (d.empty()) return d;
    double sum = 0.0;
    for (const auto& [name, v] : d) sum += v;
    if (sum <= 0.0) {
        for (auto& [name, v] : d) v = 1.0 / static_cast<double>(d.size());
        return d;
    }
    for (auto& [name, v] : d) v /= sum;
    return d;
}

// Reweights a distribution by evidence. Two categories at 0.5 with factors 3 and 1 become 1.5 and
// 0.5, then 0.75 and 0.25. If the factors wipe out every category, normalise turns the result into
// a uniform one.
Distribution condition(const Distribution& d, const std::vector<std::pair<std::string, double>>& factors) {
    Distribution out = d;
    for (auto& [name, v] : out) v *= factor_of(factors, name);
    return normalise(std::move(out));
}

// Weakens categories that lie far below the strongest one, which sharpens the result after
// normalising. The amounts in taken are differences measured before that normalising, so they do
// not equal the change in the returned values.
Distribution inhibit(const Distribution& d, Distribution& taken) {
    // Cleared before the early return, so a reused list cannot carry entries over from a previous
    // call.
    taken.clear();
    if (d.empty()) return d;
    double top = 0.0;
    for (const auto& [name, v] : d) top = std::max(top, v);
    Distribution out = d;
    for (auto& [name, v] : out) {
        if (v < INHIBITION_RATIO * top) {
            // The floor stops repeated damping from shrinking a category without limit.
            const double damped = std::max(v * (1.0 - INHIBITION_STRENGTH), MIN_PROB_FLOOR);
            taken.emplace_back(name, v - damped);
            v = damped;
        }
    }
    return normalise(std::move(out));
}

// Kullback-Leibler divergence of the actual distribution from the predicted one, clamped to 0..1.
// A category missing from the prediction gets q = 1e-10, which dominates quickly: p = 0.1 alone
// contributes 0.1 x ln(1e9), about 2.07, and is cut to 1.
double prediction_error(const Distribution& p, const Distribution& predicted) {
    // With nothing to compare, the error is a neutral 0.5. That is neither above the 0.7 that
    // counts towards a re-run nor above the 0.5 that costs weight on partial feedback.
    if (p.empty() || predicted.empty()) return 0.5;
    double kl = 0.0;
    for (const auto& [name, pv] : p) {
        // The term p x log(p) tends to zero, and skipping it avoids taking the logarithm of zero.
        if (pv <= 1e-10) continue;
        double q = 1e-10;
        for (const auto& [qn, qv] : predicted) {
            if (qn == name) {
                q = qv > 0.0 ? qv : 1e-10;
                break;
            }
        }
        kl += pv * std::log(pv / q);
    }
    return std::clamp(kl, 0.0, 1.0);
}

// The knowledge layer (index 4) and the confidence layer (index 7) decide first, and the rest
// count only when both say FACT. An opinion from knowledge therefore gives OPINION even if the six
// other layers guess. The types must arrive in layer order.
DataType overall_data_type(const std::vector<DataType>& types) {
    if (types.size() < 8) return DataType::GUESS;
    const DataType l5 = types[4];
    const DataType l8 = types[7];
    if (l5 == DataType::GUESS || l8 == DataType::GUESS) return DataType::GUESS;
    if (l5 == DataType::OPINION || l8 == DataType::OPINION) return DataType::OPINION;
    // Both deciding layers are FACT by now, so these counts come from the other six. One guess
    // with two opinions still passes as FACT, while a second guess makes it GUESS.
    const auto guesses = std::count(types.begin(), types.end(), DataType::GUESS);
    const auto opinions = std::count(types.begin(), types.end(), DataType::OPINION);
    if (guesses >= 2) return DataType::GUESS;
    if (opinions >= 3) return DataType::OPINION;
    return DataType::FACT;
}

}  // namespace tensor_detail

namespace {

using namespace tensor_detail;

// Turns the top category of each layer into instructions for the answer. Layers are addressed by
// position, so all eight must be present in the order run_layers produces.
ResponseSpec build_spec(const std::vector<LayerOutput>& layers) {
    ResponseSpec spec;
    const std::string pattern = layers[1].top();
    const std::string semantic = layers[2].top();
    const std::string knowledge = layers[4].top();
    const std::string reasoning = layers[5].top();
    const std::string emotion = layers[6].top();
    const std::string confidence = layers[7].top();

    struct Depth {
        std::string_view strategy, depth;
        int perspectives;
    };
    static constexpr std::array<Depth, 7> DEPTHS = {{
        {"direct_answer", "shallow", 1},
        {"explain_step", "moderate", 1},
        {"analyze_first", "deep", 2},
        {"compare_options", "moderate", 3},
        {"ask_clarify", "shallow", 1},
        {"provide_example", "moderate", 2},
        {"deep_research", "exhaustive", 4},
    }};
    // A strategy outside the table leaves the depth and perspectives at the defaults of
    // ResponseSpec.
    for (const auto& d : DEPTHS) {
        if (d.strategy == reasoning) {
            spec.depth = std::string(d.depth);
            spec.perspectives = d.perspectives;
        }
    }

    if (emotion == "negative" || emotion == "frustrated" || emotion == "confused")
        spec.tone = "empathetic";
    else if (emotion == "urgent")
        spec.tone = "formal";
    else
        spec.tone = "casual";
    // Runs after the emotional choice and overrides it: a frustrated user with technical at 0.35
    // gets the technical tone, not the empathetic one.
    if (layers[2].prob("technical") > 0.3) spec.tone = "technical";

    // Depth is tested before confidence, so a shallow answer stays brief however unsure the tensor
    // is. Between the two extremes, low confidence lengthens the answer to "detailed".
    if (spec.depth == "shallow")
        spec.length = "brief";
    else if (spec.depth == "exhaustive")
        spec.length = "comprehensive";
    else if (confidence == "high_confidence" || confidence == "moderate_confidence")
        spec.length = "moderate";
    else
        spec.length = "detailed";

    if (knowledge == "known_fact")
        spec.required_tags = {DataType::FACT};
    else if (knowledge == "partial_knowledge")
        spec.required_tags = {DataType::FACT, DataType::OPINION};
    else if (knowledge == "inferred")
        spec.required_tags = {DataType::OPINION};
    else if (knowledge == "unknown")
        spec.required_tags = {DataType::GUESS};
    else if (knowledge == "outdated")
        spec.required_tags = {DataType::OPINION, DataType::GUESS};
    else
        spec.required_tags = {DataType::OPINION};

    // Sorted as a copy because the layer's own order still breaks ties in top(); the stable sort
    // keeps that same order among equal values.
    Distribution sem = layers[2].probabilities;
    std::stable_sort(sem.begin(), sem.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [name, v] : sem) {
        if (spec.focus_areas.size() >= 3) break;
        // At most three areas, each above 0.05. Values 0.6, 0.3, 0.06 and 0.04 give the first
        // three, while 0.93, 0.04 and 0.03 give just one.
        if (v > 0.05) spec.focus_areas.push_back(name);
    }

    if (knowledge == "unknown") spec.avoid.emplace_back("making claims without evidence");
    if (knowledge == "outdated") spec.avoid.emplace_back("stating outdated info as current fact");
    if (confidence == "low_confidence" || confidence == "very_low_confidence") {
        spec.avoid.emplace_back("overconfident language");
    }

    if (pattern == "command" || pattern == "howto" || pattern == "code")
        spec.format_hint = "steps";
    else if (pattern == "comparison")
        spec.format_hint = "table";
    else
        spec.format_hint = "prose";
    // A "request" always reaches the prose branch above, so this replaces prose and never steps or
    // table.
    if (pattern == "request" && semantic == "information") spec.format_hint = "list";
    return spec;
}

}  // namespace

// Rounds and shortens for display only; the stored result keeps full precision. Each layer reports
// its five strongest categories, and inhibited categories appear as a count.
common::Json TensorResult::to_dict() const {
    using common::py_round;
    common::Json layer_list = common::Json::array();
    for (const auto& l : layers) {
        Distribution sorted = l.probabilities;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        common::Json top = common::Json::object();
        for (std::size_t i = 0; i < sorted.size() && i < 5; ++i)
            top[sorted[i].first] = py_round(sorted[i].second, 3);
        layer_list.push_back({{"id", l.layer_id},
                              {"name", l.layer_name},
                              {"confidence", py_round(l.confidence, 3)},
                              {"data_type", data_type_name(l.data_type)},
                              {"prediction_error", py_round(l.prediction_error, 3)},
                              {"top_probs", top},
                              {"inhibited_count", l.inhibited.size()},
                              {"elapsed_ms", py_round(l.elapsed_ms, 2)}});
    }
    common::Json focus = common::Json::array();
    for (std::size_t i = 0; i < response_spec.focus_areas.size() && i < 5; ++i) {
        focus.push_back(response_spec.focus_areas[i]);
    }
    return {{"overall_confidence", py_round(overall_confidence, 3)},
            {"overall_data_type", data_type_name(overall_data_type)},
            {"feedback_loops", feedback_loops},
            {"total_elapsed_ms", py_round(total_elapsed_ms, 2)},
            {"layers", layer_list},
            {"response_spec",
             {{"depth", response_spec.depth},
              {"perspectives", response_spec.perspectives},
              {"tone", response_spec.tone},
              {"length", response_spec.length},
              {"format_hint", response_spec.format_hint},
              {"focus_areas", focus}}}};
}

ProbabilityTensor::ProbabilityTensor() : weights_(DEFAULT_WEIGHTS.begin(), DEFAULT_WEIGHTS.end()) {}

std::unique_ptr<ProbabilityTensor> create_tensor() { return std::make_unique<ProbabilityTensor>(); }

// Runs all eight layers once and records the winning pattern. It takes no lock although it changes
// the pattern counters and hands out a pointer to known_topics_, so the caller must hold mu_, as
// process does.
TensorResult ProbabilityTensor::run_layers(std::string_view text, const common::Json& context) {
    LayerInput in;
    in.text = text;
    in.lower = common::lower(text);
    in.context = &context;
    in.has_context = non_empty_map(context);
    // Only a literal true switches re-analysis on; a number or string is ignored. The presence and
    // type checks come first because indexing a missing key of a const object, or reading another
    // type as bool, is an error.
    in.reanalysis = in.has_context && context.contains("_reanalysis") &&
                    context["_reanalysis"].is_boolean() && context["_reanalysis"].get<bool>();
    in.known_topics = &known_topics_;

    using LayerFn = LayerOutput (*)(const LayerInput&, const std::vector<LayerOutput>&);
    // The order here fixes the index of each layer in result.layers, with the sensory layer at 0.
    // DEFAULT_WEIGHTS, build_spec and overall_data_type all rely on these positions, so a layer
    // cannot be moved or inserted on its own.
    static constexpr std::array<LayerFn, 7> UPPER = {pattern_layer,   semantic_layer,  contextual_layer,
                                                     knowledge_layer, reasoning_layer, emotional_layer,
                                                     confidence_layer};
    TensorResult result;
    auto start = std::chrono::steady_clock::now();
    result.layers.push_back(sensory_layer(in));
    result.layers.back().elapsed_ms = ms_since(start);
    for (LayerFn fn : UPPER) {
        start = std::chrono::steady_clock::now();
        // Each layer sees the outputs of those before it. The call has returned before push_back
        // touches the vector, so the reference it was given stays valid while it runs.
        result.layers.push_back(fn(in, result.layers));
        result.layers.back().elapsed_ms = ms_since(start);
    }
    // Counted per run rather than per text: a text processed with two re-runs adds three to the
    // totals.
    const std::string pattern = result.layers[1].top();
    auto it = std::find_if(pattern_counts_.begin(), pattern_counts_.end(),
                           [&](const auto& p) { return p.first == pattern; });
    if (it == pattern_counts_.end())
        pattern_counts_.emplace_back(pattern, 1);
    else
        ++it->second;
    ++total_patterns_;
    return result;
}

// Runs the layers, then repeats while the outcome looks weak, up to MAX_FEEDBACK_LOOPS times. The
// last run is the one returned, even if an earlier one was more confident. The lock is held
// throughout, so texts on one tensor are processed one at a time, and the elapsed time includes
// waiting for it.
TensorResult ProbabilityTensor::process(std::string_view text, const common::Json& context) {
    const auto start = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    ++total_processed_;
    TensorResult result = run_layers(text, context);
    int loops = 0;
    while (loops < MAX_FEEDBACK_LOOPS) {
        int high_errors = 0;
        for (const auto& l : result.layers) high_errors += l.prediction_error > 0.7 ? 1 : 0;
        // Both conditions must hold to stop. A single layer with an error of 0.8 is tolerated, but
        // two of them force a re-run even when the confidence layer is satisfied.
        if (result.layers[7].confidence >= FEEDBACK_CONFIDENCE_THRESHOLD && high_errors < 2) break;
        ++loops;
        ++total_feedback_loops_;
        // Built afresh from the caller's context each time, so the caller's object is untouched
        // and the weak list never accumulates. Anything but an object is replaced, since it could
        // not take named keys. The added keys also make has_context true in a re-run where the
        // caller gave no context.
        common::Json again = context.is_object() ? context : common::Json::object();
        again["_reanalysis"] = true;
        common::Json weak = common::Json::array();
        for (const auto& l : result.layers) {
            // Chosen by confidence alone, so a re-run caused only by prediction errors can carry
            // an empty list.
            if (l.confidence < FEEDBACK_CONFIDENCE_THRESHOLD) weak.push_back(l.layer_name);
        }
        again["_low_confidence_layers"] = weak;
        result = run_layers(text, again);
    }
    result.feedback_loops = loops;
    result.response_spec = build_spec(result.layers);

    double weighted = 0.0, total = 0.0;
    std::vector<DataType> types;
    for (std::size_t i = 0; i < result.layers.size(); ++i) {
        // Weighted mean of the confidences. With the default weights, seven layers at 0.8 and the
        // semantic one at 0.3 give 0.8 x 0.8 + 0.2 x 0.3 = 0.7.
        weighted += weights_[i] * result.layers[i].confidence;
        total += weights_[i];
        types.push_back(result.layers[i].data_type);
    }
    result.overall_confidence = total > 0.0 ? weighted / total : 0.0;
    result.overall_data_type = overall_data_type(types);
    result.total_elapsed_ms = ms_since(start);
    probability_tensor_log().debug("Tensor: {:.1f}ms, confidence={:.2f}, type={}, loops={}",
                                   result.total_elapsed_ms, result.overall_confidence,
                                   data_type_name(result.overall_data_type), loops);
    return result;
}

// Moves each layer's weight by how sure it was when the answer was judged, then restores a sum of
// 1. Confidences from 0.3 to 0.7 change nothing under "good" or "bad". The text is not used, and
// an unrecognised feedback word leaves only the rescaling.
void ProbabilityTensor::learn_from_feedback(std::string_view, const TensorResult& result,
                                            std::string_view feedback) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < result.layers.size() && i < weights_.size(); ++i) {
        const LayerOutput& l = result.layers[i];
        if (feedback == "good") {
            // Confident layers gain and unsure ones lose half as much. If all eight are confident,
            // the sum grows to 1.08 and rescaling evens the weights out: 0.05 becomes 0.0556 and
            // 0.2 becomes 0.1944.
            if (l.confidence > 0.7)
                weights_[i] += LEARNING_RATE;
            else if (l.confidence < 0.3)
                weights_[i] -= LEARNING_RATE * 0.5;
        } else if (feedback == "bad") {
            // Mirror image of the "good" case: a layer that was sure of a bad answer loses weight,
            // and one that doubted it gains.
            if (l.confidence > 0.7)
                weights_[i] -= LEARNING_RATE;
            else if (l.confidence < 0.3)
                weights_[i] += LEARNING_RATE * 0.5;
        } else if (feedback == "partial") {
            if (l.prediction_error > 0.5) weights_[i] -= LEARNING_RATE * 0.3;
        }
    }
    // Normalise, then hold every weight at the floor while the others share what is left. Raising to the
    // floor and normalising once would push the raised weights below the floor again.
    for (double& w : weights_) w = std::max(w, 0.0);
    std::vector<bool> floored(weights_.size(), false);
    // Every round that changes something floors at least one more weight, and none is released
    // again, so the number of rounds is bounded by the number of weights plus a final one that
    // changes nothing.
    for (int round = 0; round <= static_cast<int>(weights_.size()); ++round) {
        double free_sum = 0.0;
        std::size_t n_floored = 0;
        for (std::size_t i = 0; i < weights_.size(); ++i) {
            if (floored[i])
                ++n_floored;
            else
                free_sum += weights_[i];
        }
        // What the free weights must add up to; with two weights held at 0.02 it is 0.96.
        const double room = 1.0 - MIN_WEIGHT * static_cast<double>(n_floored);
        bool changed = false;
        for (std::size_t i = 0; i < weights_.size(); ++i) {
            if (floored[i]) {
                weights_[i] = MIN_WEIGHT;
                continue;
            }
            // Scaling by the current free sum keeps the proportions among the free weights. If
            // they are all zero there are no proportions to keep, so they share the room equally,
            // which also avoids dividing by zero.
            weights_[i] = free_sum > 0.0 ? weights_[i] / free_sum * room
                                         : room / static_cast<double>(weights_.size() - n_floored);
            if (weights_[i] < MIN_WEIGHT) {
                // Only marked here; the floor value is written in the next round, when the others
                // also shrink to make room. A weight of 0.01 beside 0.99 for the rest becomes
                // 0.02, and the rest are scaled by 0.98 / 0.99.
                floored[i] = true;
                changed = true;
            }
        }
        if (!changed) break;
    }
    std::string text;
    for (double w : weights_) text += (text.empty() ? "" : ", ") + common::float_text(common::py_round(w, 4));
    probability_tensor_log().debug("Tensor learned from '{}' feedback. New weights: [{}]", feedback, text);
}

// Registering a topic again replaces its type and keeps its place. The index maps a topic to its
// position in known_topics_, so removing or reordering entries there would require rebuilding the
// index.
void ProbabilityTensor::register_known_topic(const std::string& topic, DataType type) {
    std::lock_guard lock(mu_);
    auto it = known_index_.find(topic);
    if (it != known_index_.end()) {
        known_topics_[it->second].second = type;
        return;
    }
    // The size is read before the append, which makes it the position of the new entry; with the
    // two lines swapped it would point one past it.
    known_index_.emplace(topic, known_topics_.size());
    known_topics_.emplace_back(topic, type);
}

// Locks once per topic rather than for the whole batch, so a text processed on another thread may
// see only part of it.
void ProbabilityTensor::register_known_topics_bulk(const std::map<std::string, DataType>& topics) {
    for (const auto& [topic, type] : topics) register_known_topic(topic, type);
}

// Returns a copy made under the lock, so the caller's values stay consistent while learning goes
// on.
std::vector<double> ProbabilityTensor::layer_weights() const {
    std::lock_guard lock(mu_);
    return weights_;
}

// Taken under one lock so that the counters match each other. Calls to process add one pattern for
// each run: 10 texts with 3 re-runs give 13 total patterns.
common::Json ProbabilityTensor::stats() const {
    std::lock_guard lock(mu_);
    common::Json patterns = common::Json::object();
    for (const auto& [name, n] : pattern_counts_) patterns[name] = n;
    common::Json weights = common::Json::array();
    for (double w : weights_) weights.push_back(common::py_round(w, 4));
    return {{"total_processed", total_processed_},  {"total_feedback_loops", total_feedback_loops_},
            {"known_topics", known_topics_.size()}, {"pattern_counts", patterns},
            {"total_patterns", total_patterns_},    {"layer_weights", weights}};
}

}  // namespace pipeline::brain::v2::language
