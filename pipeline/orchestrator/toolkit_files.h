#pragma once
// Where the operations toolkit keeps its files, and the helpers every toolkit module shares: the one
// JSON Lines line writer, the one reader of state files (missing is empty, unreadable is an error),
// whole-file rewrites only of what was read whole, identifiers, ISO times and the tracker's advisory lock.
// Every function is safe from any thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

// The toolkit data folder: data/ under the installation root ($VELK_ROOT/data).
std::filesystem::path toolkit_data_dir();

// A toolkit state file that is there but cannot be read whole: a folder or another non-file in its place, a
// link to nothing, no permission, a read error, or text that is not the file's JSON form (garbage, a line cut
// short, bytes that are not UTF-8). The message is one sentence of the toolkit's own that names the file; a
// command that meets it ends with status 1 and writes nothing, so no record that was not read is overwritten.
class StateFileError : public std::runtime_error {
  public:
    StateFileError(const std::filesystem::path& path, const std::string& message);
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The one reader of the toolkit's state files. The file's bytes; nullopt only when nothing stands at the path
// (a missing file is an empty list or the documented defaults). Anything else that cannot be read throws
// StateFileError.
std::optional<std::string> read_state_file(const std::filesystem::path& path);

// A JSON state file (one value, not lines): nullopt when missing; StateFileError when unreadable or when its
// text is not JSON.
std::optional<common::Json> read_state_json(const std::filesystem::path& path);

// A JSON Lines file as read: the records in file order. Blank lines are no records and no fault.
struct JsonlFile {
    std::vector<common::Json> records;
};
// Reads every line as a JSON object. A line that is not one (damaged, cut short, not UTF-8) throws
// StateFileError naming the file and the line: the file is neither read in part nor rewritten, since
// a rewrite from a partial read would drop that line's record.
JsonlFile load_jsonl(const std::filesystem::path& path);

// The records of a JSON Lines file, in file order; a missing file is empty; errors as load_jsonl.
std::vector<common::Json> read_jsonl(const std::filesystem::path& path);
// The records on the last `n` lines of a JSON Lines file, newest first, read from the end so the cost follows
// `n`, not the file. `strict`: a damaged line among them throws StateFileError; otherwise it is passed over
// with a warning (the node's dashboard view, which the design lets skip one). A file that cannot be read at
// all throws either way.
std::vector<common::Json> read_jsonl_tail(const std::filesystem::path& path, std::size_t n,
                                          bool strict = false);

// Whether a record may be appended: nothing stands at the path, or a readable file every line of which is a
// complete JSON record. Throws StateFileError (naming the file and the line) otherwise: a file with a damaged
// line anywhere is never written to, so what is wrong in it is mended before anything is added.
void check_appendable(const std::filesystem::path& path);

// The sentence an error is shown with: a library's own words (JSON, file system and stream errors, std::stoi)
// become the toolkit's, naming the file where the error knows one; the toolkit's own errors stay as they are.
std::string toolkit_error_text(const std::exception& e);

// One record as its line: ", " and ": " separators, non-ASCII as it is, numbers in Python's text
// (no newline added).
std::string jsonl_line(const common::Json& record);
// Appends one record as one line under the file's RecordLock; the folder is created when missing.
// check_appendable first, so a line is never added to a file with a damaged one nor to one that cannot be read.
void append_jsonl(const std::filesystem::path& path, const common::Json& record);
// Writes the whole file anew (atomically) under its RecordLock. Callers hold that lock from the load_jsonl
// whose records they hand in, so a record another writer added in between is never dropped.
void rewrite_jsonl(const std::filesystem::path& path, const std::vector<common::Json>& records);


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

// The lock a read-check-write of one toolkit file holds: an exclusive flock on "<folder>/.<name>.lock" beside
// it (the file itself is replaced by each rewrite, so it cannot carry the lock), across processes and
// threads. Taken again by the thread that holds it, it is the same lock (a write under a held lock does not
// wait for itself). Before it is granted, the folder must take a new file (the kernel is asked by making and
// removing one): a folder the toolkit cannot write throws StateFileError, so a command fails before its first
// write rather than after some of them. Blocks until granted.
class RecordLock {
  public:
    explicit RecordLock(const std::filesystem::path& file);
    ~RecordLock();
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

  private:
    std::string key_;
    std::unique_ptr<FileLock> lock_;  // none when this thread held the lock already
};

}  // namespace pipeline::orchestrator
