/*
 * Decides whether this node may take another task, using a slot count, a daily time window, CPU
 * load and free memory. can_accept_task() is the full check; acquire_slot() repeats only the count
 * and window tests under the lock, and the slot ends through release_slot() or check_timeouts().
 * An optional background thread samples the machine, picks a tier and rewrites three of the limits
 * through set_limits(), bounded by the owner's caps. Since the limits can change at any moment,
 * config_ is read under mu_, while system readings are taken outside it.
 */
#include "velk/brain/resource_limiter.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/log.h"
#include "common/num.h"
#include "common/report_text.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/thread.h"
#include "velk/config.h"

namespace velk::brain {

// apply_sample() takes the first row whose second column exceeds the CPU percentage, so rows must
// stay in ascending order there. The remaining columns are the CPU cap, the share of total RAM and
// the slot count. The 999 in the last row catches every percentage the other rows leave.
const std::array<AdaptiveTier, 4> ADAPTIVE_TIERS = {{
    {"idle", 20, 80.0, 0.25, 8},
    {"light", 40, 50.0, 0.12, 4},
    {"moderate", 65, 25.0, 0.06, 2},
    {"heavy", 999, 10.0, 0.02, 1},
}};

namespace {

spdlog::logger& resource_limiter_log() { return common::logger("velk.brain.resource"); }

// Minutes since local midnight, the unit within_schedule() compares in: 14:05 gives 845.
// localtime_r fills a caller-owned struct, so concurrent callers do not share a buffer.
int local_minutes_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_hour * 60 + tm.tm_min;
}

// Accepts the text only if all of it, once stripped, is one integer. std::stoll stops quietly at
// the first other character, so the used count is what rejects "12x"; empty or out-of-range text
// makes it throw, which also ends as no value.
std::optional<int64_t> parse_int(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    try {
        std::size_t used = 0;
        const std::string t = common::strip(*s);
        int64_t v = std::stoll(t, &used);
        if (used != t.size()) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

double round1(double v) { return common::py_round(v, 1); }

}  // namespace

// --- ResourceConfig ---

common::Json ResourceConfig::to_dict() const {
    common::Json d = common::Json::object();
    d["max_cpu_percent"] = max_cpu_percent;
    d["max_ram_mb"] = max_ram_mb;
    d["max_concurrent_tasks"] = max_concurrent_tasks;
    d["idle_only"] = idle_only;
    d["schedule_start"] = schedule_start;
    d["schedule_end"] = schedule_end;
    d["task_timeout_ms"] = task_timeout_ms;
    return d;
}

ResourceConfig ResourceConfig::from_dict(const common::Json& d) {
    // Values are collected in a local config and the first wrongly typed one throws, so a caller
    // never receives a half-read config.
    if (!d.is_object()) throw std::invalid_argument("config must be an object");
    ResourceConfig c;
    // An absent key leaves the field's default in place. The conversion type is taken from the
    // field itself, so one lambda serves both the floating-point and the integer limits.
    auto num = [&](const char* k, auto& field) {
        if (!d.contains(k)) return;
        if (!d[k].is_number()) throw std::invalid_argument(std::string(k) + " must be a number");
        field = d[k].get<std::decay_t<decltype(field)>>();
    };
    num("max_cpu_percent", c.max_cpu_percent);
    num("max_ram_mb", c.max_ram_mb);
    num("max_concurrent_tasks", c.max_concurrent_tasks);
    num("task_timeout_ms", c.task_timeout_ms);
    if (d.contains("idle_only")) {
        if (!d["idle_only"].is_boolean()) throw std::invalid_argument("idle_only must be a boolean");
        c.idle_only = d["idle_only"].get<bool>();
    }
    c.schedule_start = common::json_text(d, "schedule_start");
    c.schedule_end = common::json_text(d, "schedule_end");
    return c;
}

ResourceConfig ResourceConfig::from_env() {
    ResourceConfig c;
    c.max_cpu_percent = common::setting_number("VELK_MAX_CPU");
    c.max_ram_mb = common::setting_int("VELK_MAX_RAM_MB");
    c.max_concurrent_tasks = common::setting_int("VELK_MAX_TASKS");
    c.idle_only = common::setting_flag("VELK_IDLE_ONLY");
    c.schedule_start = common::setting("VELK_SCHEDULE_START");
    c.schedule_end = common::setting("VELK_SCHEDULE_END");
    c.task_timeout_ms = common::setting_int("VELK_TASK_TIMEOUT_MS");
    return c;
}

OwnerCaps OwnerCaps::from_env() {
    // An owner's cap exists only where it is set; its value is read as the number it is declared, so a bad
    // text gives the declared default, as it does for every other reader of these settings.
    OwnerCaps caps;
    if (common::setting_given("VELK_MAX_CPU")) caps.max_cpu_percent = common::setting_number("VELK_MAX_CPU");
    if (common::setting_given("VELK_MAX_RAM_MB")) caps.max_ram_mb = common::setting_int("VELK_MAX_RAM_MB");
    if (common::setting_given("VELK_MAX_TASKS")) caps.max_concurrent_tasks = common::setting_int("VELK_MAX_TASKS");
    return caps;
}

// --- schedule ---

std::optional<int> parse_schedule_minutes(const std::string& text) {
    // "22:30" becomes 22 * 60 + 30 = 1350. Each half goes through parse_int(), so spaces around a
    // number are accepted, while a missing colon or a half that is not a number gives nothing.
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto h = parse_int(text.substr(0, colon));
    const auto m = parse_int(text.substr(colon + 1));
    if (!h || !m) return std::nullopt;
    return static_cast<int>(*h * 60 + *m);
}

// Both ends are inclusive to the minute, and an unset or unreadable end means no restriction. A
// start later than the end wraps past midnight: with 22:00 to 06:00 (1320 and 360), 23:20 (1400)
// and 01:40 (100) are inside, while 12:00 (720) is outside.
bool within_schedule(const std::string& start, const std::string& end, int now_minutes) {
    if (start.empty() || end.empty()) return true;
    const auto s = parse_schedule_minutes(start);
    const auto e = parse_schedule_minutes(end);
    if (!s || !e) return true;
    if (*s <= *e) return now_minutes >= *s && now_minutes <= *e;
    return now_minutes >= *s || now_minutes <= *e;
}

// --- CpuSampler ---

CpuSampler::CpuSampler(std::shared_ptr<const SystemReader> reader, common::Clock clock, double max_age_s)
    : reader_(std::move(reader)), clock_(std::move(clock)), max_age_s_(max_age_s) {}

namespace {

// Busy share between two cumulative readings. From total 1000, idle 800 to total 1200, idle 850,
// 50 of 200 units were idle, giving 75%. Without forward movement in the total there is nothing to
// divide by, so no value is returned; an idle counter that went backwards counts as zero idle
// time.
std::optional<double> percent_between(const CpuTimes& a, const CpuTimes& b) {
    if (b.total <= a.total) return std::nullopt;
    const double total = static_cast<double>(b.total - a.total);
    const double idle = static_cast<double>(b.idle >= a.idle ? b.idle - a.idle : 0);
    return std::clamp(100.0 * (1.0 - idle / total), 0.0, 100.0);
}

}  // namespace

// Returns a cached figure until it is max_age_s_ old, so calls close together share one reading
// and the delta spans a useful length of time.
std::optional<double> CpuSampler::percent() {
    const double now = clock_();
    {
        std::lock_guard lock(mu_);
        if (now - last_at_ < max_age_s_) return last_percent_;
    }
    // The file read happens outside the lock; a racing caller may read too, which only costs a read.
    const auto times = reader_->cpu_times();
    std::lock_guard lock(mu_);
    // Checked again because another caller may have stored a newer reading while this one was in
    // the file. Using that result avoids computing a delta over a tiny interval.
    if (now - last_at_ < max_age_s_) return last_percent_;
    if (!times) {
        // A failed read clears the percentage but keeps last_times_, so the next good reading
        // still has a baseline. last_at_ moves on too, which means the failure itself is cached
        // for max_age_s_.
        last_percent_.reset();
    } else if (last_times_) {
        // When the counters have not advanced, the previous percentage stays.
        if (auto p = percent_between(*last_times_, *times)) last_percent_ = p;
    } else {
        // First reading: the share since boot stands in until a later reading gives a delta.
        last_percent_ = percent_between(CpuTimes{}, *times).value_or(0.0);
    }
    if (times) last_times_ = times;
    last_at_ = now;
    return last_percent_;
}

// Takes two readings of its own, `seconds` apart, without touching the cached state or the lock.
// It gives nothing if a read fails or if wait reports a stop, so a caller that must tell these
// apart has to check for the stop itself. Counters that did not move count as 0%.
std::optional<double> CpuSampler::sample_over(double seconds, const std::function<bool(double)>& wait) {
    const auto a = reader_->cpu_times();
    if (!a) return std::nullopt;
    if (!wait(seconds)) return std::nullopt;
    const auto b = reader_->cpu_times();
    if (!b) return std::nullopt;
    return percent_between(*a, *b).value_or(0.0);
}

// --- ResourceLimiter ---

ResourceLimiter::ResourceLimiter(ResourceConfig config, OwnerCaps caps, LimiterEnvironment env)
    : caps_(caps),
      reader_(env.reader ? std::move(env.reader) : std::make_shared<SystemReader>()),
      clock_(env.clock ? std::move(env.clock) : common::system_clock()),
      local_minutes_(env.local_minutes ? std::move(env.local_minutes) : local_minutes_now),
      cpu_(reader_, clock_),
      config_(std::move(config)) {}

// The adaptive thread holds a reference to this limiter, so it has to be stopped and joined before
// the members are destroyed.
ResourceLimiter::~ResourceLimiter() { disable_adaptive(); }

void ResourceLimiter::enable_adaptive(double interval_s, double first_delay_s) {
    std::lock_guard lock(adaptive_mu_);
    // A second call keeps the running instance along with its original interval and delay.
    if (adaptive_) return;
    adaptive_ = std::make_unique<AdaptiveResourceMode>(*this, interval_s, first_delay_s);
    adaptive_->start();
}

void ResourceLimiter::disable_adaptive() {
    std::unique_ptr<AdaptiveResourceMode> gone;
    {
        std::lock_guard lock(adaptive_mu_);
        // Ownership moves out under the lock, but the join happens after it is released. Otherwise
        // stats() and adaptive_enabled() would block until the thread had finished its current
        // step.
        gone = std::move(adaptive_);
    }
    if (gone) gone->stop();
}

bool ResourceLimiter::adaptive_enabled() const {
    std::lock_guard lock(adaptive_mu_);
    return adaptive_ != nullptr;
}

// With system readings, idle means under 15% CPU; otherwise it means a load average under 0.15 per
// processor, so a load of 0.5 on 4 processors (0.125) is idle. If nothing can be measured, the
// node counts as idle, so idle_only does not shut it out for good.
bool ResourceLimiter::is_idle() {
    if (reader_->has_readings()) {
        const auto p = cpu_.percent();
        return !p || *p < 15.0;
    }
    const auto load = reader_->load_average();
    if (!load) return true;
    return *load / std::max(1, reader_->cpu_count()) < 0.15;
}

bool ResourceLimiter::can_accept_task() {
    ResourceConfig c;
    {
        std::lock_guard lock(mu_);
        if (static_cast<int64_t>(active_.size()) >= config_.max_concurrent_tasks) return false;
        // The copy lets the slower checks below run without the lock and against one consistent
        // set of limits.
        c = config_;
    }
    if (!within_schedule(c.schedule_start, c.schedule_end, local_minutes_())) return false;
    if (c.idle_only && !is_idle()) return false;
    if (reader_->has_readings()) {
        if (auto p = cpu_.percent(); p && *p > c.max_cpu_percent) return false;
        if (auto avail = reader_->available_memory_bytes()) {
            const int64_t avail_mb = *avail / 1048576;
            // Asks for one task's share of the RAM limit, but at most 256 MB. 2048 MB over 4 tasks
            // is 512, so 256 is needed; 512 MB over 4 tasks needs 128. The max with 1 guards the
            // division against a task limit of zero.
            const int64_t need = std::min<int64_t>(256, c.max_ram_mb / std::max<int64_t>(1, c.max_concurrent_tasks));
            if (avail_mb < need) return false;
        }
    }
    return true;
}

bool ResourceLimiter::acquire_slot(const std::string& task_id) {
    const int minutes = local_minutes_();
    const double now = clock_();
    std::lock_guard lock(mu_);
    // The count is tested and the slot taken under one lock, so two callers cannot both get the
    // last slot even if can_accept_task() said yes to both.
    if (static_cast<int64_t>(active_.size()) >= config_.max_concurrent_tasks ||
        !within_schedule(config_.schedule_start, config_.schedule_end, minutes)) {
        ++total_rejected_;
        return false;
    }
    // The start time is what check_timeouts() measures from. Acquiring an id that is already
    // active restarts its time without using a second slot.
    active_[task_id] = now;
    ++total_accepted_;
    return true;
}

void ResourceLimiter::release_slot(const std::string& task_id) {
    // An id that has already timed out is simply not found, so a late release changes nothing.
    std::lock_guard lock(mu_);
    active_.erase(task_id);
}

std::vector<std::string> ResourceLimiter::check_timeouts() {
    const double now = clock_();
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mu_);
        const double limit_s = static_cast<double>(config_.task_timeout_ms) / 1000.0;
        for (auto it = active_.begin(); it != active_.end();) {
            // A task is dropped only once it is past the limit: at 30000 ms, one that is exactly
            // 30.0 s old stays. This frees the slot but does not stop the work; the returned ids
            // let the caller act on it.
            if (now - it->second > limit_s) {
                gone.push_back(it->first);
                it = active_.erase(it);
            } else {
                ++it;
            }
        }
        total_timed_out_ += static_cast<int64_t>(gone.size());
    }
    if (!gone.empty())
        resource_limiter_log().warn("Timed out {} tasks: {}", gone.size(), common::join(gone, ", "));
    return gone;
}

