#pragma once
// The answer pipeline's stage slots. Each stage of the cascade is a slot that the module building it
// fills when the engine is built (make_roreze3_engine, engine_build.cpp). An empty slot behaves as a
// stage that gives nothing: no reply, no answer, no signals, no learned route, nothing remembered; the
// cascade then passes over it exactly as it does when a real stage finds nothing.
//
// Slots are called only from inside RorezE3, which the adapter serialises: implementations need no lock
// of their own unless they are shared with callers outside the engine. Anything a slot throws propagates
// to the adapter, which answers with its failure record.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/store/reply_provenance.h"

namespace pipeline::brain::v3 {

class CompositeVector;  // composite_embedding.h

using ReplyProvenance = v2::store::ReplyProvenance;
using ProvenanceKind = v2::store::ProvenanceKind;

// A stage's reply with where it came from, said by the stage that makes it. A bare text says nothing of
// its source: its provenance is unknown, and the gate refuses it, so the cascade passes over it as over a
// stage that found nothing and a fixed text that no producer vouches for is never handed out.
struct StageReply {
    std::string text;
    ReplyProvenance provenance;

    StageReply() = default;
    StageReply(std::string t) : text(std::move(t)) {}  // NOLINT(google-explicit-constructor): unknown source
    StageReply(const char* t) : text(t) {}             // NOLINT(google-explicit-constructor): unknown source
    StageReply(std::string t, ReplyProvenance p) : text(std::move(t)), provenance(std::move(p)) {}

    // A reply the cascade may hand out for `question`: the answer gate admits it (the one decision both
    // engines and the node's route share).
    bool admitted(std::string_view question) const { return v2::reasoning::reply_answers(question, text, provenance); }
};

// One piece of retrieved evidence. `strength` is the retriever's score, used as confidence; `source`
// names where it came from ("core_facts", "kb_keyword", "attractor", ...); `stage` the stage that made it.
struct Signal {
    std::shared_ptr<const CompositeVector> vector;
    std::string text;
    double strength = 0.0;
    std::string source;
    std::vector<std::string> entities;
    std::string intent;
    std::string domain;
    std::vector<std::string> evidence;
    std::string stage;
    double elapsed_ms = 0.0;
    // What the entry's maker said it is (a knowledge entry with its subject and attribute); unknown when
    // the store kept nothing of it.
    ReplyProvenance provenance;
};

// A retrieval signal kept as a knowledge result for the answer generator.
struct KnowledgeResult {
    std::string answer;
    double score = 0.0;
    std::string source;
};

// The last user turn of a session and the bot answer after it.
struct PreviousExchange {
    std::string question;
    std::string answer;
    std::string intent;
    std::string topic;
};

// Per-session conversation memory.
class ConversationSlot {
public:
    virtual ~ConversationSlot() = default;
    virtual std::string get_topic(const std::string& session_id) = 0;
    virtual std::string resolve_pronoun(const std::string& text, const std::string& session_id) = 0;
    virtual std::optional<PreviousExchange> get_last_turn(const std::string& session_id) = 0;
    virtual void add_user_turn(const std::string& session_id, const std::string& text, const std::string& intent,
                               const std::string& topic, const std::vector<std::string>& entities) = 0;
    virtual void add_bot_turn(const std::string& session_id, const std::string& text, const std::string& topic) = 0;
};

// The composer and fallback answer generator, with their in-memory learning.
class ComposerSlot {
public:
    virtual ~ComposerSlot() = default;
    virtual std::string compose(const std::string& question, const std::string& intent, const std::string& topic,
                                const std::vector<Signal>& signals, const std::string& language) = 0;
    virtual std::string generate_answer(const std::string& question, const std::string& intent,
                                        const std::string& topic, const std::vector<KnowledgeResult>& results,
                                        const std::string& language) = 0;
    virtual void learn_from_feedback(const std::string& question, const std::string& answer,
                                     const std::string& feedback) = 0;
    virtual void learn_from_reading(const std::string& text) = 0;
};

// The learning mesh: implicit feedback read from a follow-up.
class LearningSlot {
public:
    virtual ~LearningSlot() = default;
    // "positive", "negative" or "neutral".
    virtual std::string detect_feedback(const std::string& current_intent, const std::string& current_question,
                                        const std::string& previous_question, const std::string& previous_answer,
                                        const std::string& previous_intent) = 0;
    virtual common::Json stats() = 0;
};

// What one answered question reports to self-evolution.
struct CompletedExchange {
    std::string intent;
    std::string domain;
    std::vector<std::string> stages;
    std::string answer;
    double confidence = 0.0;
    double elapsed_ms = 0.0;
    bool success = false;
};

// Self-evolution: learned routes, answer preferences and periodic distillation.
class EvolutionSlot {
public:
    virtual ~EvolutionSlot() = default;
    virtual std::optional<std::vector<std::string>> get_route(const std::string& intent, const std::string& domain) = 0;
    // 0..1; 0.5 when nothing is known.
    virtual double should_prefer(const std::string& intent, const std::string& answer) = 0;
    virtual void on_followup(const std::string& intent, const std::string& answer) = 0;
    virtual void on_complete(const CompletedExchange& exchange) = 0;
    virtual void periodic_distill() = 0;
    virtual common::Json stats() = 0;
};

struct EngineStages {
    // Canned replies: (intent, text, language) -> reply, "" for an intent it does not know; a reply the
    // message does not call for (an identity reply to a question about someone else) comes back unknown.
    std::function<StageReply(const std::string&, const std::string&, const std::string&)> quick_reply;
    std::shared_ptr<ConversationSlot> memory;
    // Math solver and logic solver: question -> answer (computed from the message's operands), "" when
    // they cannot answer.
    std::function<StageReply(const std::string&)> solve;
    std::function<StageReply(const std::string&)> reason;
    // Common-knowledge table: (question, intent, topic) -> (answer with its entry, confidence), or nothing.
    std::function<std::optional<std::pair<StageReply, double>>(const std::string&, const std::string&,
                                                               const std::string&)>
        common_knowledge;
    // Embeds the question and retrieves at most `top_k` signals, strongest first.
    std::function<std::vector<Signal>(const std::string& question, std::size_t top_k)> retrieve;
    std::shared_ptr<ComposerSlot> composer;
    std::shared_ptr<LearningSlot> learning;
    std::shared_ptr<EvolutionSlot> evolution;
    // Import of the brain engine's learned files, at most `max_items` per file; returns the counts map.
    std::function<common::Json(std::size_t max_items)> import_learned;
    // Statistics of the knowledge store ({kb_entries, core_facts, ...}) and of the compression manager.
    std::function<common::Json()> kb_stats;
    std::function<common::Json()> compression_stats;
};

}  // namespace pipeline::brain::v3
