#pragma once
// The seven stage operations of the thinking pipeline and the helpers they share with other engines.
//
// Each stage takes the question's context and returns one result; it tries its own sub-steps in a fixed
// order and returns at the first that gives an answer. A collaborator that is absent is skipped, and one
// that throws (or returns the wrong shape) counts as giving nothing, so the next sub-step runs. Calls that
// may take long (the reasoning engine's `think`, composition, web research, the teacher) run on a worker of
// their own (thinking_pipeline_worker.h) and are waited for a bounded time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::store {
class ConnectionGraph;
}

namespace pipeline::brain::v2::thinking {

// ---- Shared helpers ----

// Runs of [a-zA-Z][a-zA-Z0-9_+#.]+ (two characters or more), in order.
std::vector<std::string> latin_terms(std::string_view text);
// True when `word` occurs in `text` with no word character (Unicode letter, digit or underscore; Thai vowel
// and tone marks are not word characters) right before or after it.
bool contains_whole_word(std::string_view text, std::string_view word);
// Characters in U+0E00..U+0E7F over all characters (at least 1).
double thai_text_share(std::string_view text);
// ASCII letters over non-blank characters (at least 1).
double english_share(std::string_view text);
// A number as Thai answers write it: "7", not "7.0"; "2.5" stays.
std::string number_text(double x);
// False when no topic word of the question (its first 6 characters) occurs in the answer.
bool is_relevant(const std::string& question, const std::string& answer);
// "จากความรู้ที่เกี่ยวข้อง: a → b | c → d" from short walks of the graph starting at nodes named like the
// keywords; nothing without a start node or a path. The caller holds the graph's lock.
std::optional<std::string> graph_inference_chain(const store::ConnectionGraph& graph,
                                                 const std::vector<std::string>& keywords);
// The same over the reasoning engine's graph, under its shared store lock.
std::optional<std::string> graph_inference_chain(const reasoning::ReasoningEngine& engine,
                                                 const std::vector<std::string>& keywords);

// ---- Pieces of the stages, exposed for their tests and benchmark ----

// Up to three sub-queries of a long question (" กับ " halves, a "ทำไม" rest, relation halves).
std::vector<std::string> split_query(const std::string& question);
// The section of a long answer about the question's core; nothing when no section qualifies.
std::optional<std::string> extract_section(const std::string& question, const std::string& title,
                                           const std::string& answer);
// The primary answer with up to two extra results added, or nothing when none was added.
std::optional<std::string> fuse_results(const std::string& question, const std::string& answer,
                                        const std::string& title, const std::vector<common::Json>& extra);
// The retrieve confidence of a result's score blended with how well the question and the result align.
double aligned_confidence(double score, double alignment);
// An answer with its confidence from vector memory, or nothing.
struct VectorHit {
    std::string answer;
    double confidence = 0.0;
};
std::optional<VectorHit> vector_memory_fallback(const ChromadbSearchFn& search, const std::string& question);
// The detectors of the infer stage, in order; the first that answers wins.
std::optional<StageResult> infer_detectors(const std::string& question);
// How often `digit` occurs in the decimal forms of from..to; nothing when a bound has more than 18 digits.
std::optional<unsigned long long> count_digit(const std::string& from, const std::string& to, int digit);
// Best sentences of the results for the question, at most `limit` characters.
std::string extractive_summary(const std::vector<common::Json>& results, const std::string& question,
                               std::size_t limit = 400);
// A solved answer cut for the decompose stage's join.
std::string cut_sub_answer(const std::string& answer);

// ---- The stages ----

StageResult retrieve_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx);
StageResult infer_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx);
StageResult chain_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx);
StageResult compose_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx);
StageResult decompose_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx);
StageResult search_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx);
StageResult teacher_stage(const ThinkingPipeline& pipeline, ThinkingContext& ctx);

// Installs the stages that are built into `pipeline`, which must outlive its use of them.
void install_stages(ThinkingPipeline& pipeline);

}  // namespace pipeline::brain::v2::thinking
