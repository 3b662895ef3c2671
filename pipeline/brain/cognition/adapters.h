#pragma once
// The cognition kit's adapters: each turns an outside input into a NeuralSignal, turns a signal back into its
// outside system's format and says whether that system is available now. The registry holds them by name.
// Adapters and the registry are used by one caller at a time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/memory/memory_service.h"
#include "pipeline/brain/cognition/signals.h"

namespace pipeline::ai_client {
class LLMProvider;
}

namespace pipeline::brain::cognition {

class BaseAdapter {
  public:
    virtual ~BaseAdapter() = default;
    virtual std::string name() const = 0;
    virtual NeuralSignal receive(const common::Json& input) = 0;
    virtual common::Json send(const NeuralSignal& signal) = 0;
    virtual bool is_available() = 0;
};

// A value's text form as the kit shows it: a text as it stands, anything else in literal notation.
std::string signal_text(const common::Json& value);

class LLMAdapter : public BaseAdapter {
  public:
    using ProviderFactory = std::function<std::shared_ptr<ai_client::LLMProvider>()>;
    // `make_provider` builds the provider of each `call` (default: a new ClaudeAPIProvider with its defaults).
    explicit LLMAdapter(std::string provider = "claude", common::Json options = common::Json::object(),
                        ProviderFactory make_provider = nullptr);

    std::string name() const override { return "llm." + provider_; }
    NeuralSignal receive(const common::Json& input) override;
    // A map's `need`, then "\nContext: " and "\nRelated info: " lines when those are non-empty; else the text.
    common::Json send(const NeuralSignal& signal) override;
    bool is_available() override { return true; }

    // Asks the model for the prompt `send` makes of `context`; a failure answers "[Error] LLM unavailable: ...".
    std::string call(const common::Json& context);
    const common::Json& options() const { return options_; }

  private:
    std::string provider_;
    common::Json options_;
    ProviderFactory make_provider_;
};

// The vector-memory service at CHROMADB_URL (or the address given).
class MemoryAdapter : public BaseAdapter {
  public:
    explicit MemoryAdapter(std::string base_url = "");
    MemoryAdapter(const std::string& host, int port);

    std::string name() const override { return "memory.chromadb"; }
    NeuralSignal receive(const common::Json& input) override;
    common::Json send(const NeuralSignal& signal) override;
    // The service answers its heartbeat (GET /api/v1/heartbeat).
    bool is_available() override;

    // The reply of GET /get as it came, or an empty list.
    common::Json query(const std::string& query, const std::string& user_id, int k = 3);
    bool add(const std::string& text, const std::string& source, const std::string& user_id,
             const std::vector<std::string>& tags = {});

  private:
    memory::MemoryServiceClient client_;
};

// The software-building pipeline. The kit does not depend on the runner: the runner registers a probe here
// when it is built, and the adapter is available while that probe answers true.
class PipelineAdapter : public BaseAdapter {
  public:
    static void register_runner(std::function<bool()> probe);
    static void unregister_runner();

    std::string name() const override { return "pipeline.dev"; }
    NeuralSignal receive(const common::Json& input) override;
    common::Json send(const NeuralSignal& signal) override { return signal.content; }
    bool is_available() override;
};

class ChatAdapter : public BaseAdapter {
  public:
    std::string name() const override { return "chat.api"; }
    // Content: a map's `message`, else its `content`, else empty; a plain input's text.
    NeuralSignal receive(const common::Json& input) override;
    // {message, confidence, source, process_path: the metadata's `path` or "unknown"}.
    common::Json send(const NeuralSignal& signal) override;
    bool is_available() override { return true; }
};

class AdapterRegistry {
  public:
    // Stores the adapter under its name, replacing one of the same name in its place.
    void register_adapter(std::shared_ptr<BaseAdapter> adapter);
    std::shared_ptr<BaseAdapter> get(const std::string& name) const;
    // [{name, available}] in registration order, each availability tested anew.
    common::Json list_available() const;
    std::vector<std::pair<std::string, std::shared_ptr<BaseAdapter>>> get_available() const;
    std::vector<std::string> names() const;

  private:
    std::vector<std::pair<std::string, std::shared_ptr<BaseAdapter>>> adapters_;
};

// The LLM, memory, pipeline and chat adapters, then the OS adapter with writing disabled.
AdapterRegistry create_default_registry();

}  // namespace pipeline::brain::cognition
