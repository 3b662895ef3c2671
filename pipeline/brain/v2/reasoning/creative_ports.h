#pragma once
// The reasoning engine's own constraint relaxation, blend, mental simulation, curiosity, novelty, what-if
// and goal-backtracking engines: built over its four stores and its store mutex (the last two need none),
// and put in their engine slots (the other slots are left as they are). The state saver reaches the
// curiosity and what-if instances through the slots.

#include <cstdint>
#include <optional>

#include "pipeline/brain/v2/reasoning/engine_ports.h"

namespace pipeline::brain::v2::reasoning {

class ReasoningEngine;

// Call before the engine is shared between threads. `seed` seeds the curiosity engine's creative pairs.
void fill_creative_ports(const ReasoningEngine& engine, EnginePorts& ports,
                         std::optional<std::uint64_t> seed = std::nullopt);

}  // namespace pipeline::brain::v2::reasoning
