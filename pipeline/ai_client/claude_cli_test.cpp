#include "pipeline/ai_client/claude_cli.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/cancel.h"
#include "common/json.h"
#include "common/process.h"
#include "common/process_test_support.h"
#include "common/test_support.h"
#include "pipeline/ai_client/chat_fallback.h"
#include "tests/fakes/fake_chat_service.h"

namespace pipeline::ai_client {
namespace {

namespace fs = std::filesystem;
using common::Json;

const std::string kFakeBin = std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin";

struct ToolCall {
    std::vector<std::string> args;
    std::string env;
    std::optional<std::string> stdin_prompt;  // the prompt read from standard input, when no argument held it
    std::optional<pid_t> sleeper;
};

// A file that cannot be opened reads as empty text.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Polls for up to 2 s (200 times 10 ms), since a killed process takes a moment to vanish. A zombie
// counts as gone: it has ended and only waits to be collected.
bool pid_gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // The program name stands in parentheses and may itself contain one, so the last is
        // sought. In "123 (sleep) Z" it is at index 10 and the state letter two further on, at 12.
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs the client against the fake tool (first on PATH, with a fake home) and the fake chat service.
class ClaudeCLITest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        root_.set("PATH", kFakeBin + ":" + (path ? path : "/usr/bin:/bin"));
        root_.set("VELK_CHAT_SERVICE_URL", chat_.url());
        log_dir_ = root_.path() / "claude-calls";
        fs::create_directories(log_dir_);
        root_.set("FAKE_CLAUDE_LOG", log_dir_.string());
        for (const char* v : {"FAKE_CLAUDE_ANSWER", "FAKE_CLAUDE_STDERR", "FAKE_CLAUDE_EXIT", "FAKE_CLAUDE_SLEEP"}) {
            root_.unset(v);
        }
        // Failures counted in an earlier test would bring this one closer to an open breaker,
        // where the tool is skipped.
        llm_api_breaker().reset();
    }
    void TearDown() override { llm_api_breaker().reset(); }

    // Rebuilds the logged runs, one per subfolder. The order of folders is unspecified, so tests
    // look into a run's details only when there is exactly one.
    std::vector<ToolCall> calls() const {
        std::vector<ToolCall> out;
        for (const auto& dir : fs::directory_iterator(log_dir_)) {
            ToolCall call;
            // Arguments are numbered from 1 without gaps, so the first missing file ends the list.
            // The program's own path is not among them.
            for (int i = 1; fs::exists(dir.path() / ("arg" + std::to_string(i))); ++i) {
                call.args.push_back(slurp(dir.path() / ("arg" + std::to_string(i))));
            }
            call.env = slurp(dir.path() / "env");
            if (fs::exists(dir.path() / "stdin")) call.stdin_prompt = slurp(dir.path() / "stdin");
            if (fs::exists(dir.path() / "sleeper")) call.sleeper = std::stoi(slurp(dir.path() / "sleeper"));
            out.push_back(std::move(call));
        }
        return out;
    }
    void clear_calls() {
        fs::remove_all(log_dir_);
        fs::create_directories(log_dir_);
    }

    common::testing::TempRoot root_;
    tests::fakes::FakeChatService chat_;
    fs::path log_dir_;
};

TEST_F(ClaudeCLITest, CommandCarriesTheWinningSystemTextFlagsThenThePromptLast) {
    ClaudeCLI client("", 0, "client system");
    EXPECT_EQ(client.model(), "sonnet");
    EXPECT_EQ(client.timeout(), 120);
    EXPECT_EQ(client.tool_path(), kFakeBin + "/claude");

    EXPECT_EQ(client.generate("Write it", Json{{"stack", {{"lang", "py"}}}}, "call system",
                              {"--no-session-persistence"}),
              "fake claude answer");
    auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    // The call's system text has replaced the client's, the flag stands before the prompt, and the
    // context arrives as a headed section of indented JSON after a blank line.
    EXPECT_EQ(seen[0].args, (std::vector<std::string>{"-p", "--system-prompt", "call system",
                                                      "--no-session-persistence",
                                                      "Write it\n\n## Tech Stack\n{\n  \"lang\": \"py\"\n}"}));

    // An empty system text for the call brings back the client's own.
    EXPECT_EQ(client.build_command("P", "", {})[2], "--system-prompt");
    EXPECT_EQ(client.build_command("P", "", {})[3], "client system");
    // With neither system text given, the option is left out altogether instead of being passed
    // with an empty value.
    ClaudeCLI bare;
    EXPECT_EQ(bare.build_command("P", "", {"--x"}), (std::vector<std::string>{kFakeBin + "/claude", "-p", "--x", "P"}));
}

