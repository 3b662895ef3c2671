#pragma once
// The self-thinking engine: a background loop that lets the brain engine think while nobody asks it
// anything. Every 30 s it judges how confused the brain is and then investigates the query it predicts
// worst, explores knowledge gaps and study topics (with an optional web lookup in a child process), or
// consolidates what it has (compression, saving caches, distilling rules). It builds no engines: the hub
// hands it the ones it uses, each optional but the search.
//
// Products: insights (in memory, read by the curiosity study group), rules (self_thinking_rules.json,
// used by the knowledge-memory search), web-learned entries (self_thinking_learned.json, imported by the
// compact answer engine) and the user's study topics (study_topics.json), all in the data folder.
//
// Threads: every public method may be called from any thread. The worker holds shared ownership of the
// engine's state and collaborators, so stop() may give up waiting after 5 s without leaving it dangling.
// Rules, insights and the study configuration each have a lock of their own; none is held across a
// search, a collaborator call, a file write or the child process.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::koopman {
class FreeEnergyCalculator;
class PredictiveCodingEngine;
class AttractorLandscape;
class NeuromodulatorSystem;
}  // namespace pipeline::brain::v2::koopman
namespace pipeline::brain::v2::reasoning {
class CuriosityEngine;
class MentalSimulation;
class SelfAnalyzer;
class CausalEngine;
}  // namespace pipeline::brain::v2::reasoning
namespace pipeline::brain::v2::knowledge {
class KnowledgeCompressor;
}

namespace pipeline::brain::v2::study {

// The result of one investigation.
struct SelfInsight {
    int64_t cycle_id = 0;
    std::string trigger;     // "surprise", "gap" or "consolidation"
    std::string hypothesis;  // what was looked at
    std::vector<std::string> evidence;
    double confidence = 0.0;
    std::string action_taken;
    std::vector<std::string> new_rules;
    double timestamp = 0.0;

    // Exactly the eight fields above.
    common::Json to_dict() const;
};

// One element of the rule list and of self_thinking_rules.json.
struct RuleEntry {
    std::string rule;
    int64_t cycle = 0;
    double time = 0.0;
    // "insight_distill", "keyword_assoc" or "curiosity_study"; a rule read from an older file may lack it.
    std::optional<std::string> source;

    common::Json to_dict() const;
    // Nothing for an item that is not a map with a text `rule`.
    static std::optional<RuleEntry> from_dict(const common::Json& item);
};

// The knowledge-memory search: (text, top_n) to results, each a map with an "answer", or a list whose
// third element is such a map.
using SelfThinkingSearchFn = std::function<std::vector<common::Json>(const std::string& text, int top_n)>;

// The collaborators; all but `search_fn` may be absent, which only skips their steps.
struct SelfThinkingCollaborators {
    SelfThinkingSearchFn search_fn;
    std::shared_ptr<koopman::FreeEnergyCalculator> free_energy;
    std::shared_ptr<koopman::PredictiveCodingEngine> predictive;
    std::shared_ptr<koopman::AttractorLandscape> landscape;
    std::shared_ptr<reasoning::CuriosityEngine> curiosity;
    std::shared_ptr<reasoning::MentalSimulation> simulator;  // kept for the hub's table; not asked
    std::shared_ptr<reasoning::SelfAnalyzer> analyzer;       // kept for the hub's table; not asked
    std::shared_ptr<reasoning::CausalEngine> causal;
    std::shared_ptr<knowledge::KnowledgeCompressor> compressor;
    std::shared_ptr<koopman::NeuromodulatorSystem> neuro;
    std::filesystem::path data_dir = "data";
};

// What one web lookup found.
struct WebAnswer {
    std::string answer;
    double confidence = 0.0;
    int64_t domains = 0;
};

// One web lookup: an answer, or nothing (no result, a time-out, a failure).
using WebLookupFn = std::function<std::optional<WebAnswer>(const std::string& query)>;

// The process's peak resident set size in KiB, or nothing when it cannot be read.
using PeakRssReader = std::function<std::optional<int64_t>()>;
// getrusage's ru_maxrss (KiB on Linux).
std::optional<int64_t> read_peak_rss_kib();

// Timings, clock, randomness and the outside pieces, injectable for tests.
struct SelfThinkingOptions {
    double interval_s = 30.0;    // between passes
    double first_wait_s = 10.0;  // before the first cycle
    double busy_poll_s = 1.0;    // while paused
    double rss_limit_gb = 12.0;  // cycles are skipped above this peak
    common::Clock clock = common::system_clock();
    std::optional<uint64_t> seed;  // the probe-topic draws; random when absent
    PeakRssReader peak_rss = read_peak_rss_kib;
    // Empty: the child program velk_web_lookup (see web_lookup.h), killed when the engine stops.
    WebLookupFn web_lookup;
    std::string lookup_program;      // empty: velk_web_lookup beside this program, else on the search path
    double lookup_timeout_s = 20.0;  // the child's limit
};

class SelfThinkingEngine {
  public:
    static constexpr std::size_t MAX_INSIGHTS = 500;
    static constexpr std::size_t MAX_RULES = 1000;
    static constexpr std::size_t MAX_LEARNED = 5000;

