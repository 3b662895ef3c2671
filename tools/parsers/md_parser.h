#pragma once
// Markdown reader: front matter, sections by heading, fenced code blocks and pipe tables, cut into chunks of
// whole sections of at most a fixed number of lines. Headings are taken on every line, so a "#" line inside a
// code fence starts a section too. A parser holds only its settings; any thread may use it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "tools/parsers/chunking.h"

namespace tools::parsers {

struct MDEstimate {
    double file_size_mb = 0.0;
    int64_t line_count = 0;
    int64_t section_count = 0;
    int64_t code_block_count = 0;
    int64_t table_count = 0;
    bool needs_chunking = false;
    int64_t chunk_count = 1;
    bool has_frontmatter = false;
    common::Json to_dict() const;
};

struct MDCodeBlock {
    std::string lang;
    std::string code;
};

using MDTable = std::vector<std::vector<std::string>>;

struct MDSection {
    int64_t level = 0;  // 0 for the text before the first heading
    std::string title;  // "(root)" for level 0
    std::string content;
    std::vector<MDCodeBlock> code_blocks;
    std::vector<MDTable> tables;
    common::Json to_dict() const;
};

struct MDChunk {
    int64_t chunk_index = 0;
    int64_t total_chunks = 1;
    std::vector<std::pair<int64_t, std::string>> sections;  // (level, title)
    std::string text;
    int64_t code_block_count = 0;
    int64_t table_count = 0;
    common::Json to_dict() const;
};

class MDParser {
  public:
    static constexpr int64_t DEFAULT_LINES_PER_CHUNK = 500;
    static constexpr double MAX_FILE_SIZE_MB = 100.0;

    // Throws std::invalid_argument when lines_per_chunk < 1.
    explicit MDParser(int64_t lines_per_chunk = DEFAULT_LINES_PER_CHUNK);

    // Throws std::runtime_error "File too large: ..." above the limit or when the file cannot be read.
    MDEstimate estimate(const std::filesystem::path& path) const;

    // Nothing without front matter; its YAML as data, or {"raw": text} when it is not valid YAML.
    std::optional<common::Json> parse_frontmatter(std::string_view text) const;
    std::vector<MDSection> parse_sections(std::string_view text) const;

    std::vector<MDChunk> parse(const std::filesystem::path& path,
                               const ProgressCallback& progress = {}) const;
    void for_each_chunk(const std::filesystem::path& path, const std::function<void(const MDChunk&)>& sink,
                        const ProgressCallback& progress = {}) const;
    // Chunks of an already read text.
    void chunks_of(std::string_view text, const std::function<void(const MDChunk&)>& sink,
                   const ProgressCallback& progress = {}) const;

    std::vector<common::Json> to_training_records(const std::filesystem::path& path) const;
    void for_each_training_record(const std::filesystem::path& path,
                                  const std::function<void(const common::Json&)>& sink) const;
    common::Json to_pipeline_data(const std::filesystem::path& path) const;

  private:
    // The file's text after the size check.
    std::string read_checked(const std::filesystem::path& path, double* size_mb) const;
    int64_t lines_per_chunk_;
};

}  // namespace tools::parsers
