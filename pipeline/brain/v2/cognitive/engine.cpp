/*
 * Runs the cognitive layer around a chat reply. pre_process encodes the message, puts concepts,
 * goals, pressures and memories on a board, and returns it all as a CognitivePass; post_process
 * later takes that pass with the finished response and produces the decision. The pass carries its
 * own board and owner command, so chats that overlap do not read each other's state. Goals, the
 * latest board, the concept matrix and the counters are shared and changed under mu_, while
 * message encoding and memory search run outside it.
 */
#include "pipeline/brain/v2/cognitive/engine.h"

#include <chrono>

#include "common/clock.h"
#include "common/log.h"
#include "common/num.h"
#include "pipeline/brain/v2/cognitive/cognitive_tables.h"

namespace pipeline::brain::v2::cognitive {

using common::Json;

namespace {

spdlog::logger& engine_log() { return common::logger("plovex.cognitive"); }

// Goals start without vectors, which initialize fills in later; weights and active flags come
// straight from the table.
std::vector<Goal> fresh_goals() {
    std::vector<Goal> goals;
    for (const tables::GoalRow& row : tables::GOALS)
        goals.push_back(Goal{std::string(row.name), row.level, std::string(row.description), std::nullopt,
                             row.weight, row.active});
    return goals;
}

// Uses the steady clock, so a change of the system time cannot distort a duration.
double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Drives both the zeroing of the counters and the stats report, so a new decision type must be
// added here as well as in decision_value.
constexpr DecisionType ALL_DECISIONS[] = {DecisionType::DO, DecisionType::WAIT, DecisionType::DO_WITH_CAVEAT,
                                          DecisionType::ESCALATE};

}  // namespace

std::string_view decision_value(DecisionType d) {
    switch (d) {
        case DecisionType::DO:
            return "do";
        case DecisionType::WAIT:
            return "wait";
        case DecisionType::DO_WITH_CAVEAT:
            return "do_caveat";
        case DecisionType::ESCALATE:
            return "escalate";
    }
    // Reached only for a value outside the enumerators.
    return "wait";
}

CognitiveEngine::CognitiveEngine(SearchFn search_fn, EncoderLoader encoder_loader,
                                 MemoryPercentFn memory_percent)
    : background_(std::move(search_fn), std::move(encoder_loader), std::move(memory_percent)),
      goals_(fresh_goals()) {
    // Every counter exists from the start, which lets get_stats use at() without throwing before
    // the first query.
    for (DecisionType d : ALL_DECISIONS) decisions_[d] = 0;
}

void CognitiveEngine::initialize() {
    std::lock_guard lock(mu_);
    if (initialized_) return;
    engine_log().info("CognitiveEngine initializing goal vectors...");
    // Encoding takes the background lock while mu_ is held. That order must be kept: taking mu_
    // while holding the background lock could deadlock.
    const int with_vectors = Hierarchy::initialize_goal_vectors(
        goals_, [this](const std::string& text) { return background_.encode(text); });
    // Set only after the vectors are done, so an exception from the encoder leaves the engine
    // uninitialized and the next call tries again.
    initialized_ = true;
    engine_log().info("CognitiveEngine initialized: {} goals with vectors", with_vectors);
}

void CognitiveEngine::build_concept_matrix(const std::vector<std::string>& titles) {
    if (titles.empty()) return;
    {
        // The lock ends with this scope because initialize takes mu_ itself, and because encoding
        // many titles should not hold up other chats.
        std::lock_guard lock(mu_);
        if (concept_matrix_built_) return;
    }
    initialize();
    const auto vectors = background_.encode_batch(titles, 64);
    if (!vectors) return;
    std::lock_guard lock(mu_);
    // Checked again since another thread may have built the matrix during the encoding; the first
    // one stored stays and this batch is dropped.
    if (concept_matrix_built_) return;
    gate_.build_concept_matrix(titles, *vectors);
    concept_matrix_built_ = true;
}

std::optional<CognitivePass> CognitiveEngine::pre_process(const std::string& message,
                                                          double intent_confidence, int conversation_turns,
                                                          bool sender_is_owner) {
    const auto start = std::chrono::steady_clock::now();
    // Without an encoder the whole layer steps aside here, before any shared state changes.
    if (!background_.encoder_available()) return std::nullopt;
    initialize();
    BackgroundReading reading = background_.process(message, conversation_turns);
    if (!reading.vector) return std::nullopt;

    CognitivePass pass;
    // The sender is tested first, so a command phrase from anyone else never counts as an owner
    // command.
    pass.is_owner_command = sender_is_owner && Hierarchy::detect_owner_command(message);
    if (pass.is_owner_command) pass.owner_command = message;

    // Held to the end, so the goals, the owner command and the shared board all change together
    // for one message.
    std::lock_guard lock(mu_);
    const ConceptList concepts = gate_.compute_concepts(*reading.vector);
    pass.is_routine = gate_.is_routine(concepts, reading.memories, intent_confidence);

    // The owner goal follows this message alone: on with the message's vector for the owner's command,
    // off otherwise.
    for (Goal& g : goals_)
        if (g.level == GoalLevel::OWNER_COMMAND) {
            g.active = pass.is_owner_command;
            g.vector = pass.is_owner_command ? reading.vector : std::nullopt;
        }
    if (pass.owner_command)
        hierarchy_.set_owner_command(*pass.owner_command);
    else
        hierarchy_.clear_owner_command();

    BoardState state;
    state.input_vector = reading.vector;
    // Copied after the owner goal was switched above, so the board sees the goals as they stand
    // for this message.
    for (const Goal& g : goals_)
        if (g.active) state.active_goals.push_back(g);
    state.pressures = std::move(reading.pressures);
    // The search was asked for 5, but its callback may return more. The routine check above has
    // already seen the full list.
    if (reading.memories.size() > 5) reading.memories.resize(5);
    state.relevant_memories = std::move(reading.memories);
    state.concepts = Gate::select_for_board(concepts, 10);
    state.timestamp = common::now();

    pass.concepts = state.concepts;
    // The pass gets a copy first because the next line moves the state into the shared board.
    pass.board.update(state);
    board_.update(std::move(state));
    pass.urgency = pass.board.get_urgency();
    pass.elapsed_ms = ms_since(start);
    return pass;
}

// Works on the board inside the pass, not on the shared one, which a later message may have
// replaced by now. Gives nothing for an empty board or a missing encoder, and such calls are not
// counted.
std::optional<CognitiveOutput> CognitiveEngine::post_process(const CognitivePass& pass,
                                                             double thinking_confidence,
                                                             bool thinking_sufficient, bool /*used_teacher*/,
                                                             const std::string& response) {
    const auto start = std::chrono::steady_clock::now();
    if (pass.board.is_empty() || !background_.encoder_available()) return std::nullopt;
    const SynthesisResult synthesis =
        synthesizer_.synthesize(pass.board, thinking_confidence, thinking_sufficient);
    // A local hierarchy carries this pass's owner command; the shared one may already hold that of
    // another chat.
    Hierarchy own;
    if (pass.owner_command) own.set_owner_command(*pass.owner_command);
    CognitiveOutput out = own.apply(synthesis, response);
    // The decision time of the query: its pre-pass and this post-pass.
    out.elapsed_ms = pass.elapsed_ms + ms_since(start);

    std::lock_guard lock(mu_);
    // Counted only here, so messages that had a pre-pass but no finished post-pass do not appear
    // in the stats.
    ++total_queries_;
    total_time_ms_ += out.elapsed_ms;
    ++decisions_[out.decision];
    engine_log().debug("Cognitive decision: {} conf={:.2f} ({})", decision_value(out.decision),
                       out.confidence, out.reasoning);
    return out;
}

// The average is total time over finished queries, rounded to 2 places: 100 ms over 3 queries
// gives 33.33, and no queries give 0.0 instead of a division by zero.
Json CognitiveEngine::get_stats() const {
    std::lock_guard lock(mu_);
    Json decisions = Json::object();
    for (DecisionType d : ALL_DECISIONS) decisions[std::string(decision_value(d))] = decisions_.at(d);
    return Json{
        {"total_queries", total_queries_},
        {"avg_time_ms", total_queries_ > 0 ? common::py_round(total_time_ms_ / total_queries_, 2) : 0.0},
        {"decisions", std::move(decisions)},
        {"concept_matrix_built", concept_matrix_built_},
        {"initialized", initialized_}};
}

std::vector<Goal> CognitiveEngine::goals() const {
    std::lock_guard lock(mu_);
    return goals_;
}

// Returned by value, so the caller can read the snapshot without the lock while other messages
// replace the shared board.
Board CognitiveEngine::board() const {
    std::lock_guard lock(mu_);
    return board_;
}

}  // namespace pipeline::brain::v2::cognitive
