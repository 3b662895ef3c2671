/*
 * Defines the constant word lists that the analogy and abstraction engines read, with no logic of
 * its own.
 */
#include "pipeline/brain/v2/reasoning/procedural_tables.h"

namespace pipeline::brain::v2::reasoning {

const std::array<std::string_view, 9> ANALOGY_STOP_WORDS = {
    "an",
    "to",
    "of",
    "is",
    "for",
    "are",
    "a",
    "the",
    "in",
};

const std::array<std::string_view, 10> ABSTRACTION_STOP_WORDS = {
    "an",
    "and",
    "or",
    "of",
    "to",
    "for",
    "a",
    "the",
    "in",
    "with",
};

// PLAIN has no row, so no keyword selects it. The array sizes are part of the declared types, so
// adding a row means changing the header as well.
const std::array<SkeletonKeywords, 3> SKELETON_KEYWORDS = {{
    {SkeletonShape::DIVIDE, {"divide", "split", "recursive"}},
    {SkeletonShape::ITERATE, {"iterate", "loop", "each"}},
    {SkeletonShape::TRANSFORM, {"transform", "convert", "map"}},
}};

}  // namespace pipeline::brain::v2::reasoning
