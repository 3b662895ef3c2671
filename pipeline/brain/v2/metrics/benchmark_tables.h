#pragma once
// The fixed benchmark question set: 200 rows in category order; ids are given by position.

#include <array>
#include <cstddef>

namespace pipeline::brain::v2::metrics {

struct BenchmarkRow {
    const char* category;
    const char* difficulty;
    const char* intent;
    const char* question;
    const char* expected;  // nullptr: no expected answer
    std::array<const char*, 4> keywords;  // unused slots are nullptr
};

struct BenchmarkCategory {
    const char* name;
    const char* prefix;
    double weight;
};

extern const BenchmarkCategory BENCHMARK_CATEGORIES[10];
extern const BenchmarkRow BENCHMARK_ROWS[200];
constexpr std::size_t BENCHMARK_ROW_COUNT = 200;

}  // namespace pipeline::brain::v2::metrics
