/*
 * Builds seven reasoning engines for one reasoning engine and places them in the caller's set of
 * ports. Filling the set does not install it: the caller still has to hand it over, for example
 * with set_engines. Five of the seven get the same store mutex, so that they and other users of
 * the stores coordinate through one lock.
 */
#include "pipeline/brain/v2/reasoning/creative_ports.h"

#include <memory>

#include "pipeline/brain/v2/reasoning/blend.h"
#include "pipeline/brain/v2/reasoning/constraint_relaxation.h"
#include "pipeline/brain/v2/reasoning/curiosity.h"
#include "pipeline/brain/v2/reasoning/goal_backtrack.h"
#include "pipeline/brain/v2/reasoning/novelty.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/simulation.h"
#include "pipeline/brain/v2/reasoning/whatif.h"

namespace pipeline::brain::v2::reasoning {

// Each call makes new instances, so counters and calibration held by engines already in these
// slots are not carried over.
void fill_creative_ports(const ReasoningEngine& engine, EnginePorts& ports,
                         std::optional<std::uint64_t> seed) {
    const auto& mu = engine.shared_store_mutex();
    ports.simulation =
        std::make_shared<MentalSimulation>(engine.procedures(), engine.graph(), engine.contrasts(), mu);
    ports.curiosity = std::make_shared<CuriosityEngine>(engine.graph(), engine.procedures(),
                                                        engine.contrasts(), engine.compression(), mu, seed);
    ports.constraint_relax = std::make_shared<ConstraintRelaxAdapter>(
        std::make_shared<ConstraintRelaxation>(engine.procedures(), engine.graph(), mu));
    ports.blend = std::make_shared<BlendEngine>(engine.procedures(), engine.graph(), mu);
    ports.novelty = std::make_shared<NoveltyScorer>(engine.graph(), engine.procedures(), engine.contrasts(),
                                                    engine.compression(), mu);
    ports.whatif = std::make_shared<WhatIfEngine>();
    ports.goal_bt = std::make_shared<GoalBacktracker>();
}

}  // namespace pipeline::brain::v2::reasoning
