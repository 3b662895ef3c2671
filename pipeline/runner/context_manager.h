#pragma once
// Assembles the context that goes with an AI task from layers of falling priority (core memory, the global
// and project instruction files, the task, the latest stage hand-over, related memories from `zumo`) and keeps
// it within a token budget: optional layers are cut or dropped, required ones never. A context that fills most
// of the budget is condensed to its key lines. Also records the hand-overs one stage passes to the next.
// One thread at a time (the runner's); the memory program's wait is bounded by the `zumo` setting.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/memory/core_memory.h"

namespace pipeline::runner {

inline constexpr long long DEFAULT_TOKEN_LIMIT = 50000;
inline constexpr double CHARS_PER_TOKEN = 4.0;
inline constexpr std::size_t MAX_MEMORY_CONTEXT_CHARS = 50000;
inline constexpr double SUMMARIZE_WARNING_PCT = 0.7;
inline constexpr double SUMMARIZE_FLUSH_PCT = 1.0;
// ~/.claude/CLAUDE.md, the coding assistant's global instructions file.
std::filesystem::path GLOBAL_CLAUDE_MD();

inline constexpr const char* TRUNCATION_NOTICE = "\n\n... [truncated — exceeded context budget] ...";

// 0 for an empty text, else max(1, code points / 4).
long long estimate_tokens(const std::string& text);

struct ContextLayer {
    std::string name;
    std::string content;
    int priority = 0;  // lower comes first and survives trimming longer
    long long token_estimate = 0;
    bool required = false;

    ContextLayer() = default;
    // A token estimate of 0 is computed from the content.
    ContextLayer(std::string name, std::string content, int priority, long long token_estimate = 0,
                 bool required = false);
};

struct HandoffPayload {
    std::string from_stage;
    std::string to_stage;
    std::string project_name;
    std::string summary;
    std::vector<std::string> key_decisions;
    std::vector<std::string> files_modified;
    std::vector<std::string> pending_issues;
    common::Json context_data = common::Json::object();

    common::Json to_dict() const;
};

class ContextManager {
public:
    explicit ContextManager(std::optional<std::filesystem::path> project_path = std::nullopt,
                            long long token_limit = DEFAULT_TOKEN_LIMIT,
                            std::optional<std::filesystem::path> global_claude_md = std::nullopt,
                            std::optional<brain::memory::CoreMemory> core_memory = std::nullopt);

    // Missing or unreadable files and a missing, failing or hanging memory program only leave out their layer.
    std::string build_context(const std::string& task_description = "", const common::Json& task_metadata = nullptr,
                              const std::optional<std::string>& memory_query = std::nullopt,
                              const std::vector<ContextLayer>& extra_layers = {});

    HandoffPayload handoff(const std::string& from_stage, const std::string& to_stage,
                           const std::string& project_name, const std::string& summary,
                           std::vector<std::string> key_decisions = {}, std::vector<std::string> files_modified = {},
                           std::vector<std::string> pending_issues = {},
                           common::Json context_data = common::Json::object());

    // Sorted by priority; only the required layers when they alone reach the limit; optional ones admitted in
    // priority order while they fit (a large one skipped does not stop a later small one).
    static std::vector<ContextLayer> trim_context(std::vector<ContextLayer> layers, long long token_limit);
    // Condenses a context that reaches 70 % of the limit; at 100 % only its key lines remain.
    std::string summarize_context(const std::string& context, long long max_summary_tokens = 2000) const;

    void set_project_path(std::optional<std::filesystem::path> path) { project_path_ = std::move(path); }
    const std::optional<std::filesystem::path>& project_path() const { return project_path_; }
    long long token_limit() const { return token_limit_; }
    brain::memory::CoreMemory& core_memory() { return core_memory_; }
    const std::vector<ContextLayer>& layers() const { return layers_; }
    const std::vector<HandoffPayload>& handoff_history() const { return handoffs_; }

private:
    std::optional<std::string> memory_context(const std::string& query) const;

    std::optional<std::filesystem::path> project_path_;
    long long token_limit_;
    std::filesystem::path global_claude_md_;
    brain::memory::CoreMemory core_memory_;
    std::vector<ContextLayer> layers_;
    std::vector<HandoffPayload> handoffs_;
};

}  // namespace pipeline::runner
