/*
 * Wraps a hub for a dispatcher: a call masks the message, runs a chat turn, and either returns the
 * reply or escalates, as can_handle decides. Answers from the second system come back through
 * learn_from_interaction, which writes them to the hub's stores under their mutex and triggers a
 * save after enough of them. Construction restores the saved state first and then starts the
 * thread that builds the composition later. The accessor pair at the end shares one adapter across
 * the process under a lock.
 */
#include "pipeline/brain/v2/hub/adapter.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "common/cancel.h"
#include "common/log.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/thread.h"
#include "pipeline/brain/v2/hub/adapter_tables.h"
#include "pipeline/brain/v2/hub/chat.h"
#include "pipeline/brain/v2/hub/chat_turn.h"
#include "pipeline/brain/v2/hub/hub_state.h"
#include "pipeline/brain/v2/hub/message_secrets.h"
#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"

namespace pipeline::brain::v2::hub {

using common::Json;
namespace at = adapter_tables;

namespace {

spdlog::logger& adapter_log() { return common::logger("cognara.v2.adapter"); }

// Seconds the composition build waits after start, so the first chats do not compete with it.
constexpr double COMPOSITION_BUILD_DELAY_S = 1800;

std::shared_ptr<RerudI2> build_hub(std::shared_ptr<reasoning::Teacher> teacher) {
    auto hub = std::make_shared<RerudI2>(std::move(teacher));
    install_fast_paths(*hub);
    return hub;
}

// Strings are taken as they are, without JSON quotes; other values, such as a numeric user id, go
// through the language module's text form.
std::string text_of_value(const Json& v) { return v.is_string() ? v.get<std::string>() : language::value_text(v); }

// Keeps the first ten words in message order, repeats included: "What is Mars?" gives only "mars",
// as the other two are stop words. The length test also drops any empty piece left by trailing
// punctuation.
std::vector<std::string> message_keywords(const std::string& message) {
    static const common::Regex separators(R"([\s,.?!]+)");
    std::vector<std::string> out;
    for (const std::string& w : separators.split(common::lower(message))) {
        if (common::cp_length(w) <= 1) continue;
        if (std::find(at::KEYWORD_STOP_WORDS.begin(), at::KEYWORD_STOP_WORDS.end(), w) != at::KEYWORD_STOP_WORDS.end())
            continue;
        out.push_back(w);
        if (out.size() == 10) break;
    }
    return out;
}

// A total of zero is divided as one, so an unused adapter shows "0.0%" rather than a NaN; 1 of 3
// gives "33.3%".
std::string rate(int64_t part, int64_t total) {
    return fmt::format("{:.1f}%", 100.0 * static_cast<double>(part) / static_cast<double>(std::max<int64_t>(total, 1)));
}

}  // namespace

RerudI2Adapter::RerudI2Adapter(std::shared_ptr<reasoning::Teacher> teacher, std::filesystem::path state_dir,
                               bool auto_persist_)
    : RerudI2Adapter(build_hub(std::move(teacher)), std::move(state_dir), auto_persist_) {}

RerudI2Adapter::RerudI2Adapter(std::shared_ptr<RerudI2> brain_, std::filesystem::path state_dir, bool auto_persist_,
                               EnvReader env)
    : brain(std::move(brain_)), persistence(std::move(state_dir)), auto_persist(auto_persist_) {
    if (!brain) throw std::invalid_argument("the adapter needs a hub");
    // A hub that arrives with its own fast paths keeps them.
    if (!brain->fast_paths) install_fast_paths(*brain);
    // The restore comes before the build thread starts, so the two do not work on the hub at the
    // same time.
    restore();
    start_composition_build(std::move(env));
}

RerudI2Adapter::~RerudI2Adapter() = default;  // the jthread stops and joins the build thread

// A state that cannot be loaded is logged and the adapter still comes up; load_state, by contrast,
// lets the error reach its caller.
void RerudI2Adapter::restore() {
    if (!persistence.exists()) return;
    try {
        HubState state(*brain);
        const Json counts = persistence.load(state);
        adapter_log().info("RerudI2 state restored: {} procedures, {} nodes, {} contrasts",
                           counts.value("procedures", 0), counts.value("graph_nodes", 0),
                           counts.value("contrasts", 0));
    } catch (const std::exception& e) {
        adapter_log().warn("Failed to restore state: {}", e.what());
    }
}

void RerudI2Adapter::start_composition_build(EnvReader env) {
    // The thread holds its own reference to the hub and does not touch the adapter, so the hub
    // outlives the build whatever the owner does.
    composition_build_ = common::start_jthread("composition-bld", [brain = brain, env = std::move(env)](std::stop_token stop) {
        // An injected reader replaces the process's settings entirely; only the exact value "1"
        // skips the build.
        const std::optional<std::string> skip = env ? env("BRAIN_NO_CN_BUILD") : common::setting("BRAIN_NO_CN_BUILD");
        if (skip && *skip == "1") {
            adapter_log().info("CompositionEngine build SKIPPED (BRAIN_NO_CN_BUILD=1)");
            return;
        }
        // The wait ends early on a stop request, so destroying the adapter does not take up to
        // half an hour.
        if (!common::sleep_unless_stopped(COMPOSITION_BUILD_DELAY_S, stop)) return;
        // An exception leaving a thread's function would end the process, so a failed build is
        // only logged.
        try {
            brain->build_composition();
        } catch (const std::exception& e) {
            adapter_log().warn("CompositionEngine build failed: {}", e.what());
        }
    });
}

// The order of the checks matters. Refusals that hold for any intent come first, then the intents
// accepted outright, and only after those the tests on teacher use, wording and length.
bool RerudI2Adapter::can_handle(const ChatResult& r) {
    if (r.response.empty()) return false;
    // The one decision of what answers, by where the reply came from: a no-data reply, a fixed text, a sum
    // with no value or a reading of the clock nobody asked for is escalated, whatever the intent.
    if (!reasoning::reply_answers(r.intent ? r.intent->text : std::string(), r.response, r.provenance)) return false;
    if (r.think_result && r.think_result->error == "no_answer") return false;  // the turn refused its own reply
    if (r.intent) {
        using language::IntentType;
        const IntentType t = r.intent->type;
        // Accepted here even if short or written by the teacher: "4" is a full answer to a sum,
        // though it would fail the length test below.
        if (t == IntentType::GREETING || t == IntentType::FAREWELL || t == IntentType::THANKS) return true;
        if (t == IntentType::MATH) return true;
    }
    // Outside those intents, a reply that needed the teacher is left to the second system.
    if (r.used_teacher) return false;
    for (std::string_view phrase : at::NO_KNOWLEDGE_PHRASES)
        if (r.response.find(phrase) != std::string::npos) return false;
    // A successful result needs no minimum length, so a one-word answer can go out.
    if (r.think_result && r.think_result->success()) return true;
    // Counts code points, not bytes, as a Thai letter takes three bytes in UTF-8: eleven
    // characters pass and ten do not.
    return common::cp_length(r.response) > 10;
}

// Each call with a need raises total_calls, then either handled or escalated. If the chat throws,
// only total_calls has moved, so the two outcomes can add up to less than the total.
std::optional<std::string> RerudI2Adapter::operator()(const Json& context) {
    if (!context.is_object() || !context.contains("need") || context["need"].is_null()) return std::nullopt;
    // Masked here as in the turn: the log lines below show the need.
    const std::string user_id = context.contains("user_id") ? text_of_value(context["user_id"]) : "default";
    const std::string need = mask_message_secrets(text_of_value(context["need"]), user_id);
    total_calls.fetch_add(1);
    const auto start = std::chrono::steady_clock::now();
    // The bare user id is the session id, as dispatchers have always called it.
    const ChatResult result = brain->chat(need, user_id);
    // The time covers the chat turn alone and is added for escalated calls too, so avg_time in the
    // stats is over both outcomes.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total_time.fetch_add(seconds);
    if (can_handle(result)) {
        handled.fetch_add(1);
        adapter_log().debug("RerudI2 handled: {} → {} ({:.0f}ms)", common::cp_prefix(need, 50),
                            common::cp_prefix(result.response, 50), seconds * 1000);
        return result.response;
    }
    escalated.fetch_add(1);
    adapter_log().info("RerudI2 escalated: {} → System 2", common::cp_prefix(need, 50));
    return std::nullopt;
}

ChatResult RerudI2Adapter::chat(const std::string& message, const std::string& session_id, const Percept* percept) {
    return brain->chat(message, session_id, percept);
}

// The three options are unnamed because nothing reads them. This path also skips the counters and
// can_handle, so a reply the handler would escalate is returned as text.
std::string RerudI2Adapter::generate(const std::string& prompt, std::optional<int>, std::optional<double>,
                                     std::optional<std::string>) {
    return brain->chat(prompt).response;
}

// Filters the pair first, then files the answer under one topic in three stores and teaches the
// language engine a template. Only an interaction that reached the stores is counted and moves the
// save counter.
void RerudI2Adapter::learn_from_interaction(const std::string& user_msg_in, const std::string& assistant_response_in,
                                            const store::ReplyProvenance& provenance) {
    try {
        // Both sides are masked: an answer that quotes the asker's setting back must not keep its value either.
        const std::string user_msg = mask_message_secrets(user_msg_in);
        const std::string assistant_response = mask_message_secrets(assistant_response_in);
        // Lengths are taken after masking, and an answer under ten code points is dropped.
        if (user_msg.empty() || assistant_response.empty() || common::cp_length(assistant_response) < 10) return;
        // What answers nothing, or is true only now, teaches nothing.
        if (!reasoning::storable_answer(user_msg, assistant_response, provenance)) {
            adapter_log().debug("Not learned from System 2 (no answer to keep): {}", common::cp_prefix(user_msg, 50));
            return;
        }
        // The hub may lack a language engine; the default intent then has no topic and the
        // keywords decide.
        const auto& lang = brain->engines.language;
        const language::Intent intent = lang ? lang->understand(user_msg) : language::Intent{};
        const std::vector<std::string> keywords = message_keywords(user_msg);
        // The intent's topic comes first, then the first keyword; with neither, the stores are
        // left alone.
        const std::string topic = !intent.topic.empty() ? intent.topic : !keywords.empty() ? keywords[0] : "";
        bool learned = false;
        if (!topic.empty()) {
            if (const auto& re = brain->engines.reasoning) {
                const std::string method = "system2:" + topic;
                // One exclusive lock spans the contrast, the graph node and the example, so a
                // reader holding the shared lock sees all three or none.
                std::unique_lock lock(re->store_mutex());
                re->contrasts()->learn_correct(topic, method, common::cp_prefix(assistant_response, 200));
                store::ConnectionGraph& g = *re->graph();
                if (!g.get_by_name(topic)) {
                    // The next id after the count, unless a node already holds it: adding under a taken id
                    // would replace that node.
                    std::int64_t id = static_cast<std::int64_t>(g.node_count()) + 1;
                    // With ids 2, 3 and 4 the count gives 4, which is taken, so the scan moves on
                    // to 5. With ids 1, 2 and 7 the count gives 4, which is free, and no scan is
                    // needed.
                    if (g.get_node(id)) {
                        for (const store::GraphNode& n : g.nodes()) id = std::max(id, n.node_id + 1);
                    }
                    g.add_node(id, topic, store::NodeType::CONCEPT);
                }
                store::Example example;
                example.name = "sys2:" + topic;
                // Capped at five tags, or fewer when the message has fewer keywords.
                example.tags.assign(keywords.begin(), keywords.begin() + std::min<std::size_t>(5, keywords.size()));
                example.method = method;
                example.description = common::cp_prefix(assistant_response, 100);
                re->compression()->add_example(std::move(example));
                learned = true;
            }
        }
        // Runs after the store lock is released, and also when no topic was found.
        if (lang) lang->learn_template(intent.type, common::cp_prefix(assistant_response, 200));
        if (!learned) return;
        learned_from_system2.fetch_add(1);
        // fetch_add returns the value before the addition, so one is added to count this
        // interaction: the fiftieth sees 49 and saves.
        const int64_t since = interactions_since_save.fetch_add(1) + 1;
        if (auto_persist && since >= SAVE_INTERVAL) {
            // Cleared before the save, so if saving throws, the next attempt comes after another
            // full interval rather than at the next interaction.
            interactions_since_save = 0;
            save_state();
        }
        adapter_log().debug("Learned from System 2: topic={}, keywords={}", topic,
                            common::join(keywords, ", "));
    } catch (const std::exception& e) {
        adapter_log().warn("learn_from_interaction error: {}", e.what());
    }
}

// A failure of the main save reaches the caller, while a failed abacus save is only logged, so the
// counts already obtained are still returned.
Json RerudI2Adapter::save_state() {
    HubState state(*brain);
    Json counts = persistence.save(state);
    // The abacus memory otherwise reaches its files only at its maintenance, every hundredth query.
    try {
        brain->save_abacus();
    } catch (const std::exception& e) {
        adapter_log().warn("Abacus save failed: {}", e.what());
    }
    return counts;
}

Json RerudI2Adapter::load_state() {
    HubState state(*brain);
    return persistence.load(state);
}

// Each counter is read on its own, so numbers taken while calls are running may be a call apart.
// Rates and average come from these same reads; 0.5 seconds over 4 calls shows as "125.0ms".
Json RerudI2Adapter::stats() const {
    const int64_t calls = total_calls.load(), ok = handled.load(), up = escalated.load();
    const double seconds = total_time.load();
    return {{"total_calls", calls},
            {"handled", ok},
            {"escalated", up},
            {"total_time", seconds},
            {"learned_from_system2", learned_from_system2.load()},
            {"handle_rate", rate(ok, calls)},
            {"escalate_rate", rate(up, calls)},
            {"avg_time", fmt::format("{:.1f}ms", seconds / static_cast<double>(std::max<int64_t>(calls, 1)) * 1000)},
            {"brain_stats", brain->stats()}};
}

std::string RerudI2Adapter::to_string() const {
    return "RerudI2Adapter(handled=" + std::to_string(handled.load()) + ", escalated=" + std::to_string(escalated.load()) +
           ")";
}

namespace {
// Held on the heap and not freed, so a thread still running at process exit can lock it.
std::mutex& adapter_mutex() {
    static auto* mu = new std::mutex();
    return *mu;
}
// Never destroyed at exit: background threads and holders may still use the adapter then. An adapter that
// reset replaced goes once its last holder lets go.
std::shared_ptr<RerudI2Adapter>& current_adapter() {
    static auto* current = new std::shared_ptr<RerudI2Adapter>();
    return *current;
}
}  // namespace

// The lock is held through construction, state restore included, so callers arriving meanwhile
// wait and then share the same adapter. A teacher passed once an adapter exists is dropped.
std::shared_ptr<RerudI2Adapter> get_rerudi2_adapter(std::shared_ptr<reasoning::Teacher> teacher) {
    std::lock_guard lock(adapter_mutex());
    if (!current_adapter()) current_adapter() = std::make_shared<RerudI2Adapter>(std::move(teacher));
    return current_adapter();
}

void reset_rerudi2_adapter() {
    std::shared_ptr<RerudI2Adapter> old;
    {
        std::lock_guard lock(adapter_mutex());
        // Swapping with an empty pointer leaves the slot null, which is what makes the next
        // accessor call build again.
        old.swap(current_adapter());
    }
    // `old` is released here, outside the lock: if no one else holds it, its build thread is joined.
}

}  // namespace pipeline::brain::v2::hub
