#pragma once
// Process-wide measurements of the pipeline: language-model calls (tokens, time, cost, errors), stages and
// memory operations, with a summary the runner returns in its result. Costs come from a small price table of
// model families. Any thread may record; every list lives under the collector's lock.

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::runner {

struct ModelPrice {
    std::string_view key;  // matched as a part of the lower-cased model name
    double input;          // dollars per million input tokens
    double output;         // dollars per million output tokens
};

// Looked up in this order; the first key contained in the model name wins.
inline constexpr std::array<ModelPrice, 4> COST_TABLE = {{
    {"claude-opus", 15.0, 75.0},
    {"claude-sonnet", 3.0, 15.0},
    {"gpt-4o", 2.5, 10.0},
    {"gemini-flash", 0.075, 0.3},
}};

double estimate_cost(std::string_view model, long long input_tokens, long long output_tokens);

struct LLMSpan {
    std::string provider;
    std::string model;
    std::string operation;
    double start_time = 0.0;  // seconds
    double end_time = 0.0;
    long long input_tokens = 0;
    long long output_tokens = 0;
    std::string status = "ok";  // "error" marks a failed call
    std::optional<std::string> error;
    double cost_usd = 0.0;  // 0.0: estimated from the table when the span is made

    LLMSpan() = default;
    LLMSpan(std::string provider, std::string model, std::string operation, double start_time, double end_time,
            long long input_tokens = 0, long long output_tokens = 0, std::string status = "ok",
            std::optional<std::string> error = std::nullopt, double cost_usd = 0.0);

    double duration_ms() const { return (end_time - start_time) * 1000.0; }
    common::Json to_dict() const;
};

class PipelineMetrics {
public:
    void record_llm_call(const LLMSpan& span);
    void record_stage(const std::string& stage, double duration_ms, const std::string& status);
    void record_memory_op(const std::string& operation, double duration_ms, long long items);

    common::Json get_summary() const;
    std::vector<LLMSpan> get_slowest(std::size_t n = 5) const;
    std::vector<LLMSpan> get_costliest(std::size_t n = 5) const;
    void reset();
    // {"summary", "slowest", "costliest"} with two-space indentation.
    std::string export_json() const;

private:
    struct StageRecord {
        std::string stage;
        double duration_ms;
        std::string status;
    };
    struct MemoryRecord {
        std::string operation;
        double duration_ms;
        long long items;
    };
    mutable std::mutex mutex_;
    std::vector<LLMSpan> spans_;
    std::vector<StageRecord> stages_;
    std::vector<MemoryRecord> memory_;
};

// The single collector of the process.
PipelineMetrics& get_pipeline_metrics();

}  // namespace pipeline::runner
