#pragma once
// A five-stage signal pipeline (embed, retrieve, reason, generate, verify) with pluggable stage
// functions and a fixed list of five answer checks. `Signal`, the unit of retrieved evidence, is in
// stages.h. The answer engine's own cascade does not run this pipeline; it is a component for callers
// that want the staged form.
//
// Threads: no lock; one pipeline is used by one caller at a time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v3/adaptive_compression.h"
#include "pipeline/brain/v3/composite_embedding.h"
#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {

struct PipelineContext {
    std::string question;
    std::shared_ptr<const CompositeVector> question_vec;
    std::vector<Signal> signals;
    std::string answer;
    double confidence = 0.0;
    std::vector<std::string> stages_run;
    double total_elapsed_ms = 0.0;
    common::Json metadata = common::Json::object();
};

struct StageResult {
    std::string stage;
    bool success = false;
    std::vector<Signal> signals;
    std::string answer;
    double confidence = 0.0;
    std::string method;
    double elapsed_ms = 0.0;
};

struct ConstitutionRule {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::function<bool(const PipelineContext&)> check;
};

// The five checks, in the order they are applied.
const std::vector<ConstitutionRule>& constitution_rules();

// An outside retriever's item: a signal, or a map with text/answer, strength/score and source.
using RetrieveItem = std::variant<Signal, common::Json>;
using RetrieveFn =
    std::function<std::vector<RetrieveItem>(const std::string& question, const CompositeVector* vec)>;
using ReasonFn = std::function<std::variant<StageResult, common::Json>(const PipelineContext&)>;
using GenerateFn = std::function<std::variant<StageResult, std::string>(const PipelineContext&)>;

class SignalPipeline {
  public:
    // `engine` null: the process-wide engine; `compression` null: a new, empty manager.
    explicit SignalPipeline(CompositeEmbeddingEngine* engine = nullptr,
                            std::shared_ptr<AdaptiveCompressionManager> compression = nullptr,
                            RetrieveFn retrieve_fn = nullptr, ReasonFn reason_fn = nullptr,
                            GenerateFn generate_fn = nullptr);

    // Never throws: an error is logged as "Pipeline error: ..." and kept in metadata["error"].
    PipelineContext process(const std::string& question, const std::string& session_id = "");

    StageResult embed_stage(PipelineContext& ctx);
    StageResult retrieve_stage(PipelineContext& ctx);
    StageResult reason_stage(PipelineContext& ctx);
    StageResult generate_stage(PipelineContext& ctx);
    StageResult verify_stage(PipelineContext& ctx);

  private:
    CompositeEmbeddingEngine* engine_;
    std::shared_ptr<AdaptiveCompressionManager> compression_;
    RetrieveFn retrieve_fn_;
    ReasonFn reason_fn_;
    GenerateFn generate_fn_;
};

// True when `text` is only 8 or more lower-case hex digits (an entry id, not an answer).
bool is_hex_id(std::string_view text);

}  // namespace pipeline::brain::v3
