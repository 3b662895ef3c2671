#pragma once
// The context optimizer: assembles a model call's context from prioritised layers within a token budget
// that follows the kind of machine that runs the call (100,000 tokens on a GPU machine, 50,000 elsewhere).
// A layer that does not fit is compressed, and failing that, lower-priority layers that are not required
// make room; a layer that still does not fit is rejected and the others stay as they were. Beside it,
// CrossNodeContextHints keeps the short findings one machine's solved task leaves for later tasks of the
// same type. Both in memory only; each object belongs to the thread that uses it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

inline constexpr int64_t DGX_CONTEXT_BUDGET = 100000;
inline constexpr int64_t MAC_CONTEXT_BUDGET = 50000;

// One layer of the optimizer (the pipeline runner's context manager has a layer type of its own).
struct ContextLayer {
    std::string name;
    std::string content;
    int64_t tokens = 0;  // estimate: characters / 4, rounded down
    int priority = 0;    // higher is more important
    bool required = false;
    std::optional<std::string> compressed;  // the compressed content, once tried
};

// Characters (code points) divided by 4, rounded down.
int64_t estimate_tokens(const std::string& text);
// Content of fewer than 10 lines unchanged; else the line "... [compressed] ..." between the first half
// of the lines (rounded down) and the rest. Never shorter than the content.
std::string compress_context(const std::string& content);

class ContextOptimizer {
  public:
    // "dgx_spark" gets DGX_CONTEXT_BUDGET, any other type MAC_CONTEXT_BUDGET.
    explicit ContextOptimizer(std::string node_type = "mac_studio");

    // True when the layer was added (as it is, compressed, or after trimming lower layers); false when
    // it cannot fit, in which case no layer has been removed.
    bool add_context_layer(const std::string& name, const std::string& content, int priority, bool required = false);
    // Layers by priority, highest first (order of addition among equals): "# NAME", the content, an empty line.
    std::string get_assembled_context() const;
    // {"budget", "used", "remaining", "utilization" ("12.5%"), "layers", "layers_detail"}.
    common::Json get_stats() const;

    const std::string& node_type() const { return node_type_; }
    int64_t budget() const { return budget_; }
    int64_t tokens_used() const { return tokens_used_; }
    const std::vector<ContextLayer>& layers() const { return layers_; }

  private:
    std::string node_type_;
    int64_t budget_;
    std::vector<ContextLayer> layers_;  // order of addition
    int64_t tokens_used_ = 0;
};

// Hands a hint to other machines; `broadcast_hint` only logs when none is set.
using HintSender = std::function<void(const common::Json& hint, const std::vector<std::string>& target_nodes)>;

class CrossNodeContextHints {
  public:
    explicit CrossNodeContextHints(HintSender sender = {});

    // "hint_{source_node}_{task_type}_{FNV-1a 64 of the key finding}"; the same id replaces the earlier
    // hint in its place.
    std::string create_hint(const std::string& source_node, const std::string& task_type,
                            const std::string& key_finding, const std::string& context_summary);
    // {"source_node", "task_type", "key_finding", "context_summary", "created_at"} of the first `limit`
    // hints of the type, in creation order.
    std::vector<common::Json> get_hints_for_task(const std::string& task_type, std::size_t limit = 3) const;
    // False (and an error logged) for an unknown id or a sender that fails.
    bool broadcast_hint(const std::string& hint_id, const std::vector<std::string>& target_nodes);

  private:
    HintSender sender_;
    std::vector<std::pair<std::string, common::Json>> hints_;  // creation order
};

}  // namespace pipeline::orchestrator
