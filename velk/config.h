#pragma once
// The chain's constants: units and supply, block and consensus limits, query costs and their payout
// shares, simulated-node and brain-fragment settings. Plain compile-time values, safe from any thread;
// the two folders are read from the settings roots on every call, so tests can point them elsewhere.

#include <cstdint>
#include <filesystem>

namespace velk {

// The node package folder (VELK_HOME, default $VELK_ROOT/velk).
std::filesystem::path VELK_HOME();
// The node's data folder, VELK_HOME/data; created when missing. Chain store, peer cache and node
// files live here.
std::filesystem::path DATA_DIR();

// Amounts are signed 64-bit micro-kerit. The whole supply (10^15) stays below 2^53, so it survives
// a trip through a double column or a JSON number exactly.
inline constexpr int64_t GENESIS_SUPPLY = 1'000'000'000;  // whole Kerit
inline constexpr int64_t UKERIT_PER_KERIT = 1'000'000;
inline constexpr int64_t GENESIS_SUPPLY_UKERIT = GENESIS_SUPPLY * UKERIT_PER_KERIT;
static_assert(GENESIS_SUPPLY_UKERIT < (int64_t{1} << 53));

inline constexpr int64_t MAX_TX_PER_BLOCK = 100;
inline constexpr int64_t MIN_VALIDATORS = 3;
// A commit needs more than int(active * BFT_THRESHOLD) votes.
inline constexpr double BFT_THRESHOLD = 2.0 / 3.0;

// Kerit per query: answered without / with an outside language model.
inline constexpr int64_t QUERY_COST_BRAIN = 1;
inline constexpr int64_t QUERY_COST_LLM = 5;

// Shares of a query's cost.
inline constexpr double DIST_COGNITIVE_NODE = 0.3;
inline constexpr double DIST_KNOWLEDGE_NODE = 0.2;
inline constexpr double DIST_TREASURY = 0.2;
inline constexpr double DIST_ARCHITECT = 0.2;
inline constexpr double DIST_HOLDERS = 0.1;

inline constexpr int64_t COGNITIVE_TEST_INTERVAL = 3600;  // seconds
inline constexpr double COGNITIVE_TEST_MIN_SCORE = 0.6;

inline constexpr int64_t NUM_SHARDS = 3;
inline constexpr double SHARD_OVERLAP = 0.1;
inline constexpr int64_t SIMULATED_NODES = 5;

inline constexpr int64_t BRAIN_MIN_FRAGMENTS = 2;
inline constexpr int64_t BRAIN_MAX_FRAGMENTS = 7;
inline constexpr int64_t BRAIN_REDUNDANCY_FACTOR = 3;
inline constexpr double BRAIN_FRAGMENT_TTL = 300.0;  // seconds
inline constexpr int64_t BRAIN_NODE_TIMEOUT = 300;   // seconds
inline constexpr int64_t BRAIN_SIGNAL_TTL = 3;       // hops
inline constexpr double BRAIN_DEFAULT_MAX_CPU = 30.0;         // percent
inline constexpr int64_t BRAIN_DEFAULT_MAX_RAM_MB = 512;
inline constexpr int64_t BRAIN_DEFAULT_MAX_CONCURRENT = 3;
inline constexpr int64_t BRAIN_TASK_TIMEOUT_MS = 30000;

}  // namespace velk
