/*
 * Checks the strategies from outside through execute_thinking, using a scripted generator and
 * small verifiers in place of a model. The tests cover how many prompts each strategy sends, what
 * it returns without a generator, which answer it selects with what confidence, and the exact
 * prompt wording. Every scripted thinker records its prompts in order, so an index into that list
 * stands for a step of the strategy. Verifier exceptions are expected to be absorbed, generator
 * exceptions to reach the caller.
 */
#include "pipeline/brain/cognition/thinking.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"

namespace pipeline::brain::cognition {
namespace {

using common::Json;

// A generator that records every prompt and answers from a function of the call number.
struct ScriptedThinker {
    std::vector<std::string> prompts;
    std::function<std::string(std::size_t, const std::string&)> answer = [](std::size_t, const std::string&) {
        return std::string("answer");
    };
    // The returned function holds a pointer to this object, so the object must stay in place for
    // as long as the generator is used. The prompt is stored before the answer is made, so call
    // numbers start at 1.
    Generator generator() {
        return [this](const std::string& prompt) {
            prompts.push_back(prompt);
            return answer(prompts.size(), prompt);
        };
    }
};

TEST(ThinkingTest, CallCountsPerStrategy) {
    const Verifier never = [](const std::string&) { return false; };
    const Verifier always = [](const std::string&) { return true; };
    // Each row gives a strategy, the one reply it gets to every prompt, and the number of prompts
    // that must result. Some types appear twice because the reply, the context or the verifier
    // changes the path taken.
    const struct {
        ThinkingType type;
        std::string reply;
        Json context;
        Verifier verifier;
        std::size_t calls;
    } cases[] = {
        {ThinkingType::first_principles, "plain", {}, nullptr, 4},
        // Its own question mentions "assumption", so a reply that echoes it always triggers a rethink.
        {ThinkingType::first_principles, "this assumption holds", {}, nullptr, 7},
        {ThinkingType::cross_domain, "x", {}, nullptr, 4},
        {ThinkingType::hypothesis_test, "x", {}, nullptr, 3},
        {ThinkingType::pattern_cache, "x", {}, nullptr, 1},
        {ThinkingType::adversarial, "x", {}, nullptr, 5},
        {ThinkingType::explain_simply, "CONSISTENT", {}, nullptr, 3},
        {ThinkingType::explain_simply, "ไม่สอดคล้อง", {}, nullptr, 4},
        {ThinkingType::pattern_fusion, "x", {}, nullptr, 2},
        {ThinkingType::pattern_fusion, "x", Json{{"similar_patterns", {"two pointers"}}}, nullptr, 1},
        {ThinkingType::meta_cognition, "x", {}, nullptr, 1},
        {ThinkingType::fail_fast, "x", {}, never, 3},
        {ThinkingType::fail_fast, "x", {}, always, 1},
        {ThinkingType::dual_system, "x", {}, always, 1},
        {ThinkingType::dual_system, "x", {}, never, 3},
        {ThinkingType::divergent, "x", {}, nullptr, 5},
        {ThinkingType::multi_perspective, "x", {}, nullptr, 6},
    };
    // A fresh thinker per row keeps the prompt counts apart.
    for (const auto& c : cases) {
        ScriptedThinker thinker;
        thinker.answer = [&](std::size_t, const std::string&) { return c.reply; };
        const ThinkingResult r = execute_thinking(c.type, "p", c.context, thinker.generator(), c.verifier);
        EXPECT_EQ(thinker.prompts.size(), c.calls) << thinking_type_value(c.type) << " " << c.reply;
        EXPECT_EQ(r.thinking_type, c.type);
    }
    ScriptedThinker thinker;
    thinker.answer = [](std::size_t, const std::string&) { return std::string("x"); };
    // When no check passes, the last reply is still returned, but with the low confidence of 0.3
    // to mark it as unverified.
    const auto r = execute_thinking(ThinkingType::dual_system, "p", {}, thinker.generator(), never);
    EXPECT_EQ(r.answer, "x");
    EXPECT_DOUBLE_EQ(r.confidence, 0.3);
}

TEST(ThinkingTest, WithoutAGenerator) {
    for (const auto type : kAllThinkingTypes) {
        const ThinkingResult r = execute_thinking(type, "p");
        // These two don't report the missing generator as an error, so they are checked on their
        // own below. They still run in the loop, which shows that they don't throw.
        if (type == ThinkingType::meta_cognition || type == ThinkingType::fail_fast) continue;
        EXPECT_DOUBLE_EQ(r.confidence, 0.0);
        // The extra parentheses are needed because the macro would take the comma inside the
        // braces as an argument separator.
        EXPECT_EQ(r.metadata, (Json{{"error", "no generator"}})) << thinking_type_value(type);
        EXPECT_EQ(r.step_count(), 0u);
    }
    const ThinkingResult fail_fast = execute_thinking(ThinkingType::fail_fast, "p");
    EXPECT_TRUE(fail_fast.metadata.empty());
    const ThinkingResult meta = execute_thinking(ThinkingType::meta_cognition, "p", Json{{"difficulty", "hard"}});
    // Compared with a tolerance, so a rounding error in the last digits doesn't fail the test.
    EXPECT_NEAR(meta.confidence, 0.3, 1e-12);
    EXPECT_FALSE(meta.answer);
    EXPECT_EQ(meta.metadata.size(), 2u);
    // An unknown name gives an error in the metadata instead of an exception.
    EXPECT_EQ(execute_thinking("no_such_type", "p").metadata,
              (Json{{"error", "Strategy not implemented: no_such_type"}}));
}

TEST(ThinkingTest, SelectionAndVerification) {
    ScriptedThinker hyp;
    const auto first = execute_thinking(ThinkingType::hypothesis_test, "p", {}, hyp.generator());
    EXPECT_EQ(first.answer, "answer");
    // Without a verifier no hypothesis counts as passed, yet an answer is still returned, at
    // confidence 0.2.
    EXPECT_DOUBLE_EQ(first.confidence, 0.2);
    EXPECT_EQ(first.metadata["n_passed"], 0);

    ScriptedThinker divergent;
    divergent.answer = [](std::size_t n, const std::string&) {
        // Two of the five ideas pass the 25 character check: 40 letters on call 2 and 25 on call
        // 4; "fails" has only 5. The shorter one must win although it came later, and call 4
        // belongs to the fourth style, "opposite". Taking the first passing idea would give the 40
        // letters instead.
        return n == 2 ? std::string(40, 'a') : n == 4 ? std::string(25, 'b') : std::string("fails");
    };
    const Verifier long_enough = [](const std::string& a) { return a.size() >= 25; };
    const auto ideas = execute_thinking(ThinkingType::divergent, "p", {}, divergent.generator(), long_enough);
    EXPECT_EQ(ideas.answer, std::string(25, 'b'));
    EXPECT_DOUBLE_EQ(ideas.confidence, 0.9);
    EXPECT_EQ(ideas.metadata["best_style"], "opposite");

    // A raising verifier leaves the confidence as it was.
    ScriptedThinker raised;
    const Verifier boom = [](const std::string&) -> bool { throw std::runtime_error("verifier down"); };
    EXPECT_DOUBLE_EQ(execute_thinking(ThinkingType::adversarial, "p", {}, raised.generator(), boom).confidence, 0.7);
    ScriptedThinker meta;
    EXPECT_DOUBLE_EQ(execute_thinking(ThinkingType::meta_cognition, "p", {}, meta.generator(), boom).confidence, 0.3);
}

TEST(ThinkingTest, PromptTextsAreExact) {
    // Thai answer of 301 code points: the why-question quotes the first 300.
    const std::string long_answer = common::join(std::vector<std::string>(301, "ก"), "");
    ScriptedThinker fp;
    // Each of these letters takes three bytes in UTF-8, so the answer is 903 bytes long and the
    // quoted part 900. A cut at 300 bytes would leave just 100 letters and fail the comparison.
    fp.answer = [&](std::size_t, const std::string&) { return long_answer; };
    execute_thinking(ThinkingType::first_principles, "เรียงลำดับ", {}, fp.generator());
    EXPECT_EQ(fp.prompts[0], "Problem: เรียงลำดับ\nOutput the solution:");
    EXPECT_EQ(fp.prompts[1], "คำตอบปัจจุบัน: " + common::cp_prefix(long_answer, 300) +
                                 "\n\nทำไมถึงตอบแบบนี้?\nมี assumption อะไรซ่อนอยู่?\nถ้า assumption นั้นผิดล่ะ?\nตอบสั้นๆ:");

    ScriptedThinker ff;
    int calls = 0;
    // The first check throws, so the second prompt must quote the exception text; the first prompt
    // must have no such line.
    const Verifier raise_once = [&](const std::string&) -> bool {
        if (++calls == 1) throw std::runtime_error("IndexError: list index out of range");
        return false;
    };
    execute_thinking(ThinkingType::fail_fast, "sum", {}, ff.generator(), raise_once);
    EXPECT_EQ(ff.prompts[0], "Problem: sum\nStrategy: Write the simplest possible solution. Brute force is OK.\n"
                             "Output ONLY the function implementation.");
    EXPECT_EQ(ff.prompts[1], "Problem: sum\nStrategy: Write an optimized solution using appropriate data "
                             "structures.\nPrevious attempt failed with: IndexError: list index out of range\n"
                             "Output ONLY the function implementation.");

    ScriptedThinker cache;
    execute_thinking(ThinkingType::pattern_cache, "sum", Json{{"similar_solved", {"def a(): pass", "def b(): pass"}}},
                     cache.generator());
    // Examples are numbered from 1 and each ends with a line break, so the blank lines before the
    // new problem come from both the examples and the template.
    EXPECT_EQ(cache.prompts[0], "ตัวอย่างที่เคยทำสำเร็จ:\nExample 1:\ndef a(): pass\n\nExample 2:\ndef b(): pass\n"
                                "\n\nโจทย์ใหม่: sum\nทำแบบเดียวกัน:\nOutput ONLY the solution:");

    ScriptedThinker fusion;
    execute_thinking(ThinkingType::pattern_fusion, "sum", Json{{"similar_patterns", {"prefix sums"}}},
                     fusion.generator());
    // With patterns already in the context, the search prompt is skipped and the fusing prompt is
    // the first one sent.
    EXPECT_EQ(fusion.prompts[0], "Problem: sum\n\nPatterns ที่คล้ายกัน:\n- prefix sums\n\nลอง \"ผสม\" หลาย patterns "
                                 "เข้าด้วยกัน\nสร้างวิธีแก้ใหม่ที่ไม่เคยมีมาก่อน:\nOutput ONLY the solution:");

    ScriptedThinker team;
    execute_thinking(ThinkingType::multi_perspective, "sum", {}, team.generator());
    // Index 4 is the fifth and last persona, and index 5 is the synthesis. The search below starts
    // at the last labelled reply, so it also shows that no reply follows it.
    EXPECT_EQ(team.prompts[4], "คุณเป็น security researcher จะโจมตีหรือ break โค้ดนี้อย่างไร\n\nProblem: sum\n"
                               "ให้ความเห็นจากมุมมองของคุณ + เสนอวิธีแก้:");
    EXPECT_NE(team.prompts[5].find("- hacker: answer\n\nสังเคราะห์คำตอบที่ดีที่สุดจากทุกมุมมอง:"), std::string::npos);

    ScriptedThinker analogy;
    // A picker stuck at 0 still has to give three different domains, the first three in table
    // order, so a domain once picked isn't offered again.
    const CrossDomainAnalogyStrategy fixed(3, [](std::size_t) { return std::size_t(0); });
    const auto r = fixed.execute("sum", {}, analogy.generator());
    EXPECT_EQ(r.metadata["domains"], Json::array({"การทำอาหาร", "ดนตรี", "กีฬา"}));
    EXPECT_EQ(analogy.prompts[1], "Problem: sum\n\nถ้าปัญหานี้เกิดขึ้นในโลกของ ดนตรี จะแก้อย่างไร?\n"
                                  "แล้วเอาวิธีนั้นกลับมาใช้กับปัญหาเดิมได้อย่างไร?\nตอบสั้นๆ:");
}

TEST(ThinkingTest, GeneratorErrorsReachTheCaller) {
    // Unlike a failing verifier, a failing generator leaves the strategy nothing to work with, so
    // its exception isn't turned into a result.
    const Generator broken = [](const std::string&) -> std::string { throw std::runtime_error("model down"); };
    EXPECT_THROW(execute_thinking(ThinkingType::divergent, "p", {}, broken), std::runtime_error);
}

}  // namespace
}  // namespace pipeline::brain::cognition