common::Json ResourceLimiter::get_current_usage() {
    double cpu = 0.0;
    double ram_mb = 0.0;
    if (reader_->has_readings()) {
        cpu = cpu_.percent().value_or(0.0);
        const auto total = reader_->total_memory_bytes();
        const auto avail = reader_->available_memory_bytes();
        if (total && avail) ram_mb = static_cast<double>(*total - *avail) / 1048576.0;
    } else if (auto load = reader_->load_average()) {
        cpu = *load / std::max(1, reader_->cpu_count()) * 100.0;
    }
    int64_t active = 0;
    int64_t max_tasks = 0;
    std::string start, end;
    {
        std::lock_guard lock(mu_);
        active = static_cast<int64_t>(active_.size());
        max_tasks = config_.max_concurrent_tasks;
        start = config_.schedule_start;
        end = config_.schedule_end;
    }
    common::Json d = common::Json::object();
    d["cpu_percent"] = round1(cpu);
    d["ram_mb"] = round1(ram_mb);
    d["active_tasks"] = active;
    d["max_tasks"] = max_tasks;
    // Adaptive mode can lower the limit below the number of running tasks; 3 active against a
    // limit of 1 reports 0 free, not -2.
    d["slots_available"] = std::max<int64_t>(0, max_tasks - active);
    d["within_schedule"] = within_schedule(start, end, local_minutes_());
    // can_accept_task() locks mu_ itself, so it is called after the block above has released it.
    d["accepting_tasks"] = can_accept_task();
    return d;
}

