#pragma once
// Small pieces every document parser shares: sizes in MB, chunk counts and the progress callback type.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace tools::parsers {

// Called after each chunk with (chunks done, chunks in all).
using ProgressCallback = std::function<void(int64_t done, int64_t total)>;

inline constexpr double BYTES_PER_MB = 1048576.0;

// max(1, ceil(units / per_chunk)).
inline int64_t chunk_count_for(int64_t units, int64_t per_chunk) {
    if (units <= 0) return 1;
    return (units + per_chunk - 1) / per_chunk;
}

// The file's size in MB; throws std::runtime_error when it cannot be read.
double file_size_mb(const std::filesystem::path& path);

// A per-chunk number below 1 would divide by zero or never end a chunk.
inline int64_t checked_per_chunk(int64_t per_chunk, const char* what) {
    if (per_chunk < 1) throw std::invalid_argument(std::string(what) + " must be at least 1");
    return per_chunk;
}

}  // namespace tools::parsers
