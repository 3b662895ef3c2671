#pragma once
// The interaction bridge's file ingestion: estimates and ingests one document through the file ingestor,
// routes it to agents by its file name, and captures a successful ingestion. Any thread.

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"

namespace tools {

// {"filepath", "mode", "status", ...}: "estimate", "output_file", "chunk_count", "warnings", "error" and
// "agents_routed" as far as the ingestion got. Errors are reported in the map, except a capture that cannot
// be written, which throws std::runtime_error.
common::Json auto_ingest_file(const std::filesystem::path& filepath, const std::string& mode = "training");

// The agents a file goes to by its (lower-cased) name, else by the estimate's format.
std::vector<std::string> agents_for_file(const std::filesystem::path& filepath, const std::string& format);

}  // namespace tools
