#pragma once
// Core memory: a few named text blocks (the project's configuration, stack, key decisions and constraints)
// that always sit at the top of the context handed to the language model. Each block has its own size limit;
// the set can be filled from a pipeline state, trimmed to a token budget (optional blocks first) and saved
// with the project as `<project>/.core_memory.json`. A CoreMemory is a plain value: one thread at a time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::memory {

struct CoreMemoryBlock {
    std::string name;
    std::string content;
    int64_t max_chars = 1000;  // code points
    bool required = false;
    std::string updated_at;  // ISO-8601 in UTC; now when left empty at construction through make()

    static CoreMemoryBlock make(std::string name, std::string content = "", int64_t max_chars = 1000,
                                bool required = false);
    common::Json to_dict() const;
    // Throws std::invalid_argument for a map with an unknown key, without `name`, or with a value of the
    // wrong type.
    static CoreMemoryBlock from_dict(const common::Json& map);
};

// The four blocks a fresh core memory holds, empty, in this order.
std::vector<CoreMemoryBlock> default_core_blocks();

inline constexpr const char* CORE_MEMORY_FILE = ".core_memory.json";

class CoreMemory {
  public:
    // The given blocks, else the four default blocks. A repeated name keeps the later block in the first's
    // place.
    explicit CoreMemory(std::optional<std::vector<CoreMemoryBlock>> blocks = std::nullopt);

    // A known block's content is cut to its limit (with a warning) and stamped now; an unknown name creates
    // an optional block of 1000 characters.
    void set_block(const std::string& name, const std::string& content);
    std::optional<std::string> get_block(const std::string& name) const;
    const std::vector<CoreMemoryBlock>& blocks() const { return blocks_; }

    // "<core_memory>", then "[name]" and the content of every block with content, then "</core_memory>".
    std::string to_context_string() const;
    // Code points of all contents, divided by 4, rounded down.
    int64_t total_tokens() const;
    // Halves (or empties) the longest optional block until the total fits or only required blocks hold text.
    void trim_to_budget(int64_t max_tokens);

    // The default blocks filled from a state map's project_name/brief, tech_stack, decisions and constraints.
    static CoreMemory from_pipeline_state(const common::Json& state);

    // Writes the block list atomically; throws std::runtime_error when the file cannot be written.
    void save(const std::filesystem::path& project_dir) const;
    // The saved blocks; the defaults when the file is missing, and also when it is damaged (unreadable JSON,
    // not a list, a block with unknown or missing keys), in which case the file is moved aside first.
    static CoreMemory load(const std::filesystem::path& project_dir);

  private:
    CoreMemoryBlock* find(const std::string& name);
    std::vector<CoreMemoryBlock> blocks_;
};

}  // namespace pipeline::brain::memory
