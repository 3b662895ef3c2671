#pragma once
// Internal to the stage files: result building, timing and the guarded reading of callback results.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::thinking::stage_detail {

spdlog::logger& stage_log();

// Measures a stage from its start.
class StageTimer {
  public:
    StageTimer() : start_(std::chrono::steady_clock::now()) {}
    double elapsed_ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }
    double elapsed_s() const { return elapsed_ms() / 1000.0; }

  private:
    std::chrono::steady_clock::time_point start_;
};

StageResult failure(const std::string& stage, const StageTimer& timer, std::string method,
                    common::Json metadata = common::Json::object());
StageResult success(const std::string& stage, const StageTimer& timer, std::string answer, double confidence,
                    std::string method, std::vector<std::string> sources,
                    common::Json metadata = common::Json::object());

// A stage's success with where its answer came from; a stage that says nothing leaves it unknown, and the
// pipeline accepts no answer the answer gate refuses.
inline StageResult sourced(StageResult r, store::ReplyProvenance provenance) {
    if (r.success) r.provenance = std::move(provenance);
    return r;
}
// Composed from the knowledge entries of these titles.
store::ReplyProvenance composed_of_entries(const std::vector<std::string>& titles);

// A map's text field, when it is a string.
std::optional<std::string> text_field(const common::Json& item, std::string_view key);
// A map's numeric field, when it is a number.
std::optional<double> number_field(const common::Json& item, std::string_view key);
// The search callback's results, keeping only maps whose "_search_score" is a number; a throw propagates.
std::vector<common::Json> checked_search(const SearchFn& fn, const std::string& text, int top_n);
double score_of(const common::Json& item);
// Title, else question.
std::string title_of(const common::Json& item);
// The answer as text ("" when missing; a non-string answer in its JSON form).
std::string answer_of(const common::Json& item);

bool contains_any(std::string_view text, const auto& words) {
    for (std::string_view w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

}  // namespace pipeline::brain::v2::thinking::stage_detail
