/*
 * Gives signals and the brain's state their identity and their JSON form. A signal settles its
 * timestamp, metadata and id when it is constructed, and `from_dict` goes through that same
 * constructor, so loaded signals follow the same defaults as new ones. The state and the response
 * are built up from the signal's `to_dict`, with empty slots written as null. One table maps
 * signal types to their texts in both directions. Only the signal can be read back here; the other
 * two are written out only.
 */
#include "pipeline/brain/cognition/signals.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "common/clock.h"
#include "common/hash.h"
#include "common/num.h"

namespace pipeline::brain::cognition {

using common::Json;

namespace {

// Used for both writing and parsing. A new signal type needs a row here and a larger array size;
// without the row it would be written as "need" and its own text would be rejected on loading.
constexpr std::array<std::pair<SignalType, std::string_view>, 7> kTypeValues{{
    {SignalType::need, "need"},
    {SignalType::context, "context"},
    {SignalType::memory, "memory"},
    {SignalType::missing, "missing"},
    {SignalType::route, "route"},
    {SignalType::result, "result"},
    {SignalType::feedback, "feedback"},
}};

// Tells signal objects apart when their type and timestamp agree; never reused within a process.
uint64_t next_identity() {
    // Atomic so that threads can create signals at the same time. Relaxed order is enough, because
    // only the uniqueness of the number matters and no other data depends on it.
    static std::atomic<uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

// Keeps the key in the output for an empty slot, with null as its value.
Json signal_or_null(const std::optional<NeuralSignal>& signal) { return signal ? signal->to_dict() : Json(); }

}  // namespace

std::string_view signal_type_value(SignalType type) {
    for (const auto& [t, v] : kTypeValues)
        if (t == type) return v;
    return "need";
}

// Matches the exact text, case included, and reports an unknown one as empty instead of falling
// back to "need".
std::optional<SignalType> signal_type_of(std::string_view value) {
    for (const auto& [t, v] : kTypeValues)
        if (v == value) return t;
    return std::nullopt;
}

std::string_view process_path_value(ProcessPath path) { return path == ProcessPath::FAST ? "system1" : "system2"; }

// A negative timestamp means the current time, while zero is kept as a real time. Metadata that is
// not a map is replaced by an empty map, so later code can rely on `metadata` being an object.
NeuralSignal::NeuralSignal(SignalType signal_type_, Json content_, double confidence_, std::string source_,
                           Json metadata_, std::optional<std::vector<double>> vector_, double timestamp_,
                           std::string signal_id_)
    : signal_type(signal_type_),
      content(std::move(content_)),
      vector(std::move(vector_)),
      confidence(confidence_),
      source(std::move(source_)),
      timestamp(timestamp_ < 0 ? common::now() : timestamp_),
      metadata(metadata_.is_object() ? std::move(metadata_) : Json::object()),
      signal_id(std::move(signal_id_)) {
    if (signal_id.empty()) {
        // Hashes a text such as `need:<timestamp>:1`, using the settled timestamp, and keeps the
        // first 16 hex digits, or 64 bits. The counter makes two signals of the same type and
        // moment differ, so ids are not repeatable between runs.
        const std::string raw = std::string(signal_type_value(signal_type)) + ":" + common::float_text(timestamp) +
                                ":" + std::to_string(next_identity());
        signal_id = common::sha256_hex(raw).substr(0, 16);
    }
}

Json NeuralSignal::to_dict() const {
    Json out = Json::object();
    out["signal_id"] = signal_id;
    out["signal_type"] = std::string(signal_type_value(signal_type));
    out["content"] = content;
    // An absent vector becomes null and an empty one becomes an empty array; `from_dict` keeps the
    // two apart.
    out["vector"] = vector ? Json(*vector) : Json();
    out["confidence"] = confidence;
    out["source"] = source;
    out["timestamp"] = timestamp;
    out["metadata"] = metadata;
    return out;
}

// Strict on type and content, lenient on the rest: optional fields with a wrong type fall back to
// a default. The content may be null as long as its key is present.
NeuralSignal NeuralSignal::from_dict(const Json& data) {
    if (!data.is_object()) throw std::invalid_argument("NeuralSignal.from_dict needs a map");
    const auto type_it = data.find("signal_type");
    if (type_it == data.end()) throw std::invalid_argument("NeuralSignal.from_dict: missing 'signal_type'");
    const std::optional<SignalType> type =
        type_it->is_string() ? signal_type_of(type_it->get<std::string>()) : std::nullopt;
    if (!type) throw std::invalid_argument("NeuralSignal.from_dict: unknown signal_type " + type_it->dump());
    const auto content_it = data.find("content");
    if (content_it == data.end()) throw std::invalid_argument("NeuralSignal.from_dict: missing 'content'");

    std::optional<std::vector<double>> vector;
    if (const auto it = data.find("vector"); it != data.end() && it->is_array()) {
        // Set before the loop so that an empty array still gives a present vector. Items that are
        // not numbers are dropped, so [1, "x", 2] yields two values and later ones move up.
        vector.emplace();
        for (const auto& x : *it)
            if (x.is_number()) vector->push_back(x.get<double>());
    }
    const auto number = [&](const char* key, double fallback) {
        const auto it = data.find(key);
        return it != data.end() && it->is_number() ? it->get<double>() : fallback;
    };
    const auto metadata_it = data.find("metadata");
    // The fallback of -1.0 makes the constructor fill in the current time. A stored id is passed
    // on, so a signal keeps its identity when saved and loaded.
    return NeuralSignal(*type, *content_it, number("confidence", 1.0), common::json_text(data, "source", "unknown"),
                        metadata_it != data.end() && metadata_it->is_object() ? *metadata_it : Json::object(),
                        std::move(vector), number("timestamp", -1.0), common::json_text(data, "signal_id"));
}

// Ranges from 0 to 4; the result and the route target are not counted.
int BrainState::chunks_used() const {
    return int(need.has_value()) + int(context.has_value()) + int(memory.has_value()) + int(missing.has_value());
}

// Resets each field that `to_dict` writes, so nothing from one request shows up in the next.
void BrainState::clear() {
    need.reset();
    context.reset();
    memory.reset();
    missing.reset();
    result.reset();
    process_path = ProcessPath::FAST;
    route_target.clear();
}

Json BrainState::to_dict() const {
    Json out = Json::object();
    out["need"] = signal_or_null(need);
    out["context"] = signal_or_null(context);
    out["memory"] = signal_or_null(memory);
    out["missing"] = signal_or_null(missing);
    out["process_path"] = std::string(process_path_value(process_path));
    out["route_target"] = route_target;
    out["result"] = signal_or_null(result);
    // Derived at the time of writing, so it always agrees with the slots above.
    out["chunks_used"] = chunks_used();
    return out;
}

Json BrainResponse::to_dict() const {
    Json out = Json::object();
    out["answer"] = answer;
    out["process_path"] = std::string(process_path_value(process_path));
    out["confidence"] = confidence;
    out["source"] = source;
    out["learned"] = learned;
    out["trace"] = trace;
    // Nests the full state, signals included, so the size of a response grows with their content
    // and vectors.
    out["state"] = state.to_dict();
    return out;
}

}  // namespace pipeline::brain::cognition
