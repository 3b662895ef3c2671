#pragma once
// Where the operations toolkit keeps its files, and the line-per-record reading they all share.
// Safe from any thread (reads only).

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

// The toolkit data folder: data/ under the installation root ($VELK_ROOT/data).
std::filesystem::path toolkit_data_dir();

// Every line of a JSON Lines file that parses as a JSON object, in file order; a missing file is empty.
std::vector<common::Json> read_jsonl(const std::filesystem::path& path);
// The last `n` parsable lines of a JSON Lines file, newest first.
std::vector<common::Json> read_jsonl_tail(const std::filesystem::path& path, std::size_t n);

// Local time as ISO 8601 with microseconds and no zone ("2025-03-01T10:15:30.123456").
std::string local_iso_now();

}  // namespace pipeline::orchestrator
