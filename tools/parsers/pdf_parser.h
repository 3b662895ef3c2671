#pragma once
// PDF reader: page text, tables found in aligned text columns and image counts, cut into chunks of a fixed
// number of pages. A parser holds only its settings; each call opens the document afresh, so one parser may
// be used from several threads at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "tools/parsers/chunking.h"

namespace tools::parsers {

struct PDFEstimate {
    double file_size_mb = 0.0;
    int64_t page_count = 0;
    bool needs_chunking = false;
    int64_t chunk_count = 1;
    common::Json to_dict() const;
};

struct PDFTable {
    int64_t page = 0;  // 1-based
    std::vector<std::vector<std::string>> rows;
    common::Json to_dict() const;
};

struct PDFChunk {
    int64_t chunk_index = 0;
    int64_t total_chunks = 1;
    int64_t page_start = 1;  // 1-based
    int64_t page_end = 1;    // 1-based, inclusive
    std::string text;
    std::vector<PDFTable> tables;
    int64_t image_count = 0;
    common::Json to_dict() const;
};

class PDFParser {
  public:
    static constexpr int64_t DEFAULT_PAGES_PER_CHUNK = 20;
    static constexpr double MAX_FILE_SIZE_MB = 500.0;

    // Throws std::invalid_argument when pages_per_chunk < 1.
    explicit PDFParser(int64_t pages_per_chunk = DEFAULT_PAGES_PER_CHUNK);

    int64_t pages_per_chunk() const { return pages_per_chunk_; }

    // Throws std::runtime_error "File too large: ..." above the size limit, or when the document cannot be
    // opened.
    PDFEstimate estimate(const std::filesystem::path& path) const;

    // All chunks; large documents are better read with for_each_chunk.
    std::vector<PDFChunk> parse(const std::filesystem::path& path,
                                const ProgressCallback& progress = {}) const;
    // Reads one chunk at a time and hands it to `sink`, so only one chunk is held in memory.
    void for_each_chunk(const std::filesystem::path& path, const std::function<void(const PDFChunk&)>& sink,
                        const ProgressCallback& progress = {}) const;

    // One training record per chunk (type "pdf_text").
    std::vector<common::Json> to_training_records(const std::filesystem::path& path) const;
    void for_each_training_record(const std::filesystem::path& path,
                                  const std::function<void(const common::Json&)>& sink) const;
    common::Json training_record(const std::filesystem::path& path, const PDFChunk& chunk) const;

    // The whole document as one map for the software pipeline.
    common::Json to_pipeline_data(const std::filesystem::path& path) const;

  private:
    int64_t pages_per_chunk_;
};

// The text of the first `max_pages` pages, joined by line breaks (a page poppler cannot read counts as
// empty). Throws std::runtime_error as PDFParser::estimate does, for the same files.
std::string pdf_text(const std::filesystem::path& path, int max_pages);

}  // namespace tools::parsers
