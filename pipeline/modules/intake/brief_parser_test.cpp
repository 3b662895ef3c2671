/*
 * Checks brief parsing at two levels. Plain tests call the static steps directly: JSON extraction,
 * slugs, validation, questions and keywords. Fixture tests run a whole parse against fake
 * command-line tools, steered by environment variables and observed through the logs they leave in
 * a temporary directory. Set those variables before calling parse, and read the logs after it.
 * Together the cases fix the order of sources: the client first, then brain, then the keyword
 * heuristics.
 */
#include "pipeline/modules/intake/brief_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/hash.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"

namespace pipeline::modules::intake {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text. A check that some text is absent would then
// pass as well, so pair it with one for text that must be present.
std::string brief_test_slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The fake claude, zumo and brain first on PATH; the chat service fallback points at a closed port.
class BriefParserTest : public ::testing::Test {
  protected:
    // Each test starts from the same environment, whatever the caller's shell or an earlier test
    // had set.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // The new value is built completely before set() runs, so the pointer from getenv is no
        // longer needed once PATH changes.
        root_.set("PATH",
                  std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        root_.set("FAKE_BRAIN_LOG", (root_.path() / "brain.log").string());
        root_.set("FAKE_CLAUDE_ANSWER", "");
        // These variables switch on special behaviour of the fakes or shorten the timeout. Clear
        // any new one here too, or it could leak into tests that expect the defaults.
        for (const char* v :
             {"FAKE_ZUMO_MEMORY", "FAKE_ZUMO_HANG", "FAKE_ZUMO_ADD_EXIT", "FAKE_ZUMO_PROMPT_EXIT",
              "FAKE_BRAIN_ANSWER", "FAKE_BRAIN_EXIT", "FAKE_BRAIN_HANG", "FAKE_CLAUDE_LOG",
              "FAKE_CLAUDE_EXIT", "FAKE_CLAUDE_SLEEP", "FAKE_CLAUDE_STDERR", "VELK_BRAIN_TIMEOUT"}) {
            root_.unset(v);
        }
        // The breaker is reached through a free function, not owned by the fixture, so its state
        // can outlast a test. Resetting it before and after keeps failures provoked in one test
        // from affecting the next.
        ai_client::llm_api_breaker().reset();
    }
    void TearDown() override { ai_client::llm_api_breaker().reset(); }

