#pragma once
// The reasoning engine's own analogy engine, procedure composer, abstraction engine and planner: built over
// its four stores and its store mutex, and put in their engine slots (the other slots are left as they are).
// The state saver reaches the planner's counters through the `planner` slot.

#include "pipeline/brain/v2/reasoning/engine_ports.h"

namespace pipeline::brain::v2::reasoning {

class ReasoningEngine;

// Call before the engine is shared between threads.
void fill_procedural_ports(const ReasoningEngine& engine, EnginePorts& ports);

}  // namespace pipeline::brain::v2::reasoning
