#pragma once
// The intake stage: a project brief in English or Thai becomes the intake ProjectSpec. The parser asks the
// coding-assistant client for a JSON reply, falls back to the companion chat program `brain`, and finally to
// keyword heuristics, so every brief yields a complete record; it reads a memory context from `zumo` first
// and records the result there afterwards. One parser serves one `parse`; not shared between threads.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/modules/intake/project_spec.h"

namespace pipeline::ai_client {
class ClaudeCLI;
}

namespace pipeline::modules::intake {

inline constexpr std::size_t MAX_BRIEF_CHARS = 10000;
inline constexpr std::size_t MAX_MEMORY_CONTEXT_CHARS = 30000;

// The system text sent with the AI request.
extern const std::string SYSTEM_PROMPT;

// Seconds one run of the companion chat program may take: VELK_BRAIN_TIMEOUT, default 120.
double brain_timeout();

class BriefParser {
  public:
    // The brief is kept with white space at both ends removed. `ai_client` is borrowed and may be null;
    // it must outlive the parser.
    explicit BriefParser(std::string_view brief, bool use_memory = true,
                         const ai_client::ClaudeCLI* ai_client = nullptr);

    // Blocking: memory context (when use_memory), AI parse with its fallbacks, validation, clarification
    // questions, conversion, memory record. Never fails for a missing or failing source.
    ProjectSpec parse();

    const std::string& brief() const { return brief_; }
    const std::string& memory_context() const { return memory_context_; }
    // The user message for the current memory context: brief (cut), memory section when any, instructions.
    std::string user_message() const;

    // Latin or Thai runs of three or more characters, stop words left out, in order.
    static std::vector<std::string> keywords(std::string_view brief);
    // The first five keywords joined by blanks.
    static std::string memory_query(std::string_view brief);
    // Lower case, every run outside a-z and 0-9 one "-", hyphens at the ends removed; "untitled" when empty.
    static std::string slugify(std::string_view text);
    // True for lower-case letters and digits joined by single hyphens.
    static bool is_valid_slug(std::string_view slug);
    // The reply as a JSON object (whole text, first fenced object, widest braces span); an empty object
    // when none parses or the value is not an object.
    static common::Json extract_json(std::string_view reply);
    // The keyword reading of a brief, used when no AI source answers.
    static common::Json heuristic_parse(std::string_view brief);
    // Normalises the working map in place: enumerations, features, slug, score, budget and days.
    static void validate(common::Json& parsed);
    // The reply's own questions, then one per gap of the (validated) map; the first five.
    static std::vector<std::string> clarification_questions(const common::Json& parsed);
    // The record from a validated map; `raw_brief` is given separately.
    static ProjectSpec to_spec(const common::Json& parsed, const std::string& raw_brief);

  private:
    void load_memory_context();
    common::Json ai_parse();
    bool ask_claude(common::Json& out);
    bool ask_brain(common::Json& out);
    void save_to_memory(const ProjectSpec& spec) const;

    std::string brief_;
    bool use_memory_;
    const ai_client::ClaudeCLI* ai_client_;
    std::string memory_context_;
    common::Json parsed_ = common::Json::object();
};

}  // namespace pipeline::modules::intake
