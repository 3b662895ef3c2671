/*
 * Builds the text sent along with an AI task and keeps the record of stage hand-overs.
 * build_context gathers named layers, passes them through trim_context and enforce_budget, joins
 * the survivors into one string and, when that string fills 70 % of the limit or more, returns
 * summarize_context's shorter version instead. Budgeting relies on the token estimate stored in
 * each layer, so code that changes a layer's content must renew its estimate. handoff appends to a
 * history that outlives single builds, and the next build shows only its newest entry. The layers
 * of the last build stay readable through layers().
 */
#include "pipeline/runner/context_manager.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/fs.h"
#include "common/log.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/memory/memory_tool.h"

namespace pipeline::runner {

namespace fs = std::filesystem;

namespace {

spdlog::logger& ctx_log() { return common::logger("pipeline.context"); }

// A file that does not exist is skipped silently, while one that exists but cannot be read, or is
// a directory, leaves a warning. Both give nullopt, so the caller just omits the layer. The
// error_code overloads keep a failing lookup from throwing.
std::optional<std::string> read_context_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    auto text = common::read_text(path);
    if (!text || fs::is_directory(path, ec)) {
        ctx_log().warn("Failed to load context file '{}': {}", path.string(), "unreadable");
        return std::nullopt;
    }
    // Invalid bytes are dealt with here, before the text is counted and cut by code points further
    // on.
    std::string clean = common::sanitize_utf8(*text);
    ctx_log().debug("Loaded context file: {} ({} chars)", path.string(), common::cp_length(clean));
    return clean;
}

// Strings are taken as they are, because dumping them as JSON would put quotes around them; other
// values appear as JSON.
std::string value_text(const common::Json& v) { return v.is_string() ? v.get<std::string>() : common::dumps(v); }

// The parts are joined with single newlines, so the empty part and the leading newline in the
// metadata heading produce the blank lines between sections. Metadata that is null, empty or not
// an object adds nothing.
std::string task_text(const std::string& description, const common::Json& metadata) {
    std::vector<std::string> parts{"## Current Task"};
    if (!description.empty()) {
        parts.emplace_back("");
        parts.push_back(description);
    }
    if (metadata.is_object() && !metadata.empty()) {
        parts.emplace_back("\n### Task Metadata");
        for (const auto& [key, value] : metadata.items()) parts.push_back("- **" + key + "**: " + value_text(value));
    }
    return common::join(parts, "\n");
}

// context_data is not rendered here; it is carried only by the payload itself and by to_dict.
std::string handoff_text(const HandoffPayload& h) {
    std::vector<std::string> parts{"## Handoff: " + h.from_stage + " -> " + h.to_stage, "Project: " + h.project_name,
                                   "", "### Summary", h.summary};
    auto list = [&](const char* heading, const std::vector<std::string>& items) {
        if (items.empty()) return;
        parts.emplace_back(heading);
        for (const auto& item : items) parts.push_back("- " + item);
    };
    list("\n### Key Decisions", h.key_decisions);
    list("\n### Files Modified", h.files_modified);
    list("\n### Pending Issues", h.pending_issues);
    return common::join(parts, "\n");
}

// Counts the layers' stored estimates only. The marker lines and separators that assemble adds are
// not included, so the final text can come out somewhat larger than this sum.
long long sum_tokens(const std::vector<ContextLayer>& layers) {
    long long total = 0;
    for (const auto& l : layers) total += l.token_estimate;
    return total;
}

// Works in two steps: first it shortens or removes certain named optional layers in a fixed order,
// then it drops whole optional layers by priority. The total is summed again after each change, so
// it stops as soon as the limit is met. Required layers are never touched, even if the result
// stays over the limit.
void enforce_budget(std::vector<ContextLayer>& layers, long long limit) {
    long long total = sum_tokens(layers);
    if (total <= limit) return;
    // The order is the order of sacrifice: related memories go first, the hand-over last.
    // "related_code" and "readonly_contents" are not created by build_context, so they can only
    // come in through extra_layers.
    for (const char* name : {"memory_context", "related_code", "readonly_contents", "handoff_context"}) {
        if (total <= limit) break;
        auto it = std::find_if(layers.begin(), layers.end(),
                               [&](const ContextLayer& l) { return l.name == name && !l.required; });
        if (it == layers.end()) continue;
        const long long over = total - limit;
        // Converts the excess into characters and takes 100 more to make up for the notice and for
        // rounding. For example, 50 tokens over gives a cut of 300; a layer of 1000 characters
        // (250 tokens) keeps 700, becomes 747 with the notice and counts 186 tokens, which frees
        // 64.
        const long long cut = over * static_cast<long long>(CHARS_PER_TOKEN) + 100;
        const auto length = static_cast<long long>(common::cp_length(it->content));
        // When the cut would consume the whole text, the layer goes entirely, since otherwise only
        // the notice would be left of it.
        if (cut >= length) {
            ctx_log().warn("Token budget: removing layer '{}' entirely (~{} tokens over budget)", name, over);
            std::erase_if(layers, [&](const ContextLayer& l) { return l.name == name && !l.required; });
        } else {
            it->content = common::cp_prefix(it->content, static_cast<std::size_t>(length - cut)) + TRUNCATION_NOTICE;
            // Without a new estimate the sum below would still count the old length, and further
            // layers would be cut for nothing.
            it->token_estimate = estimate_tokens(it->content);
            ctx_log().warn("Token budget: truncated layer '{}' from {} to {} chars", name, length,
                           common::cp_length(it->content));
        }
        total = sum_tokens(layers);
    }
    // Still over: drop optional layers from the least important up.
    while (total > limit) {
        // The highest priority number loses. The >= makes the later of two equal layers the
        // victim, so the earlier one survives longer.
        auto victim = layers.end();
        for (auto it = layers.begin(); it != layers.end(); ++it)
            if (!it->required && (victim == layers.end() || it->priority >= victim->priority)) victim = it;
        // Only required layers are left, so the loop must end here although the total is still
        // over the limit.
        if (victim == layers.end()) break;
        ctx_log().warn("Token budget: dropping non-required layer '{}' (~{} tokens)", victim->name,
                       victim->token_estimate);
        layers.erase(victim);
        total = sum_tokens(layers);
    }
}

// Each layer gets a marker line with its name and priority, and a rule separates it from the next.
// Layers holding only white space are left out, marker included, so an empty core memory leaves no
// trace in the text.
std::string assemble(const std::vector<ContextLayer>& layers) {
    std::vector<std::string> pieces;
    for (const auto& l : layers) {
        if (common::strip(l.content).empty()) continue;
        pieces.push_back("<!-- context: " + l.name + " (priority=" + std::to_string(l.priority) + ") -->\n" +
                         l.content);
    }
    return common::join(pieces, "\n\n---\n\n");
}

// Compiled once, on the first call, and shared afterwards. The first two patterns find their words
// anywhere in a line, in any case and also inside longer words, so "debugging" counts through
// "bug". The other three look at the start of the line for a Markdown heading, bold text or a
// bullet that begins in bold.
const std::array<common::Regex, 5>& key_line_patterns() {
    static const std::array<common::Regex, 5> patterns = {
        common::Regex(R"((?i).*(?:decision|decided|selected|chose|approved|architecture).*)"),
        common::Regex(R"((?i).*(?:error|failed|warning|critical|bug).*)"),
        common::Regex(R"(^#{1,4}\s+.+)"),
        common::Regex(R"(^\*\*.+\*\*)"),
        common::Regex(R"(^[-*]\s+\*\*.+\*\*)"),
    };
    return patterns;
}

// Picks key lines in their original order until the budget, four characters per token, is used up.
// A negative max_tokens counts as 0.
std::string key_lines(const std::string& text, long long max_tokens) {
    const auto budget = static_cast<std::size_t>(std::max<long long>(max_tokens, 0) * 4);
    std::vector<std::string> taken;
    std::size_t size = 0;
    for (const auto& raw : common::split(text, "\n")) {
        const std::string line = common::strip(raw);
        if (line.empty()) continue;
        const bool key = std::any_of(key_line_patterns().begin(), key_line_patterns().end(),
                                     [&](const common::Regex& re) { return re.match(line).has_value(); });
        if (!key) continue;
        const std::size_t length = common::cp_length(line);
        // Stops at the first key line that does not fit instead of looking for a shorter one
        // later. With 10 tokens the budget is 40 characters: after a line of 20 the size is 21
        // including its newline, so a line of 19 still fits and one of 20 ends the search.
        if (size + length > budget) break;
        taken.push_back(line);
        size += length + 1;
    }
    // Reached when no line matched, and also when the first key line alone exceeds the budget. The
    // start of the text stands in for the summary, with the marker added on top of the budget.
    if (taken.empty()) return common::cp_prefix(text, budget) + "\n... [summarized]";
    return common::join(taken, "\n");
}

}  // namespace

