#pragma once
// The cognitive meta-layer around a chat: `pre_process` before the thinking puts the message, its
// memories, urgency, memory load and closest concepts on a board beside five weighted goals;
// `post_process` after the thinking decides over that board whether the answer goes out as it is, with an
// uncertainty note, is replaced by a request for detail, or is escalated. The owner's command forces "do".
//
// Each chat gets its own board and owner command back from `pre_process` and hands them to
// `post_process`, so chats running at once never decide over each other's board.
//
// Threads: every member may be called from any thread. `mu_` guards the goals, the engine's own board and
// hierarchy (the latest pre-pass, for inspection), the gate and the counters; the encoder and the memory
// search run outside it.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/cognitive/background.h"
#include "pipeline/brain/v2/cognitive/board.h"
#include "pipeline/brain/v2/cognitive/gate.h"
#include "pipeline/brain/v2/cognitive/hierarchy.h"
#include "pipeline/brain/v2/cognitive/synthesizer.h"
#include "pipeline/brain/v2/cognitive/types.h"

namespace pipeline::brain::v2::cognitive {

// What the pre-pass found for one chat; the chat keeps it and hands it to `post_process`.
struct CognitivePass {
    Board board;  // this chat's board
    bool is_routine = false;
    bool is_owner_command = false;
    ConceptList concepts;  // the board's concepts, most probable first
    double urgency = 0.0;
    double elapsed_ms = 0.0;
    std::optional<std::string> owner_command;  // the message, when it is the owner's command
};

class CognitiveEngine {
  public:
    explicit CognitiveEngine(SearchFn search_fn = {}, EncoderLoader encoder_loader = default_encoder_loader(),
                             MemoryPercentFn memory_percent = system_memory_percent);

    // Encodes the goals' descriptions as their vectors; the first call only.
    void initialize();
    // Encodes the titles in batches of 64 for the gate; the first non-empty list only.
    void build_concept_matrix(const std::vector<std::string>& titles);

    // Loads the sentence encoder on the first call; false when there is none.
    bool encoder_available() { return background_.encoder_available(); }
    // Nothing when the sentence encoder is unavailable: the layer then takes no part in the chat.
    std::optional<CognitivePass> pre_process(const std::string& message, double intent_confidence = 0.5,
                                             int conversation_turns = 0, bool sender_is_owner = false);
    // The decided answer over the chat's own board; nothing when that board is empty or the encoder is
    // unavailable. `used_teacher` plays no part in the decision.
    std::optional<CognitiveOutput> post_process(const CognitivePass& pass, double thinking_confidence,
                                                bool thinking_sufficient, bool used_teacher,
                                                const std::string& response);

    // {total_queries, avg_time_ms, decisions, concept_matrix_built, initialized}.
    common::Json get_stats() const;

    // Copies of the goals and of the latest pre-pass's board, for inspection.
    std::vector<Goal> goals() const;
    Board board() const;

  private:
    BackgroundSystems background_;
    Synthesizer synthesizer_;

    mutable std::mutex mu_;  // guards everything below
    Gate gate_;
    Board board_;
    Hierarchy hierarchy_;
    std::vector<Goal> goals_;
    bool initialized_ = false;
    bool concept_matrix_built_ = false;
    int64_t total_queries_ = 0;
    double total_time_ms_ = 0.0;
    std::map<DecisionType, int64_t> decisions_;
};

}  // namespace pipeline::brain::v2::cognitive
