#pragma once
// Vocabulary of the composition engine: conjunctions that split a question, the question patterns with
// their markers, the causal markers that retype a shard, the rank of each shard type per pattern, the
// politeness particles the answer cache ignores, and the engine's log texts. Defined in
// composition_engine_tables.cpp, one entry per line. All matching is plain substring search.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::compose::composition_tables {

// A row of markers; unused slots are empty and end the row.
template <std::size_t N>
struct MarkerRow {
    std::string_view name;
    std::array<std::string_view, N> markers;
};

struct PatternRanks {
    std::string_view pattern;
    std::array<std::string_view, 4> types;  // rank 0 first
};

extern const std::array<std::string_view, 7> THAI_CONJUNCTIONS;
// Tested row by row, each row's markers in order; the first marker found decides.
extern const std::array<MarkerRow<6>, 6> QUESTION_PATTERNS;
// Tried in this order; a later matching type overrides an earlier one.
extern const std::array<MarkerRow<5>, 3> CAUSAL_MARKERS;
extern const std::array<PatternRanks, 6> PATTERN_RANKS;
inline constexpr int OTHER_TYPE_RANK = 5;
// Removed from a question, in this order and also inside words, to form its cache key.
extern const std::array<std::string_view, 7> CACHE_PARTICLES;

inline constexpr std::string_view WHY_MECHANISM_SUFFIX = " มีกลไกอย่างไร";
inline constexpr std::string_view WHAT_PROPERTY_SUFFIX = " มีลักษณะอย่างไร";
inline constexpr std::string_view RELATED_TOPIC_PREFIX = "เรื่อง ";

// Log texts (fmt syntax; the rendered lines are the engine's own).
inline constexpr std::string_view LOG_CONSTRUCTED =
    "CompositionEngine: tier={} RAM={:.0f}GB sim_k={} path_depth={} cache={} shards={} | {}";
inline constexpr std::string_view LOG_NO_ENTRIES = "CompositionEngine: no procedures to build";
inline constexpr std::string_view LOG_BUILT =
    "CompositionEngine built [{}]: {} procs, BM25={}, Topics={}, Graph={} nodes/{} edges — {:.1f}s {}";
inline constexpr std::string_view HEAVY_DEFERRED = "(heavy modules deferred to first use)";
inline constexpr std::string_view HEAVY_EAGER = "(heavy modules built eagerly)";
inline constexpr std::string_view LOG_LOW_MEMORY =
    "CompositionEngine: RAM ไม่พอ (available={:.1f}GB, need={:.1f}GB, min_free=2.0GB) → skip heavy modules "
    "เพื่อความปลอดภัย";
inline constexpr std::string_view LOG_HEAVY_START = "CompositionEngine: building heavy modules ({})...";
inline constexpr std::string_view LOG_HEAVY_DONE =
    "CompositionEngine heavy modules built: SimMatrix={}, Entities={}, Paths={}, Contradictions={} — {:.1f}s";

}  // namespace pipeline::brain::v2::compose::composition_tables
