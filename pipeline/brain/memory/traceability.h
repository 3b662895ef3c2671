#pragma once
// Stamps any output with where it came from (source and module), what supports it (evidence), how far it can
// be trusted (confidence) and whether it is a guess; merges stamps and formats a stamped value for a user
// with Thai warnings. Values, no shared state; any thread.

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::memory {

struct TraceMetadata {
    std::string source;  // "llm", "memory", "user_input", "computed", "mixed" or a caller's own name
    std::string module;
    std::vector<std::string> evidence;
    double confidence = 1.0;
    bool is_guess = false;
    double timestamp = 0.0;  // seconds since the epoch
    std::string trace_id;    // 12 hex characters

    // Stamped now with a new id.
    static TraceMetadata make(std::string source, std::string module, std::vector<std::string> evidence = {},
                              double confidence = 1.0, bool is_guess = false);
    common::Json to_dict() const;
};

struct TracedOutput {
    common::Json data;
    TraceMetadata trace;

    common::Json to_dict() const { return {{"data", data}, {"trace", trace.to_dict()}}; }
    // Confidence at least 0.7 and not a guess.
    bool is_reliable() const { return trace.confidence >= 0.7 && !trace.is_guess; }
};

class TraceabilityLayer {
  public:
    static TracedOutput trace(common::Json data, const std::string& source, const std::string& module,
                              const std::optional<std::vector<std::string>>& evidence = std::nullopt,
                              double confidence = 1.0, bool is_guess = false);
    static TracedOutput trace_llm(common::Json data, const std::string& module,
                                  const std::string& prompt_summary, double confidence = 0.7);
    static TracedOutput trace_memory(common::Json data, const std::string& module,
                                     const std::string& snapshot_id, double similarity);
    static TracedOutput trace_user(common::Json data, const std::string& module);
    static TracedOutput trace_computed(
        common::Json data, const std::string& module,
        const std::optional<std::vector<std::string>>& evidence = std::nullopt);
    static TracedOutput trace_guess(common::Json data, const std::string& module, const std::string& reason,
                                    double confidence = 0.3);

    // The data in order, all evidence, the lowest confidence, a guess when any is; "mixed" over several
    // sources; the distinct modules joined by "+". An empty list gives null data from "computed"/"merge" at
    // 0.0.
    static TracedOutput merge_traces(const std::vector<TracedOutput>& outputs);
    // The data's text, a Thai warning for a guess or a confidence under 0.5, and with `verbose` the trace
    // itself.
    static std::string format_for_user(const TracedOutput& output, bool verbose = false);
};

}  // namespace pipeline::brain::memory
