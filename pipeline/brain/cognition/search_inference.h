#pragma once
// Solves a coding problem by search: asks a candidate source for a batch of candidate functions, runs each
// against the problem's assertions in the code executor, keeps the shortest one that passes, and otherwise
// feeds the last error back as a debugging prompt for a smaller next batch, up to `max_rounds`, after which
// it surrenders so a caller can hand the problem on. The source and executor are made on first use; an error
// raised by the source reaches the caller of `solve`. One caller at a time.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/cognition/code_executor.h"

namespace pipeline::ai_client {
class LLMProvider;
}

namespace pipeline::brain::cognition {

class CandidateSource {
  public:
    virtual ~CandidateSource() = default;
    // Raw model outputs, normally `n` of them (an output may hold its code in a fenced block).
    virtual std::vector<std::string> generate_batch(const std::string& prompt, int n,
                                                    const std::vector<double>& temperatures, int max_tokens,
                                                    const std::string& system_prompt) = 0;
};

// Asks a language-model provider once per candidate with the prompt and the system prompt. The provider's
// call takes no temperature or token limit, so those two are not passed on.
class LLMCandidateSource : public CandidateSource {
  public:
    // Null: a ClaudeAPIProvider with its defaults.
    explicit LLMCandidateSource(std::shared_ptr<ai_client::LLMProvider> provider = nullptr);
    std::vector<std::string> generate_batch(const std::string& prompt, int n, const std::vector<double>& temperatures,
                                            int max_tokens, const std::string& system_prompt) override;

  private:
    std::shared_ptr<ai_client::LLMProvider> provider_;
};

struct SearchResult {
    std::optional<std::string> solution;
    bool passed = false;
    int candidates_tried = 0;
    int candidates_passed = 0;
    int rounds = 0;
    double elapsed = 0.0;
    std::vector<std::string> debug_history;  // the last error of each failed round
    bool surrender = false;

    double efficiency() const {
        return candidates_tried == 0 ? 0.0 : double(candidates_passed) / candidates_tried;
    }
};

extern const char* const CODING_SYSTEM_PROMPT;
extern const char* const DEBUG_SYSTEM_PROMPT;

// The code in one raw output: a python-tagged fence, else the first fenced piece, else the text from the
// signature's "def name" on, else the whole output; trimmed.
std::string extract_code(const std::string& output, const std::string& function_signature);

class SearchInference {
  public:
    explicit SearchInference(std::shared_ptr<CandidateSource> inference = nullptr,
                             std::shared_ptr<CodeExecutor> executor = nullptr, int n_candidates = 8,
                             int max_rounds = 5, std::vector<double> temperatures = {0.2, 0.4, 0.6, 0.8, 1.0},
                             int max_tokens = 512);

    SearchResult solve(const std::string& problem_description, const std::string& function_signature,
                       const std::string& test_cases, std::optional<int> n_candidates = std::nullopt);
    // The five counters and `solve_rate` ("50%"), `avg_rounds` ("2.5") and `avg_candidates` ("12"), as texts.
    common::Json stats() const;

  private:
    CandidateSource& source();
    CodeExecutor& executor();

    std::shared_ptr<CandidateSource> inference_;
    std::shared_ptr<CodeExecutor> executor_;
    int n_candidates_;
    int max_rounds_;
    std::vector<double> temperatures_;
    int max_tokens_;
    int total_searches_ = 0, total_solved_ = 0, total_rounds_ = 0, total_candidates_ = 0, surrendered_ = 0;
};

}  // namespace pipeline::brain::cognition
