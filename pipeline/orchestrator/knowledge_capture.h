#pragma once
// The operations toolkit's knowledge capture: short pieces of knowledge from interactions (a conversation,
// some code, a decision, a bug, a solution, feedback) with a quality score, one JSON object per line of
// data/knowledge.jsonl (or a given path). Entries are found again by literal text search, old ones are
// compressed to a snippet plus their key bullet points (the rest of the text is gone for good), and good
// ones are exported as input/output pairs for training. Capturing appends; changes rewrite the whole file
// atomically. A file that cannot be read whole (a line that does not parse among them) throws StateFileError
// naming it, and nothing is written over it. Any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

// Its own namespace: the decision log and the postmortem log have operations of the same names.
namespace pipeline::orchestrator::knowledge_capture {

inline constexpr std::array<std::string_view, 6> CATEGORIES = {"conversation", "code",     "decision",
                                                               "bug",          "solution", "feedback"};
inline constexpr std::size_t COMPRESS_CONTENT_LIMIT = 200;
inline constexpr int64_t DEFAULT_COMPRESS_DAYS = 7;
inline constexpr int64_t DEFAULT_QUALITY = 5;

struct KnowledgeEntry {
    std::string id;         // random version-4 UUID, 36 characters
    std::string timestamp;  // UTC, ISO 8601 with microseconds, no zone
    std::string category = "conversation";
    std::string title;    // the training input
    std::string content;  // the training output
    std::vector<std::string> tags;
    std::string source = "session";
    int64_t quality_score = DEFAULT_QUALITY;  // 0..10
    bool is_compressed = false;
    int64_t original_length = 0;  // code points before compression
    bool training_ready = false;

    common::Json to_dict() const;
    // The category and the quality clamp apply on reading too.
    static KnowledgeEntry from_dict(const common::Json& d);
    // "[C]" or "[R]", then " [{category}] {title} (q={quality})".
    std::string str() const;
};

using OptionalPath = std::optional<std::filesystem::path>;

// `path`, or data/knowledge.jsonl of the toolkit data folder.
std::filesystem::path knowledge_path(const OptionalPath& path = std::nullopt);

// An unknown category becomes "conversation"; the quality is clamped to 0..10.
KnowledgeEntry capture_entry(const std::string& title, const std::string& content,
                             const std::string& category = "conversation", const std::vector<std::string>& tags = {},
                             const std::string& source = "session", int64_t quality_score = DEFAULT_QUALITY,
                             bool training_ready = false, const OptionalPath& path = std::nullopt);

// Entries whose title, content and tags (joined by blanks) hold `query` literally, in any case; category
// and minimum quality filter first; latest timestamp first.
std::vector<KnowledgeEntry> search_knowledge(const std::string& query, const std::string& category = "",
                                             int64_t min_quality = 0, const OptionalPath& path = std::nullopt);

// Compresses entries older than `older_than_days`: the first 200 characters, then "[Key takeaways]" and
// up to ten of the content's "- " and "* " lines. Answers how many were compressed in this call.
int compress_old(int64_t older_than_days = DEFAULT_COMPRESS_DAYS, const OptionalPath& path = std::nullopt,
                 const common::Clock& clock = common::system_clock());

// {"input": title, "output": content, "category", "quality"} of the entries (of the category) at
// `min_quality` or more or marked training-ready, in file order.
std::vector<common::Json> export_training(int64_t min_quality = 7, const std::string& category = "",
                                          const OptionalPath& path = std::nullopt);

// {"total", "by_category", "compressed", "raw", "avg_quality" (2 decimals), "training_ready"}.
common::Json get_stats(const OptionalPath& path = std::nullopt);

// Sets the (clamped) quality; false when no entry has the id.
bool set_quality(const std::string& entry_id, int64_t score, const OptionalPath& path = std::nullopt);

}  // namespace pipeline::orchestrator::knowledge_capture