common::Json ResourceLimiter::stats() const {
    common::Json d = common::Json::object();
    {
        std::lock_guard lock(mu_);
        d["config"] = config_.to_dict();
        d["active_tasks"] = active_.size();
        d["total_accepted"] = total_accepted_;
        d["total_rejected"] = total_rejected_;
        d["total_timed_out"] = total_timed_out_;
        // The max with 1 makes the rate 0.0 before the first request; 2 accepted and 1 rejected
        // gives 0.667.
        d["acceptance_rate"] = common::py_round(
            static_cast<double>(total_accepted_) / std::max<int64_t>(1, total_accepted_ + total_rejected_), 3);
    }
    // Taken after mu_ is released, so the two locks are never nested here. Holding it keeps
    // disable_adaptive() from removing the object while its stats are read.
    std::lock_guard lock(adaptive_mu_);
    if (adaptive_) d["adaptive"] = adaptive_->stats();
    return d;
}

void ResourceLimiter::write_stats(common::ObjectText& o) const {
    {
        // Writes the same keys and figures as stats(), so a field added to one must be added to
        // the other and, for config, to to_dict().
        std::lock_guard lock(mu_);
        o.object("config", [&](common::ObjectText& c) {
            c.field("max_cpu_percent", config_.max_cpu_percent)
                .field("max_ram_mb", config_.max_ram_mb)
                .field("max_concurrent_tasks", config_.max_concurrent_tasks)
                .field("idle_only", config_.idle_only)
                .field("schedule_start", config_.schedule_start)
                .field("schedule_end", config_.schedule_end)
                .field("task_timeout_ms", config_.task_timeout_ms);
        });
        o.field("active_tasks", active_.size())
            .field("total_accepted", total_accepted_)
            .field("total_rejected", total_rejected_)
            .field("total_timed_out", total_timed_out_)
            .field("acceptance_rate",
                   common::py_round(static_cast<double>(total_accepted_) /
                                        std::max<int64_t>(1, total_accepted_ + total_rejected_),
                                    3));
    }
    std::lock_guard lock(adaptive_mu_);
    if (adaptive_) o.object("adaptive", [&](common::ObjectText& a) { adaptive_->write_stats(a); });
}

