#pragma once
// The self-thinking loop's learned-answers file (self_thinking_learned.json in the installation root's
// data folder): a JSON array of {question, answer, source, timestamp}, newest last, at most 5000 kept,
// rewritten whole (UTF-8, indented). The answer engine's import reads it, and also takes two other
// forms: an object whose "entries" holds the array, and entries keyed "q" and "a". Functions are stateless;
// callers that write from several threads must serialise their writes.

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v3 {

inline constexpr std::size_t LEARNED_FILE_MAX_ENTRIES = 5000;

struct LearnedAnswer {
    std::string question;
    std::string answer;
    std::string source = "self_thinking_web";
    double timestamp = 0.0;

    common::Json to_dict() const;
    // Reads "question" (else "q") and "answer" (else "a"). Throws std::invalid_argument when either is
    // missing or not text.
    static LearnedAnswer from_dict(const common::Json& j);
};

// What a read found: no file, a file that cannot be read or is not one of the known shapes, or entries.
enum class LearnedFileState { missing, damaged, read };

struct LearnedFileRead {
    LearnedFileState state = LearnedFileState::missing;
    std::vector<LearnedAnswer> entries;  // file order; malformed entries are left out
};

// common::brain_data_dir() / "self_thinking_learned.json".
std::filesystem::path learned_file_path();

// Reads the file and says whether it was missing, damaged or read, so a caller can try a damaged file
// again later while an empty one counts as read. A damaged file is logged and left in place for its
// writer, which sets it aside before replacing it.
LearnedFileRead read_learned_file(const std::filesystem::path& path);

// Entries in file order. A missing or damaged file gives none; malformed entries are skipped.
std::vector<LearnedAnswer> read_learned_answers(const std::filesystem::path& path);

// Appends entries at the end, keeps the newest LEARNED_FILE_MAX_ENTRIES and rewrites the file atomically
// (a file in the "entries" form keeps that form). A damaged file is moved aside first, so nothing it
// held is lost. Throws std::runtime_error when the file cannot be written.
void append_learned_answers(const std::filesystem::path& path, const std::vector<LearnedAnswer>& entries);

}  // namespace pipeline::brain::v3
