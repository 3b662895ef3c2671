#pragma once
// Files: whole-file atomic writes, appended JSONL lines, tolerant JSON reads. Nothing read here is ever
// silently lost: a damaged file is moved aside as "<name>.corrupt-<time>" before anything replaces it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace common {

namespace fs = std::filesystem;

// Writes `text` to a temporary file in the same folder, flushes, fsyncs and renames it over `path`.
// The folder is created if missing. `mode` applies to the new file from its creation (0600 for keys).
// Throws std::runtime_error on failure; the old file is then untouched.
void write_atomic(const fs::path& path, std::string_view text, unsigned mode = 0644);

// write_atomic inside the open folder `dir`: `name` is a plain name in it, replaced by the new file (a link
// standing there is replaced, never written through). `shown` names the file in errors.
void write_atomic_at(int dir, const std::string& name, std::string_view text, unsigned mode, const fs::path& shown);
void write_json_atomic(const fs::path& path, const Json& value, int indent = 2, unsigned mode = 0644);

// Writes all of `text` to `fd`, through short and interrupted writes. Throws naming `shown` on an error.
void write_all_fd(int fd, std::string_view text, const fs::path& shown);

// Appends one complete line (a '\n' is added) with a single write; creates the folder and file if needed.
void append_line(const fs::path& path, std::string_view line);

std::optional<std::string> read_text(const fs::path& path);

// Reads a JSON file. Missing file: `fallback`. Unparsable file: the file is moved aside, logged, and
// `fallback` is returned.
Json read_json_or(const fs::path& path, const Json& fallback);

// Moves a damaged file aside ("<name>.corrupt-<epoch seconds>") and returns the new path.
fs::path move_aside(const fs::path& path);

// Reduces outside text to a safe single file name (no separators, no "..", no leading dot, bounded length).
std::string safe_file_name(std::string_view name, std::string_view fallback = "file");

void ensure_dir(const fs::path& dir);

}  // namespace common
