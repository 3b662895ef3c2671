#pragma once
// The interaction bridge records interesting actions (a prompt and its answer, a pipeline step, a file
// ingestion, a decision, a vision analysis, user feedback) as training data: one capture record per action
// appended to ~/ai_brain/training_data/bridge_capture.jsonl, instruction-and-answer pairs appended to
// bridge_<tag>_<stamp>.jsonl beside it, and a short note through the memory tool `zumo`.
//
// Every function may be called from any thread and from several processes at once: appends to the capture
// log and its rewrite by `update_awaiting_record` take an exclusive lock on the log file, and the rewrite
// replaces the file atomically, so no line appended meanwhile is lost.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace tools {

// One captured action. Field order is the key order of its JSON line.
struct CaptureRecord {
    std::string id;
    double timestamp = 0.0;
    std::string datetime;  // ISO 8601 with "+00:00"
    std::string action_type;
    std::string source;
    std::optional<std::string> agent_id;
    std::string instruction;
    std::string output;
    common::Json context = common::Json::object();
    std::string feedback = "neutral";
    bool has_code = false;
    std::vector<std::string> tags;
    int training_pairs_generated = 0;
    bool zumo_stored = false;

    common::Json to_dict() const;
};

// YARLO_DATA_DIR when set, else the installation root (agent prompt files live in its "agents" folder).
std::filesystem::path bridge_base_dir();
// ~/ai_brain/training_data (not created here).
std::filesystem::path bridge_training_dir();
// bridge_training_dir() / "bridge_capture.jsonl".
std::filesystem::path bridge_log_path();

// "negative", "positive" or "neutral" by the feedback words (negative words are tested first).
std::string detect_feedback(const std::string& text);
// True when the text holds "```", "def ", "function " or "class ".
bool detect_code(const std::string& text);

struct CaptureOptions {
    std::optional<std::string> agent_id;
    common::Json context;  // null or an object
    std::vector<std::string> tags;
    bool skip_zumo = false;
    bool skip_logger = false;
};

// Appends the record to the capture log, notes it through `zumo` (unless skipped), logs a claude-code
// exchange through `quillrec`, and appends its training pairs. Throws std::runtime_error when the log cannot
// be written. The returned record carries the memory-note outcome and the pair count; the log line, written
// first, keeps false and 0.
CaptureRecord capture(const std::string& action_type, const std::string& source,
                      const std::string& instruction = "", const std::string& output = "",
                      const CaptureOptions& options = {});

CaptureRecord capture_pipeline_step(const std::string& step_name, const std::string& agent_id,
                                    const std::string& input_data, const std::string& output_data,
                                    const std::string& pipeline_id = "");
CaptureRecord capture_file_ingest(const std::string& filepath, const std::string& result_summary,
                                  const std::vector<std::string>& agents_routed = {});
CaptureRecord capture_decision(const std::string& decision, const std::string& reasoning,
                               const std::optional<std::string>& agent_id = std::nullopt);
// The judgement `is_positive` sets the returned record's feedback; the feedback text itself is kept in the
// context under "feedback_text".
CaptureRecord capture_feedback(const std::string& original_instruction, const std::string& original_output,
                               const std::string& feedback_text, bool is_positive);

// Asks `zumo prompt` for memories about `query` and captures each entry; the number of captures (0 on any
// failure, or when the tool's output lacks its "=== END MEMORY ===" line).
int capture_from_memory(const std::string& query, const std::string& source_tag = "memory-retroactive");
// Captures every usable line of an old JSONL export; 0 for a missing file.
int capture_from_existing_jsonl(const std::filesystem::path& filepath);
// Old exports of the training folder, then the seven memory queries: a map of counts.
common::Json retroactive_capture_all();

// Completes the newest "prompt" record still "[awaiting response]" whose instruction matches; false when
// there is no log or no such record (the log is then left byte for byte as it was).
bool update_awaiting_record(const std::string& instruction, const std::string& response,
                            const common::Json& context = common::Json());

// {"total", "by_type", "by_source", "by_agent", "log_file"}; without a log {"total": 0, "by_type": {},
// "by_source": {}}. Lines that do not parse are skipped.
common::Json bridge_stats();

}  // namespace tools
