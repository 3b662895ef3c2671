#pragma once
// The predictive answer cache: recent questions with the answer given and a running confidence, so a
// question seen before can be answered without thinking, and for every question a prediction error that
// decides how many parallel worlds it deserves. At most 500 entries, the one updated longest ago first
// out; persisted to predictive_cache.json in the pipeline data folder every 20 updates.
//
// Threads: one lock guards the cache and counters; a save copies the entries under it and writes the file
// outside it. get_predictive_engine() is the process-wide engine (loads the file when first used).

#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/store/reply_provenance.h"

namespace pipeline::brain::v2::koopman {

inline constexpr double PREDICT_THRESHOLD = 0.15;
inline constexpr double ACTIVATE_THRESHOLD = 0.6;
inline constexpr std::size_t CACHE_SIZE = 500;

struct Prediction {
    std::string query_hash;
    // The question last given for this key ("" for entries from files that predate it): the key is a
    // digest, so only this text can be searched or researched again.
    std::string question;
    std::string answer;
    double confidence = 0;
    int hit_count = 0;
    double last_used = 0;
    store::ReplyProvenance provenance;  // where the answer came from; checked again whenever it is served
};

struct PredictionResult {
    std::string query;
    double error = 0;
    std::optional<std::string> cached_answer;
    store::ReplyProvenance cached_provenance;  // the cached answer's
    int worlds_needed = 0;
    bool is_novel = false;
    double confidence = 0;
};

// The cache key: the first 12 hex characters of MD5 over the lower-cased, trimmed question.
std::string query_key(const std::string& question);
// 0, 1, 2, 3, 5 or 8 worlds for a prediction error.
int worlds_for_error(double error);

class PredictiveCodingEngine {
  public:
    // Loads `path` when it exists; a damaged file is moved aside so no later save replaces it. Entries
    // without a provenance (kept before answers carried one) are dropped, with one log line.
    explicit PredictiveCodingEngine(std::filesystem::path path, common::Clock clock = common::system_clock());

    PredictionResult predict(const std::string& question);
    // Keeps the answer with where it came from; the caller has passed it through the answer gate.
    void update(const std::string& question, const std::string& answer, double confidence,
                const store::ReplyProvenance& provenance);
    // Entries written; 0 on failure (the update count is kept so the next update tries again).
    std::size_t save_to_disk();
    common::Json stats() const;
    // Mean of the last 50 prediction errors; 0.5 before any.
    double avg_free_energy() const;
    std::size_t size() const;
    std::optional<Prediction> entry(const std::string& question) const;
    // The entries whose confidence is below `below`, in cache order.
    std::vector<Prediction> low_confidence(double below) const;
    // The last `n` prediction errors, oldest first.
    std::vector<double> recent_errors(std::size_t n) const;

  private:
    void load();

    const std::filesystem::path path_;
    common::Clock clock_;
    mutable std::mutex mu_;        // guards everything below
    std::list<Prediction> order_;  // order of last update; the front is evicted first
    std::unordered_map<std::string, std::list<Prediction>::iterator> index_;
    std::deque<double> errors_;
    int64_t total_queries_ = 0;
    int64_t hits_ = 0;
    int updates_since_save_ = 0;
};

PredictiveCodingEngine& get_predictive_engine();

}  // namespace pipeline::brain::v2::koopman
