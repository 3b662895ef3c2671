/*
 * Wraps JSON values in a record of their origin and evidence, then combines or prints such
 * records. The `trace_*` helpers fix the source name and the evidence prefix for one kind of
 * origin and pass the rest to `trace`, which has `TraceMetadata::make` stamp the time and id.
 * `merge_traces` goes the same way, so a merged value gets a stamp of its own. `format_for_user`
 * only reads.
 */
#include "pipeline/brain/memory/traceability.h"

#include <algorithm>

#include "common/clock.h"
#include "common/py_repr.h"
#include "common/pyform.h"
#include "common/random.h"
#include "common/text.h"

namespace pipeline::brain::memory {

using common::Json;

// The values fill the struct by position, so their order must follow the field declarations. Six
// random bytes give the 12 hex characters of the id.
TraceMetadata TraceMetadata::make(std::string source, std::string module, std::vector<std::string> evidence,
                                  double confidence, bool is_guess) {
    return {std::move(source), std::move(module), std::move(evidence),  confidence,
            is_guess,          common::now(),     common::random_hex(6)};
}

Json TraceMetadata::to_dict() const {
    return {{"source", source},         {"module", module},     {"evidence", evidence},
            {"confidence", confidence}, {"is_guess", is_guess}, {"timestamp", timestamp},
            {"trace_id", trace_id}};
}

// No evidence and an empty list end up the same: an empty vector in the stamp.
TracedOutput TraceabilityLayer::trace(Json data, const std::string& source, const std::string& module,
                                      const std::optional<std::vector<std::string>>& evidence,
                                      double confidence, bool is_guess) {
    return {std::move(data),
            TraceMetadata::make(source, module, evidence.value_or(std::vector<std::string>{}), confidence,
                                is_guess)};
}

// The default confidence of 0.7 is just enough for `is_reliable`; anything lower makes the output
// unreliable.
TracedOutput TraceabilityLayer::trace_llm(Json data, const std::string& module,
                                          const std::string& prompt_summary, double confidence) {
    return trace(std::move(data), "llm", module, std::vector<std::string>{"prompt: " + prompt_summary},
                 confidence);
}

// The similarity becomes the confidence unchanged, so a match at 0.45 later prints the
// low-confidence warning.
TracedOutput TraceabilityLayer::trace_memory(Json data, const std::string& module,
                                             const std::string& snapshot_id, double similarity) {
    return trace(std::move(data), "memory", module, std::vector<std::string>{"snapshot:" + snapshot_id},
                 similarity);
}

// Takes the defaults of `trace`: confidence 1.0, no evidence, not a guess.
TracedOutput TraceabilityLayer::trace_user(Json data, const std::string& module) {
    return trace(std::move(data), "user_input", module);
}

TracedOutput TraceabilityLayer::trace_computed(Json data, const std::string& module,
                                               const std::optional<std::vector<std::string>>& evidence) {
    return trace(std::move(data), "computed", module, evidence);
}

// Keeps the source "llm" and differs from `trace_llm` by the guess flag, which makes `is_reliable`
// false at any confidence.
TracedOutput TraceabilityLayer::trace_guess(Json data, const std::string& module, const std::string& reason,
                                            double confidence) {
    return trace(std::move(data), "llm", module, std::vector<std::string>{"guess: " + reason}, confidence,
                 true);
}

TracedOutput TraceabilityLayer::merge_traces(const std::vector<TracedOutput>& outputs) {
    // Handled first because `front()` is used below and needs at least one element.
    if (outputs.empty()) return trace(Json(), "computed", "merge", std::nullopt, 0.0);
    Json data = Json::array();
    std::vector<std::string> evidence, sources, modules;
    double confidence = outputs.front().trace.confidence;
    bool guess = false;
    for (const auto& o : outputs) {
        data.push_back(o.data);
        evidence.insert(evidence.end(), o.trace.evidence.begin(), o.trace.evidence.end());
        confidence = std::min(confidence, o.trace.confidence);
        guess = guess || o.trace.is_guess;
        // A linear search over a vector keeps sources and modules in order of first appearance,
        // which fixes the order of the joined module name.
        if (std::find(sources.begin(), sources.end(), o.trace.source) == sources.end())
            sources.push_back(o.trace.source);
        if (std::find(modules.begin(), modules.end(), o.trace.module) == modules.end())
            modules.push_back(o.trace.module);
    }
    // Merging an "llm" output of module a at 0.7 with a "memory" output of module b at 0.4 gives
    // source "mixed", module "a+b" and confidence 0.4. The inputs' own ids and times are not
    // carried over, and a single input still yields an array.
    return trace(std::move(data), sources.size() > 1 ? "mixed" : sources.front(), common::join(modules, "+"),
                 std::move(evidence), confidence, guess);
}

std::string TraceabilityLayer::format_for_user(const TracedOutput& output, bool verbose) {
    const auto& t = output.trace;
    // A string is shown as it is; going through `py_repr` would put quotes around it.
    std::vector<std::string> lines{output.data.is_string() ? output.data.get<std::string>()
                                                           : common::py_repr(output.data)};
    // At most one warning appears, and the guess comes first: a guess at 0.3 does not also print
    // its low confidence. Exactly 0.5 prints none. The leading newline adds to the one from the
    // join and leaves a blank line above the warning.
    if (t.is_guess)
        lines.push_back("\n[!] ข้อมูลนี้เป็นการเดา ยังไม่มีหลักฐานยืนยัน");
    else if (t.confidence < 0.5)
        lines.push_back("\n[!] ความเชื่อมั่นต่ำ (" + common::percent_text(t.confidence) + ")");
    if (verbose) {
        lines.push_back("\n--- Trace ---");
        lines.push_back("Source: " + t.source);
        lines.push_back("Module: " + t.module);
        lines.push_back("Confidence: " + common::percent_text(t.confidence));
        lines.push_back(std::string("Is guess: ") + (t.is_guess ? "True" : "False"));
        // The line is left out when there is no evidence, so the verbose block varies in length.
        if (!t.evidence.empty()) lines.push_back("Evidence: " + common::join(t.evidence, ", "));
        lines.push_back("Trace ID: " + t.trace_id);
    }
    return common::join(lines, "\n");
}

}  // namespace pipeline::brain::memory
