/*
 * Checks the three providers from the outside: names, limits, answers and refusals. The Claude
 * provider is pointed at a fake program through PATH, the local one only has to throw, and the
 * hybrid one runs a small Python package that the test writes into a temporary data folder.
 * Environment changes go through a TempRoot and come before the provider that depends on them is
 * built or called.
 */
#include "pipeline/ai_client/llm_provider.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/test_support.h"
#include "pipeline/ai_client/hybrid_provider.h"

namespace pipeline::ai_client {
namespace {

namespace fs = std::filesystem;

TEST(LLMProviderTest, ClaudeAPIProviderNamesItselfAndItsBreakerAfterTheModel) {
    common::testing::TempRoot root;
    const char* path = std::getenv("PATH");
    // The fakes folder goes first on PATH, so a program there is found before an installed one of
    // the same name; the old PATH stays behind it for everything else.
    root.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
    root.set("FAKE_CLAUDE_ANSWER", "provider answer");
    root.unset("FAKE_CLAUDE_LOG");
    ClaudeAPIProvider provider("haiku", 15);
    EXPECT_EQ(provider.provider_name(), "claude-api:haiku");
    EXPECT_EQ(provider.breaker().name(), "claude-provider:haiku");
    EXPECT_EQ(provider.breaker().failure_threshold(), 3);
    EXPECT_EQ(provider.throttle().rpm(), 20);
    // Ten characters divided by 4 is 2.5, rounded down to 2.
    EXPECT_EQ(provider.estimate_tokens("0123456789"), 2);
    EXPECT_EQ(provider.generate("task"), "provider answer");
    EXPECT_EQ(provider.agenerate("task", common::Json(), "system"), "provider answer");

    // An open provider breaker answers the empty text without asking the client.
    for (int i = 0; i < 3; ++i) {
        // The failures are fed straight to the provider's breaker, because the client itself
        // answers a failed tool with empty text and would not trip it. Three throws reach the
        // threshold of 3 checked above.
        try {
            provider.breaker().call([]() -> int { throw std::runtime_error("unexpected"); });
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_EQ(provider.generate("task"), "");
    EXPECT_EQ(provider.agenerate("task"), "");
}

TEST(LLMProviderTest, LocalProviderAlwaysRefusesNamingItsAddress) {
    common::testing::TempRoot root;
    // Must be set before the provider is built, since the constructor copies the address.
    root.set("VELK_LOCAL_LLM_URL", "http://127.0.0.1:8123");
    LocalLLMProvider local;
    EXPECT_EQ(local.provider_name(), "local:not-configured");
    EXPECT_EQ(LocalLLMProvider("http://x:1", "qwen").provider_name(), "local:qwen");
    try {
        local.generate("p");
        FAIL();
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(),
                     "LocalLLMProvider requires Mac Studio 512GB setup. Configure endpoint at http://127.0.0.1:8123");
    }
    EXPECT_THROW(local.agenerate("p"), NotImplementedError);
}

// A tiny stand-in for the outside hybrid package: it echoes what it was given and prints noise of its own.
void write_hybrid_fixture(const fs::path& data_home) {
    const fs::path pkg = data_home / "projects" / "hybrid-mode-for-plovex" / "hybrid_mode_for_plovex";
    fs::create_directories(pkg);
    // The temporary stream is closed at the end of this statement, so the module is complete on
    // disk before Python imports it.
    std::ofstream(pkg / "__init__.py") << R"PY(
import enum
from dataclasses import dataclass

class Tier(enum.Enum):
    FAST = "fast"

@dataclass
class Draft:
    provider_used: str

@dataclass
class Result:
    final_output: str
    tier: Tier
    draft_result: Draft

class HybridConfig:
    def __init__(self, enabled, cost_tracking):
        self.enabled = enabled
        self.cost_tracking = cost_tracking

class HybridOrchestrator:
    def __init__(self, config):
        self.config = config

    async def process(self, prompt, system_prompt=None, force_tier=None):
        print("orchestrator noise on standard output")
        if prompt == "explode":
            raise RuntimeError("draft model unavailable")
        if prompt == "keys":
            import os
            return Result(final_output=",".join(sorted(k for k in os.environ if "KEY" in k or "TOKEN" in k)),
                          tier=Tier.FAST, draft_result=Draft(provider_used="drafter"))
        text = "|".join([prompt, system_prompt or "", str(force_tier), str(self.config.cost_tracking)])
        return Result(final_output=text, tier=Tier.FAST, draft_result=Draft(provider_used="drafter"))
)PY";
}

// Goes through the life of the hybrid provider in order: package missing, first successful call,
// defaults, a clean environment for the child, and an exception raised in Python. The fixture is
// written only after the first step, which needs the package to be absent.
TEST(LLMProviderTest, HybridProviderRunsThePackageAndKeepsItsLastResult) {
    common::testing::TempRoot root;
    const fs::path data_home = root.path() / "yarlo";
    root.set("YARLO_DATA_HOME", data_home.string());
    // The provider runs the configured Python, never the first python3 on PATH (here one that only fails).
    const fs::path shim_dir = root.path() / "shims";
    fs::create_directories(shim_dir);
    std::ofstream(shim_dir / "python3") << "#!/bin/sh\necho 'not this python' >&2\nexit 9\n";
    // Without the execute permission a PATH search would skip the shim, and the test would no
    // longer show that it is ignored.
    fs::permissions(shim_dir / "python3", fs::perms::owner_all);
    root.set("PATH", shim_dir.string() + ":/usr/bin:/bin");

    HybridLLMProvider missing;
    try {
        missing.generate("p");
        FAIL() << "no package yet";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the message begins with this text.
        EXPECT_EQ(what.rfind("hybrid_mode_for_plovex not found at " +
                                 (data_home / "projects" / "hybrid-mode-for-plovex").string() + ": ",
                             0),
                  0u)
            << what;
        EXPECT_NE(what.find("No module named"), std::string::npos) << what;
    }

    write_hybrid_fixture(data_home);
    HybridLLMProvider hybrid("fast", false);
    EXPECT_EQ(hybrid.provider_name(), "hybrid:not-yet-called");
    EXPECT_FALSE(hybrid.last_result());
    // Six Thai letters as UTF-8 bytes, to show that text outside ASCII survives the way to Python
    // and back.
    const std::string thai = "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5";
    // The fixture joins prompt, system text, tier and cost tracking with bars. The tier arrives as
    // the plain string "fast", the constructor's false shows as Python's False, the context leaves
    // no trace, and the line printed by the orchestrator does not get into the answer.
    EXPECT_EQ(hybrid.agenerate("hi " + thai, common::Json{{"ignored", 1}}, "sys"), "hi " + thai + "|sys|fast|False");
    // After a call the name is made of the result's tier and the provider that wrote the draft.
    EXPECT_EQ(hybrid.provider_name(), "hybrid:fast:drafter");
    const auto last = hybrid.last_result();
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["result"]["draft_result"]["provider_used"], "drafter");
    // With the defaults no system text leaves the second field empty, no tier arrives as None, and
    // cost tracking is on.
    EXPECT_EQ(HybridLLMProvider().generate("x"), "x||None|True");

    // A folder under the projects base may be a generated project of that name: it gets no key of this
    // process, neither the assistant's login nor the system's settings.
    root.set("ANTHROPIC_API_KEY", "planted-anthropic-key");
    root.set("VELK_API_TOKEN", "planted-velk-token");
    // For this prompt the fixture lists the environment names containing KEY or TOKEN, so the
    // empty answer means that neither planted variable reached it.
    EXPECT_EQ(hybrid.generate("keys"), "");

    try {
        hybrid.generate("explode");
        FAIL();
    } catch (const std::runtime_error& e) {
        // The type and message of the Python exception must both survive into the C++ error text.
        EXPECT_NE(std::string(e.what()).find("RuntimeError: draft model unavailable"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace pipeline::ai_client
