#pragma once
// BrainPersistence: saves what the brain engine has learned in its reasoning structures to a folder of JSON
// files and restores it at the next start. Each file is written to "<name>.tmp" and renamed over its target,
// `meta.json` last, so a saved state "exists" only once every other file has been written.
//
// Threads: `save` copies the reasoning engine's stores under its store mutex (shared) and writes the files
// after letting it go, so chats may run meanwhile; `load` changes the stores under the same mutex, one item
// at a time. One save or load at a time per folder is the caller's rule (the adapter calls them between
// chats); the object itself holds only paths and may be shared.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"

namespace pipeline::brain::v2::reasoning {
class ReasoningEngine;
}

namespace pipeline::brain::v2::hub {

// The hub's three chat counters as the state file keeps them.
struct ChatCounters {
    std::int64_t total_chats = 0;
    std::int64_t total_teacher_calls = 0;
    std::int64_t total_self_answers = 0;
};

// What a brain hands the persistence. The reasoning engine is required; every other part is an engine the
// brain may not have, and its default says "not there": nothing to write, nothing restored.
class PersistableBrain {
  public:
    virtual ~PersistableBrain() = default;

    virtual reasoning::ReasoningEngine& reasoning_engine() = 0;
    virtual ChatCounters chat_counters() const = 0;
    virtual void restore_chat_counters(const ChatCounters& counters) = 0;

    // The self-analyzer's execution records, each {problem, method, procedure, success, error, timestamp}.
    virtual common::Json analyzer_records() const { return common::Json::array(); }
    // Appends one saved record (empty inputs, no output).
    virtual void append_analyzer_record(const common::Json& /*record*/) {}
    // The curiosity engine's confidence buckets: level -> {level, total, correct}.
    virtual common::Json calibration_buckets() const { return common::Json::object(); }
    // Sets total and correct of a level; false when the engine does not know that level.
    virtual bool restore_calibration(const std::string& /*level*/, std::int64_t /*total*/,
                                     std::int64_t /*correct*/) {
        return false;
    }
    // The what-if engine's history, each {hypothesis, cascade_depth, confidence, consequences_count}.
    virtual common::Json whatif_history() const { return common::Json::array(); }
    // The emotional compass's results, oldest first, each {text, primary_emotion, intensity, tone_suggestion}.
    virtual common::Json emotion_history() const { return common::Json::array(); }
    // The multi-brain orchestrator's {total_thinks, total_agents_invoked}; null when there is none.
    virtual common::Json dream_counters() const { return nullptr; }
    virtual void restore_dream_counters(std::int64_t /*total_thinks*/, std::int64_t /*total_agents_invoked*/) {}
    // The planner's {plans_executed, plans_succeeded, total_backtracks}; null when there is none.
    virtual common::Json planner_counters() const { return nullptr; }
};

class BrainPersistence {
  public:
    // `state_dir` empty: ~/ai_brain/rerudi2_state. The folder is created with its parents.
    explicit BrainPersistence(std::filesystem::path state_dir = {});

    // Writes the twelve files; returns the counts "procedures", "graph_nodes", "graph_edges", "contrasts",
    // "compression", "analyzer_records", "calibration_buckets", "trend_topics", "emotion_history", "dreams",
    // "knowledge_learned", "planner_history". A file that cannot be written is logged and skipped (its
    // previous version stays). Never throws for file problems.
    common::Json save(PersistableBrain& brain) const;
    // Restores what the files hold; returns the counts of `save` without the last two, plus "meta" (1 when
    // meta.json was read). A missing or damaged file gives 0 for its step and the others still load.
    common::Json load(PersistableBrain& brain) const;

    bool exists() const;
    // `saved_at` of meta.json, or nothing.
    std::optional<double> last_saved() const;
    // {"exists", "path"} plus, when a state exists, "saved_at", "procedures", "graph_nodes", "contrasts".
    common::Json summary() const;

    const std::filesystem::path& state_dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
};

// The default state folder: ~/ai_brain/rerudi2_state.
std::filesystem::path default_state_dir();

}  // namespace pipeline::brain::v2::hub
