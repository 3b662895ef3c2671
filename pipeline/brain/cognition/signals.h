#pragma once
// The records every cognition-kit adapter exchanges: the neural signal (one internal message turned from and
// into an outside format), the working memory of one thinking pass and the answer built from it. These are
// plain values, used by one caller at a time; this signal is not the signed message between brain nodes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::cognition {

enum class SignalType { need, context, memory, missing, route, result, feedback };
enum class ProcessPath { FAST, SLOW };

// "need", "context", ...; the path as "system1" (FAST) or "system2" (SLOW).
std::string_view signal_type_value(SignalType type);
std::optional<SignalType> signal_type_of(std::string_view value);
std::string_view process_path_value(ProcessPath path);

struct NeuralSignal {
    // A signal built without an id gets one from its type, timestamp and a number unique to this signal, so
    // two signals made in the same instant differ. A negative timestamp means "now".
    NeuralSignal(SignalType signal_type, common::Json content, double confidence = 1.0,
                 std::string source = "unknown", common::Json metadata = common::Json::object(),
                 std::optional<std::vector<double>> vector = std::nullopt, double timestamp = -1.0,
                 std::string signal_id = "");

    SignalType signal_type;
    common::Json content;
    std::optional<std::vector<double>> vector;  // an encoded form
    double confidence;
    std::string source;
    double timestamp;  // seconds since the epoch
    common::Json metadata;
    std::string signal_id;

    bool is_encoded() const { return vector && !vector->empty(); }
    common::Json to_dict() const;
    // Requires `signal_type` (one of the values above) and `content`; throws std::invalid_argument otherwise.
    static NeuralSignal from_dict(const common::Json& data);
};

// The working memory of one thinking pass: about four chunks.
struct BrainState {
    std::optional<NeuralSignal> need;
    std::optional<NeuralSignal> context;
    std::optional<NeuralSignal> memory;
    std::optional<NeuralSignal> missing;
    ProcessPath process_path = ProcessPath::FAST;
    std::string route_target;
    std::optional<NeuralSignal> result;

    int chunks_used() const;  // how many of need, context, memory and missing are set
    bool is_complete() const { return result.has_value(); }
    void clear();
    common::Json to_dict() const;
};

struct BrainResponse {
    std::string answer;
    BrainState state;
    ProcessPath process_path = ProcessPath::FAST;
    double confidence = 1.0;
    std::string source = "cognara";
    bool learned = false;
    common::Json trace = common::Json::object();

    common::Json to_dict() const;
};

}  // namespace pipeline::brain::cognition
