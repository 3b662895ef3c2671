/*
 * Fits named context layers into a fixed token budget and keeps short hints about finished work.
 * Adding a layer tries three ways in turn: as it is, compressed, and after dropping layers that
 * are not required. Each way updates `tokens_used_` together with `layers_`, so the total stays
 * equal to the sum of the layers' tokens. Assembly and statistics only read that state. The hints
 * are a separate store, a list searched by id, from which a hint can be handed to an optional
 * sender.
 */
#include "pipeline/orchestrator/context_optimizer.h"

#include <algorithm>
#include <numeric>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

namespace {

spdlog::logger& context_optimizer_log() { return common::logger("pipeline.orchestrator.context_optimizer"); }

// Each byte is mixed in by xor and then a multiplication that wraps modulo 2^64. The loop variable
// is unsigned so that bytes above 127 are not sign-extended, which would change the hash.
uint64_t fnv1a64(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

// Integer division drops the remainder, so a text of up to three characters counts as 0 tokens and
// fits even a full budget.
int64_t estimate_tokens(const std::string& text) { return static_cast<int64_t>(common::cp_length(text) / 4); }

std::string compress_context(const std::string& content) {
    const std::vector<std::string> lines = common::split(content, "\n");
    if (lines.size() < 10) return content;
    // With 13 lines `mid` is 6: six lines, the marker, then the other seven. No line is dropped.
    const std::size_t mid = lines.size() / 2;
    std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(mid));
    out.push_back("... [compressed] ...");
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(mid), lines.end());
    return common::join(out, "\n");
}

// `budget_` reads the member, since the parameter has already been moved from. This relies on
// `node_type_` being declared before `budget_`.
ContextOptimizer::ContextOptimizer(std::string node_type)
    : node_type_(std::move(node_type)), budget_(node_type_ == "dgx_spark" ? DGX_CONTEXT_BUDGET : MAC_CONTEXT_BUDGET) {}

bool ContextOptimizer::add_context_layer(const std::string& name, const std::string& content, int priority,
                                         bool required) {
    ContextLayer layer{name, content, estimate_tokens(content), priority, required, std::nullopt};
    // A layer that fills the budget to the last token still fits.
    if (tokens_used_ + layer.tokens <= budget_) {
        tokens_used_ += layer.tokens;
        layers_.push_back(std::move(layer));
        return true;
    }

    // Kept on the layer even if the full content is added later by trimming, so a reader can find
    // both forms.
    layer.compressed = compress_context(content);
    const int64_t compressed_tokens = estimate_tokens(*layer.compressed);
    if (tokens_used_ + compressed_tokens <= budget_) {
        layer.content = *layer.compressed;
        layer.tokens = compressed_tokens;
        tokens_used_ += compressed_tokens;
        layers_.push_back(std::move(layer));
        return true;
    }

    // Trim tentatively: pick the layers to drop (not required, lowest priority first, order of addition
    // among equals) and drop them only when that makes room, so a rejected layer costs no context.
    const int64_t overshoot = layer.tokens - (budget_ - tokens_used_);
    // The overshoot is what must be freed for the full content. With a budget of 50,000, 45,000
    // used and a layer of 30,000, it is 30,000 - 5,000 = 25,000.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < layers_.size(); ++i)
        if (!layers_[i].required) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return layers_[a].priority < layers_[b].priority; });
    std::vector<std::size_t> drop;
    int64_t freed = 0;
    for (std::size_t i : order) {
        if (freed >= overshoot) break;
        drop.push_back(i);
        freed += layers_[i].tokens;
    }
    if (freed < overshoot) {
        context_optimizer_log().warn("Context layer '{}' rejected (budget exceeded)", name);
        return false;
    }
    // Erasing from the highest index down keeps the remaining indexes valid: for 0 and 2, removing
    // 0 first would shift the other layer to 1.
    std::sort(drop.begin(), drop.end());
    for (auto it = drop.rbegin(); it != drop.rend(); ++it) layers_.erase(layers_.begin() + static_cast<std::ptrdiff_t>(*it));
    // For example 50,000 used, a layer of 15,000 and 20,000 freed leave 45,000. Since at least the
    // overshoot was freed, the sum cannot exceed the budget.
    tokens_used_ += layer.tokens - freed;
    layers_.push_back(std::move(layer));
    context_optimizer_log().info("Added layer '{}' after trimming ({} tokens freed)", name, freed);
    return true;
}

