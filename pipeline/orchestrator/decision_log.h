#pragma once
// The operations toolkit's decision log: engineering decisions with their context, reasoning and the
// alternatives considered, one JSON object per line of data/decisions.jsonl (or a given path, made
// absolute, its folder created). Recording appends; feedback, links and compression rewrite the whole
// file atomically. A file that cannot be read whole (a line that does not parse among them) throws
// StateFileError naming it, and nothing is written over it. Any thread may call any function; concurrent
// rewrites: last one wins.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

// Its own namespace: the knowledge capture has operations of the same names (compress_old).
namespace pipeline::orchestrator::decision_log {

// The outcomes the command line takes ("pending", "success", "failed", "revised"): a word off the list would
// be a decision no query by outcome finds.
const std::vector<std::string>& decision_outcomes();

struct DecisionFeedback {
    std::string rating;  // "good" or "bad" from the command line; any text from callers
    std::string note;
};

struct Decision {
    std::string id;         // the first 12 hex digits of a random UUID
    std::string timestamp;  // UTC, ISO 8601 with microseconds and "+00:00"
    std::string summary;
    std::string context;
    std::string reasoning;
    std::vector<std::string> alternatives;
    std::string outcome = "pending";
    std::vector<std::string> tags;
    std::vector<std::string> related_ids;
    std::optional<DecisionFeedback> feedback;

    common::Json to_dict() const;
    // Keys that are not fields are ignored; missing ones take their defaults.
    static Decision from_dict(const common::Json& d);
    // "### {summary}", the ID, time and outcome lines, then tags, context, reasoning, alternatives,
    // related ids and feedback when present.
    std::string to_markdown() const;
};

using OptionalPath = std::optional<std::filesystem::path>;

// The log's file: `path` made absolute, or data/decisions.jsonl of the toolkit data folder.
std::filesystem::path decisions_path(const OptionalPath& path = std::nullopt);

Decision log_decision(const std::string& summary, const std::string& context = "", const std::string& reasoning = "",
                      const std::vector<std::string>& alternatives = {}, const std::vector<std::string>& tags = {},
                      const std::vector<std::string>& related_ids = {}, const std::string& outcome = "pending",
                      const OptionalPath& path = std::nullopt);

std::optional<Decision> get_decision(const std::string& decision_id, const OptionalPath& path = std::nullopt);

// Newest first: `keyword` (any case) in the summary, context, reasoning or a tag; `tag` equal to a tag
// in any case; `outcome` exactly; then the first `last`. Empty filters match everything.
std::vector<Decision> query_decisions(const std::string& keyword = "", const std::string& tag = "",
                                      const std::string& outcome = "", std::optional<std::size_t> last = std::nullopt,
                                      const OptionalPath& path = std::nullopt);

// Sets the feedback; nothing when no decision has the id.
std::optional<Decision> add_feedback(const std::string& decision_id, const std::string& rating,
                                     const std::string& note = "", const OptionalPath& path = std::nullopt);

// Links two existing decisions both ways (each id once); nothing changes, and nothing is answered, when
// either is missing. Answers the first decision.
std::optional<Decision> link_decisions(const std::string& decision_id, const std::string& related_id,
                                       const OptionalPath& path = std::nullopt);

// Cuts the context and reasoning of decisions at least `days` whole days old to 197 characters and "...";
// the cut text is gone for good. Answers how many decisions were shortened.
int compress_old(int64_t days = 30, const OptionalPath& path = std::nullopt,
                 const common::Clock& clock = common::system_clock());

// "md": "# Decision Log", an empty line, then each decision's markdown and an empty line, newest first;
// anything else: a JSON array of every decision in file order, indented by 2.
std::string export_decisions(const std::string& fmt = "json", const OptionalPath& path = std::nullopt);

}  // namespace pipeline::orchestrator::decision_log