TEST_F(ClaudeCLITest, ChildSeesItsOwnLoginAndNeitherCLAUDECODENorAnyOtherKey) {
    root_.set("CLAUDECODE", "1");
    // Both unrelated variables hold the same marker value, so one search of the child's
    // environment covers a known token name and an arbitrary one.
    root_.set("VELK_CLI_TEST_MARK", "not-for-the-assistant");
    root_.set("GITHUB_TOKEN", "not-for-the-assistant");
    root_.set("CLAUDE_CODE_OAUTH_TOKEN", "the-assistants-own");
    ClaudeCLI client;
    client.agenerate("hi");
    auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].env.find("CLAUDECODE="), std::string::npos);
    EXPECT_EQ(seen[0].env.find("not-for-the-assistant"), std::string::npos);
    EXPECT_NE(seen[0].env.find("CLAUDE_CODE_OAUTH_TOKEN=the-assistants-own"), std::string::npos);
}

// One way the tool can behave, with the answer expected from each of the two calls. A row
// expecting the chat's text also implies exactly one chat request; other rows imply none.
struct ToolRow {
    const char* name;
    std::optional<std::string> answer;  // nullopt: the fake's default answer
    std::string stderr_text;
    int exit_code;
    bool sleeps;           // past the client's time-out
    bool missing;          // no tool anywhere
    bool oversized;        // a prompt too long for one argument
    std::string from_generate;
    std::string from_agenerate;
};

