#pragma once
// Abacus memory configuration: the 24 domain columns in byte order, their keywords, the isolated domains,
// the tuning constants, the feature flags, and the setup (data folder, signing key, clock, randomness)
// that every abacus piece shares. Tables and constants are immutable and safe from any thread; an
// `AbacusConfig` is owned by whoever builds the pieces (the engine) and changed only under its lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"

namespace pipeline::brain::abacus {

inline constexpr std::string_view ABACUS_VERSION = "2.0.0";

// Module ids of the five core pieces, in pipeline order.
inline constexpr std::string_view MODULE_BUFFER = "ABQ-BUF";
inline constexpr std::string_view MODULE_FLASH = "ABQ-FLH";
inline constexpr std::string_view MODULE_CARRYOVER = "ABQ-CRY";
inline constexpr std::string_view MODULE_ACCUMULATOR = "ABQ-ACC";
inline constexpr std::string_view MODULE_QUANTIZER = "ABQ-QTZ";
inline constexpr std::array<std::string_view, 5> PIPELINE_ORDER = {
    MODULE_BUFFER, MODULE_FLASH, MODULE_CARRYOVER, MODULE_ACCUMULATOR, MODULE_QUANTIZER};

inline constexpr std::size_t NUM_COLUMNS = 24;
// Column i is byte i of every 24-byte and 576-byte layout.
inline constexpr std::array<std::string_view, NUM_COLUMNS> COLUMNS = {
    "medical",    "legal",    "accounting", "engineering", "architect", "structural",
    "electrical", "plumbing", "interior",   "landscape",   "frontend",  "backend",
    "devops",     "security", "blockchain", "business",    "marketing", "trading",
    "education",  "science",  "creative",   "language",    "lifestyle", "general"};

// The index of a column name, or nullopt for a name that is not a column.
std::optional<std::size_t> column_index(std::string_view name);

// Nothing is carried into these domains, and they take part in no learned relation, causal edge or transfer.
inline constexpr std::array<std::string_view, 2> ISOLATED_DOMAINS = {"medical", "legal"};
bool is_isolated(std::string_view name);

// Keywords of one column, matched as lower-cased substrings of the lower-cased query.
struct KeywordRow {
    std::string_view column;
    std::span<const std::string_view> keywords;
};
inline constexpr std::size_t NUM_KEYWORDS = 172;
// One row per column, in column order.
extern const std::array<KeywordRow, NUM_COLUMNS> DOMAIN_KEYWORDS;

// Tuning constants.
inline constexpr int CARRY_OVER_THRESHOLD = 200;
inline constexpr std::size_t MAX_ACTIVE_COLUMNS = 4;
inline constexpr int MAX_PROPAGATION_DEPTH = 2;
inline constexpr double PROPAGATION_DECAY = 0.5;
inline constexpr int MIN_PROPAGATION_VALUE = 5;
inline constexpr int64_t FLASH_PROMOTE_HITS = 30;
inline constexpr double FLASH_PROMOTE_CONFIDENCE = 0.9;
inline constexpr int64_t FLASH_PROMOTE_MIN_SOURCES = 3;
inline constexpr int64_t FLASH_TTL_DAYS_DEFAULT = 90;
inline constexpr int64_t FLASH_TTL_DAYS_LEGAL = 30;
inline constexpr int64_t FLASH_TTL_DAYS_MEDICAL = 30;
// Lifetime of a flash record of the given domain.
int64_t flash_ttl_days(std::string_view domain);
inline constexpr double FLASH_DECAY_RATE = 0.95;
inline constexpr std::size_t FLASH_MAX_HOT = 100;
inline constexpr std::size_t FLASH_MAX_WARM = 1000;
inline constexpr std::size_t FLASH_MAX_COLD = 10000;  // also the total capacity
inline constexpr std::size_t BLOOM_SIZE_BITS = 9600;
inline constexpr int BLOOM_HASH_COUNT = 7;
inline constexpr int64_t QUANTIZE_EVERY_N = 100;
inline constexpr double PHASE_THRESHOLD_PHYSICAL = 0.7;
inline constexpr double PHASE_THRESHOLD_MENTAL = 0.9;
inline constexpr double TRACE_EXPIRY_SECONDS = 60;
inline constexpr std::size_t MAX_ACCUMULATOR_ENTRIES = 100000;
inline constexpr double EBBINGHAUS_REVIEW_BONUS = 0.05;
inline constexpr double EBBINGHAUS_MIN_RETENTION = 0.3;
inline constexpr double HEBBIAN_LEARNING_RATE = 0.01;
inline constexpr double HEBBIAN_MAX_WEIGHT = 0.95;
inline constexpr bool HEBBIAN_NORMALIZE = true;
inline constexpr double DUAL_PROCESS_THRESHOLD = 0.7;
inline constexpr double CIRCUIT_BREAKER_THRESHOLD = 0.3;
inline constexpr int64_t CIRCUIT_BREAKER_MIN_QUERIES = 20;
inline constexpr double CIRCUIT_BREAKER_COOLDOWN = 86400;
inline constexpr double BACK_PRESSURE_RATIO = 0.8;
inline constexpr int DAMPENING_MAX_OSCILLATIONS = 3;
inline constexpr double DAMPENING_LOCK_HOURS = 48;
inline constexpr double EMA_ALPHA = 0.1;
inline constexpr int CALIBRATION_BUCKETS = 10;
inline constexpr int64_t CALIBRATION_MIN_SAMPLES = 50;
inline constexpr int LSH_BANDS = 5;
inline constexpr int LSH_ROWS = 4;
inline constexpr double LSH_SIMILARITY_THRESHOLD = 0.85;
inline constexpr double TFIDF_MIN_IDF = 0.1;
inline constexpr std::size_t EPISODIC_MAX_PER_USER = 1000;
inline constexpr std::size_t EPISODIC_MAX_TOTAL = 50000;
inline constexpr int PREDICTOR_TOP_K = 3;
inline constexpr int PREDICTOR_MIN_TRANSITIONS = 5;
inline constexpr double CANARY_SAMPLE_RATE = 0.1;
inline constexpr int64_t CANARY_MIN_QUERIES = 50;
inline constexpr double CANARY_MIN_ACCURACY = 0.8;
inline constexpr double ACTIVE_UNCERTAINTY_LOW = 0.4;
inline constexpr double ACTIVE_UNCERTAINTY_HIGH = 0.6;
inline constexpr std::size_t ACTIVE_BUFFER_MAX = 500;
inline constexpr double TRANSFER_MIN_ACCURACY = 0.8;
inline constexpr double TRANSFER_MIN_WEIGHT = 0.5;
inline constexpr std::size_t DISTILL_MAX_COT = 500;
inline constexpr double DISTILL_TTL_DAYS = 30;
inline constexpr std::size_t META_WINDOW_SIZE = 100;
inline constexpr std::size_t ADVERSARIAL_QUERIES_PER_RUN = 20;

// One switch per mechanism, all on. With a flag off its mechanism behaves as its piece documents.
struct FeatureFlags {
    bool spaced_repetition = true;
    bool hebbian_learning = true;
    bool synaptic_pruning = true;
    bool dual_process = true;
    bool bayesian_updating = true;
    bool ema_accuracy = true;
    bool entropy_tracking = true;
    bool circuit_breaker = true;
    bool back_pressure = true;
    bool feedback_dampening = true;
    bool curriculum_learning = true;
    bool confidence_calibration = true;
    bool lsh_fuzzy_match = true;
    bool tfidf_gating = true;
    bool episodic_memory = true;
    bool query_predictor = true;
    bool canary_deploy = true;
    bool active_learning = true;
    bool transfer_learning = true;
    bool sleep_consolidation = true;
    bool rag_fusion = true;
    bool self_distillation = true;
    bool meta_learning = true;
    bool causal_inference = true;
    bool adversarial_test = true;

