#pragma once
// Internal to the self-thinking engine: the state its worker shares with the engine object.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "pipeline/brain/v2/study/self_thinking.h"

namespace pipeline::brain::v2::knowledge {
class IngestGate;
}

namespace pipeline::brain::v2::study {

spdlog::logger& self_thinking_log();

// Answers of the knowledge-memory search, whichever of its two result shapes it gives.
std::vector<common::Json> result_maps(const std::vector<common::Json>& results);
// The `answer` of a result map as text ("" when absent).
std::string result_answer(const common::Json& result);

// The configuration value, normalised: negative or fractional counts give 0.
int64_t web_budget_of(const common::Json& config);

struct SelfThinkingEngine::Core {
    Core(SelfThinkingCollaborators c, SelfThinkingOptions o);

    SelfThinkingCollaborators c;
    SelfThinkingOptions o;
    std::filesystem::path topics_path, rules_path, learned_path;

    std::atomic<bool> enabled{false};
    std::atomic<bool> busy{false};
    std::atomic<int64_t> cycles{0};

    // The worker's end, signalled to stop() and is_running().
    struct WorkerEnd {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    mutable std::mutex thread_mu;  // guards stop, worker, end
    std::stop_source stop;
    std::thread worker;
    std::shared_ptr<WorkerEnd> end;

    mutable std::mutex insights_mu;  // guards insights
    std::deque<SelfInsight> insights;

    mutable std::mutex rules_mu;  // guards rules
    std::deque<RuleEntry> rules;

    mutable std::mutex config_mu;  // guards config and study_index
    common::Json config;
    std::size_t study_index = 0;

    std::mutex rng_mu;  // guards rng
    std::mt19937_64 rng;

    std::mutex gate_mu;  // guards gate and gate_failed; held over the gate's use (the gate has no lock)
    std::unique_ptr<knowledge::IngestGate> gate;
    bool gate_failed = false;

    std::mutex learned_mu;  // one read-append-write of the learned file at a time

    std::mutex index_mu;  // guards recompress_index
    std::function<std::size_t()> recompress_index;

    // Files.
    void load_config();
    void save_config(const common::Json& snapshot) const;
    void load_rules();
    void save_rules() const;

    // The loop and one cycle.
    void loop(std::stop_token token, std::shared_ptr<WorkerEnd> end);
    bool cycle();
    std::string assess() const;
    std::optional<SelfInsight> investigate_surprise(int64_t cycle_id);
    std::optional<SelfInsight> explore_gaps(int64_t cycle_id);
    std::optional<SelfInsight> consolidate(int64_t cycle_id);
    void record(SelfInsight insight);

    // Outside help.
    std::vector<common::Json> search(const std::string& text, int top_n) const;
    std::optional<WebAnswer> web_lookup(const std::string& query);
    void ingest(const std::string& question, const std::string& answer);
    std::vector<std::string> gap_topics();

    // Rules: appends unless `unique` and the text is already there; answers whether it appended.
    bool append_rule(const std::string& text, const std::string& source, bool unique);
    common::Json config_snapshot() const;
    std::stop_token stop_token() const;
};

}  // namespace pipeline::brain::v2::study
