#pragma once
// A provider that hands the prompt to the outside hybrid orchestrator package `hybrid_mode_for_plovex`, found in
// projects/hybrid-mode-for-plovex under the data home (YARLO_DATA_HOME, default ~/yarlo-data). The package is
// Python: each call runs Debian's python3 as a child with a small driver that puts the package folder first on
// the module path, builds HybridConfig(enabled, cost tracking) and HybridOrchestrator, awaits `process` and
// prints the result as JSON. The prompt and system text travel on standard input, never as arguments. The
// folder lies under the projects base, so the package runs sandboxed like a project's install (host form),
// with none of this process's keys or settings.
// Thread-safe: calls run their own children; the last result is guarded.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "pipeline/ai_client/llm_provider.h"

namespace pipeline::ai_client {

class HybridLLMProvider : public LLMProvider {
  public:
    explicit HybridLLMProvider(std::optional<std::string> force_tier = std::nullopt, bool cost_tracking = true);

    int64_t estimate_tokens(std::string_view text) const override { return estimate_tokens_of(text); }
    // "hybrid:" + the last result's tier + ":" + its drafting provider ("?" when none), or
    // "hybrid:not-yet-called".
    std::string provider_name() const override;
    // The last call's result: {"final_output", "tier", "draft_provider", "result": the package's result as a
    // map}; nothing before the first call.
    std::optional<common::Json> last_result() const;

    // The package folder under the data home.
    static std::filesystem::path package_folder();

  protected:
    // Waits at most 180 s for the orchestrator (a time-out raises std::runtime_error).
    std::string do_generate(const std::string& prompt, const common::Json& context, const std::string& system,
                            std::stop_token stop) override;
    // Waits for the orchestrator as long as it takes, or until the stop token fires.
    std::string do_agenerate(const std::string& prompt, const common::Json& context, const std::string& system,
                             std::stop_token stop) override;

  private:
    std::string process(const std::string& prompt, const std::string& system, double timeout_s,
                        std::stop_token stop);

    const std::optional<std::string> force_tier_;
    const bool cost_tracking_;
    mutable std::mutex mu_;  // guards last_
    std::optional<common::Json> last_;
};

}  // namespace pipeline::ai_client