fs::path GLOBAL_CLAUDE_MD() { return common::home_dir() / ".claude" / "CLAUDE.md"; }

// Counts code points, not bytes, so Thai text is not rated three times as costly as Latin text of
// the same length. The division rounds down: 11 characters give 2, and 3 characters give the
// minimum of 1.
long long estimate_tokens(const std::string& text) {
    if (text.empty()) return 0;
    return std::max<long long>(1, static_cast<long long>(common::cp_length(text)) / 4);
}

ContextLayer::ContextLayer(std::string name_, std::string content_, int priority_, long long estimate, bool req)
    : name(std::move(name_)),
      content(std::move(content_)),
      priority(priority_),
      token_estimate(estimate),
      required(req) {
    // Reads the member content, because the parameter content_ has already been moved from. An
    // empty layer keeps its estimate of 0.
    if (token_estimate == 0) token_estimate = estimate_tokens(content);
}

common::Json HandoffPayload::to_dict() const {
    common::Json d = common::Json::object();
    d["from_stage"] = from_stage;
    d["to_stage"] = to_stage;
    d["project_name"] = project_name;
    d["summary"] = summary;
    d["key_decisions"] = key_decisions;
    d["files_modified"] = files_modified;
    d["pending_issues"] = pending_issues;
    d["context_data"] = context_data;
    return d;
}

