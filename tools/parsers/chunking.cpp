/*
 * Reads a file's size from the file system and gives it in MB, turning a failed lookup into an
 * exception.
 */
#include "tools/parsers/chunking.h"

#include <system_error>

namespace tools::parsers {

double file_size_mb(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw std::runtime_error("Cannot read " + path.string() + ": " + ec.message());
    return static_cast<double>(size) / BYTES_PER_MB;
}

}  // namespace tools::parsers
