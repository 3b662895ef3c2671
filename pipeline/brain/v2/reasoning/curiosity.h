#pragma once
// Curiosity engine: the brain engine's questions about its own knowledge. A gap scan finds what the stores
// lack and phrases a Thai question for each gap; confidence calibration counts how often answers given at
// each confidence level were right and can correct a raw confidence; creative consolidation pairs random
// graph nodes that are not yet connected and keeps the plausible pairs. It reads the shared stores and
// changes none of them.
//
// Threads: every method may be called from any thread. Scans and creative sessions read the stores under
// the store mutex held shared; `nightly_session` holds it only around its own scans, never while it asks the
// teacher. Buckets, kept connections (the newest 1,000), the random source and the counters are guarded
// by `mu_` (taken after the store mutex, never before it).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {
class ConnectionGraph;
class ProcedureStore;
class ContrastMemory;
class CompressionEngine;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::reasoning {

struct KnowledgeGap {
    std::string concept_name;
    std::string gap_type;  // "no_procedure", "low_confidence", "no_contrast" or "isolated"
    double severity = 0.0;
    std::string question;
    std::vector<std::string> related_concepts;

    // {"concept", "gap_type", "severity" (2 decimals), "question", "related"}.
    common::Json to_dict() const;
};

struct ConfidenceBucket {
    std::string level;  // "0.1" ... "1.0"
    std::size_t total = 0;
    std::size_t correct = 0;

    // The level read as a number.
    double level_value() const;
    double actual_accuracy() const;
    double calibration_error() const;
    // {"level", "total", "correct", "actual_accuracy" ("80%"), "calibration_error" ("30.0%")}.
    common::Json to_dict() const;
};

struct CreativeConnection {
    std::string concept_a;
    std::string concept_b;
    std::string hypothesis;
    bool plausible = false;
    bool verified = false;

    // {"a", "b", "hypothesis", "plausible", "verified"}.
    common::Json to_dict() const;
};

// The bucket level of a confidence ("0.25" -> "0.2", "0.35" -> "0.4", "0.04" -> "0.1"); no value outside
// "0.1" ... "1.0".
std::optional<std::string> confidence_bucket(double confidence);

// Asks a question; an answer map, or no value.
using CuriosityTeacherFn = std::function<std::optional<common::Json>(const std::string& question)>;

class CuriosityEngine : public EnginePort {
  public:
    // Above this, scan sizes and creative pairs are refused.
    static constexpr std::size_t MAX_REQUEST = 1000;
    static constexpr std::size_t KEPT_CONNECTIONS = 1000;

    // Missing stores are replaced by empty ones of the engine's own. `seed` seeds the random source of the
    // creative pairs (a random seed when none is given); `clock` stamps nightly reports.
    explicit CuriosityEngine(std::shared_ptr<store::ConnectionGraph> graph = nullptr,
                             std::shared_ptr<store::ProcedureStore> procedures = nullptr,
                             std::shared_ptr<store::ContrastMemory> contrasts = nullptr,
                             std::shared_ptr<store::CompressionEngine> compression = nullptr,
                             std::shared_ptr<store::WriterFirstMutex> store_mutex = nullptr,
                             std::optional<std::uint64_t> seed = std::nullopt,
                             common::Clock clock = common::system_clock());

    // Most severe first. Throws std::invalid_argument when top_n is above MAX_REQUEST.
    std::vector<KnowledgeGap> scan_gaps(std::size_t top_n = 10);
    // The gaps' questions; with no gaps, those of a scan with the default limit.
    std::vector<std::string> generate_questions(const std::vector<KnowledgeGap>& gaps);

    void record_prediction(double confidence, bool correct);
    // {"buckets", "overall_calibration_error", "tendency", "recommendations"}.
    common::Json calibration_report() const;
    double adjust_confidence(double raw) const;

    // Plausible or not; the plausible ones are also kept. Throws std::invalid_argument when n_pairs is above
    // MAX_REQUEST.
    std::vector<CreativeConnection> creative_session(std::size_t n_pairs = 20);
    std::vector<CreativeConnection> get_plausible_connections() const;

    // Scans, asks the teacher about the first five gaps, runs a creative session. A failure the teacher
    // throws reaches the caller.
    common::Json nightly_session(const CuriosityTeacherFn& teacher_fn = nullptr);
    // Maps {"concept", "gap_type", "priority_score", "question"}, highest score first.
    std::vector<common::Json> learning_priorities(std::size_t top_n = 5);

    // The buckets with outcomes, as the state saver writes them: level -> {"level", "total", "correct"}.
    common::Json calibration_state() const;
    // Sets total and correct of the buckets whose levels the map holds; other entries are ignored.
    void restore_calibration(const common::Json& state);

    // {"total_scans", "questions_generated", "total_calibrations", "creative_sessions",
    //  "plausible_connections", "total_connections"}.
    common::Json stats() const override;

  private:
    std::vector<KnowledgeGap> scan_locked() const;
    ConfidenceBucket* bucket_locked(double confidence);
    const ConfidenceBucket* bucket_locked(double confidence) const;

    std::shared_ptr<store::ConnectionGraph> graph_;
    std::shared_ptr<store::ProcedureStore> procedures_;
    std::shared_ptr<store::ContrastMemory> contrasts_;
    std::shared_ptr<store::CompressionEngine> compression_;
    std::shared_ptr<store::WriterFirstMutex> store_mu_;
    common::Clock clock_;

    mutable std::mutex mu_;                  // guards everything below
    std::vector<ConfidenceBucket> buckets_;  // "0.1" ... "1.0"
    std::deque<CreativeConnection> kept_;
    std::mt19937_64 rng_;
    std::size_t scans_ = 0;
    std::size_t sessions_ = 0;
    std::size_t questions_ = 0;
};

}  // namespace pipeline::brain::v2::reasoning
