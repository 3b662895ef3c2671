/*
 * Answers one question through several parameter sets at once and returns the strongest answer.
 * run() turns the scanned world ids into jobs, and its workers take them one by one by index from
 * a shared block, call the processor and store each answer in its own slot. The caller waits for
 * all jobs or the time limit, then collapses what has arrived. Workers that are late keep the
 * engine, the jobs and the shared block alive through shared pointers, and a process-wide counter
 * tracks them so that new runs can back off.
 */
#include "pipeline/brain/v2/koopman/parallel_worlds.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <optional>
#include <thread>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "common/thread.h"

namespace pipeline::brain::v2::koopman {

using common::Json;

namespace {

spdlog::logger& parallel_worlds_log() { return common::logger("cognara.v2.parallel_worlds"); }

// Raised by a run that times out and lowered by each late worker as it leaves.
std::atomic<int> g_abandoned{0};

// What the workers of one run share with it; outlives the run when workers overrun.
struct RunShared {
    std::mutex mu;  // guards everything below
    std::condition_variable cv;
    std::vector<std::optional<WorldAnswer>> answers;
    // Index of the next job to hand out; taking and advancing it under mu gives each job to
    // exactly one worker.
    std::size_t next = 0;
    std::size_t finished = 0;
    // Workers started and not yet finished, which is the number added to g_abandoned on a timeout.
    int running = 0;
    bool abandoned = false;
};

}  // namespace

const std::vector<WorldConfig>& default_worlds() {
    static const std::vector<WorldConfig>* w = new std::vector<WorldConfig>{
        {"W1",
         "Precise/Logical",
         {0.1, 0.9, 0.3, 0.3},
         "เย็น, precise, concrete, inductive — สำหรับ math/logic"},
        {"W2",
         "Deductive/Abstract",
         {0.1, 0.7, 0.5, 0.4},
         "เย็น, abstract, deductive — สำหรับ theory/definition"},
        {"W3",
         "Creative/Concrete",
         {0.8, 0.4, 0.6, 0.7},
         "ร้อน, concrete, inductive — สำหรับ implementation/how-to"},
        {"W4",
         "Creative/Abstract",
         {0.9, 0.2, 0.8, 0.8},
         "ร้อน, abstract — สำหรับ creative writing/poetry/analogy"},
        {"W5", "Factual", {0.3, 0.8, 0.4, 0.2}, "สมดุล, ยึดข้อเท็จจริง — สำหรับ knowledge retrieval"},
        {"W6", "Analogical", {0.6, 0.5, 0.7, 0.6}, "สมดุล, ใช้ analogy — สำหรับ comparison/explanation"},
        {"W7", "Holistic", {0.5, 0.3, 0.6, 0.5}, "มองภาพรวม, holistic — สำหรับ summary/overview"},
        {"W8", "Meta", {0.4, 0.9, 0.5, 0.9}, "meta-reasoning, self-assessment — วิ่งเสมอ"},
    };
    return *w;
}

// For {0.1, 0.9, 0.3, 0.3} the mean is 0.4, the squared deviations sum to 0.36, and the result is
// sqrt(0.09) = 0.3.
double tau_variance(const Theta& t) {
    const double v[4] = {t.dopamine, t.norepinephrine, t.serotonin, t.acetylcholine};
    const double mean = (v[0] + v[1] + v[2] + v[3]) / 4.0;
    double s = 0;
    for (double x : v) s += (x - mean) * (x - mean);
    return std::sqrt(s / 4.0);
}

// The score falls as the four values spread apart: a deviation of 0.3 gives (1 - 0.3) * 7 = 4.9,
// and equal values give the maximum of 7.
std::pair<std::string, double> placeholder_processor(const std::string& question, const Theta& theta) {
    return {
        "[" + common::fixed_text(theta.temperature(), 1) + "τ] " + common::cp_substr(question, 0, 30) + "...",
        (1.0 - tau_variance(theta)) * 7.0};
}

// An empty processor is replaced by the placeholder, so workers can call processor_ without a
// check. A null neuromodulator is allowed and gives every job the default Theta.
WorldEngine::WorldEngine(WorldProcessor processor, NeuromodulatorSystem* neuromodulator,
                         double gather_seconds)
    : processor_(processor ? std::move(processor) : WorldProcessor(placeholder_processor)),
      neuro_(neuromodulator),
      gather_seconds_(gather_seconds),
      worlds_(default_worlds()) {}

int WorldEngine::abandoned_workers() { return g_abandoned.load(); }

// An unknown id is returned as its own name.
std::string WorldEngine::world_name(const std::string& id) const {
    std::lock_guard lock(mu_);
    for (const auto& w : worlds_)
        if (w.world_id == id) return w.name;
    return id;
}

std::vector<WorldConfig> WorldEngine::worlds() const {
    std::lock_guard lock(mu_);
    return worlds_;
}

WorldRun WorldEngine::run(const std::string& question, const RadarScan& scan) {
    const WorldRun fallback{
        WorldAnswer{"W8", "ไม่สามารถประมวลผลได้", 0.0, 0.0, Json::object()}, "fallback", {}};
    if (g_abandoned.load() >= MAX_ABANDONED) {
        parallel_worlds_log().warn(
            "Parallel worlds: {} overrunning workers still running; answering without worlds",
            g_abandoned.load());
        return fallback;
    }
    struct Job {
        std::string id;
        std::string name;
        Theta theta;
    };
    // Names and parameters are resolved here on the calling thread, so workers only read the list
    // and need no lock for it.
    auto jobs = std::make_shared<std::vector<Job>>();
    for (const auto& id : scan.active_worlds)
        jobs->push_back({id, world_name(id), neuro_ ? neuro_->get_world_theta(id) : Theta{}});
    if (jobs->empty()) return fallback;

    auto shared = std::make_shared<RunShared>();
    shared->answers.resize(jobs->size());
    // The detached workers keep the engine alive through this pointer. It requires that the engine
    // is already owned by a shared_ptr; otherwise shared_from_this throws.
    auto self = shared_from_this();
    const std::size_t workers = std::min(MAX_WORKERS, jobs->size());
    for (std::size_t w = 0; w < workers; ++w) {
        {
            std::lock_guard lock(shared->mu);
            // Counted before the thread starts, so a timeout cannot miss a worker that has not yet
            // begun.
            ++shared->running;
        }
        common::start_thread("koopman-world", [self, shared, jobs, question] {
            for (;;) {
                std::size_t i;
                {
                    std::lock_guard lock(shared->mu);
                    // After a timeout no further job is taken, and a late worker stops once its
                    // current one is done.
                    if (shared->abandoned || shared->next >= jobs->size()) break;
                    i = shared->next++;
                }
                const Job& job = (*jobs)[i];
                std::optional<WorldAnswer> answer;
                const auto t0 = std::chrono::steady_clock::now();
                try {
                    // Runs without the lock, so slow processors work side by side and do not block
                    // the waiting caller.
                    auto [text, score] = self->processor_(question, job.theta);
                    const double ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                            .count();
                    // The eigenvalue is clamped but the raw score is kept as given: a score of 12
                    // is stored as 1.0 and 12.
                    answer = WorldAnswer{job.id, text, score_to_eigenvalue(score), score,
                                         Json{{"world_name", job.name},
                                              {"theta", job.theta.to_dict()},
                                              {"elapsed_ms", common::py_round(ms, 1)}}};
                } catch (const std::exception& e) {
                    parallel_worlds_log().debug("World {} failed: {}", job.id, e.what());
                }
                std::lock_guard lock(shared->mu);
                shared->answers[i] = std::move(answer);
                // A failed job counts as finished too, with an empty slot, so one exception does
                // not make the caller wait for the full time limit.
                ++shared->finished;
                shared->cv.notify_all();
            }
            std::lock_guard lock(shared->mu);
            --shared->running;
            // Both sides change these counts under shared->mu. A worker that leaves before the
            // timeout is no longer in running, and one that leaves after it takes back the 1 added
            // for it.
            if (shared->abandoned) --g_abandoned;
        }).detach();
    }

    std::vector<WorldAnswer> gathered;
    {
        std::unique_lock lock(shared->mu);
        // The predicate is tested under the lock, so neither an early finish nor a spurious wakeup
        // is mistaken for a result.
        shared->cv.wait_for(lock, std::chrono::duration<double>(gather_seconds_),
                            [&] { return shared->finished == jobs->size(); });
        if (shared->finished < jobs->size()) {
            shared->abandoned = true;
            g_abandoned += shared->running;
            parallel_worlds_log().info("Parallel worlds: {} of {} worlds did not answer in time",
                                       jobs->size() - shared->finished, jobs->size());
        }
        // Copied while the lock is held, because late workers may still write to their slots
        // afterwards. Slots follow the order of active_worlds, so on a tie the world listed first
        // wins.
        for (auto& a : shared->answers)
            if (a) gathered.push_back(*a);
    }
    if (gathered.empty()) return fallback;
    std::vector<WorldAnswer> candidates;
    // Empty texts compete only when no world gave any text; WorldRun still lists all gathered
    // answers.
    for (const auto& a : gathered)
        if (!a.answer.empty()) candidates.push_back(a);
    if (candidates.empty()) candidates = gathered;
    auto [winner, method] = collapse(candidates);
    return WorldRun{winner, method, gathered};
}

// Stores theta exactly as given. The values a, b and t appear only in the name and description and
// do not affect the parameters.
WorldConfig WorldEngine::create_new_world(const Theta& theta, const std::string& a, const std::string& b,
                                          double t) {
    std::lock_guard lock(mu_);
    // The id uses the current list size, so the first custom world after the eight defaults is
    // W_custom_8. Worlds are never removed, which keeps these ids unique within an engine.
    WorldConfig w{"W_custom_" + std::to_string(worlds_.size()), "Custom(t=" + common::fixed_text(t, 1) + ")",
                  theta, "Interpolated from " + a + " + " + b + " at t=" + common::float_text(t)};
    worlds_.push_back(w);
    return w;
}

std::shared_ptr<WorldEngine> get_world_engine(WorldProcessor processor) {
    static std::mutex* mu = new std::mutex();
    static std::shared_ptr<WorldEngine>* engine = new std::shared_ptr<WorldEngine>();
    std::lock_guard lock(*mu);
    // Replacing the pointer drops only this reference. Callers and workers that hold the previous
    // engine go on using it.
    if (processor || !*engine) *engine = std::make_shared<WorldEngine>(std::move(processor));
    return *engine;
}

}  // namespace pipeline::brain::v2::koopman
