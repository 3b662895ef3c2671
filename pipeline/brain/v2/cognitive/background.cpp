/*
 * Gathers the raw material for one decision: the message vector, related memories, and pressures
 * for urgency and machine load. process runs the four steps in turn, and each can also be called
 * alone. The encoder is loaded once through loaded_encoder, and its outcome is remembered under
 * mu_. A missing encoder, a failed search or an unreadable memory figure gives an empty or default
 * value, whereas an encoder that returns unusable vectors throws.
 */
#include "pipeline/brain/v2/cognitive/background.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/cognitive/cognitive_tables.h"

namespace pipeline::brain::v2::cognitive {

using common::Json;

namespace {

spdlog::logger& background_log() { return common::logger("plovex.cognitive.background"); }

// Length 1, as the model's own normalisation gives; a zero or broken vector is refused rather than
// letting NaN reach the decision.
Vector normalised(Vector v) {
    if (v.empty()) throw std::runtime_error("encoder gave an empty vector");
    // Summed in double to limit rounding over many components. As an example, {3, 4} has norm 5
    // and becomes {0.6, 0.8}.
    double sum = 0.0;
    for (float x : v) sum += static_cast<double>(x) * x;
    const double norm = std::sqrt(sum);
    // A NaN or infinite component makes the norm non-finite, so this one test covers those as well
    // as the all-zero vector, which would divide by zero.
    if (!std::isfinite(norm) || norm == 0.0)
        throw std::runtime_error("encoder gave a zero or non-finite vector");
    for (float& x : v) x = static_cast<float>(x / norm);
    return v;
}

}  // namespace

EncoderLoader default_encoder_loader() {
    // A null pointer is the quiet way to say there is no encoder: loaded_encoder logs it as
    // information, while a throwing loader is logged as a warning.
    return [] { return std::shared_ptr<Encoder>(); };
}

std::optional<double> system_memory_percent() {
    std::ifstream in("/proc/meminfo");
    if (!in) return std::nullopt;
    // Negative values mark a figure not yet found, so a file lacking either line gives nothing
    // instead of a false percentage.
    double total = -1, available = -1;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        double kb = 0;
        if (!(fields >> key >> kb)) continue;
        if (key == "MemTotal:") total = kb;
        if (key == "MemAvailable:") available = kb;
    }
    if (total <= 0 || available < 0) return std::nullopt;
    // With 16000000 kB in total and 4000000 kB available, the result is 75.
    return std::clamp((total - available) / total * 100.0, 0.0, 100.0);
}

BackgroundSystems::BackgroundSystems(SearchFn search_fn, EncoderLoader loader, MemoryPercentFn memory_percent)
    : search_fn_(std::move(search_fn)),
      loader_(std::move(loader)),
      memory_percent_(std::move(memory_percent)) {}

std::shared_ptr<Encoder> BackgroundSystems::loaded_encoder() {
    if (!load_tried_) {
        // Set before the loader runs, so a throw or a null result also uses up the single attempt
        // and later calls return at once.
        load_tried_ = true;
        try {
            if (loader_) encoder_ = loader_();
        } catch (const std::exception& e) {
            background_log().warn("Encoder load failed: {}", e.what());
            encoder_.reset();
            return encoder_;
        }
        if (encoder_)
            background_log().info("Encoder loaded: {}", tables::MODEL_NAME);
        else
            background_log().info("{}",
                                  tables::ENCODER_MISSING);  // an optional layer, off: no fault of the node
    }
    return encoder_;
}

bool BackgroundSystems::encoder_available() {
    std::lock_guard lock(mu_);
    return loaded_encoder() != nullptr;
}

std::optional<Vector> BackgroundSystems::encode(const std::string& text) {
    std::lock_guard lock(mu_);
    const auto encoder = loaded_encoder();
    if (!encoder) return std::nullopt;
    return normalised(encoder->encode(text));
}

std::optional<std::vector<Vector>> BackgroundSystems::encode_batch(const std::vector<std::string>& texts,
                                                                   int batch_size) {
    std::lock_guard lock(mu_);
    const auto encoder = loaded_encoder();
    if (!encoder) return std::nullopt;
    std::vector<Vector> out = encoder->encode_batch(texts, std::max(1, batch_size));
    // Callers pair vector i with text i, so a batch of another size is refused rather than matched
    // up wrongly.
    if (out.size() != texts.size()) throw std::runtime_error("encoder gave a batch of the wrong size");
    for (Vector& v : out) v = normalised(std::move(v));
    return out;
}

// No callback, a reply that is not a list and a thrown exception all give an empty result, so a
// broken search does not stop process.
std::vector<Json> BackgroundSystems::search_memory(const std::string& query, int top_n) const {
    if (!search_fn_) return {};
    try {
        const Json found = search_fn_(query, top_n);
        if (!found.is_array()) return {};
        return std::vector<Json>(found.begin(), found.end());
    } catch (const std::exception& e) {
        background_log().debug("Memory search failed: {}", e.what());
        return {};
    }
}

Pressure BackgroundSystems::measure_urgency(const std::string& message, int conversation_turns) {
    const std::string lowered = common::lower(message);
    double urgency = 0.3;
    for (std::string_view word : tables::URGENT_WORDS)
        if (lowered.find(word) != std::string::npos) urgency = std::min(1.0, urgency + 0.3);
    // A negative turn count is treated as zero, so it cannot lower the urgency.
    urgency = std::min(1.0, urgency + 0.02 * std::max(0, conversation_turns));
    return Pressure{"urgency", urgency, "user",
                    fmt::format("urgency={:.2f} (turns={})", urgency, conversation_turns)};
}

Pressure BackgroundSystems::measure_resource() const {
    std::optional<double> percent;
    try {
        if (memory_percent_) percent = memory_percent_();
    } catch (const std::exception& e) {
        background_log().debug("Memory reading failed: {}", e.what());
    }
    // A reading of 85 becomes 0.85. The finite check is needed because clamp would let NaN through
    // into the pressure.
    const double intensity =
        percent && std::isfinite(*percent) ? std::clamp(*percent / 100.0, 0.0, 1.0) : 0.3;
    return Pressure{"resource", intensity, "system", ""};
}

BackgroundReading BackgroundSystems::process(const std::string& message, int conversation_turns) {
    BackgroundReading r;
    // An exception from the encoder leaves process here, before the search runs.
    r.vector = encode(message);
    r.memories = search_memory(message, 5);
    r.pressures.push_back(measure_urgency(message, conversation_turns));
    r.pressures.push_back(measure_resource());
    return r;
}

}  // namespace pipeline::brain::v2::cognitive