ResourceConfig ResourceLimiter::config() const {
    std::lock_guard lock(mu_);
    return config_;
}

bool ResourceLimiter::set_limits(double max_cpu_percent, int64_t max_ram_mb, int64_t max_concurrent_tasks) {
    std::lock_guard lock(mu_);
    // The return value tells apply_sample() whether anything changed. Lowering the task limit
    // evicts nobody: running tasks keep their slots, and new ones are refused until the count
    // falls below it.
    if (config_.max_cpu_percent == max_cpu_percent && config_.max_ram_mb == max_ram_mb &&
        config_.max_concurrent_tasks == max_concurrent_tasks) {
        return false;
    }
    config_.max_cpu_percent = max_cpu_percent;
    config_.max_ram_mb = max_ram_mb;
    config_.max_concurrent_tasks = max_concurrent_tasks;
    return true;
}

// --- AdaptiveResourceMode ---

AdaptiveResourceMode::AdaptiveResourceMode(ResourceLimiter& limiter, double interval_s, double first_delay_s)
    : limiter_(limiter), interval_s_(interval_s), first_delay_s_(first_delay_s) {
    const auto total = limiter_.reader()->total_memory_bytes();
    // Bytes to whole megabytes; 4096 MB is assumed when the total cannot be read or is zero.
    total_ram_mb_ = total && *total > 0 ? *total / 1048576 : 4096;
}

