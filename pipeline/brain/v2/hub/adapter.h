#pragma once
// RerudI2Adapter: the production wrapper around the one hub of the process. A front-end dispatcher calls it
// with a handler context and either gets an answer or learns that it must escalate to its own slower second
// system; `chat` gives the full ChatResult and `generate` a language-model style text. It restores the
// hub's learned state at start, learns from the answers the second system gives, saves the state every 50
// learned interactions, and starts the delayed composition build.
//
// Threads: every member may be called from any thread at once (callers use a thread pool); the counters
// are atomic. `get_rerudi2_adapter` builds the one adapter under a lock and shares it, so background
// threads and holders never meet a destroyed one.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/json.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/persistence.h"

namespace pipeline::brain::v2::hub {

struct Percept;

class RerudI2Adapter {
  public:
    // Builds the hub with `teacher` (null: the hub's default chain) and a persistence over `state_dir`
    // (empty: ~/ai_brain/rerudi2_state).
    explicit RerudI2Adapter(std::shared_ptr<reasoning::Teacher> teacher = nullptr,
                            std::filesystem::path state_dir = {}, bool auto_persist = true);
    // Over a hub built elsewhere (tests, other options). `env` reads settings (empty: the process's).
    RerudI2Adapter(std::shared_ptr<RerudI2> brain, std::filesystem::path state_dir, bool auto_persist,
                   EnvReader env = {});
    ~RerudI2Adapter();
    RerudI2Adapter(const RerudI2Adapter&) = delete;
    RerudI2Adapter& operator=(const RerudI2Adapter&) = delete;

    // The handler call: `context` holds "need" (the message) and "user_id" (default "default"). The reply,
    // or nothing meaning "escalate". Without a "need" nothing is counted. Errors of the chat reach the caller.
    std::optional<std::string> operator()(const common::Json& context);
    ChatResult chat(const std::string& message, const std::string& session_id = "default",
                    const Percept* percept = nullptr);
    // The reply to `prompt` in the default session; the options are accepted for the interface's sake only.
    std::string generate(const std::string& prompt, std::optional<int> max_tokens = std::nullopt,
                         std::optional<double> temperature = std::nullopt,
                         std::optional<std::string> system_prompt = std::nullopt);

    bool load() { return true; }
    void unload() {}
    bool is_loaded() const { return true; }
    std::string model_name() const { return "RerudI2 (Procedural Intelligence)"; }

    // Learns from an answer the caller's second system gave, where `provenance` says where it came from: an
    // answer the gate would not keep (an unknown provenance included) teaches nothing. Never throws.
    void learn_from_interaction(const std::string& user_msg, const std::string& assistant_response,
                                const store::ReplyProvenance& provenance = {});
    common::Json save_state();
    common::Json load_state();
    common::Json stats() const;
    // "RerudI2Adapter(handled=<handled>, escalated=<escalated>)".
    std::string to_string() const;

    // Whether a chat result may go out as the handler's answer.
    static bool can_handle(const ChatResult& result);

    const std::shared_ptr<RerudI2> brain;
    BrainPersistence persistence;
    const bool auto_persist;
    static constexpr int64_t SAVE_INTERVAL = 50;

    std::atomic<int64_t> total_calls{0};
    std::atomic<int64_t> handled{0};
    std::atomic<int64_t> escalated{0};
    std::atomic<double> total_time{0.0};
    std::atomic<int64_t> learned_from_system2{0};
    std::atomic<int64_t> interactions_since_save{0};

  private:
    void restore();
    void start_composition_build(EnvReader env);

    std::jthread composition_build_;
};

// The process's one adapter, built on the first call (with `teacher`, which only the first call uses).
std::shared_ptr<RerudI2Adapter> get_rerudi2_adapter(std::shared_ptr<reasoning::Teacher> teacher = nullptr);
// Forgets the adapter; the next accessor call builds a new one. The old one stays alive for its holders and
// is released when the last of them lets go.
void reset_rerudi2_adapter();

}  // namespace pipeline::brain::v2::hub
