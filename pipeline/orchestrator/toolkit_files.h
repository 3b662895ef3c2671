#pragma once
// Where the operations toolkit keeps its files, and the helpers every toolkit module shares: the one
// JSON Lines line writer, tolerant readers, whole-file rewrites that never drop an unreadable line
// silently, identifiers, ISO times and the tracker's advisory lock. Every function is safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

// The toolkit data folder: data/ under the installation root ($VELK_ROOT/data).
std::filesystem::path toolkit_data_dir();

// A JSON Lines file as read: the records in file order and how many non-blank lines did not parse as
// a JSON object (each skipped with a warning on the toolkit's logger).
struct JsonlFile {
    std::vector<common::Json> records;
    std::size_t bad_lines = 0;
};
JsonlFile load_jsonl(const std::filesystem::path& path);

// Every line of a JSON Lines file that parses as a JSON object, in file order; a missing file is empty.
std::vector<common::Json> read_jsonl(const std::filesystem::path& path);
// The last `n` parsable lines of a JSON Lines file, newest first.
std::vector<common::Json> read_jsonl_tail(const std::filesystem::path& path, std::size_t n);

// One record as its line: ", " and ": " separators, non-ASCII as it is, numbers in Python's text
// (no newline added).
std::string jsonl_line(const common::Json& record);
// Appends one record as one line; the folder is created when missing.
void append_jsonl(const std::filesystem::path& path, const common::Json& record);
// Writes the whole file anew (atomically). When the file as read held lines that did not parse
// (`bad_lines` > 0), the old file is first moved aside, so those lines are kept rather than lost.
void rewrite_jsonl(const std::filesystem::path& path, const std::vector<common::Json>& records,
                   std::size_t bad_lines);

// A list of texts as a JSON array, and back: the texts of the array at `key` (items that are not texts
// skipped; empty when the key is absent or not an array).
common::Json text_array(const std::vector<std::string>& items);
std::vector<std::string> text_items(const common::Json& record, const char* key);

// "{prefix}_" and the first 8 hex digits of a random version-4 UUID ("task_1a2b3c4d").
std::string short_id(std::string_view prefix);
// The first 12 hex digits of a random version-4 UUID.
std::string hex12_id();

// Local time as ISO 8601 with microseconds and no zone ("2025-03-01T10:15:30.123456").
std::string local_iso_now();
// UTC time of `epoch_seconds` as ISO 8601 with always six microsecond digits, then `suffix`
// ("", "Z" or "+00:00").
std::string iso_utc_micro(double epoch_seconds, std::string_view suffix);
// Reads "YYYY-MM-DDTHH:MM:SS" with an optional fraction of 1 to 6 digits and an optional zone ("Z",
// "+HH:MM", "-HH:MM"; none is taken as UTC) into epoch seconds; nullopt when the text is not such a time.
std::optional<double> parse_iso_time(std::string_view text);

// A comma-separated list as the command lines take it: items trimmed, empty ones dropped.
std::vector<std::string> comma_list(std::string_view text);

// An exclusive advisory lock (flock) on a lock file, held for the object's life; blocks until granted.
// Locks taken through separate objects exclude one another, also between threads of one process.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& lock_file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace pipeline::orchestrator