AdaptiveResourceMode::~AdaptiveResourceMode() { stop(); }

void AdaptiveResourceMode::start() {
    std::lock_guard lock(mu_);
    if (running_) return;
    // Must be set before the thread starts, because run() takes a false value in its first wait as
    // a request to stop.
    running_ = true;
    thread_ = common::start_thread("velk-adaptive", [this] { run(); });
}

void AdaptiveResourceMode::stop() {
    {
        // The lock is released before the join, since the thread needs mu_ to wake from wait_for()
        // and a join under it would deadlock.
        std::lock_guard lock(mu_);
        running_ = false;
    }
    cv_.notify_all();
    // joinable() makes a repeated stop harmless, as when the destructor follows
    // disable_adaptive(). The id check is there because a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Sleeps for the given time but wakes at once on stop(). The predicate is tested before sleeping
// as well, so a stop issued earlier is not missed. False means stop.
bool AdaptiveResourceMode::wait_for(double seconds) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !running_; });
    return running_;
}

// Turns one sample into limits. With 16000 MB in total, 10% CPU and 6000 MB free, the idle tier
// applies: CPU cap 80, RAM the smaller of 4000 and 6000 / 2 = 3000, and 8 slots. The comparison is
// strict, so exactly 20% already falls in the light tier.
void AdaptiveResourceMode::apply_sample(double cpu_percent, int64_t available_mb) {
    const AdaptiveTier* tier = &ADAPTIVE_TIERS.back();
    for (const auto& t : ADAPTIVE_TIERS) {
        if (cpu_percent < t.below) {
            tier = &t;
            break;
        }
    }
    double cpu_cap = tier->cpu_cap;
    int64_t ram_cap = std::max<int64_t>(
        std::min<int64_t>(common::trunc_int(static_cast<double>(total_ram_mb_) * tier->ram_share), available_mb / 2),
        256);
    int64_t slots = tier->slots;
    const auto& caps = limiter_.owner_caps();
    // Owner caps come last and can only lower a value, so an owner's RAM cap below the 256 MB
    // floor still wins.
    if (caps.max_cpu_percent) cpu_cap = std::min(cpu_cap, *caps.max_cpu_percent);
    if (caps.max_ram_mb) ram_cap = std::min(ram_cap, *caps.max_ram_mb);
    if (caps.max_concurrent_tasks) slots = std::min(slots, *caps.max_concurrent_tasks);

    if (!limiter_.set_limits(cpu_cap, ram_cap, slots)) return;
    std::string old_tier;
    {
        std::lock_guard lock(mu_);
        old_tier = current_tier_;
        current_tier_ = std::string(tier->name);
        ++adjustments_;
    }
    // The RAM limit follows free memory and can change within a tier. That counts as an adjustment
    // but is logged only when the tier name differs.
    if (old_tier != tier->name) {
        resource_limiter_log().info("Adaptive: {} → {} (CPU≤{}%, RAM≤{}MB, tasks≤{})", old_tier, tier->name,
                                    common::float_text(cpu_cap), ram_cap, slots);
    }
}

