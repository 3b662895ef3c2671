#pragma once
// Word lists of the analogy and abstraction engines.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::reasoning {

// Words the analogy engine drops from a problem text before reading it as tags.
extern const std::array<std::string_view, 9> ANALOGY_STOP_WORDS;
// Words the abstraction engine drops when it cuts a problem name into sub-problems.
extern const std::array<std::string_view, 10> ABSTRACTION_STOP_WORDS;

// One row of the generic skeleton table: when one of the keywords occurs in a principle's wording, the
// skeleton of that shape is used.
enum class SkeletonShape { DIVIDE, ITERATE, TRANSFORM, PLAIN };
struct SkeletonKeywords {
    SkeletonShape shape;
    std::array<std::string_view, 3> keywords;
};
extern const std::array<SkeletonKeywords, 3> SKELETON_KEYWORDS;

}  // namespace pipeline::brain::v2::reasoning
