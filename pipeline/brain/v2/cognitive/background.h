#pragma once
// Level 0 of the cognitive layer, the background systems: the sentence encoder (loaded on first use), the
// knowledge-memory search, and the two pressures on a decision, the user's urgency and the machine's
// memory load.
//
// Threads: every member may be called from any thread; encoder calls are serialised by `mu_`, the search
// callback and the memory reader are called without a lock and must be safe to call at once.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/cognitive/encoder.h"
#include "pipeline/brain/v2/cognitive/types.h"

namespace pipeline::brain::v2::cognitive {

// The knowledge-memory search: results for a query (a list of maps), `top_n` at most.
using SearchFn = std::function<common::Json(const std::string& query, int top_n)>;
// The machine's used memory in percent; nothing when it cannot be read.
using MemoryPercentFn = std::function<std::optional<double>()>;

// Used memory of this machine from /proc/meminfo (MemTotal less MemAvailable); nothing without the file.
std::optional<double> system_memory_percent();

// What the background found for one message.
struct BackgroundReading {
    std::optional<Vector> vector;  // nothing when the encoder is unavailable
    std::vector<common::Json> memories;
    std::vector<Pressure> pressures;  // urgency, resource
};

class BackgroundSystems {
  public:
    explicit BackgroundSystems(SearchFn search_fn = {}, EncoderLoader loader = default_encoder_loader(),
                               MemoryPercentFn memory_percent = system_memory_percent);

    // Loads the encoder when this is its first use; false for good when it cannot be loaded.
    bool encoder_available();
    // The text's vector normalised to length 1; nothing when the encoder is unavailable.
    std::optional<Vector> encode(const std::string& text);
    std::optional<std::vector<Vector>> encode_batch(const std::vector<std::string>& texts,
                                                    int batch_size = 64);

    // The search's results as maps; none when it gives no list or fails (logged).
    std::vector<common::Json> search_memory(const std::string& query, int top_n = 5) const;
    // 0.3, +0.3 per urgent word present, +0.02 per turn of the conversation, each step capped at 1.0.
    static Pressure measure_urgency(const std::string& message, int conversation_turns = 0);
    // Used memory / 100, or 0.3 when it cannot be read.
    Pressure measure_resource() const;

    BackgroundReading process(const std::string& message, int conversation_turns = 0);

  private:
    std::shared_ptr<Encoder> loaded_encoder();  // with mu_ held

    SearchFn search_fn_;
    EncoderLoader loader_;
    MemoryPercentFn memory_percent_;
    std::mutex mu_;  // guards encoder_, load_tried_ and every call into the encoder
    std::shared_ptr<Encoder> encoder_;
    bool load_tried_ = false;
};

}  // namespace pipeline::brain::v2::cognitive
