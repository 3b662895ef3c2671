/*
 * Tests the search loop with a scripted source in place of a model, while candidates run in a real
 * code executor. The script receives the round number and batch size and returns raw outputs; the
 * source records each prompt, system prompt and size, so a test can check afterwards what the loop
 * asked for. Because the search shares ownership of the source, the test keeps its own pointer to
 * read those records. The last two tests check code extraction and the provider-backed source
 * without a search.
 */
#include "pipeline/brain/cognition/search_inference.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "pipeline/ai_client/mock_llm.h"

namespace pipeline::brain::cognition {
namespace {

// Answers each batch from a script and remembers what it was asked.
class ScriptedCandidateSource : public CandidateSource {
  public:
    explicit ScriptedCandidateSource(std::function<std::vector<std::string>(int round, int n)> script)
        : script_(std::move(script)) {}
    std::vector<std::string> generate_batch(const std::string& prompt, int n, const std::vector<double>& temperatures,
                                            int max_tokens, const std::string& system_prompt) override {
        prompts.push_back(prompt);
        sizes.push_back(n);
        systems.push_back(system_prompt);
        // These two checks run on each batch and hold only for searches built with the default
        // temperatures and token limit.
        EXPECT_EQ(temperatures, (std::vector<double>{0.2, 0.4, 0.6, 0.8, 1.0}));
        EXPECT_EQ(max_tokens, 512);
        // The size was already recorded above, so the count is the round number starting from 1.
        return script_(int(sizes.size()), n);
    }
    std::vector<std::string> prompts, systems;
    std::vector<int> sizes;

  private:
    std::function<std::vector<std::string>(int, int)> script_;
};

// Annotated, while the candidates below are not, so extraction has to match on `def add` alone.
const std::string kSearchSignature = "def add(a: int, b: int) -> int:";
const std::string kSearchTests = "assert add(2, 3) == 5";

TEST(SearchInferenceTest, KeepsTheShortestPassingCandidate) {
    const std::string longer = "def add(a, b):\n    total = a + b  # sum the two values\n    return total";
    const std::string shorter = "def add(a, b):\n    return a + b";
    auto source = std::make_shared<ScriptedCandidateSource>([&](int, int n) {
        // The other six candidates subtract, giving -1 where the test expects 5, so they run but
        // fail.
        std::vector<std::string> out(std::size_t(n), "def add(a, b):\n    return a - b");
        // The longer passing answer comes first and sits in a fence; the shorter one follows at
        // index 5 behind a line of prose. Choosing the first pass, or skipping extraction, would
        // fail the test.
        out[1] = "```python\n" + longer + "\n```";
        out[5] = "Here you go:\n" + shorter;
        return out;
    });
    SearchInference search(source, std::make_shared<CodeExecutor>(10));
    const SearchResult r = search.solve("Add two numbers", kSearchSignature, kSearchTests);
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.solution, shorter);
    EXPECT_EQ(r.candidates_tried, 8);
    EXPECT_EQ(r.candidates_passed, 2);
    // Two passing out of eight tried.
    EXPECT_DOUBLE_EQ(r.efficiency(), 0.25);
    EXPECT_EQ(r.rounds, 1);
    ASSERT_EQ(source->prompts.size(), 1u);
    EXPECT_EQ(source->prompts[0], "Problem: Add two numbers\nFunction signature: " + kSearchSignature +
                                      "\n\nWrite ONLY the function implementation. No test cases, no print.");
    EXPECT_EQ(source->systems[0], CODING_SYSTEM_PROMPT);
    EXPECT_EQ(search.stats()["solve_rate"], "100%");
}

// Follows a search in which no candidate can pass, from the first prompt to the surrender and the
// statistics.
TEST(SearchInferenceTest, SurrendersAfterFiveShrinkingRounds) {
    auto source = std::make_shared<ScriptedCandidateSource>(
        [](int, int n) { return std::vector<std::string>(std::size_t(n), "def add(a, b):\n    return 0"); });
    SearchInference search(source, std::make_shared<CodeExecutor>(10));
    const SearchResult r = search.solve("Add", kSearchSignature, kSearchTests);
    EXPECT_TRUE(r.surrender);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.rounds, 5);
    EXPECT_EQ(r.candidates_tried, 24);
    // 8 is halved to 4, and the floor of 4 holds from there: 8 + 4 × 4 makes the 24 tried.
    EXPECT_EQ(source->sizes, (std::vector<int>{8, 4, 4, 4, 4}));
    ASSERT_EQ(r.debug_history.size(), 5u);
    EXPECT_NE(r.debug_history[0].find("AssertionError"), std::string::npos);
    EXPECT_EQ(source->systems[1], DEBUG_SYSTEM_PROMPT);
    // The retry prompt must hold the recorded error unchanged, which ties `debug_history` to what
    // the model was shown.
    EXPECT_EQ(source->prompts[1], "Problem: Add\nFunction signature: " + kSearchSignature +
                                      "\n\nPrevious attempt failed with error:\n" + r.debug_history[0] +
                                      "\n\nFix the solution. Output ONLY the corrected function.");
    const auto stats = search.stats();
    EXPECT_EQ(stats["surrendered"], 1);
    EXPECT_EQ(stats["avg_rounds"], "5.0");
    EXPECT_EQ(stats["avg_candidates"], "24");
    // A new object has no searches to divide by and reports "0", not "0.0".
    EXPECT_EQ(SearchInference().stats()["avg_rounds"], "0");
}

