/*
 * Converts between JSON and signals for the language model, the memory store, the pipeline and the
 * chat, and keeps adapters in a registry searched by name. On the way in, `receive` wraps the data
 * in a signal with a confidence fixed per adapter; on the way out, `send` turns a signal into a
 * prompt, text or reply map. Model and memory query failures come back as ordinary values. Whether
 * the pipeline is available depends on one process-wide probe, which has to be registered first.
 */
#include "pipeline/brain/cognition/adapters.h"

#include <exception>
#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

#include "common/http_client.h"
#include "common/log.h"
#include "common/py_repr.h"
#include "pipeline/ai_client/llm_provider.h"

namespace pipeline::brain::cognition {

using common::Json;

namespace {

spdlog::logger& adapters_log() { return common::logger("pipeline.brain.adapters"); }

// Each access to `probe` holds `mutex`, because a std::function must not be copied while another
// thread assigns it.
struct RunnerProbe {
    std::mutex mutex;
    std::function<bool()> probe;
};

// Built on first use, so a probe can be registered even during static initialisation. All pipeline
// adapters share this one holder.
RunnerProbe& runner_probe() {
    static RunnerProbe holder;
    return holder;
}

// Null, "", [], {}, false and 0 count as empty; the string "0" does not. `LLMAdapter::send` uses
// this to leave out prompt lines that would carry nothing.
bool non_empty(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    return true;
}

}  // namespace

// A string is passed on as it is, since the repr form would put quotes around it.
std::string signal_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : common::py_repr(value);
}

LLMAdapter::LLMAdapter(std::string provider, Json options, ProviderFactory make_provider)
    : provider_(std::move(provider)), options_(std::move(options)), make_provider_(std::move(make_provider)) {
    // An empty factory is replaced here because `call` invokes it without checking. It runs once
    // per call, so the default creates a new provider each time.
    if (!make_provider_)
        make_provider_ = [] { return std::make_shared<ai_client::ClaudeAPIProvider>(); };
}

NeuralSignal LLMAdapter::receive(const Json& input) { return NeuralSignal(SignalType::result, input, 0.85, name()); }

// Content that is not an object becomes the whole prompt. An object such as {"need": "sum it",
// "context": "", "memory_hint": "x"} gives "sum it", then "Related info: x" on the next line.
Json LLMAdapter::send(const NeuralSignal& signal) {
    const Json& content = signal.content;
    if (!content.is_object()) return signal_text(content);
    // The key must be checked first: indexing a const JSON object with a missing key is undefined.
    std::string prompt = content.contains("need") ? signal_text(content["need"]) : "";
    if (const auto it = content.find("context"); it != content.end() && non_empty(*it))
        prompt += "\nContext: " + signal_text(*it);
    if (const auto it = content.find("memory_hint"); it != content.end() && non_empty(*it))
        prompt += "\nRelated info: " + signal_text(*it);
    return prompt;
}

// A failure is logged and returned as text, so a caller can tell it from an answer only by the
// "[Error] LLM unavailable: " prefix.
std::string LLMAdapter::call(const Json& context) {
    try {
        const NeuralSignal need(SignalType::need, context, 1.0, "llm_adapter");
        // Both branches of `send` return a JSON string, which this conversion relies on; any other
        // kind would throw and end up as the error text.
        const std::string prompt = send(need).get<std::string>();
        return make_provider_()->generate(prompt);
    } catch (const std::exception& e) {
        adapters_log().error("LLM call failed: {}", e.what());
        return std::string("[Error] LLM unavailable: ") + e.what();
    }
}

MemoryAdapter::MemoryAdapter(std::string base_url) : client_(std::move(base_url), 5.0) {}

MemoryAdapter::MemoryAdapter(const std::string& host, int port)
    : client_("http://" + host + ":" + std::to_string(port), 5.0) {}

NeuralSignal MemoryAdapter::receive(const Json& input) { return NeuralSignal(SignalType::memory, input, 0.7, name()); }

Json MemoryAdapter::send(const NeuralSignal& signal) { return signal_text(signal.content); }

// Nothing is cached: each call makes a request and waits for it.
bool MemoryAdapter::is_available() {
    const auto reply = common::http_get(client_.base_url() + "/api/v1/heartbeat", 5.0);
    return reply.ok();
}

