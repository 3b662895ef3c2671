#pragma once
// The arithmetic and word-problem fast paths of the hub's dispatch: some sixty pattern-driven solvers that
// answer arithmetic, geometry, money, counting, sequence and logic questions in Thai and English exactly
// and at once. The first path that matches and computes answers; a path whose computation fails (division
// by zero, overflow, a number or result past the bounds below) does not answer and the next one is tried.
// One group re-types word problems as MATH so the math handler can solve them from their entities.
//
// Bounds: a message holding a run of more than 200 digits is not answered here at all; exact integers stop
// at 4,000 digits, prime listings at ranges of 10,000 numbers, sequences at terms of 2^53.
//
// Pure apart from the patterns compiled once on first use; safe from any thread. Never throws.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace pipeline::brain::v2::hub {

struct FastPathOutcome {
    // The reply of the path that answered; it goes out with no ThinkResult and teacher not used.
    std::optional<std::string> reply;
    // Set when a word problem was re-typed: the entities of the MATH intent (text as typed, topic "math",
    // confidence 0.95) that replaces the message's intent for the rest of the dispatch. A later path may
    // still answer, in which case `reply` is set too.
    std::optional<common::Json> math_entities;
};

// `text` is the intent's text as typed (R); the paths read it lower-cased (L) and, where they say so, with
// the commas between digits removed (N). A reply always holds a computed value, except the plain
// division-by-zero reply, which is the answer to a sum that divides by zero.
FastPathOutcome run_fast_paths(std::string_view text);

}  // namespace pipeline::brain::v2::hub