TEST(SearchInferenceTest, SmallFirstBatchEmptyBatchesAndSourceErrors) {
    auto empty = std::make_shared<ScriptedCandidateSource>([](int, int) { return std::vector<std::string>{}; });
    SearchInference search(empty, std::make_shared<CodeExecutor>(10));
    const SearchResult r = search.solve("Add", kSearchSignature, kSearchTests, 3);
    // Half of 3 is 1, so the floor of 4 raises the second batch above the first.
    EXPECT_EQ(empty->sizes, (std::vector<int>{3, 4, 4, 4, 4}));
    EXPECT_EQ(r.candidates_tried, 0);
    EXPECT_DOUBLE_EQ(r.efficiency(), 0.0);
    // Nothing ran, so there is no error text, yet each failed round still adds its entry.
    EXPECT_EQ(r.debug_history, std::vector<std::string>(5, ""));

    auto failing = std::make_shared<ScriptedCandidateSource>(
        [](int, int) -> std::vector<std::string> { throw std::runtime_error("no generate_batch"); });
    SearchInference broken(failing, std::make_shared<CodeExecutor>(10));
    // The source's exception leaves `solve` unchanged; it is not turned into a surrender.
    EXPECT_THROW(broken.solve("Add", kSearchSignature, kSearchTests), std::runtime_error);
}

TEST(SearchInferenceTest, ExtractsCodeFromRawOutputs) {
    // One case for each way through the extraction, in order: a tagged fence, a tag on its own
    // line after the fence, an untagged fence, prose before the signature's `def add`, and bare
    // text that is only trimmed.
    const struct {
        std::string output;
        std::string code;
    } cases[] = {
        {"Sure:\n```python\ndef add(a, b):\n    return a + b\n```\nDone", "def add(a, b):\n    return a + b"},
        {"```\npython\ndef add(a, b): return a+b\n```", "def add(a, b): return a+b"},
        {"```def add(a, b): pass```", "def add(a, b): pass"},
        {"I think:\ndef add(a, b):\n    return a + b\n", "def add(a, b):\n    return a + b"},
        {"  return a + b  ", "return a + b"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_code(c.output, kSearchSignature), c.code) << c.output;
    // A signature without `def ` skips the name search, leaving the whole output trimmed.
    EXPECT_EQ(extract_code(" x = 1 ", "lambda"), "x = 1");
}

TEST(SearchInferenceTest, DefaultSourceAsksTheProviderOncePerCandidate) {
    auto mock = std::make_shared<ai_client::MockLLMProvider>(
        std::vector<std::string>{"def add(a, b):\n    return a + b"}, std::vector<std::pair<std::string, std::string>>{},
        0.0);
    LLMCandidateSource source(mock);
    // Three candidates from one temperature: the number of calls follows `n`, not the length of
    // the temperature list.
    const auto outputs = source.generate_batch("p", 3, {0.2}, 512, "sys");
    EXPECT_EQ(outputs.size(), 3u);
    ASSERT_EQ(mock->call_log().size(), 3u);
    // The last call is checked, showing that the system prompt is sent again with each request.
    EXPECT_EQ(mock->call_log()[2].system, "sys");
}

}  // namespace
}  // namespace pipeline::brain::cognition