    // Loads the study configuration and the rules; starts nothing.
    explicit SelfThinkingEngine(SelfThinkingCollaborators collaborators, SelfThinkingOptions options = {});
    // Stops the loop (as stop()).
    ~SelfThinkingEngine();
    SelfThinkingEngine(const SelfThinkingEngine&) = delete;
    SelfThinkingEngine& operator=(const SelfThinkingEngine&) = delete;

    // Starts the thread "self-thinking" unless already enabled.
    void start();
    // Ends the loop, waiting at most 5 s for the thread (a running lookup is killed), and saves the rules.
    void stop();
    // The chat path pauses the loop for a turn and resumes it after.
    void pause();
    void resume();
    // Enabled, with a live thread.
    bool is_running() const;

    // Each returns {"status": "ok", "topics": [...], "count": n}.
    common::Json set_study_topics(const std::vector<std::string>& topics);
    common::Json add_study_topic(const std::string& topic);
    common::Json remove_study_topic(const std::string& topic);
    // The configuration map plus `study_index`.
    common::Json get_study_config() const;
    // Takes only web_research, pause_on_query, auto_curiosity and web_queries_per_cycle; saves.
    common::Json update_study_config(const common::Json& changes);

    // The last `last_n` insights as maps, oldest first.
    std::vector<common::Json> get_insights(std::size_t last_n = 20) const;
    std::vector<RuleEntry> get_rules() const;
    // Appends a rule made elsewhere (the hub's study saver) under the rule lock, stamped with the cycle
    // count and the time; the list keeps its newest MAX_RULES.
    void add_rule(const std::string& rule, const std::string& source = "curiosity_study");
    // After a chat's answer: activates the user's message in the attractor landscape. Never throws.
    void notify_topic(const std::string& text);
    // The rules sharing the most words (longer than one character) with the query, best first.
    std::vector<RuleEntry> get_rules_for_query(const std::string& query, std::size_t top_n = 3) const;
    // {enabled, running, busy, cycle_count, insight_count, rule_count, interval_sec, last_insight}
    common::Json stats() const;

    // The hub's compressed keyword index: recompresses it, saves it when anything merged, and answers the
    // number of keywords merged. Set before start().
    void set_compressed_index(std::function<std::size_t()> recompress_and_save);

    // One cycle on the calling thread, as the loop runs it (for the hub's tests and a manual run):
    // false when the memory ceiling skipped it.
    bool run_cycle();
    int64_t cycle_count() const;
    // Writes the rules file now.
    void save_rules();

    struct Core;  // the state the worker shares

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace pipeline::brain::v2::study