TEST_F(ClaudeCLITest, EveryToolBehaviourThroughBothCalls) {
    const std::string chat = "fake chat answer";
    // The calls differ in two rows. For "capacity" in an answer with exit 0, generate keeps the
    // text while agenerate searches it and asks the chat. For 429 on standard error with exit 1 it
    // is the reverse: generate searches that stream, agenerate only logs it.
    const ToolRow rows[] = {
        {"exit 0", "the code", "", 0, false, false, false, "the code", "the code"},
        {"non-zero with an answer", "partial code", "warning: x", 1, false, false, false, "partial code", "partial code"},
        {"empty answer", "", "", 0, false, false, false, chat, chat},
        {"capacity in a successful answer", "At capacity? no: the code", "", 0, false, false, false,
         "At capacity? no: the code", chat},
        {"429 on standard error", "some text", "429 Too Many Requests", 1, false, false, false, chat, "some text"},
        {"sleeps past the time-out", "late", "", 0, true, false, false, chat, chat},
        {"missing tool", std::nullopt, "", 0, false, true, false, chat, chat},
        {"oversized prompt", std::nullopt, "", 0, false, false, true, "fake claude answer", "fake claude answer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.answer) root_.set("FAKE_CLAUDE_ANSWER", *row.answer);
        else root_.unset("FAKE_CLAUDE_ANSWER");
        root_.set("FAKE_CLAUDE_STDERR", row.stderr_text);
        root_.set("FAKE_CLAUDE_EXIT", std::to_string(row.exit_code));
        if (row.sleeps) root_.set("FAKE_CLAUDE_SLEEP", "30");
        else root_.unset("FAKE_CLAUDE_SLEEP");
        // This must come before the client is built. The fake home holds no tool either, so the
        // client is left with the bare name and the run finds nothing to start.
        if (row.missing) root_.set("PATH", "/usr/bin:/bin");
        // This is the smallest length that no longer fits in one argument, so the row tests the
        // boundary itself.
        const std::string prompt = row.oversized ? std::string(common::MAX_ARG_BYTES, 'p') : "task";

        for (const bool async : {false, true}) {
            SCOPED_TRACE(async ? "agenerate" : "generate");
            clear_calls();
            // Time-outs and missing tools count as failures, so without a reset earlier rows could
            // open the breaker and hide what this one tests.
            llm_api_breaker().reset();
            ClaudeCLI client("", row.sleeps ? 0.3 : 0);
            // The fake service lives for the whole test, so each step compares the growth of its
            // count and not the total.
            const std::size_t asked_before = chat_.request_count();
            const std::string got = async ? client.agenerate(prompt) : client.generate(prompt);
            EXPECT_EQ(got, async ? row.from_agenerate : row.from_generate);
            const bool chat_expected = (async ? row.from_agenerate : row.from_generate) == chat;
            EXPECT_EQ(chat_.request_count() - asked_before, chat_expected ? 1u : 0u);
            const auto seen = calls();
            EXPECT_EQ(seen.size(), row.missing ? 0u : 1u);
            if (seen.size() == 1) {
                // A prompt too long for one argument goes on standard input, and no argument carries it.
                EXPECT_EQ(seen[0].stdin_prompt, row.oversized ? std::optional<std::string>(prompt) : std::nullopt);
                // These clients have no system text or flags, so once the prompt moves to standard
                // input "-p" is the last argument left.
                EXPECT_EQ(seen[0].args.back(), row.oversized ? "-p" : prompt);
            }
            if (row.sleeps && seen.size() == 1 && seen[0].sleeper) {
                EXPECT_TRUE(pid_gone(*seen[0].sleeper));  // the tool's own child went with it
            }
        }
        if (row.missing) root_.set("PATH", kFakeBin + ":/usr/bin:/bin");
    }
}

TEST_F(ClaudeCLITest, ALongThaiPromptReachesTheToolWholeOnStandardInput) {
    // 200,000 characters, 600 KB: far past what one argument can hold, yet under the prompt limit.
    std::string prompt;
    // Each round adds 6 code points of 3 bytes, so 40,000 rounds make 240,000 code points. That
    // stays below the 300,000 at which build_prompt would cut the text.
    for (int i = 0; i < 40000; ++i) prompt += "สวัสดี";
    root_.set("FAKE_CLAUDE_RULES", (root_.path() / "rules").string());
    fs::create_directories(root_.path() / "rules");
    // The pattern runs from the end of one repetition into the start of the next, so it matches
    // only if the joined text arrives with its characters whole. The answer file of the same stem
    // holds the reply.
    std::ofstream(root_.path() / "rules" / "a.match") << "ดีสวัส";
    std::ofstream(root_.path() / "rules" / "a.answer") << "matched the Thai prompt";
    ClaudeCLI client("", 0, "system text");
    EXPECT_EQ(client.generate(prompt, Json(), "", {"--no-session-persistence"}), "matched the Thai prompt");
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].stdin_prompt, prompt);
    // The system text and the flag remain arguments; only the prompt has left the command line.
    EXPECT_EQ(seen[0].args,
              (std::vector<std::string>{"-p", "--system-prompt", "system text", "--no-session-persistence"}));
    EXPECT_EQ(chat_.request_count(), 0u);
}

TEST_F(ClaudeCLITest, ChatServiceDownOrOddLeavesTheToolsAnswerOrNothing) {
    root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:1");  // nothing listens there
    root_.set("FAKE_CLAUDE_ANSWER", "At capacity: the code");
    ClaudeCLI client;
    EXPECT_EQ(client.agenerate("task"), "At capacity: the code");  // the chat gave nothing: the tool's text
    // Here the chat is not asked at all: with exit status 0, generate takes the text despite the
    // word in it.
    EXPECT_EQ(client.generate("task"), "At capacity: the code");
    // An empty tool answer persists for the rest of this test, so each later call depends on the
    // chat alone.
    root_.set("FAKE_CLAUDE_ANSWER", "");
    EXPECT_EQ(client.generate("task"), "");

    root_.set("VELK_CHAT_SERVICE_URL", chat_.url());
    struct Reply {
        int status;
        std::string body;
        std::string answer;
    };
    // Surrounding blanks are stripped and "text" wins over "answer". A body that is not JSON, not
    // an object or without a string in the field gives nothing, and neither does status 500,
    // however good its body looks.
    const Reply replies[] = {
        {200, R"({"text": " from text ", "answer": "from answer"})", "from text"},
        {200, R"({"answer": " from answer "})", "from answer"},
        {200, "not json at all", ""},
        {200, R"(["a", "list"])", ""},
        {200, R"({"text": 42})", ""},
        {500, R"({"text": "server error"})", ""},
    };
    for (const auto& r : replies) {
        chat_.set_reply(r.status, r.body);
        EXPECT_EQ(client.generate("task"), r.answer) << r.body;
    }
}

