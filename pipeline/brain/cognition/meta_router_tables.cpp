/*
 * Keeps the word lists and weights by which the router judges a problem text, in compile-time
 * arrays that live for the whole run. The accessors at the end return spans over these arrays, so
 * nothing is copied and a span stays valid however long a caller keeps it. Only the complexity
 * table has weights; the others are plain lists.
 */
#include "pipeline/brain/cognition/meta_router_tables.h"

#include <array>

namespace pipeline::brain::cognition::router_tables {

namespace {

using namespace std::string_view_literals;

// Rows run from the lightest weight to the heaviest. The size is written out: a row too many fails
// to compile, while a row too few leaves an empty keyword of weight 0 at the end, so change 47
// together with the rows.
constexpr std::array<std::pair<std::string_view, double>, 47> kComplexity{{
    {"stack"sv, 0.1}, {"queue"sv, 0.1},
    {"tree"sv, 0.15}, {"binary search"sv, 0.15}, {"recursion"sv, 0.15}, {"sliding window"sv, 0.15},
    {"two pointers"sv, 0.15},
    {"hash map"sv, 0.2}, {"linked list"sv, 0.2}, {"heap"sv, 0.2}, {"priority queue"sv, 0.2}, {"bfs"sv, 0.2},
    {"dfs"sv, 0.2}, {"greedy"sv, 0.2}, {"cache"sv, 0.2}, {"rate limit"sv, 0.2}, {"ภาษี"sv, 0.2}, {"บัญชี"sv, 0.2},
    {"divide and conquer"sv, 0.25}, {"load balancing"sv, 0.25}, {"lru"sv, 0.25}, {"thread-safe"sv, 0.25},
    {"กฎหมาย"sv, 0.25},
    {"graph"sv, 0.3}, {"trie"sv, 0.3}, {"disjoint set"sv, 0.3}, {"memoization"sv, 0.3}, {"topological"sv, 0.3},
    {"replication"sv, 0.3}, {"sharding"sv, 0.3}, {"concurrent"sv, 0.3},
    {"dijkstra"sv, 0.35}, {"dp"sv, 0.35}, {"backtracking"sv, 0.35}, {"shortest path"sv, 0.35},
    {"minimum spanning"sv, 0.35}, {"distributed"sv, 0.35},
    {"segment tree"sv, 0.4}, {"dynamic programming"sv, 0.4}, {"bitmask"sv, 0.4}, {"consensus"sv, 0.4},
    {"lock-free"sv, 0.4},
    {"convex hull"sv, 0.45}, {"suffix array"sv, 0.45},
    {"network flow"sv, 0.5}, {"fft"sv, 0.5}, {"matrix exponentiation"sv, 0.5},
}};

// Some words, such as "dp", "graph" and "tree", are also in the complexity table and count in both
// places.
constexpr std::array kHard{
    "dynamic programming"sv, "dp"sv, "graph"sv, "tree"sv, "segment"sv, "shortest path"sv, "minimum spanning"sv,
    "topological"sv, "bitmask"sv, "backtracking"sv, "advanced"sv, "optimize"sv, "efficient"sv, "constraint"sv,
};

// The blank in "def " keeps it from matching inside "default" or "define".
constexpr std::array kCoding{
    "def "sv, "function"sv, "algorithm"sv, "implement"sv, "write a"sv, "เขียนฟังก์ชัน"sv, "สร้างฟังก์ชัน"sv,
    "เขียนโปรแกรม"sv, "two_sum"sv, "sort"sv, "search"sv, "fibonacci"sv, "palindrome"sv, "return"sv, "input"sv,
    "output"sv, "test case"sv, "assert"sv, "O(n)"sv, "O(log n)"sv, "time complexity"sv, "space complexity"sv,
};

constexpr std::array kCreative{
    "creative"sv, "innovate"sv, "novel"sv, "unique"sv, "design"sv, "สร้างสรรค์"sv, "ออกแบบ"sv, "ไอเดีย"sv,
    "แนวคิดใหม่"sv, "brainstorm"sv, "ideate"sv,
};

constexpr std::array kAnalysis{
    "analyze"sv, "compare"sv, "pros cons"sv, "trade-off"sv, "evaluate"sv, "วิเคราะห์"sv, "เปรียบเทียบ"sv,
    "ข้อดีข้อเสีย"sv, "ประเมิน"sv, "review"sv, "audit"sv, "inspect"sv, "investigate"sv,
};

// These match inside words too: "authentication" contains "then".
constexpr std::array kSteps{"then"sv, "after"sv, "finally"sv, "step"sv, "แล้ว"sv, "จากนั้น"sv, "ต่อไป"sv};

// The sizes of these four lists are deduced, so this check makes an accidental loss or addition a
// compile error; update the number with the list.
static_assert(kHard.size() == 14 && kCoding.size() == 22 && kCreative.size() == 11 && kAnalysis.size() == 13);

}  // namespace

std::span<const std::pair<std::string_view, double>> complexity_keywords() { return kComplexity; }
std::span<const std::string_view> hard_keywords() { return kHard; }
std::span<const std::string_view> coding_keywords() { return kCoding; }
std::span<const std::string_view> creative_keywords() { return kCreative; }
std::span<const std::string_view> analysis_keywords() { return kAnalysis; }
std::span<const std::string_view> step_indicators() { return kSteps; }

}  // namespace pipeline::brain::cognition::router_tables
