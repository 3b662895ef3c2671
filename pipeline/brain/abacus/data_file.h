#pragma once
// The abacus pieces' files: where they live, how they are replaced, and the strict value readers their
// loaders share. A file found damaged at load keeps being read up to the damage, and is moved aside
// ("<name>.corrupt-<time>") before the first save replaces it, so nothing it held is lost.
// Not thread-safe: each DataFile belongs to one piece, which is used under the engine's lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace spdlog {
class logger;
}

namespace pipeline::brain::abacus {

// The logger every abacus piece writes to.
spdlog::logger& abacus_log();

class DataFile {
  public:
    explicit DataFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }
    // The file's bytes, or nullopt when it does not exist or cannot be read.
    std::optional<std::string> read() const;
    // Records that the file on disk is damaged (logged once, with the reason).
    void mark_damaged(std::string_view reason);
    bool damaged() const { return damaged_; }
    // Replaces the file atomically (temporary file and rename), first moving a damaged copy aside.
    // Throws std::runtime_error when the file cannot be written; the old file then stays.
    void write(std::string_view bytes);

  private:
    std::filesystem::path path_;
    bool damaged_ = false;
};

// The non-blank lines of a JSON Lines text, each without its line end.
std::vector<std::string_view> jsonl_lines(std::string_view text);

// Strict readers of stored values: each throws std::invalid_argument naming the key when the value is
// absent, of another kind or out of range. Integers must be JSON integers; numbers may be either kind.
int64_t stored_int(const common::Json& object, std::string_view key, int64_t min, int64_t max);
double stored_number(const common::Json& object, std::string_view key, double min, double max);
std::string stored_text(const common::Json& object, std::string_view key);
bool stored_bool(const common::Json& object, std::string_view key);
// Throws when the object carries a key outside `allowed`.
void require_known_keys(const common::Json& object, const std::vector<std::string_view>& allowed);

}  // namespace pipeline::brain::abacus