std::string ContextOptimizer::get_assembled_context() const {
    // Sorts pointers, so no content is copied and `layers_` keeps its order of addition, which
    // trimming uses to settle ties.
    std::vector<const ContextLayer*> sorted;
    for (const auto& l : layers_) sorted.push_back(&l);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ContextLayer* a, const ContextLayer* b) { return a->priority > b->priority; });
    std::vector<std::string> parts;
    for (const ContextLayer* l : sorted) {
        parts.push_back("# " + common::upper(l->name));
        parts.push_back(l->content);
        parts.push_back("");
    }
    return common::join(parts, "\n");
}

Json ContextOptimizer::get_stats() const {
    Json detail = Json::array();
    for (const auto& l : layers_)
        detail.push_back(Json{{"name", l.name}, {"tokens", l.tokens}, {"priority", l.priority}, {"required", l.required}});
    // The conversion to double comes before the division, which would otherwise drop the fraction.
    const double share = budget_ > 0 ? static_cast<double>(tokens_used_) / static_cast<double>(budget_) * 100.0 : 0.0;
    return Json{{"budget", budget_},
                {"used", tokens_used_},
                {"remaining", budget_ - tokens_used_},
                {"utilization", common::fixed_text(share, 1) + "%"},
                {"layers", layers_.size()},
                {"layers_detail", std::move(detail)}};
}

CrossNodeContextHints::CrossNodeContextHints(HintSender sender) : sender_(std::move(sender)) {}

std::string CrossNodeContextHints::create_hint(const std::string& source_node, const std::string& task_type,
                                               const std::string& key_finding, const std::string& context_summary) {
    // The summary is not part of the id, so the same finding with a new summary updates the
    // existing hint.
    const std::string id = "hint_" + source_node + "_" + task_type + "_" + std::to_string(fnv1a64(key_finding));
    Json hint{{"source_node", source_node},
              {"task_type", task_type},
              {"key_finding", key_finding},
              {"context_summary", context_summary},
              {"created_at", local_iso_now()}};
    const auto it = std::find_if(hints_.begin(), hints_.end(), [&](const auto& h) { return h.first == id; });
    if (it == hints_.end()) hints_.emplace_back(id, std::move(hint));
    else it->second = std::move(hint);
    context_optimizer_log().info("Created context hint {}", id);
    return id;
}

std::vector<Json> CrossNodeContextHints::get_hints_for_task(const std::string& task_type, std::size_t limit) const {
    std::vector<Json> out;
    for (const auto& [id, hint] : hints_) {
        // Checked before the match, so a limit of 0 gives an empty result.
        if (out.size() >= limit) break;
        if (common::json_text(hint, "task_type") == task_type) out.push_back(hint);
    }
    return out;
}

bool CrossNodeContextHints::broadcast_hint(const std::string& hint_id, const std::vector<std::string>& target_nodes) {
    const auto it = std::find_if(hints_.begin(), hints_.end(), [&](const auto& h) { return h.first == hint_id; });
    if (it == hints_.end()) {
        context_optimizer_log().error("Hint {} not found", hint_id);
        return false;
    }
    context_optimizer_log().info("Broadcasting hint {} to {} nodes", hint_id, target_nodes.size());
    if (!sender_) return true;
    // A failure derived from `std::exception` becomes a logged false; anything else a sender
    // throws passes on to the caller.
    try {
        sender_(it->second, target_nodes);
    } catch (const std::exception& e) {
        context_optimizer_log().error("Broadcasting hint {} failed: {}", hint_id, e.what());
        return false;
    }
    return true;
}

}  // namespace pipeline::orchestrator
