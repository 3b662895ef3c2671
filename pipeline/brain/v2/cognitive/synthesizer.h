#pragma once
// Level 4 of the cognitive layer, the synthesizer: integrates the board's vectors into one direction,
// weighs how well it serves the goals against the thinking's confidence, and decides do, do with a
// caveat, wait or escalate.
//
// Threads: stateless; any thread.

#include "pipeline/brain/v2/cognitive/board.h"
#include "pipeline/brain/v2/cognitive/types.h"

namespace pipeline::brain::v2::cognitive {

class Synthesizer {
  public:
    static constexpr double CONFIDENCE_THRESHOLD = 0.5;
    static constexpr double URGENCY_OVERRIDE = 0.8;

    SynthesisResult synthesize(const Board& board, double thinking_confidence,
                               bool thinking_sufficient) const;
};

}  // namespace pipeline::brain::v2::cognitive
