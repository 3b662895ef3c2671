#pragma once
// The self-thinking engine's web lookup in a child process: velk_web_lookup runs one web research and
// prints one JSON line, so the research's network waits and memory stay out of the brain's process.
//
// Threads: run_web_lookup may be called from any thread; each call runs its own child.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "pipeline/brain/v2/study/self_thinking.h"

namespace pipeline::brain::v2::study {

struct WebLookupOptions {
    // Empty: velk_web_lookup beside the running program, else on the search path.
    std::string program;
    // The project root: the child's working folder and its second argument.
    std::filesystem::path root;
    double timeout_s = 20.0;  // the child's whole process group is killed past it
    std::stop_token stop;     // a stop request kills it at once
};

// A child line longer than this is no result.
inline constexpr std::size_t MAX_LOOKUP_LINE = 1024 * 1024;

// How one lookup ended.
enum class LookupStatus {
    answered,   // a non-empty answer
    no_answer,  // the child found nothing good enough (an empty answer)
    missing,    // no such program
    timed_out,  // killed with its process group past the time-out
    cancelled,  // killed because the engine stopped
    failed,     // did not start, or a non-zero status
    unusable,   // status 0 but not one JSON line (garbage, too long, no output)
};

struct LookupOutcome {
    LookupStatus status = LookupStatus::failed;
    std::optional<WebAnswer> answer;  // set only when answered
};

// Runs the child with the query and the root as literal arguments (never through a shell).
LookupOutcome run_web_lookup(const std::string& query, const WebLookupOptions& options);

// Reads the child's line: nothing unless it is one JSON object with a text `answer` (which may be empty).
std::optional<WebAnswer> parse_lookup_line(const std::string& output);

// The program path run_web_lookup uses when none is given.
std::string default_lookup_program();

}  // namespace pipeline::brain::v2::study