Json MemoryAdapter::query(const std::string& query, const std::string& user_id, int k) {
    auto reply = client_.get_json(query, user_id, k);
    if (!reply) {
        // No reply becomes an empty array, and only the debug log tells it from a search that
        // found nothing.
        adapters_log().debug("ChromaDB query failed: no answer from {}", client_.base_url());
        return Json::array();
    }
    return std::move(*reply);
}

bool MemoryAdapter::add(const std::string& text, const std::string& source, const std::string& user_id,
                        const std::vector<std::string>& tags) {
    // The client takes the tags before the user id, the reverse of this method's order.
    return client_.add(text, source, tags, user_id);
}

// A new probe replaces the previous one, whoever registered it.
void PipelineAdapter::register_runner(std::function<bool()> probe) {
    auto& holder = runner_probe();
    const std::lock_guard lock(holder.mutex);
    holder.probe = std::move(probe);
}

// The empty function left here makes `is_available` return false. A check already under way may
// still call its copy of the old probe, so what that probe captures must outlive it.
void PipelineAdapter::unregister_runner() { register_runner(nullptr); }

NeuralSignal PipelineAdapter::receive(const Json& input) {
    return NeuralSignal(SignalType::result, input, 0.9, name());
}

bool PipelineAdapter::is_available() {
    std::function<bool()> probe;
    {
        auto& holder = runner_probe();
        const std::lock_guard lock(holder.mutex);
        // The probe is copied under the lock and called after its release, so a slow probe does
        // not hold up registration, and one that registers or unregisters a probe does not
        // deadlock.
        probe = holder.probe;
    }
    try {
        return probe && probe();
    } catch (const std::exception& e) {
        adapters_log().debug("Pipeline runner not available: {}", e.what());
        return false;
    }
}

// "message" wins over "content", and an object with neither gives an empty string. The whole
// object is handed to the signal as well, so its other keys are not lost.
NeuralSignal ChatAdapter::receive(const Json& input) {
    if (!input.is_object()) return NeuralSignal(SignalType::need, signal_text(input), 1.0, name());
    Json content = "";
    if (const auto it = input.find("message"); it != input.end()) content = *it;
    else if (const auto c = input.find("content"); c != input.end()) content = *c;
    return NeuralSignal(SignalType::need, std::move(content), 1.0, name(), input);
}

Json ChatAdapter::send(const NeuralSignal& signal) {
    Json path = "unknown";
    if (const auto it = signal.metadata.find("path"); it != signal.metadata.end()) path = *it;
    Json out = Json::object();
    out["message"] = signal.content;
    out["confidence"] = signal.confidence;
    out["source"] = signal.source;
    out["process_path"] = path;
    return out;
}

// Registering a name again swaps the adapter in its existing position, so names stay unique and
// the listing order does not change. The adapter must not be null, and its name is taken before
// the pointer is moved away. No lock is taken, so registration must not overlap with other use of
// the registry.
void AdapterRegistry::register_adapter(std::shared_ptr<BaseAdapter> adapter) {
    const std::string name = adapter->name();
    adapters_log().debug("Adapter registered: {}", name);
    for (auto& [n, a] : adapters_) {
        if (n == name) {
            a = std::move(adapter);
            return;
        }
    }
    adapters_.emplace_back(name, std::move(adapter));
}

// The caller shares ownership, so the adapter stays alive even if its name is registered again
// meanwhile.
std::shared_ptr<BaseAdapter> AdapterRegistry::get(const std::string& name) const {
    for (const auto& [n, a] : adapters_)
        if (n == name) return a;
    return nullptr;
}

// Adapters are asked one after another on each call, so their waiting times add up.
Json AdapterRegistry::list_available() const {
    Json out = Json::array();
    for (const auto& [n, a] : adapters_) out.push_back(Json{{"name", n}, {"available", a->is_available()}});
    return out;
}

std::vector<std::pair<std::string, std::shared_ptr<BaseAdapter>>> AdapterRegistry::get_available() const {
    std::vector<std::pair<std::string, std::shared_ptr<BaseAdapter>>> out;
    for (const auto& entry : adapters_)
        if (entry.second->is_available()) out.push_back(entry);
    return out;
}

std::vector<std::string> AdapterRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& entry : adapters_) out.push_back(entry.first);
    return out;
}

}  // namespace pipeline::brain::cognition
