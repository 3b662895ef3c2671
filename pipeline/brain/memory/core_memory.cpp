/*
 * Keeps a small ordered set of named text blocks, each with a character limit, and renders them as
 * one tagged text for a prompt. Blocks come from the defaults, from a pipeline state map or from a
 * saved JSON file, and are then changed through set_block and shortened by trim_to_budget. Lengths
 * count code points, so Thai text isn't cut inside a character. Names are unique within a memory:
 * the constructor and set_block both look a name up before adding a block. An unreadable file is
 * moved aside and replaced by the defaults.
 */
#include "pipeline/brain/memory/core_memory.h"

#include <stdexcept>

#include "common/clock.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/py_repr.h"
#include "common/pyform.h"
#include "common/text.h"

namespace pipeline::brain::memory {
namespace {

using common::Json;

spdlog::logger& core_memory_log() { return common::logger("pipeline.brain.core_memory"); }

std::string now_iso() { return common::iso_utc(common::now()); }

// A value of the state map as block text: strings as they stand, anything else in Python's literal form.
std::string text_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return common::py_repr(value);
}

}  // namespace

// Stamps the block with the current time but stores the content uncut; the limit is applied in
// CoreMemory::set_block.
CoreMemoryBlock CoreMemoryBlock::make(std::string name, std::string content, int64_t max_chars,
                                      bool required) {
    CoreMemoryBlock b;
    b.name = std::move(name);
    b.content = std::move(content);
    b.max_chars = max_chars;
    b.required = required;
    b.updated_at = now_iso();
    return b;
}

Json CoreMemoryBlock::to_dict() const {
    return {{"name", name},
            {"content", content},
            {"max_chars", max_chars},
            {"required", required},
            {"updated_at", updated_at}};
}

// Reads strictly: a wrong type, an unknown key or a missing name throws, and load then gives up
// the whole file, not just this block. Other missing keys keep the values set by make, so a block
// without updated_at gets the time of loading.
CoreMemoryBlock CoreMemoryBlock::from_dict(const Json& map) {
    if (!map.is_object()) throw std::invalid_argument("block is not a map");
    CoreMemoryBlock b = make("");
    bool named = false;
    for (const auto& [key, value] : map.items()) {
        if (key == "name" && value.is_string()) {
            b.name = value.get<std::string>();
            named = true;
        } else if (key == "content" && value.is_string()) {
            b.content = value.get<std::string>();
        } else if (key == "max_chars" && (value.is_number_integer() || value.is_number_unsigned())) {
            b.max_chars = value.get<int64_t>();
        } else if (key == "required" && value.is_boolean()) {
            b.required = value.get<bool>();
        } else if (key == "updated_at" && value.is_string()) {
            b.updated_at = value.get<std::string>();
        } else if (key == "name" || key == "content" || key == "max_chars" || key == "required" ||
                   key == "updated_at") {
            throw std::invalid_argument("block key '" + key + "' has the wrong type");
        } else {
            throw std::invalid_argument("unknown block key '" + key + "'");
        }
    }
    if (!named) throw std::invalid_argument("block without a name");
    return b;
}

std::vector<CoreMemoryBlock> default_core_blocks() {
    return {CoreMemoryBlock::make("project_config", "", 1000, true),
            CoreMemoryBlock::make("tech_stack", "", 800, true),
            CoreMemoryBlock::make("key_decisions", "", 1200, false),
            CoreMemoryBlock::make("constraints", "", 600, false)};
}

CoreMemory::CoreMemory(std::optional<std::vector<CoreMemoryBlock>> blocks) {
    // No value means the defaults, while an empty list means a memory without blocks. For a
    // repeated name the later block wins but takes the earlier one's position.
    for (auto& b : blocks ? *blocks : default_core_blocks()) {
        if (auto* same = find(b.name))
            *same = std::move(b);
        else
            blocks_.push_back(std::move(b));
    }
}

// The pointer is valid only until the next block is added, since growing the vector may move its
// elements.
CoreMemoryBlock* CoreMemory::find(const std::string& name) {
    for (auto& b : blocks_)
        if (b.name == name) return &b;
    return nullptr;
}

// Replaces the content of an existing block and keeps its limit and required flag. An unknown name
// creates an optional block with a limit of 1000.
void CoreMemory::set_block(const std::string& name, const std::string& content) {
    if (auto* b = find(name)) {
        std::string text = content;
        const auto length = static_cast<int64_t>(common::cp_length(content));
        if (length > b->max_chars) {
            // A loaded block may carry a negative limit. Without the clamp to 0 it would turn into
            // a huge unsigned length and nothing would be cut.
            text = common::cp_prefix(content, static_cast<std::size_t>(std::max<int64_t>(0, b->max_chars)));
            core_memory_log().warn("Block '{}' content truncated from {} to {} chars", name, length,
                                   b->max_chars);
        }
        b->content = std::move(text);
        b->updated_at = now_iso();
        return;
    }
    blocks_.push_back(CoreMemoryBlock::make(name, common::cp_prefix(content, 1000), 1000, false));
    core_memory_log().info("Created new core memory block: {}", name);
}

std::optional<std::string> CoreMemory::get_block(const std::string& name) const {
    for (const auto& b : blocks_)
        if (b.name == name) return b.content;
    return std::nullopt;
}

