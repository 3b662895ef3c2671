/*
 * Turns a problem statement into tested code by generating, running and retrying. `solve` builds a
 * prompt, gets raw outputs from the candidate source, passes each through `extract_code`, and runs
 * the result with the tests in the executor. A round with a passing candidate ends the search; a
 * failed one leaves only its last error, which shapes the next prompt. Counters on the object add
 * up over calls to `solve` and feed `stats`, while the result struct describes a single call.
 */
#include "pipeline/brain/cognition/search_inference.h"

#include <algorithm>
#include <chrono>

#include <spdlog/spdlog.h>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/ai_client/llm_provider.h"

namespace pipeline::brain::cognition {

using common::Json;

// The `extern` declarations in the header give these constants external linkage; without them a
// const at namespace scope would be private to this translation unit.
const char* const CODING_SYSTEM_PROMPT =
    "You are an expert competitive programmer. Write clean, efficient Python code. Only output the function "
    "implementation, no explanations.";
const char* const DEBUG_SYSTEM_PROMPT =
    "You are debugging a Python solution. Fix the error and output ONLY the corrected function. No explanations, "
    "no test cases.";

namespace {

spdlog::logger& search_inference_log() { return common::logger("pipeline.brain.search_inference"); }

}  // namespace

LLMCandidateSource::LLMCandidateSource(std::shared_ptr<ai_client::LLMProvider> provider)
    : provider_(std::move(provider)) {
    // Replacing a null provider here lets `generate_batch` dereference the pointer without a
    // check.
    if (!provider_) provider_ = std::make_shared<ai_client::ClaudeAPIProvider>();
}

// Makes `n` calls one after another, so the time grows with `n`. An exception from a call passes
// through and drops the outputs already gathered. Zero or a negative `n` gives an empty batch.
std::vector<std::string> LLMCandidateSource::generate_batch(const std::string& prompt, int n,
                                                            const std::vector<double>& /*temperatures*/,
                                                            int /*max_tokens*/, const std::string& system_prompt) {
    std::vector<std::string> outputs;
    for (int i = 0; i < n; ++i) outputs.push_back(provider_->generate(prompt, Json(), system_prompt));
    return outputs;
}

// Tries the most specific form first, since a tagged fence is the surest sign of code, and falls
// through to looser ones. It does not check that the result is Python; a wrong guess simply fails
// when it is run.
std::string extract_code(const std::string& output, const std::string& function_signature) {
    static const std::string fence = "```";
    if (const auto at = output.find(fence + "python"); at != std::string::npos) {
        // Skips the three backticks and the six letters of `python`.
        const std::size_t start = at + fence.size() + 6;
        // A missing closing fence, as in an output cut off by a length limit, takes everything to
        // the end.
        const auto end = output.find(fence, start);
        return common::strip(output.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    if (output.find(fence) != std::string::npos) {
        const auto pieces = common::split(output, fence);
        // Three pieces mean an opening and a closing fence: the text before, the code, and the
        // text after. With a single fence the search goes on to the signature below.
        if (pieces.size() >= 3) {
            std::string code = common::strip(pieces[1]);
            // Reached when the tag is separated from the fence, for example by a newline, so the
            // tagged search above missed it.
            if (code.starts_with("python")) code = code.substr(6);
            return common::strip(code);
        }
    }
    if (function_signature.find("def ") != std::string::npos) {
        // Cuts `def add(a: int, b: int) -> int:` to `def add`, so an output that leaves out the
        // annotations still matches. Text after the function is kept.
        const std::string head = function_signature.substr(0, function_signature.find('('));
        if (const auto at = output.find(head); at != std::string::npos) return common::strip(output.substr(at));
    }
    return common::strip(output);
}

SearchInference::SearchInference(std::shared_ptr<CandidateSource> inference, std::shared_ptr<CodeExecutor> executor,
                                 int n_candidates, int max_rounds, std::vector<double> temperatures, int max_tokens)
    : inference_(std::move(inference)),
      executor_(std::move(executor)),
      n_candidates_(n_candidates),
      max_rounds_(max_rounds),
      temperatures_(std::move(temperatures)),
      max_tokens_(max_tokens) {}

// Creates the default source on first need. Other methods must go through this accessor, because
// the pointer may still be null.
CandidateSource& SearchInference::source() {
    if (!inference_) inference_ = std::make_shared<LLMCandidateSource>();
    return *inference_;
}

CodeExecutor& SearchInference::executor() {
    if (!executor_) executor_ = std::make_shared<CodeExecutor>(10, 10000, true);
    return *executor_;
}

// Runs up to `max_rounds_` rounds and returns on the first with a passing candidate. With zero
// rounds allowed it surrenders at once, without asking the source.
SearchResult SearchInference::solve(const std::string& problem_description, const std::string& function_signature,
                                    const std::string& test_cases, std::optional<int> n_candidates) {
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Counted before any work, so a search that ends in an exception from the source still counts
    // in the averages, though it is neither solved nor surrendered.
    ++total_searches_;
    SearchResult result;
    int n = n_candidates.value_or(n_candidates_);
    // Repeated in each round's prompt, because a retry carries nothing else over but the last
    // error; the failed code itself is not sent.
    const std::string head = "Problem: " + problem_description + "\nFunction signature: " + function_signature;
    std::string prompt = head + "\n\nWrite ONLY the function implementation. No test cases, no print.";

    for (int round = 1; round <= max_rounds_; ++round) {
        ++result.rounds;
        ++total_rounds_;
        search_inference_log().info("  Search round {}/{}: generating {} candidates", round, max_rounds_, n);
        const auto outputs = source().generate_batch(prompt, n, temperatures_, max_tokens_,
                                                     round == 1 ? CODING_SYSTEM_PROMPT : DEBUG_SYSTEM_PROMPT);
        std::vector<std::string> passing;
        // Stays empty when the batch is empty, and an empty entry then goes into the debug
        // history.
        std::string last_error;
        for (const auto& output : outputs) {
            const std::string code = extract_code(output, function_signature);
            ++result.candidates_tried;
            ++total_candidates_;
            // The whole batch is run even after a pass, since the shortest passing candidate can
            // only be chosen once all are known.
            const ExecutionResult run = executor().execute(code, test_cases);
            // Each failure overwrites the one before, so the last failing candidate's error is
            // what the next round sees.
            if (run.passed) passing.push_back(code);
            else last_error = common::cp_prefix(run.stderr_text, 500);
        }
        if (!passing.empty()) {
            // On equal length the earlier candidate wins, as `min_element` returns the first
            // minimum.
            const auto shortest = std::min_element(passing.begin(), passing.end(), [](const auto& a, const auto& b) {
                return common::cp_length(a) < common::cp_length(b);
            });
            result.solution = *shortest;
            result.passed = true;
            result.candidates_passed = int(passing.size());
            ++total_solved_;
            search_inference_log().info("  ✓ Solved in round {} — {}/{} passed", round, passing.size(), n);
            result.elapsed = elapsed();
            return result;
        }
        result.debug_history.push_back(last_error);
        search_inference_log().info("  ✗ Round {}: 0/{} passed — self-debugging...", round, n);
        prompt = head + "\n\nPrevious attempt failed with error:\n" + last_error +
                 "\n\nFix the solution. Output ONLY the corrected function.";
        // Halves the batch but never goes below 4: 8 gives 4, 4, 4, 4, or 24 candidates over five
        // rounds. A first batch of 3 therefore grows to 4.
        n = std::max(4, n / 2);
    }
    result.surrender = true;
    ++surrendered_;
    search_inference_log().info("  ✗ Surrendered after {} rounds — 0/{} passed", max_rounds_,
                                result.candidates_tried);
    result.elapsed = elapsed();
    return result;
}

// The `any` flag guards the divisions before the first search. One solved search out of two gives
// "50%".
Json SearchInference::stats() const {
    const bool any = total_searches_ > 0;
    return Json{{"total_searches", total_searches_},
                {"total_solved", total_solved_},
                {"total_rounds", total_rounds_},
                {"total_candidates", total_candidates_},
                {"surrendered", surrendered_},
                {"solve_rate", any ? common::fixed_text(100.0 * total_solved_ / total_searches_, 0) + "%" : "0%"},
                {"avg_rounds", any ? common::fixed_text(double(total_rounds_) / total_searches_, 1) : "0"},
                {"avg_candidates", any ? common::fixed_text(double(total_candidates_) / total_searches_, 0) : "0"}};
}

}  // namespace pipeline::brain::cognition
