#pragma once
// The one door into the compact answer engine. Callers fetch the process-wide adapter and call `ask`,
// which returns a plain answer record and never throws. The adapter builds the engine on first use
// (once; a failed build is not retried) and serialises every call into it with one lock, since the
// engine's memories and counters hold no locks of their own. Every method may be called from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/json.h"
#include "pipeline/brain/v3/engine.h"

namespace pipeline::brain::v3 {

// Questions longer than this (in characters) are refused before they reach the engine.
inline constexpr std::size_t MAX_QUESTION_CHARS = 2000;
// Answers whose confidence is strictly above this are handed to the answer sink (the bridge).
inline constexpr double HANDOFF_MIN_CONFIDENCE = 0.3;

// One confident answer, as the answer bridge takes it (verify_answer's arguments).
struct AnswerHandoff {
    std::string query;
    std::string answer;
    std::string source = "roreze3";
    std::string session_id;
    double confidence = 0.0;
};
using AnswerSink = std::function<void(const AnswerHandoff&)>;

// Shaped like the brain engine's chat result, for callers written against it.
struct ThinkResult {
    double confidence = 0.0;
};
struct ChatResult {
    std::string response;
    ThinkResult think_result;
    bool used_teacher = false;
};

class RorezE3Adapter {
public:
    using EngineFactory = std::function<std::unique_ptr<AnswerEngine>()>;

    // `factory` builds the engine on first use; the process-wide adapter uses make_roreze3_engine.
    explicit RorezE3Adapter(EngineFactory factory);
    RorezE3Adapter(const RorezE3Adapter&) = delete;
    RorezE3Adapter& operator=(const RorezE3Adapter&) = delete;

    // The answer record {text, answer, confidence, intent, topic, domain, stages, signals, brain_status,
    // cache_hit, elapsed_ms, version, self_contained, metadata, provenance}, or the failure record {text: "",
    // answer: "", confidence: 0.0, error}. Never throws.
    common::Json ask(const std::string& question, const std::string& session_id = "");
    // ask() shaped as a chat result: response = text, think_result.confidence = confidence.
    ChatResult chat(const std::string& message, const std::string& session_id = "");
    // The engine's health map, or {status: "error", message: "RorezE3 not loaded"}.
    common::Json health();
    // The engine's statistics map, or an empty map.
    common::Json stats();

    // Installs the receiver of confident answers (the answer bridge). With no sink, nothing is handed
    // over. The sink is called outside the engine lock; anything it throws is swallowed.
    void set_answer_sink(AnswerSink sink);

    // True once the first build attempt has ended, whether or not an engine was built.
    bool loaded() const;
    bool has_engine() const;

private:
    void ensure_loaded_locked();
    static common::Json failure(const std::string& error);
    void hand_over(const AnswerHandoff& item);

    EngineFactory factory_;
    mutable std::mutex mu_;  // guards engine_, loaded_ and every call into the engine
    std::unique_ptr<AnswerEngine> engine_;
    bool loaded_ = false;
    mutable std::mutex sink_mu_;  // guards sink_
    AnswerSink sink_;
};

// The process-wide adapter, created on the first call and never destroyed.
RorezE3Adapter& get_roreze3_adapter();
// The same object, for callers written against the brain engine's adapter name.
RorezE3Adapter& get_rerudi2_adapter();

}  // namespace pipeline::brain::v3