ContextManager::ContextManager(std::optional<fs::path> project_path, long long token_limit,
                               std::optional<fs::path> global_claude_md, std::optional<brain::memory::CoreMemory> core_memory)
    : project_path_(std::move(project_path)),
      token_limit_(token_limit),
      global_claude_md_(global_claude_md ? *global_claude_md : GLOBAL_CLAUDE_MD()),
      core_memory_(core_memory ? std::move(*core_memory) : brain::memory::CoreMemory()) {}

// Fetches related memories for the query. This cap is independent of the token limit: 50000
// characters are about 12500 tokens, a quarter of the default limit, so a long answer is shortened
// before it competes with other layers.
std::optional<std::string> ContextManager::memory_context(const std::string& query) const {
    // MemoryTool logs a missing program, a failure or a time-out itself and answers nothing.
    auto text = brain::memory::MemoryTool().prompt(query);
    if (!text || text->empty()) return std::nullopt;
    const std::size_t length = common::cp_length(*text);
    if (length > MAX_MEMORY_CONTEXT_CHARS) {
        *text = common::cp_prefix(*text, MAX_MEMORY_CONTEXT_CHARS) + TRUNCATION_NOTICE;
        ctx_log().warn("Memory context truncated: {} -> {} chars", length, MAX_MEMORY_CONTEXT_CHARS);
    }
    return "## Memory Context\n\n" + *text;
}

std::string ContextManager::build_context(const std::string& task_description, const common::Json& task_metadata,
                                          const std::optional<std::string>& memory_query,
                                          const std::vector<ContextLayer>& extra_layers) {
    std::vector<ContextLayer> layers;
    // The numbers 0 to 5 given from here on fix both the order in the text and, for the optional
    // layers, who is admitted first.
    layers.emplace_back("core_memory", core_memory_.to_context_string(), 0, 0, true);
    if (auto text = read_context_file(global_claude_md_)) layers.emplace_back("global_claude_md", *text, 1, 0, true);
    if (project_path_)
        if (auto text = read_context_file(*project_path_ / "CLAUDE.md"))
            layers.emplace_back("project_claude_md", *text, 2, 0, true);
    const bool has_metadata = task_metadata.is_object() && !task_metadata.empty();
    if (!task_description.empty() || has_metadata)
        layers.emplace_back("task_context", task_text(task_description, task_metadata), 3, 0, true);
    if (!handoffs_.empty()) layers.emplace_back("handoff_context", handoff_text(handoffs_.back()), 4, 0, false);
    // An absent or empty memory query falls back to the task description; if that is empty too,
    // the memory program is not run.
    const std::string query = memory_query && !memory_query->empty() ? *memory_query : task_description;
    if (!query.empty())
        if (auto text = memory_context(query)) layers.emplace_back("memory_context", *text, 5, 0, false);
    // Extra layers bring their own priority and required flag. They are appended last, so after
    // the stable sort they follow the built-in layers of equal priority.
    layers.insert(layers.end(), extra_layers.begin(), extra_layers.end());

    layers = trim_context(std::move(layers), token_limit_);
    enforce_budget(layers, token_limit_);
    // Stored before any condensing, so layers() shows the layers that went into the text even when
    // the caller receives only a summary of them.
    layers_ = layers;
    const std::string assembled = assemble(layers_);
    const long long tokens = estimate_tokens(assembled);
    ctx_log().info("Context built: {} layers, ~{} tokens (limit: {})", layers_.size(), tokens, token_limit_);
    // The test for a positive limit also protects the division below. With the default limit of
    // 50000, condensing starts at 35000 estimated tokens, measured on the joined text with its
    // markers.
    if (token_limit_ > 0 &&
        static_cast<double>(tokens) >= SUMMARIZE_WARNING_PCT * static_cast<double>(token_limit_)) {
        ctx_log().warn("Context usage {:.0f}% >= {:.0f}% — applying recursive summarization",
                       100.0 * static_cast<double>(tokens) / static_cast<double>(token_limit_),
                       SUMMARIZE_WARNING_PCT * 100.0);
        return summarize_context(assembled);
    }
    return assembled;
}