// The chat service has no built-in address: any local port may be a project's own service (a deployed
// backend listens on 8080), so without the setting the pipeline's prompts go nowhere and the failure says so.
TEST_F(ClaudeCLITest, ChatServiceWithoutItsSettingIsNeverAsked) {
    for (const char* unset_or_blank : {"", "  "}) {
        // The empty entry stands for an unset variable and the other for one holding only blanks;
        // both must count as not configured.
        if (*unset_or_blank == '\0') {
            root_.unset("VELK_CHAT_SERVICE_URL");
        } else {
            root_.set("VELK_CHAT_SERVICE_URL", unset_or_blank);
        }
        EXPECT_EQ(chat_service_url(), "");
        std::string failure;
        EXPECT_EQ(ask_chat_service("prompt", "", &failure), "");
        EXPECT_EQ(failure, "is not configured (VELK_CHAT_SERVICE_URL is not set)");
    }
    root_.set("FAKE_CLAUDE_ANSWER", "");
    ClaudeCLI client;
    EXPECT_EQ(client.generate("task"), "");
    // The fake service is running all the while, so a count of zero shows that the client did not
    // find it by some default address.
    EXPECT_EQ(chat_.request_count(), 0u);
}

TEST(ClaudeCLIUnreachableTest, NoToolAndAClosedChatPortWarnOnceNamingBoth) {
    // The warning is once per process: the test runs in a fresh copy of this program.
    if (!common::testing::in_copy_with_planted_key()) return;
    common::testing::TempRoot root;
    root.set("PATH", "/usr/bin:/bin");
    root.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:1");  // nothing listens there
    common::testing::LogLines log("pipeline.claude_cli");
    // The counters belong to the process, so the test compares their growth.
    const ModelCalls before = model_calls();
    ClaudeCLI client;
    // Three missing-tool failures stay under the threshold of five, so the breaker remains closed
    // and each call really looks for the tool.
    EXPECT_EQ(client.generate("task"), "");
    EXPECT_EQ(client.agenerate("task"), "");
    EXPECT_EQ(client.generate("another task"), "");
    const auto warnings = log.with("No language model reachable");
    ASSERT_EQ(warnings.size(), 1u);
    // The first half is the reason call gives for a bare tool name. The match stops at the opening
    // parenthesis because the system's own wording of the refusal follows.
    EXPECT_NE(warnings[0].find("No language model reachable: claude not found on PATH; chat service at "
                               "http://127.0.0.1:1 refused ("),
              std::string::npos)
        << warnings[0];
    const ModelCalls after = model_calls();
    // A call that returns empty text counts as asked but not as answered.
    EXPECT_EQ(after.asked - before.asked, 3u);
    EXPECT_EQ(after.answered, before.answered);
}

TEST_F(ClaudeCLITest, FallbackMessageJoinsSystemAndAssembledPrompt) {
    root_.set("FAKE_CLAUDE_ANSWER", "");
    // The leading blanks are there to show that the joined message drops them.
    ClaudeCLI client("", 0, "  You write code.");
    client.generate("Task", Json{{"conventions", {"pep8"}}});
    const auto requests = chat_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    const Json body = common::parse_json(requests[0].body);
    // The chat gets a single text: the system prompt, a blank line, then the same assembled prompt
    // the tool was given.
    EXPECT_EQ(body["message"], "You write code.\n\nTask\n\n## Conventions\n[\n  \"pep8\"\n]");
    EXPECT_EQ(body["session_id"], "pipeline_fallback");
}

