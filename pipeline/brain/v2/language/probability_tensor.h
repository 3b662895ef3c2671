#pragma once
// The probability tensor: one message analysed in eight stacked layers (sensory, pattern, semantic,
// contextual, knowledge, reasoning, emotional, confidence), each a small distribution over named
// categories conditioned on the layers below it. Each layer tags its output as fact, opinion or guess and
// records how far it is from what the layer below predicted; a weak result re-runs the stack (at most three
// times). The result ends in a response specification for the answer writer.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::language {

inline constexpr int MAX_FEEDBACK_LOOPS = 3;
inline constexpr double FEEDBACK_CONFIDENCE_THRESHOLD = 0.3;
inline constexpr double INHIBITION_RATIO = 0.5;
inline constexpr double INHIBITION_STRENGTH = 0.2;
inline constexpr double MIN_PROB_FLOOR = 0.001;

enum class DataType { FACT, OPINION, GUESS };

// "fact", "opinion" or "guess".
std::string_view data_type_name(DataType type);

// Category -> probability in the layer's own category order (the order breaks ties).
using Distribution = std::vector<std::pair<std::string, double>>;

// The value of `category`, 0.0 when absent.
double prob_of(const Distribution& d, std::string_view category);

struct LayerOutput {
    int layer_id = 0;
    std::string layer_name;
    Distribution probabilities;
    double confidence = 0.0;
    DataType data_type = DataType::GUESS;
    std::vector<std::string> evidence;
    double prediction_error = 0.0;
    Distribution inhibited;  // category -> amount taken away by inhibition
    double elapsed_ms = 0.0;

    double prob(std::string_view category) const { return prob_of(probabilities, category); }
    // The most probable category (the first on a tie); "unknown" for an empty distribution.
    std::string top() const;
};

// What the answer should look like; the tensor's own record (the response composer has another).
struct ResponseSpec {
    std::string depth = "moderate";
    int perspectives = 1;
    std::string tone = "casual";
    std::string length = "moderate";
    std::vector<DataType> required_tags = {DataType::FACT};
    std::vector<std::string> focus_areas;
    std::vector<std::string> avoid;
    std::string format_hint = "prose";
};

struct TensorResult {
    std::vector<LayerOutput> layers;  // L1 to L8
    ResponseSpec response_spec;
    double overall_confidence = 0.0;
    DataType overall_data_type = DataType::GUESS;
    int feedback_loops = 0;
    double total_elapsed_ms = 0.0;

    common::Json to_dict() const;
};

// One tensor per owner (the hub). Every public call may come from any thread: the weights, counters,
// pattern counts and known topics are shared by every conversation and guarded by one lock.
class ProbabilityTensor {
  public:
    ProbabilityTensor();

    // `context` is a JSON object (or null for none); it may carry "prev_messages" (list of earlier
    // messages) and "session_topics" (list of topics); other keys are carried along unused.
    TensorResult process(std::string_view text, const common::Json& context = common::Json());

    // "good", "bad" or "partial" feedback on an earlier result adjusts the layer weights; other texts
    // change nothing but the normalisation.
    void learn_from_feedback(std::string_view text, const TensorResult& result, std::string_view feedback);

    void register_known_topic(const std::string& topic, DataType type = DataType::FACT);
    void register_known_topics_bulk(const std::map<std::string, DataType>& topics);

    // {"total_processed", "total_feedback_loops", "known_topics", "pattern_counts", "total_patterns",
    //  "layer_weights"}.
    common::Json stats() const;

    std::vector<double> layer_weights() const;

  private:
    TensorResult run_layers(std::string_view text, const common::Json& context);

    mutable std::mutex mu_;  // guards everything below
    std::vector<double> weights_;
    std::vector<std::pair<std::string, int64_t>> pattern_counts_;  // in order of first sight
    int64_t total_patterns_ = 0;
    std::vector<std::pair<std::string, DataType>> known_topics_;  // in order of registration
    std::map<std::string, std::size_t> known_index_;
    int64_t total_processed_ = 0;
    int64_t total_feedback_loops_ = 0;
};

// A new tensor with default weights and no known topics.
std::unique_ptr<ProbabilityTensor> create_tensor();

namespace tensor_detail {
// The shared steps, exposed for tests.
Distribution normalise(Distribution d);
Distribution condition(const Distribution& d, const std::vector<std::pair<std::string, double>>& factors);
// Returns the inhibited distribution (normalised) and fills `taken` with what each damped category lost.
Distribution inhibit(const Distribution& d, Distribution& taken);
double prediction_error(const Distribution& p, const Distribution& predicted);
// Overall data type from the eight layer types.
DataType overall_data_type(const std::vector<DataType>& types);
}  // namespace tensor_detail

}  // namespace pipeline::brain::v2::language