HandoffPayload ContextManager::handoff(const std::string& from_stage, const std::string& to_stage,
                                       const std::string& project_name, const std::string& summary,
                                       std::vector<std::string> key_decisions,
                                       std::vector<std::string> files_modified,
                                       std::vector<std::string> pending_issues, common::Json context_data) {
    // A null context_data is replaced by an empty object, so the payload does not carry a null
    // that was passed in. The history gets its own copy, and changes to the returned payload do
    // not reach it.
    HandoffPayload h{from_stage,
                     to_stage,
                     project_name,
                     summary,
                     std::move(key_decisions),
                     std::move(files_modified),
                     std::move(pending_issues),
                     context_data.is_null() ? common::Json::object() : std::move(context_data)};
    handoffs_.push_back(h);
    ctx_log().info("Handoff created: {} -> {} ({})", from_stage, to_stage, project_name);
    return h;
}

// Takes the layers by value and sorts its own copy, so the caller's list keeps its order unless it
// was moved in.
std::vector<ContextLayer> ContextManager::trim_context(std::vector<ContextLayer> layers, long long token_limit) {
    std::stable_sort(layers.begin(), layers.end(),
                     [](const ContextLayer& a, const ContextLayer& b) { return a.priority < b.priority; });
    long long required = 0;
    for (const auto& l : layers)
        if (l.required) required += l.token_estimate;
    std::vector<ContextLayer> out;
    // Equality counts as well: no budget would remain, and even an optional layer with an estimate
    // of 0 is then left out.
    if (required >= token_limit) {
        ctx_log().warn("Required layers alone exceed token limit ({} >= {}). Including only required layers.",
                       required, token_limit);
        for (auto& l : layers)
            if (l.required) out.push_back(std::move(l));
        return out;
    }
    // The required layers are paid for up front, wherever they stand in the order. With a limit of
    // 100, 40 required and optional layers of 50, 20 and 10, the 50 leaves 10 of the remaining 60,
    // the 20 is skipped and the 10 still fits.
    long long remaining = token_limit - required;
    for (auto& l : layers) {
        if (l.required) {
            out.push_back(std::move(l));
        } else if (l.token_estimate <= remaining) {
            remaining -= l.token_estimate;
            out.push_back(std::move(l));
        } else {
            ctx_log().debug("Trimmed layer '{}' (~{} tokens) — budget exhausted", l.name, l.token_estimate);
        }
    }
    return out;  // already in priority order
}

// Chooses by how full the limit is. With a limit of 1000 tokens, a context of 699 comes back
// unchanged, one from 700 to 999 has its beginning condensed, and one of 1000 or more is reduced
// to key lines. A limit of 0 or less turns condensing off.
std::string ContextManager::summarize_context(const std::string& context, long long max_summary_tokens) const {
    if (token_limit_ <= 0) return context;
    const long long tokens = estimate_tokens(context);
    const double usage = static_cast<double>(tokens) / static_cast<double>(token_limit_);
    // The higher threshold has to be tested first, since a full context also passes the 70 % test
    // below.
    if (usage >= SUMMARIZE_FLUSH_PCT) {
        std::string out = key_lines(context, max_summary_tokens);
        const long long after = estimate_tokens(out);
        ctx_log().warn("Context flush: {} tokens → {} tokens ({:.0f}% reduction)", tokens, after,
                       tokens > 0 ? 100.0 * (1.0 - static_cast<double>(after) / static_cast<double>(tokens)) : 0.0);
        return out;
    }
    if (usage >= SUMMARIZE_WARNING_PCT) {
        // Split as UTF-32, so the cut between the two parts cannot fall inside a multi-byte
        // character.
        const std::u32string all = common::to_u32(context);
        // The last 60 % stays word for word. Of 3000 characters the first 1200 are condensed and
        // 1800 kept. In a text from build_context the beginning holds the lowest priority numbers,
        // so those layers are the ones condensed.
        const auto keep = static_cast<std::size_t>(std::floor(static_cast<double>(all.size()) * 0.6));
        const std::string earlier = common::from_u32(all.substr(0, all.size() - keep));
        const std::string kept = common::from_u32(all.substr(all.size() - keep));
        // The condensed part gets half the summary allowance, by default 1000 tokens or 4000
        // characters.
        std::string out =
            "## Summary of Earlier Context\n" + key_lines(earlier, max_summary_tokens / 2) + "\n\n---\n\n" + kept;
        ctx_log().info("Context summarized: {} → {} tokens", tokens, estimate_tokens(out));
        return out;
    }
    return context;
}

}  // namespace pipeline::runner
