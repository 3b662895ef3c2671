/*
 * Runs each thinking strategy once with a scripted generator and verifier, joins the prompts it
 * sent and compares them with that strategy's stored text. Replies, verifier results and the
 * choice of domains are all fixed, so two runs send the same prompts. A change in the wording,
 * number or order of prompts therefore shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/cognition/thinking.h"

namespace pipeline::brain::cognition {
namespace {

using common::Json;

// Every prompt a strategy sends for the problem "เรียง list" with a fixed reply, compared byte for byte with
// testdata/thinking_prompts/<type>.txt (prompts separated by a line "=====").
// VELK_UPDATE_GOLDEN=1 rewrites the files.
TEST(ThinkingGoldenTest, PromptsMatchTheGoldenFiles) {
    const std::filesystem::path dir =
        std::filesystem::path(VELK_TEST_SOURCE_DIR) / "pipeline" / "brain" / "cognition" / "testdata" /
        "thinking_prompts";
    // Whatever value the variable has, 0 included, it switches to rewriting, and then nothing is
    // compared.
    const bool update = std::getenv("VELK_UPDATE_GOLDEN") != nullptr;
    const Json context{{"memory_hint", "ใช้ sorted()"}, {"difficulty", "hard"}};
    for (const auto type : kAllThinkingTypes) {
        std::vector<std::string> prompts;
        // The reply holds "assumption" and "INCONSISTENT" so the rethinking branches run too.
        const Generator generator = [&](const std::string& prompt) {
            prompts.push_back(prompt);
            return std::string("ผลลัพธ์ assumption INCONSISTENT #") + std::to_string(prompts.size());
        };
        int calls = 0;
        const Verifier verifier = [&](const std::string&) -> bool {
            // The count starts again for each type, so a strategy's first check throws and its
            // later ones fail plainly.
            if (++calls == 1) throw std::runtime_error("NameError: x");
            return false;
        };
        if (type == ThinkingType::cross_domain) {
            // A fixed picker that takes the last index keeps the chosen domains the same on each
            // run.
            const CrossDomainAnalogyStrategy fixed(3, [](std::size_t bound) { return bound - 1; });
            fixed.execute("เรียง list", context, generator, verifier);
        } else {
            execute_thinking(type, "เรียง list", context, generator, verifier);
        }
        std::string text;
        for (std::size_t i = 0; i < prompts.size(); ++i) text += (i ? "\n=====\n" : "") + prompts[i];
        const auto path = dir / (std::string(thinking_type_value(type)) + ".txt");
        if (update) {
            std::filesystem::create_directories(dir);
            std::ofstream(path, std::ios::binary) << text;
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        // A missing file ends the whole test here, while a mismatch below still lets the remaining
        // types run.
        ASSERT_TRUE(in) << path;
        std::stringstream golden;
        golden << in.rdbuf();
        EXPECT_EQ(text, golden.str()) << thinking_type_value(type);
    }
}

}  // namespace
}  // namespace pipeline::brain::cognition
