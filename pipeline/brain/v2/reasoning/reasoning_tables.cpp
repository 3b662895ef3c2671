/*
 * Defines the sixteen lower-case filler words in one array, whose size must match the declaration
 * in the header.
 */
#include "pipeline/brain/v2/reasoning/reasoning_tables.h"

namespace pipeline::brain::v2::reasoning::tables {

const std::array<std::string_view, 16> STOP_WORDS = {
    "an",
    "to",
    "of",
    "is",
    "for",
    "are",
    "find",
    "create",
    "given",
    "implement",
    "a",
    "write",
    "the",
    "in",
    "this",
    "that",
};

}  // namespace pipeline::brain::v2::reasoning::tables
