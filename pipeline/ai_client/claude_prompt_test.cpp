/*
 * Checks the static prompt and extraction helpers of ClaudeCLI by comparing their output with
 * literal strings and JSON values, without creating a client. The prompt tests cover empty
 * context, section order and the character limits; the others cover the token estimate and how
 * code and JSON are pulled out of a response. The tests share only the thai_text helper and no
 * state, so they can run in any order.
 */
#include <string>

#include <gtest/gtest.h>

#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"

namespace pipeline::ai_client {
namespace {

using common::Json;

// Three-byte characters make byte and character counts differ, so a limit applied to bytes would
// fail these tests.
std::string thai_text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\xE0\xB8\x81";  // ก, three bytes, one character
    return s;
}

TEST(ClaudePromptTest, EmptyContextLeavesThePromptUnchanged) {
    // Covers the ways a section can be empty: no context object, empty containers, an empty string
    // and null. The key "other" is one build_prompt does not read.
    const Json empties[] = {Json(), Json::object(),
                            Json{{"readonly_contents", Json::object()},
                                 {"related_code", Json::object()},
                                 {"stack", Json::object()},
                                 {"conventions", Json::array()}},
                            Json{{"stack", ""}, {"conventions", nullptr}, {"other", "ignored"}}};
    for (const auto& context : empties) EXPECT_EQ(ClaudeCLI::build_prompt("Task text", context), "Task text");
}

TEST(ClaudePromptTest, SectionsFollowTheTaskEachAfterAnEmptyLine) {
    // The keys are listed in the reverse of the expected order, so the output order has to come
    // from build_prompt.
    const Json context = {{"conventions", Json::array({"pep8"})},
                          {"stack", {{"lang", "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"}, {"v", {1, 2.5}}}},
                          {"related_code", {{"b.py", "y"}}},
                          {"readonly_contents", {{"a.py", "x = 1"}}}};
    EXPECT_EQ(ClaudeCLI::build_prompt("Task", context),
              "Task\n\n## Reference Files\n\n### a.py\n```\nx = 1\n```\n\n## Existing Code\n\n### b.py\n```\ny\n```"
              "\n\n## Tech Stack\n{\n  \"lang\": \"\\u0e44\\u0e17\\u0e22\",\n  \"v\": [\n    1,\n    2.5\n  ]\n}"
              "\n\n## Conventions\n[\n  \"pep8\"\n]");
}

TEST(ClaudePromptTest, FilesAndTheWholePromptAreCutByCharacters) {
    const std::string long_file = thai_text(30001);
    const std::string with_file =
        ClaudeCLI::build_prompt("T", Json{{"readonly_contents", {{"big.txt", long_file}}}});
    // The notice belongs to the file text, so it sits before the closing fence.
    EXPECT_EQ(with_file, "T\n\n## Reference Files\n\n### big.txt\n```\n" + thai_text(30000) +
                             "\n... [TRUNCATED — 30001 chars total, showing first 30000]\n```");
    const std::string exact_file = thai_text(30000);
    // A notice would stand between the text and the fence, so finding the two adjacent shows that
    // exactly 30000 characters are not cut.
    EXPECT_NE(ClaudeCLI::build_prompt("T", Json{{"related_code", {{"f", exact_file}}}}).find(exact_file + "\n```"),
              std::string::npos);

    const std::string at_limit = thai_text(MAX_PROMPT_CHARS);
    EXPECT_EQ(ClaudeCLI::build_prompt(at_limit, Json()), at_limit);
    const std::string over = thai_text(MAX_PROMPT_CHARS + 1);
    EXPECT_EQ(ClaudeCLI::build_prompt(over, Json()),
              thai_text(MAX_PROMPT_CHARS) + "\n\n... [PROMPT TRUNCATED — exceeded limit]");
}

TEST(ClaudePromptTest, TokenEstimateCountsCharacters) {
    EXPECT_EQ(ClaudeCLI::estimate_tokens("0123456789"), 2);
    // Nine characters give 9 / 4 = 2; their 27 bytes would give 6.
    EXPECT_EQ(ClaudeCLI::estimate_tokens(thai_text(9)), 2);
    EXPECT_EQ(ClaudeCLI::estimate_tokens(""), 0);
}

TEST(ClaudePromptTest, ExtractCodeKeepsBlockLinesOnly) {
    struct Case {
        const char* response;
        const char* code;
    };
    const Case cases[] = {
        {"Here:\n```python\na = 1\n```\nSome prose between\n```\nb = 2\n```\nbye", "a = 1\nb = 2"},
        {"```\nx\n  ```js\ny\n```", "x\n  ```js\ny"},  // an opening-looking line inside a block is code
        {"```\nunclosed\nstill code", "unclosed\nstill code"},
        {"  just prose, no fences  ", "  just prose, no fences  "},  // nothing collected: unchanged
        {"```\n```", "```\n```"},
    };
    for (const auto& c : cases) EXPECT_EQ(ClaudeCLI::extract_code(c.response), c.code) << c.response;
}

TEST(ClaudePromptTest, ExtractJsonTriesWholeThenFenceThenBraces) {
    struct Case {
        std::string response;
        Json expected;
    };
    // In the nested case the inner "}" is followed by another "}" and not by a fence, so only the
    // outer one ends the object. In the "{bad}" case both the fence and the brace attempts fail,
    // which leaves the empty object.
    const Case cases[] = {
        {" [1, 2] ", Json::array({1, 2})},
        {"Here it is:\n```json\n{\"a\": {\"b\": 2}}\n```\nthanks", Json{{"a", {{"b", 2}}}}},
        {"```\n{\"x\": 1}\n```", Json{{"x", 1}}},
        {"first {\"a\": 1} then {\"b\": 2} end", Json::object()},  // first brace to last brace is not JSON
        {"see {\"k\": [1, {\"z\": 0}]} above", Json{{"k", {1, {{"z", 0}}}}}},
        {"```json\n{bad}\n```", Json::object()},
        {"", Json::object()},
        {"no braces at all", Json::object()},
    };
    for (const auto& c : cases) EXPECT_EQ(ClaudeCLI::extract_json(c.response), c.expected) << c.response;
}

// No time is measured, so a quadratic search would show only as a very slow run: 60000 openings,
// each scanning 150000 characters on average, make 9 billion steps.
TEST(ClaudePromptTest, ExtractJsonStaysLinearOnHostileAnswers) {
    std::string openings;
    while (openings.size() < 300000) openings += "```{ ";  // many fences that never close
    EXPECT_EQ(ClaudeCLI::extract_json(openings), Json::object());

    std::string braces(300000, '}');
    braces.insert(0, "{");
    EXPECT_EQ(ClaudeCLI::extract_json(braces), Json::object());

    std::string long_prose(300000, 'x');
    const Json ok = {{"ok", true}};
    EXPECT_EQ(ClaudeCLI::extract_json(long_prose + "\n```json\n{\"ok\": true}\n```"), ok);
}

}  // namespace
}  // namespace pipeline::ai_client