std::string CoreMemory::to_context_string() const {
    std::vector<std::string> lines{"<core_memory>"};
    for (const auto& b : blocks_) {
        // Empty blocks are left out with their headings, so a fresh memory renders as just the two
        // tags.
        if (b.content.empty()) continue;
        lines.push_back("[" + b.name + "]");
        lines.push_back(b.content);
    }
    lines.push_back("</core_memory>");
    return common::join(lines, "\n");
}

int64_t CoreMemory::total_tokens() const {
    std::size_t chars = 0;
    for (const auto& b : blocks_) chars += common::cp_length(b.content);
    // Estimates one token per four characters and divides only after summing: two blocks of 7
    // characters give 14 / 4 = 3, not 1 + 1. Headings and tags aren't counted.
    return static_cast<int64_t>(chars / 4);
}

// Halves the longest optional block again and again until the estimate fits. With optional blocks
// of 1200 and 600 characters, the others empty and a budget of 300, the estimate is 450; the first
// becomes 600 + 3 characters, and 1203 / 4 = 300 fits. Required blocks are never shortened, so the
// result can stay over budget.
void CoreMemory::trim_to_budget(int64_t max_tokens) {
    while (total_tokens() > max_tokens) {
        CoreMemoryBlock* longest = nullptr;
        std::size_t longest_len = 0;
        for (auto& b : blocks_) {
            if (b.required || b.content.empty()) continue;
            const auto len = common::cp_length(b.content);
            // The strict comparison lets the earlier block be chosen when two are equally long.
            if (!longest || len > longest_len) {
                longest = &b;
                longest_len = len;
            }
        }
        if (!longest) {
            core_memory_log().warn("Cannot trim further — only required blocks remain");
            return;
        }
        const std::size_t half = longest_len / 2;
        // A half under 20 characters says nothing useful; emptying the block also guarantees progress.
        if (half < 20)
            longest->content.clear();
        else
            longest->content = common::cp_prefix(longest->content, half) + "...";
        core_memory_log().info("Trimmed block '{}' to {} chars", longest->name,
                               common::cp_length(longest->content));
    }
}

// Starts from the default blocks and fills those the state has keys for; a state that isn't a map
// leaves them all empty.
CoreMemory CoreMemory::from_pipeline_state(const Json& state) {
    CoreMemory mem;
    if (!state.is_object()) return mem;
    if (state.contains("project_name") || state.contains("brief")) {
        const Json name = state.value("project_name", Json("unknown"));
        const Json brief = state.value("brief", Json(""));
        // Cut to the block's own limit beforehand, so set_block has nothing to truncate and logs
        // no warning.
        mem.set_block("project_config",
                      common::cp_prefix("Project: " + text_of(name) + "\n" + text_of(brief), 1000));
    }
    if (auto it = state.find("tech_stack"); it != state.end()) {
        mem.set_block("tech_stack", it->is_object() ? common::dumps(*it, {.indent = 2}) : text_of(*it));
    }
    for (const char* key : {"decisions", "constraints"}) {
        auto it = state.find(key);
        if (it == state.end()) continue;
        std::string text;
        if (it->is_array()) {
            std::vector<std::string> lines;
            // A list becomes one bullet per item; any other value is stored as a single text.
            for (const auto& item : *it) lines.push_back("- " + text_of(item));
            text = common::join(lines, "\n");
        } else {
            text = text_of(*it);
        }
        // The state's "decisions" goes into the block "key_decisions"; the other key has the same
        // name on both sides.
        mem.set_block(std::string(key) == "decisions" ? "key_decisions" : "constraints", text);
    }
    return mem;
}

// Writes all blocks, empty ones too, in their current order, which load restores.
void CoreMemory::save(const std::filesystem::path& project_dir) const {
    Json list = Json::array();
    for (const auto& b : blocks_) list.push_back(b.to_dict());
    const auto path = project_dir / CORE_MEMORY_FILE;
    common::write_atomic(path, common::dumps(list, {.ensure_ascii = false, .indent = 2}));
    core_memory_log().info("Core memory saved to {} ({} blocks)", path.string(), blocks_.size());
}

// A missing file is normal and gives the defaults. A file that can't be parsed or holds a bad
// block is logged as an error and also gives the defaults, so the caller gets a usable memory
// either way.
CoreMemory CoreMemory::load(const std::filesystem::path& project_dir) {
    const auto path = project_dir / CORE_MEMORY_FILE;
    const auto text = common::read_text(path);
    if (!text) {
        core_memory_log().info("No core memory file at {} — using defaults", path.string());
        return CoreMemory();
    }
    try {
        const Json list = common::parse_json(*text);
        if (!list.is_array()) throw std::invalid_argument("not a list of blocks");
        std::vector<CoreMemoryBlock> blocks;
        for (const auto& item : list) blocks.push_back(CoreMemoryBlock::from_dict(item));
        return CoreMemory(std::move(blocks));
    } catch (const std::exception& e) {
        core_memory_log().error("Failed to load core memory: {} — using defaults", e.what());
        // Kept beside the project rather than overwritten by the next save.
        std::error_code ec;
        // The error code form of exists doesn't throw on a file system error, which would
        // otherwise escape from this handler.
        if (std::filesystem::exists(path, ec)) common::move_aside(path);
        return CoreMemory();
    }
}

}  // namespace pipeline::brain::memory
