#pragma once
// The owner's limits on incoming brain work: concurrent task slots, an optional daily window, an optional
// idle-only rule and CPU / free-memory checks. The adaptive mode samples the machine every interval on its
// own thread and moves the limits between four load tiers, never above a limit the owner set.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "velk/brain/system_reader.h"

namespace common {
class ObjectText;
}

namespace velk::brain {

struct ResourceConfig {
    double max_cpu_percent = 30.0;
    int64_t max_ram_mb = 512;
    int64_t max_concurrent_tasks = 3;
    bool idle_only = false;
    std::string schedule_start;  // "HH:MM" or empty
    std::string schedule_end;
    int64_t task_timeout_ms = 30000;

    common::Json to_dict() const;
    // Missing keys keep the defaults. Throws std::invalid_argument for values of the wrong kind.
    static ResourceConfig from_dict(const common::Json& d);
    // VELK_MAX_CPU, VELK_MAX_RAM_MB, VELK_MAX_TASKS, VELK_IDLE_ONLY, VELK_SCHEDULE_START, VELK_SCHEDULE_END,
    // VELK_TASK_TIMEOUT_MS; an unparsable number keeps its default.
    static ResourceConfig from_env();
};

// The limits the owner set explicitly (VELK_MAX_CPU, VELK_MAX_RAM_MB, VELK_MAX_TASKS): adaptive tiers stay
// at or below them.
struct OwnerCaps {
    std::optional<double> max_cpu_percent;
    std::optional<int64_t> max_ram_mb;
    std::optional<int64_t> max_concurrent_tasks;
    static OwnerCaps from_env();
};

// Minutes after local midnight of an "HH:MM" text; nothing when it does not parse.
std::optional<int> parse_schedule_minutes(const std::string& text);
// Whether `now_minutes` lies in the window (either bound empty or unparsable: always).
bool within_schedule(const std::string& start, const std::string& end, int now_minutes);

// A CPU percentage kept from the last reading: a reading older than `max_age_s` is renewed from the delta
// of /proc/stat since the previous one, so callers never sleep. Safe from any thread.
class CpuSampler {
  public:
    CpuSampler(std::shared_ptr<const SystemReader> reader, common::Clock clock, double max_age_s = 1.0);
    // The current percentage, or nothing without readings.
    std::optional<double> percent();
    // A fresh sample over `seconds`; `wait` sleeps and returns false when asked to stop early.
    std::optional<double> sample_over(double seconds, const std::function<bool(double)>& wait);

  private:
    std::shared_ptr<const SystemReader> reader_;
    common::Clock clock_;
    double max_age_s_;
    std::mutex mu_;  // guards the fields below
    std::optional<CpuTimes> last_times_;
    std::optional<double> last_percent_;
    double last_at_ = -1e300;
};

// Where a limiter takes its readings and time from; the defaults read this machine.
struct LimiterEnvironment {
    std::shared_ptr<const SystemReader> reader;  // default: the real machine
    common::Clock clock;                         // default: the wall clock
    std::function<int()> local_minutes;          // default: minutes after local midnight now
};

class AdaptiveResourceMode;

// Owned by the brain orchestrator; every method is safe from any thread.
class ResourceLimiter {
  public:
    explicit ResourceLimiter(ResourceConfig config = {}, OwnerCaps caps = {}, LimiterEnvironment env = {});
    ~ResourceLimiter();
    ResourceLimiter(const ResourceLimiter&) = delete;
    ResourceLimiter& operator=(const ResourceLimiter&) = delete;

    // Starts the adaptive thread unless one runs. `first_delay_s` is the wait before the first sample.
    void enable_adaptive(double interval_s = 30.0, double first_delay_s = 5.0);
    // Stops it (the thread ends at once) and drops it.
    void disable_adaptive();
    bool adaptive_enabled() const;

    bool can_accept_task();
    bool acquire_slot(const std::string& task_id);
    void release_slot(const std::string& task_id);
    std::vector<std::string> check_timeouts();
    // {"cpu_percent", "ram_mb", "active_tasks", "max_tasks", "slots_available", "within_schedule",
    //  "accepting_tasks"}
    common::Json get_current_usage();
    // {"config", "active_tasks", "total_accepted", "total_rejected", "total_timed_out", "acceptance_rate"}
    // plus "adaptive" while an adaptive mode exists.
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

    ResourceConfig config() const;
    const OwnerCaps& owner_caps() const { return caps_; }
    // Sets the three adaptive limits; false when they equal the current ones.
    bool set_limits(double max_cpu_percent, int64_t max_ram_mb, int64_t max_concurrent_tasks);

    const std::shared_ptr<const SystemReader>& reader() const { return reader_; }
    CpuSampler& cpu() { return cpu_; }

  private:
    bool is_idle();

    OwnerCaps caps_;
    std::shared_ptr<const SystemReader> reader_;
    common::Clock clock_;
    std::function<int()> local_minutes_;
    CpuSampler cpu_;

    mutable std::mutex mu_;  // guards config_, active_ and the counters
    ResourceConfig config_;
    std::map<std::string, double> active_;  // task id -> start time
    int64_t total_accepted_ = 0;
    int64_t total_rejected_ = 0;
    int64_t total_timed_out_ = 0;

    mutable std::mutex adaptive_mu_;  // guards adaptive_
    std::unique_ptr<AdaptiveResourceMode> adaptive_;
};

// One load tier: applies while the CPU is below `below`.
struct AdaptiveTier {
    std::string_view name;
    double below;
    double cpu_cap;
    double ram_share;
    int64_t slots;
};
extern const std::array<AdaptiveTier, 4> ADAPTIVE_TIERS;

// The background thread "velk-adaptive" of one limiter.
class AdaptiveResourceMode {
  public:
    AdaptiveResourceMode(ResourceLimiter& limiter, double interval_s = 30.0, double first_delay_s = 5.0);
    ~AdaptiveResourceMode();

    void start();
    // Ends the thread at once (it waits on a condition variable) and joins it.
    void stop();
    // One adjustment from a reading: picks the tier and applies its limits (bounded by the owner's).
    void apply_sample(double cpu_percent, int64_t available_mb);
    // {"enabled", "current_tier", "total_ram_mb", "adjustments", "interval_s"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

  private:
    void run();
    bool wait_for(double seconds);  // false when stopped

    ResourceLimiter& limiter_;
    double interval_s_;
    double first_delay_s_;
    int64_t total_ram_mb_;

    mutable std::mutex mu_;  // guards the fields below
    std::condition_variable cv_;
    bool running_ = false;
    std::string current_tier_ = "unknown";
    int64_t adjustments_ = 0;
    std::thread thread_;
};

}  // namespace velk::brain
