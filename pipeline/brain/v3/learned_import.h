#pragma once
// Import of the brain engine's learned files into the answer engine: sentence templates and discourse
// flows feed the composer's connector learning, researched question-and-answer pairs become core facts
// of the knowledge store, and patterns of rejected replies are counted. A file is read again only after
// its modification time has moved on. The four JSON files in the installation's data folder are the
// whole interface to the brain engine: nothing of its code is used here.
//
// What the import feeds lives in memory only, so each process imports every file present once.
//
// Threads: any thread may call. One import runs at a time: the state's lock is held for the whole
// import, so two callers never feed one file twice.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "common/json.h"

namespace pipeline::brain::v3 {

class ComposerSlot;
class KBStore;
class LearningSlot;
struct EngineStages;

inline constexpr std::string_view LEARNED_PATTERNS_FILE = "learned_patterns.json";
inline constexpr std::string_view LEARNED_FLOWS_FILE = "learned_flows.json";
inline constexpr std::string_view SELF_THINKING_FILE = "self_thinking_learned.json";
inline constexpr std::string_view GARBAGE_PATTERNS_FILE = "garbage_patterns_learned.json";
// Every file is parsed whole while the engine is locked; a larger one is skipped with a warning.
inline constexpr std::uintmax_t MAX_LEARNED_FILE_BYTES = 52'428'800;
inline constexpr std::size_t DEFAULT_SYNC_ITEMS = 200;
inline constexpr std::string_view SELF_THINKING_SOURCE = "v2_self_thinking";

// Modification times last imported (nanoseconds since the epoch, 0 = never) and running totals.
struct SyncState {
    int64_t last_patterns_mtime_ns = 0;
    int64_t last_flows_mtime_ns = 0;
    int64_t last_thinking_mtime_ns = 0;
    int64_t last_garbage_mtime_ns = 0;
    int64_t patterns_synced = 0;
    int64_t flows_synced = 0;
    int64_t thinking_synced = 0;
    int64_t garbage_synced = 0;

    // {last_patterns_mtime, ... (epoch seconds), patterns_synced, ...}
    common::Json to_dict() const;
};

class LearnedImport {
  public:
    // `data_dir` empty: common::brain_data_dir(), looked up at each import.
    explicit LearnedImport(std::filesystem::path data_dir = {});

    // Imports at most `max_items` items of each changed file; a null target skips its file (count 0).
    // Returns this import's counts {patterns, flows, thinking, garbage}. Never throws for a missing,
    // unchanged, damaged or oversized file; a damaged one is tried again at the next import.
    common::Json sync(ComposerSlot* composer, KBStore* kb_store, LearningSlot* learning_mesh,
                      std::size_t max_items = DEFAULT_SYNC_ITEMS);
    SyncState state() const;

  private:
    std::filesystem::path dir() const;

    std::filesystem::path data_dir_;
    mutable std::mutex mu_;  // guards state_ and serialises imports
    SyncState state_;
};

// The process's import state, created on first call and never destroyed.
LearnedImport& get_learned_import();

// Imports through the process's state (see LearnedImport::sync).
common::Json sync_v2_to_v3(ComposerSlot* composer = nullptr, KBStore* kb_store = nullptr,
                           LearningSlot* learning_mesh = nullptr,
                           std::size_t max_items_per_sync = DEFAULT_SYNC_ITEMS);
// A copy of the process's import state, as SyncState::to_dict.
common::Json get_sync_stats();

// Fills the engine's import slot: the slot's composer and learning mesh and the process-wide knowledge
// store (fetched at each import, so a reloaded store is fed). Call after those slots are filled.
void install_learned_import(EngineStages& stages);

}  // namespace pipeline::brain::v3