    // PATH with the fake zumo and claude but no brain.
    void without_brain() {
        // A new directory is needed because the shared one also holds the fake brain. The two
        // wanted tools are linked into it one by one.
        const fs::path bin = root_.path() / "bin";
        fs::create_directories(bin);
        for (const char* tool : {"zumo", "claude"}) {
            fs::create_symlink(std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin/" + tool, bin / tool);
        }
        // The caller's PATH is left out on purpose, since a brain installed elsewhere on it could
        // answer.
        root_.set("PATH", bin.string() + ":/usr/bin:/bin");
    }
    void remember(const std::string& text) {
        const fs::path file = root_.path() / "memory.txt";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the variable names the file.
        std::ofstream(file) << text;
        root_.set("FAKE_ZUMO_MEMORY", file.string());
    }
    std::string zumo_log() const { return brief_test_slurp(root_.path() / "zumo.log"); }
    std::string brain_message() const { return brief_test_slurp(root_.path() / "brain.log"); }

    // GoogleTest builds a new fixture for every test, so each one gets its own root and its own
    // logs.
    common::testing::TempRoot root_;
};

TEST(BriefParserExtractTest, FindsTheObjectInFencesAndProseOrGivesAnEmptyMap) {
    struct Case {
        const char* name;
        std::string reply;
        std::string expected_name;  // "" = empty map
    };
    // The widest braces span runs from the first "{" to the last "}". That keeps the nested object
    // in the prose case whole, but with two objects it also takes in the " and " between them,
    // which is not JSON, so the result is empty. The same span finds the object inside an array.
    const Case cases[] = {
        {"fenced json", "Here it is:\n```json\n{\"project_name\": \"Shop\"}\n```\nthanks", "Shop"},
        {"prose around one object", "Sure! {\"project_name\": \"Blog\", \"x\": {\"y\": 1}} hope it helps",
         "Blog"},
        {"two objects", "{\"project_name\": \"A\"} and {\"project_name\": \"B\"}", ""},
        {"no object", "I cannot help with that.", ""},
        {"not an object", "[1, 2, 3]", ""},
        {"object inside an array", "[{\"project_name\": \"Inner\"}]", "Inner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const common::Json got = BriefParser::extract_json(c.reply);
        ASSERT_TRUE(got.is_object());
        if (c.expected_name.empty()) {
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_EQ(got["project_name"], c.expected_name);
        }
    }
    // A large reply with an opening brace and no closing one is read in linear time, not backtracked.
    EXPECT_TRUE(BriefParser::extract_json("{" + std::string(1 << 20, 'a')).empty());
}

// In the first case the run " -- " becomes one hyphen and the "! " at the end disappears, which
// leaves "my-shop-v2".
TEST(BriefParserSlugTest, SlugRuleAndValidity) {
    EXPECT_EQ(BriefParser::slugify("  My Shop -- v2! "), "my-shop-v2");
    // A name with no Latin letters or digits would leave nothing, so its slug is "project-" plus
    // the first ten hex digits of its SHA-256. White space at the ends does not change the hash,
    // and different names stay distinguishable. Only blank text gives "untitled".
    EXPECT_EQ(BriefParser::slugify("ร้านค้า"), "project-" + common::sha256_hex("ร้านค้า").substr(0, 10));
    EXPECT_EQ(BriefParser::slugify(" ร้านค้า \n"), BriefParser::slugify("ร้านค้า"));
    EXPECT_NE(BriefParser::slugify("ร้านค้า"), BriefParser::slugify("ร้านกาแฟ"));
    EXPECT_EQ(BriefParser::slugify("  \t "), "untitled");
    EXPECT_TRUE(BriefParser::is_valid_slug("my-shop-2"));
    // Each entry breaks the rule in its own way: path characters, a doubled hyphen, a hyphen at
    // the start, a capital letter, or no text at all.
    for (const char* bad : {"../../.ssh", "/etc/x", "a--b", "-a", "A", ""}) {
        EXPECT_FALSE(BriefParser::is_valid_slug(bad)) << bad;
    }
}

// Values out of range are clamped and unreadable ones replaced by defaults: 0.5 for the score, 0
// for the budget and 30 for the days.
TEST(BriefParserValidateTest, ClampsDefaultsAndRebuildsUnsafeSlugs) {
    struct Case {
        const char* name;
        const char* reply;
        double confidence;
        double budget;
        int64_t days;
        const char* slug;
    };
    // Days are cut to whole numbers, so 12.9 gives 12, and have a minimum of 1. Numbers written as
    // text still count, so "0.8" is read and "high" is not. A given slug wins over the name if it
    // is valid; otherwise it is rebuilt from its own text, as "../../.ssh" becomes "ssh".
    const Case cases[] = {
        {"out of range",
         R"({"project_name":"X","confidence_score":1.7,"budget_monthly_thb":-5,"timeline_days":0})", 1.0, 0.0,
         1, "x"},
        {"negative score", R"({"project_name":"X","confidence_score":-2,"timeline_days":12.9})", 0.0, 0.0, 12,
         "x"},
        {"not numbers",
         R"({"project_name":"X","confidence_score":"high","budget_monthly_thb":"lots","timeline_days":"soon"})",
         0.5, 0.0, 30, "x"},
        {"numeric texts", R"({"project_name":"X","confidence_score":"0.8","budget_monthly_thb":"1500"})", 0.8,
         1500.0, 30, "x"},
        {"path slug", R"({"project_name":"X","project_slug":"../../.ssh"})", 0.5, 0.0, 30, "ssh"},
        {"absolute slug", R"({"project_name":"X","project_slug":"/etc/x"})", 0.5, 0.0, 30, "etc-x"},
        {"valid slug kept", R"({"project_name":"Other Name","project_slug":"my-app"})", 0.5, 0.0, 30,
         "my-app"},
        {"slug from name", R"({"project_name":"Line Shop Bot"})", 0.5, 0.0, 30, "line-shop-bot"},
        {"no name", R"({})", 0.5, 0.0, 30, "untitled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        common::Json p = common::parse_json(c.reply);
        BriefParser::validate(p);
        EXPECT_DOUBLE_EQ(p["confidence_score"].get<double>(), c.confidence);
        EXPECT_DOUBLE_EQ(p["budget_monthly_thb"].get<double>(), c.budget);
        EXPECT_EQ(p["timeline_days"].get<int64_t>(), c.days);
        EXPECT_EQ(p["project_slug"], c.slug);
        // No case supplies a type or features, so every row must end with these defaults.
        EXPECT_EQ(p["project_type"], "web_app");
        EXPECT_EQ(p["core_features"], common::Json::array({"To be defined"}));
    }
    // Enumeration names are case-sensitive, so "Complex" falls back to medium, and the number 3 is
    // no priority and gives mvp. A single text where a list belongs becomes a list of one item.
    common::Json p = common::parse_json(
        R"({"project_type":"bot","complexity":"Complex","priority":3,"core_features":"Checkout","target_users":"shops"})");
    BriefParser::validate(p);
    EXPECT_EQ(p["project_type"], "bot");
    EXPECT_EQ(p["complexity"], "medium");
    EXPECT_EQ(p["priority"], "mvp");
    const ProjectSpec spec = BriefParser::to_spec(p, "raw");
    EXPECT_EQ(spec.core_features, std::vector<std::string>{"Checkout"});
    EXPECT_EQ(spec.target_users, std::vector<std::string>{"shops"});
}

// Validation runs first in each block because the questions are derived from the normalised map.
TEST(BriefParserQuestionsTest, ReplyQuestionsFirstThenGapsUpToFive) {
    common::Json seven = common::parse_json(
        R"({"clarification_questions":["q1","q2","q3","q4","q5","q6","q7"],"target_users":["a"]})");
    BriefParser::validate(seven);
    EXPECT_EQ(BriefParser::clarification_questions(seven),
              (std::vector<std::string>{"q1", "q2", "q3", "q4", "q5"}));

    common::Json two = common::parse_json(R"({"clarification_questions":["q1","q2"]})");
    BriefParser::validate(two);
    EXPECT_EQ(BriefParser::clarification_questions(two),
              (std::vector<std::string>{"q1", "q2", "Who are the primary target users for this project?",
                                        "What specific problem does this project solve?",
                                        "What is the estimated monthly budget (THB) for infrastructure?"}));

    // The budget has to be above zero here, since a zero budget counts as a gap and would add its
    // question.
    common::Json full = common::parse_json(
        R"({"target_users":["a"],"problem_statement":"p","budget_monthly_thb":100,"preferred_stack":["x"],"differentiator":"d"})");
    BriefParser::validate(full);
    EXPECT_TRUE(BriefParser::clarification_questions(full).empty());
}

// No client is passed and brain is off PATH, so only the keyword reading is left.
TEST_F(BriefParserTest, HeuristicsReadTheBriefWhenNoSourceAnswers) {
    without_brain();
    struct Case {
        const char* name;
        const char* brief;
        ProjectType type;
        Complexity complexity;
        Priority priority;
        const char* slug;
    };
    // The first line gives the name and thus the slug, while signals are sought in the whole
    // brief: "simple" stands on the second line of the robot case. The Thai brief has no type
    // signal and falls back to web_app, but its size phrase still makes it enterprise.
    const Case cases[] = {
        {"large scale api", "Build a large scale API", ProjectType::api_service, Complexity::enterprise,
         Priority::scale, "build-a-large-scale-api"},
        {"capital holds api", "Capital tracker", ProjectType::api_service, Complexity::medium, Priority::mvp,
         "capital-tracker"},
        {"client holds cli", "A client for notes", ProjectType::cli_tool, Complexity::medium, Priority::mvp,
         "a-client-for-notes"},
        {"robot holds bot", "Robot arm control\nsimple and small", ProjectType::bot, Complexity::simple,
         Priority::mvp, "robot-arm-control"},
        {"thai only", "ระบบจองคิวร้านตัดผม ขนาดใหญ่", ProjectType::web_app, Complexity::enterprise, Priority::mvp,
         "project-4b6324204c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProjectSpec spec = BriefParser(c.brief).parse();
        EXPECT_EQ(spec.project_type, c.type);
        EXPECT_EQ(spec.complexity, c.complexity);
        EXPECT_EQ(spec.priority, c.priority);
        EXPECT_EQ(spec.project_slug, c.slug);
        // The fixed 0.3 tells a heuristic record from a reply that gave no score, which validation
        // sets to 0.5.
        EXPECT_DOUBLE_EQ(spec.confidence_score, 0.3);
        ASSERT_EQ(spec.core_features.size(), 1u);
        EXPECT_EQ(spec.core_features[0], "Feature from brief: " + spec.project_name);
        EXPECT_EQ(spec.clarification_questions.size(), 5u);
    }
    // Both Thai runs are keywords, so joining them with a blank gives the brief again as the
    // memory query.
    EXPECT_NE(zumo_log().find("prompt\nระบบจองคิวร้านตัดผม ขนาดใหญ่\n"), std::string::npos);

    // One sentence triggers all three flags: "agent", "memory" and "fine-tune" each belong to a
    // different signal list.
    const ProjectSpec flags = BriefParser("An agent with zumo memory and fine-tune data").parse();
    EXPECT_TRUE(flags.uses_plovex_agents);
    EXPECT_TRUE(flags.uses_memory);
    EXPECT_TRUE(flags.uses_training);
}

// "The", "for", "and" and "with" are stop words. The query ends after five keywords, so chat, maps
// and search are left out.
TEST(BriefParserKeywordTest, KeywordsSkipStopWordsAndShortRuns) {
    EXPECT_EQ(BriefParser::memory_query("The app for cats and dogs with login, payments, chat, maps, search"),
              "app cats dogs login payments");
    // Thai is written without blanks between words, so an unbroken run counts as one keyword. "on"
    // is too short to count.
    EXPECT_EQ(BriefParser::keywords("เว็บ ขายของ on line"),
              (std::vector<std::string>{"เว็บ", "ขายของ", "line"}));
}

// A reply is used only if it has a project name that is not empty; otherwise the next source is
// asked.
TEST_F(BriefParserTest, ReplyWithoutProjectNameMovesToTheNextSource) {
    const std::string good =
        R"({"project_name": "From Brain", "core_features": ["Chat"], "confidence_score": 0.9})";
    struct Case {
        const char* name;
        const char* claude;
        std::string brain;
        const char* expected_name;
    };
    // In the first row brain has a usable answer as well, which proves that the client is asked
    // first. "Line bot" is the first line of the brief and shows that the heuristics took over.
    const Case cases[] = {
        {"claude has it", "```json\n{\"project_name\": \"From Claude\"}\n```", good, "From Claude"},
        {"claude lacks the name", R"({"description": "no name"})", good, "From Brain"},
        {"claude empty name, brain lacks it", R"({"project_name": ""})", R"({"description": "x"})",
         "Line bot"},
        {"both prose", "sorry", "no idea", "Line bot"},
    };
    ai_client::ClaudeCLI claude;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root_.set("FAKE_CLAUDE_ANSWER", c.claude);
        root_.set("FAKE_BRAIN_ANSWER", c.brain);
        const ProjectSpec spec = BriefParser("Line bot\nfor orders", false, &claude).parse();
        EXPECT_EQ(spec.project_name, c.expected_name);
    }
}

// Brain has a well-formed answer ready in both runs, so the name "Never" would reveal that output
// of a failed or timed-out run had been used.
TEST_F(BriefParserTest, FailingOrHangingBrainFallsToHeuristics) {
    // The default of 120 seconds would make the hanging case wait two minutes.
    root_.set("VELK_BRAIN_TIMEOUT", "0.3");
    root_.set("FAKE_BRAIN_ANSWER", R"({"project_name": "Never"})");
    for (const char* v : {"FAKE_BRAIN_EXIT", "FAKE_BRAIN_HANG"}) {
        SCOPED_TRACE(v);
        root_.set(v, "1");
        EXPECT_EQ(BriefParser("Shop site").parse().project_name, "Shop site");
        // Without this the hanging case would also carry the failing exit and no longer test the
        // timeout alone.
        root_.unset(v);
    }
}

TEST_F(BriefParserTest, LongBriefIsCutForThePromptButKeptWhole) {
    std::string brief;
    // This character takes three bytes in UTF-8, so the brief has 36000 bytes but 12000
    // characters. Limits and the reported length count characters; a cut after 10000 bytes would
    // split one.
    for (int i = 0; i < 12000; ++i) brief += "ก";
    const ProjectSpec spec = BriefParser(brief, false).parse();
    EXPECT_EQ(common::cp_length(spec.raw_brief), 12000u);
    const std::string msg = brain_message();
    // Comparing the whole message also shows that no memory section, not even its heading, appears
    // when memory is off.
    EXPECT_EQ(msg, "## Project Brief\n\n" + common::cp_prefix(brief, 10000) +
                       "\n\n... [TRUNCATED — original 12000 chars] ...\n\n## Instructions\n\n"
                       "Parse the above brief into the ProjectSpec JSON schema. Return ONLY valid JSON.");
}

TEST_F(BriefParserTest, MemoryContextIsAskedOnlyWhenUsedAndTheSummaryIsRecorded) {
    remember("earlier shop project used FastAPI\n");
    // This run has to come first: the next one writes a "prompt" entry, and the absence check
    // below would fail.
    BriefParser(" Online shop for shoes \n", false).parse();
    EXPECT_EQ(zumo_log().find("prompt\n"), std::string::npos);
    EXPECT_EQ(brain_message().find("## Related Memory Context"), std::string::npos);
    // With use_memory false only the lookup is skipped; the summary is still recorded.
    EXPECT_NE(zumo_log().find("addsrc\nbrief_parser\nParsed project brief: Online shop for shoes "
                              "(type=web_app, complexity=medium, priority=mvp)\n--\n"),
              std::string::npos);

    // The parser is a named object here because its memory context is read after parse() has
    // returned.
    BriefParser with_memory("Online shop for shoes");
    with_memory.parse();
    EXPECT_NE(zumo_log().find("prompt\nOnline shop shoes\n--\n"), std::string::npos);
    // The newline at the end of the remembered text is removed.
    EXPECT_EQ(with_memory.memory_context(), "earlier shop project used FastAPI");
    EXPECT_NE(brain_message().find("\n\n## Related Memory Context\n\nearlier shop project used FastAPI\n\n"
                                   "## Instructions\n\n"),
              std::string::npos);
}

TEST_F(BriefParserTest, ClaudeGetsTheSystemTextAndTheUserMessage) {
    const fs::path calls = root_.path() / "claude-calls";
    fs::create_directories(calls);
    root_.set("FAKE_CLAUDE_LOG", calls.string());
    // The out-of-range values show that a client reply goes through validation on the full path
    // too, not only when validate() is called directly.
    root_.set(
        "FAKE_CLAUDE_ANSWER",
        R"({"project_name":"Shoe Shop","project_slug":"../../.ssh","timeline_days":0,"confidence_score":1.7})");
    ai_client::ClaudeCLI claude;
    const ProjectSpec spec = BriefParser("Online shop for shoes", false, &claude).parse();
    EXPECT_EQ(spec.project_slug, "ssh");
    EXPECT_EQ(spec.timeline_days, 1);
    EXPECT_DOUBLE_EQ(spec.confidence_score, 1.0);
    EXPECT_EQ(spec.raw_brief, "Online shop for shoes");
    std::vector<std::string> args;
    for (const auto& dir : fs::directory_iterator(calls)) {
        // File numbers start at 1 while the vector starts at 0, so args[1] holds "arg2". Counting
        // up to the first missing file keeps the arguments in order.
        for (int i = 1; fs::exists(dir.path() / ("arg" + std::to_string(i))); ++i) {
            args.push_back(brief_test_slurp(dir.path() / ("arg" + std::to_string(i))));
        }
    }
    // An assertion that stops the test is needed here, because the lines below index into args.
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args[1], "--system-prompt");
    EXPECT_EQ(args[2], SYSTEM_PROMPT);
    // rfind with position 0 is a prefix test: it can only match at the very start.
    EXPECT_EQ(args.back().rfind("## Project Brief\n\nOnline shop for shoes\n\n## Instructions\n\n", 0), 0u);
    EXPECT_EQ(SYSTEM_PROMPT.rfind(
                  "You are a senior technical project analyst working inside the Yarlo Anvilrun.\n\n", 0),
              0u);
}

}  // namespace
}  // namespace pipeline::modules::intake