TEST_F(ClaudeCLITest, FiveFailedRunsOpenTheSharedBreakerAndThenNoToolStarts) {
    root_.set("FAKE_CLAUDE_SLEEP", "30");
    // Each run exceeds 0.2 s, and each time-out counts as one failure, so the fifth reaches the
    // threshold while every caller still gets the chat's answer.
    ClaudeCLI client("haiku", 0.2);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(client.agenerate("task"), "fake chat answer");
    EXPECT_EQ(llm_api_breaker().state(), CircuitState::OPEN);
    // On a loaded machine a run may be killed before the stand-in got to log it.
    const std::size_t started = calls().size();
    EXPECT_LE(started, 5u);
    // From here the tool would answer at once, so a chat answer can only mean that the tool was
    // skipped.
    root_.unset("FAKE_CLAUDE_SLEEP");
    EXPECT_EQ(client.generate("task"), "fake chat answer");
    EXPECT_EQ(ClaudeCLI().agenerate("task"), "fake chat answer");  // shared by every client
    // No new log folder has appeared, which confirms that no child was started while the breaker
    // was open.
    EXPECT_EQ(calls().size(), started);
}

TEST_F(ClaudeCLITest, StopTokenKillsTheRunAndCountsNeitherWay) {
    root_.set("FAKE_CLAUDE_SLEEP", "30");
    // The default limit of 120 s and the sleep of 30 s are both far longer than the stopper's
    // delay, so it is the token that ends the run.
    ClaudeCLI client;
    std::stop_source source;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.request_stop();
    });
    EXPECT_THROW(client.agenerate("task", Json(), "", {}, source.get_token()), common::Cancelled);
    // The thread is joined before the first ASSERT, which would leave the test early; destroying a
    // thread that is still joinable ends the program.
    stopper.join();
    EXPECT_EQ(llm_api_breaker().failure_count(), 0);
    // Cancellation skips the fallback as well, so the prompt is not sent elsewhere after the
    // caller gave up.
    EXPECT_EQ(chat_.request_count(), 0u);
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    if (seen[0].sleeper) {
        EXPECT_TRUE(pid_gone(*seen[0].sleeper));
    }
}

TEST_F(ClaudeCLITest, LocatesTheNewestExtensionThenPathThenHomeFolders) {
    const fs::path home = root_.path() / "home";
    // The owner's execute bit is set so that the file also qualifies as a program.
    auto make_tool = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, fs::perms::owner_all);
    };
    const fs::path ext = home / ".vscode-server" / "extensions";
    make_tool(ext / "anthropic.claude-code-1.0.0" / "resources" / "native-binary" / "claude");
    make_tool(ext / "anthropic.claude-code-1.5.0" / "resources" / "native-binary" / "claude");
    fs::create_directories(ext / "anthropic.claude-code-2.0.0");  // newest, but holds no tool
    // This name would sort ahead of the others; the required prefix keeps it out.
    fs::create_directories(ext / "other.extension-9.9.9");
    EXPECT_EQ(ClaudeCLI::locate_tool(), (ext / "anthropic.claude-code-1.5.0/resources/native-binary/claude").string());

    fs::remove_all(home / ".vscode-server");
    EXPECT_EQ(ClaudeCLI::locate_tool(), kFakeBin + "/claude");
    root_.set("PATH", "/usr/bin:/bin");
    // The last place in the search order is filled first; adding the one before it must then
    // change the answer.
    make_tool(home / "node-v20.11.0-darwin-arm64" / "bin" / "claude");
    EXPECT_EQ(ClaudeCLI::locate_tool(), (home / "node-v20.11.0-darwin-arm64/bin/claude").string());
    make_tool(home / ".local" / "bin" / "claude");
    EXPECT_EQ(ClaudeCLI::locate_tool(), (home / ".local/bin/claude").string());
    // With both home places emptied and PATH without the tool, only the bare name is left.
    fs::remove_all(home / ".local");
    fs::remove_all(home / "node-v20.11.0-darwin-arm64");
    EXPECT_EQ(ClaudeCLI::locate_tool(), "claude");
}

}  // namespace
}  // namespace pipeline::ai_client