    static constexpr std::size_t COUNT = 25;
    // The flag names in declaration order.
    static const std::array<std::string_view, COUNT>& names();
    // The flag of that name; throws std::invalid_argument for an unknown name.
    bool get(std::string_view name) const;
    void set(std::string_view name, bool on);
    // The names of the flags that are on, in declaration order.
    std::vector<std::string> enabled() const;
};

// What the abacus pieces share: the folder of their files, the flags, the signing key of the flash cache,
// the clock and the random draws. A default-built config takes its values from the settings
// (common::brain_data_dir()/"abacus", ABACUS_HMAC_KEY, the system clock, the process's cryptographic
// randomness); tests replace the clock and the draws to make runs repeatable.
struct AbacusConfig {
    std::filesystem::path data_dir = default_data_dir();
    FeatureFlags flags;
    // HMAC key of flash records (setting ABACUS_HMAC_KEY, else the folder's key file when built from the
    // settings). Empty: the flash cache is off. Never logged.
    std::string signing_key = default_signing_key();
    common::Clock clock = common::system_clock();
    // Uniform draw in [0, 1) for the canary sample.
    std::function<double()> draw = default_draw();
    // 8 lower-case hex digits from 4 random bytes, the tail of a trace id.
    std::function<std::string()> trace_suffix = default_trace_suffix();

    double now() const { return clock(); }

    // The settings' config; without ABACUS_HMAC_KEY its key is the data folder's own (`stored_signing_key`).
    static std::shared_ptr<AbacusConfig> from_settings();
    static std::filesystem::path default_data_dir();
    static std::string default_signing_key();
    // The random key kept in "flash_hmac.key" of the folder, made (0600, written atomically) at the first
    // call; a damaged file is moved aside and replaced. Empty only when no key can be saved, which leaves
    // the flash cache off rather than signing with a key the next start would not have.
    static std::string stored_signing_key(const std::filesystem::path& data_dir);
    static std::function<double()> default_draw();
    static std::function<std::string()> default_trace_suffix();
};

using ConfigPtr = std::shared_ptr<AbacusConfig>;

}  // namespace pipeline::brain::abacus