void AdaptiveResourceMode::run() {
    resource_limiter_log().info("Adaptive mode ON — total RAM {} MB, sampling every {}s", total_ram_mb_,
                                common::float_text(interval_s_));
    if (!wait_for(first_delay_s_)) return;
    while (true) {
        try {
            const auto& reader = limiter_.reader();
            double cpu = 0.0;
            // Without system readings these defaults stand: 0% CPU and half the RAM free, which
            // selects the idle tier.
            int64_t avail_mb = total_ram_mb_ / 2;
            if (reader->has_readings()) {
                auto p = limiter_.cpu().sample_over(1.0, [this](double s) { return wait_for(s); });
                {
                    // An empty sample may mean either a failed read or a stop. Without this check
                    // a stop would be read as 0% CPU and apply the idle tier's limits on the way
                    // out.
                    std::lock_guard lock(mu_);
                    if (!running_) return;
                }
                cpu = p.value_or(0.0);
                if (auto a = reader->available_memory_bytes()) avail_mb = *a / 1048576;
            }
            apply_sample(cpu, avail_mb);
        } catch (const std::exception& e) {
            // A failed round is logged and the loop goes on, so one bad sample does not end
            // adaptive mode.
            resource_limiter_log().debug("Adaptive sample error: {}", e.what());
        }
        // The pause is whole seconds and at least one: 2.9 waits 2 s and 0.5 waits 1 s. The
        // one-second CPU sample adds to each round.
        if (!wait_for(std::max(1.0, std::floor(interval_s_)))) return;
    }
}

common::Json AdaptiveResourceMode::stats() const {
    std::lock_guard lock(mu_);
    common::Json d = common::Json::object();
    d["enabled"] = running_;
    d["current_tier"] = current_tier_;
    d["total_ram_mb"] = total_ram_mb_;
    d["adjustments"] = adjustments_;
    d["interval_s"] = interval_s_;
    return d;
}

void AdaptiveResourceMode::write_stats(common::ObjectText& o) const {
    // The same lock apply_sample() holds when it updates the tier and the counter, so the two are
    // reported as a matching pair.
    std::lock_guard lock(mu_);
    o.field("enabled", running_)
        .field("current_tier", current_tier_)
        .field("total_ram_mb", total_ram_mb_)
        .field("adjustments", adjustments_)
        .field("interval_s", interval_s_);
}

}  // namespace velk::brain
