#pragma once
// The file ingestor: takes one document (PDF, DXF or DWG drawing, Markdown, YAML or JSON), estimates its size
// and chunk count, and turns it into training records (a JSONL file in ~/ai_brain/training_data) or into one
// structured value for the software pipeline. DWG drawings are converted to DXF first by an outside
// converter. Every function is stateless and safe to call from any thread; nothing returned is shared.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tools {

// The extensions the ingestor takes (lower case, with the dot).
extern const std::array<std::string_view, 7> SUPPORTED_FORMATS;

// Outcome of one ingestion. `status` is "OK" or "ERROR".
struct IngestResult {
    std::string status;
    std::string format;       // "pdf", "dxf" (also after a DWG conversion), "md", "json", ... or "unknown"
    std::string source_file;  // the file's name; the path as given when the file does not exist
    std::string mode;
    int64_t chunk_count = 0;     // chunks according to the estimate; 0 when the estimate did not run
    int64_t total_entities = 0;  // DXF only: model-space entities according to the estimate
    std::vector<std::string> warnings;
    std::optional<common::Json> data;        // pipeline mode: the structured data
    std::optional<std::string> output_file;  // training mode: the JSONL file written
    std::optional<std::string> error;

    // Map form; absent optionals are left out.
    common::Json to_dict() const;
};

// ~/ai_brain/training_data (HOME from the environment); created when missing.
std::filesystem::path training_data_dir();

// The format name: the lower-cased extension without its dot. Throws std::invalid_argument with
// "Unsupported format: {ext}. Supported: {extensions}" for anything else.
std::string detect_format(const std::filesystem::path& path);

// Size and chunk estimate as a map (file, format, file_size_mb and per-format counts). Throws on an
// unsupported format, an oversized file or an unreadable document (the parser's message).
common::Json estimate(const std::filesystem::path& path);

// Ingests one file. "training" writes a training file; any other mode answers the structured data.
// Never throws: every problem becomes an "ERROR" result.
IngestResult ingest(const std::filesystem::path& path, const std::string& mode = "training");

}  // namespace tools
