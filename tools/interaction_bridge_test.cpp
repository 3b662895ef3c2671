/*
 * Checks the bridge through its files: the tests call the public functions, then read back the
 * capture log, the pair files and the call logs of the fake companion tools. SetUp and the
 * temporary root keep home, search path and data folder apart from the real ones, so a test starts
 * without a log unless it writes one. log_records and pairs parse what was appended, while
 * write_log plants lines, including broken ones, for the tests of updating and statistics.
 * Feedback and code detection need no files and are tested without the fixture.
 */
#include "tools/interaction_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/fs.h"
#include "common/test_support.h"
#include "common/text.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using common::Json;

// A temporary HOME whose ~/.local/bin holds the fake companion tools, and a search path without real ones.
class BridgeTest : public ::testing::Test {
  protected:
    // copy_file carries the permission bits over, so the copies stay executable;
    // run_companion_tool passes over a file that fails its X_OK check.
    void SetUp() override {
        const fs::path bin = root_.path() / "home" / ".local" / "bin";
        fs::create_directories(bin);
        for (const char* tool : {"zumo", "quillrec"}) {
            fs::copy_file(fs::path(VELK_FAKES_BIN) / tool, bin / tool);
        }
        root_.set("PATH", "/usr/bin:/bin");
        // Agent prompt files are looked up under this folder, so a test decides by creating one
        // whether an agent has it.
        root_.set("YARLO_DATA_DIR", (root_.path() / "yarlo").string());
        // The fakes write their calls to these files; a file that is absent afterwards means the
        // tool was not called.
        root_.set("FAKE_ZUMO_LOG", zumo_log().string());
        root_.set("FAKE_QUILLREC_LOG", quillrec_log().string());
    }

    fs::path zumo_log() const { return root_.path() / "zumo.log"; }
    fs::path quillrec_log() const { return root_.path() / "quillrec.log"; }
    std::string read(const fs::path& p) const { return common::read_text(p).value_or(""); }

    std::vector<Json> log_records() const {
        std::vector<Json> out;
        for (const auto& line : common::split(read(bridge_log_path()), "\n")) {
            // The text after the final line break splits off as an empty piece and is skipped; a
            // broken line makes parse_json throw and fails the test.
            if (!line.empty()) out.push_back(common::parse_json(line));
        }
        return out;
    }

    // Every pair line of every bridge_<tag>_*.jsonl file whose tag is `tag`.
    std::vector<Json> pairs(const std::string& tag) const {
        std::vector<Json> out;
        std::error_code ec;
        // A training folder that does not exist sets ec and yields no entries, so the result is
        // empty and nothing is thrown.
        for (const auto& e : fs::directory_iterator(bridge_training_dir(), ec)) {
            const std::string name = e.path().filename().string();
            // rfind with position 0 tests the start of the name only. The underscore after the tag
            // keeps bridge_capture.jsonl out, even for a tag named capture.
            if (name.rfind("bridge_" + tag + "_", 0) != 0) continue;
            for (const auto& line : common::split(read(e.path()), "\n")) {
                if (!line.empty()) out.push_back(common::parse_json(line));
            }
        }
        return out;
    }

    // Binary mode keeps the line breaks as given, which the byte-for-byte comparison needs.
    void write_log(const std::string& text) const {
        fs::create_directories(bridge_training_dir());
        std::ofstream(bridge_log_path(), std::ios::binary) << text;
    }

    common::testing::TempRoot root_;
};

// Long enough to earn a training pair, and free of feedback words and code marks.
const std::string LONG_ANSWER = "The beam must carry 12 kN/m over a 6 m span with deflection under L/360.";

TEST_F(BridgeTest, ShortOutputWritesTheLogLineButNoTrainingPair) {
    const CaptureRecord rec = capture("prompt", "user", "How are you?", "ok");
    const auto lines = log_records();
    ASSERT_EQ(lines.size(), 1u);
    const Json& line = lines[0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : line.items()) keys.push_back(k);
    // Order matters here: the keys must come in the field order of CaptureRecord, so moving a
    // field there breaks this comparison.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "timestamp", "datetime", "action_type", "source", "agent_id",
                                        "instruction", "output", "context", "feedback", "has_code", "tags",
                                        "training_pairs_generated", "zumo_stored"}));
    EXPECT_EQ(line["id"], rec.id);
    EXPECT_EQ(line["output"], "ok");
    EXPECT_TRUE(line["agent_id"].is_null());
    EXPECT_TRUE(common::json_text(line, "datetime").ends_with("+00:00"));
    EXPECT_EQ(rec.training_pairs_generated, 0);
    EXPECT_TRUE(pairs("prompt").empty());
}

TEST(BridgeDetectTest, FeedbackWordsWithNegativeFirst) {
    struct Case {
        const char* text;
        const char* feedback;
    };
    // The first case holds both good and wrong and must come out negative; Thanks and FIX show
    // that letter case does not matter.
    const Case cases[] = {
        {"good start but the total is wrong", "negative"},
        {"Thanks, that worked", "positive"},
        {"ขอบคุณครับ", "positive"},
        {"ไม่ใช่แบบนี้", "negative"},  // holds "ใช่" too
        {"please FIX the header", "negative"},
        {"the plan has three rooms", "neutral"},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_feedback(c.text), c.feedback) << c.text;
    EXPECT_TRUE(detect_code("```cpp\nint x;\n```"));
    EXPECT_TRUE(detect_code("def area(w, h):"));
    // Neither "definition" nor "classes" counts, because the marks "def " and "class " end in a
    // space.
    EXPECT_FALSE(detect_code("a definition of classes"));
}

TEST_F(BridgeTest, LongAnswerMakesPairsAndTheLogKeepsItsFirstWrittenState) {
    fs::create_directories(root_.path() / "yarlo" / "agents");
    // The capture below names this agent and gets a second pair for it besides the plain one.
    std::ofstream(root_.path() / "yarlo" / "agents" / "structural.md") << "# structural\n";
    CaptureOptions o;
    o.agent_id = "structural";
    o.context = {{"project", "บ้านสองชั้น"}};
    o.tags = {"decision"};
    const CaptureRecord rec = capture("decision", "pipeline", "Decision: use steel beams", LONG_ANSWER, o);

    EXPECT_TRUE(rec.zumo_stored);
    EXPECT_EQ(rec.training_pairs_generated, 2);
    const auto lines = log_records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["zumo_stored"], false);
    EXPECT_EQ(lines[0]["training_pairs_generated"], 0);

    const auto made = pairs("decision");
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]["instruction"], "Decision: use steel beams");
    // The context goes into the pair as JSON text with the Thai letters kept unescaped.
    EXPECT_EQ(made[0]["input"], R"({"project": "บ้านสองชั้น"})");
    EXPECT_EQ(made[0]["metadata"]["capture_id"], rec.id);
    EXPECT_EQ(made[0]["metadata"]["captured_at"], rec.datetime);
    // The agent pair carries a placeholder instead of an answer and is therefore marked with
    // needs_annotation.
    EXPECT_EQ(made[1]["output"], "[agent-annotated response for structural]");
    EXPECT_EQ(made[1]["metadata"]["needs_annotation"], true);

    const std::string zumo = read(zumo_log());
    EXPECT_NE(zumo.find("addsrc\npipeline\n[decision] Decision: use steel beams → The beam"),
              std::string::npos)
        << zumo;
    EXPECT_FALSE(fs::exists(quillrec_log()));  // only claude-code exchanges are session-logged
}

TEST_F(BridgeTest, AgentIdOutsideThePlainNameFormNeverNamesAPromptFile) {
    // "../secret" would reach yarlo/secret.md through the agents folder.
    fs::create_directories(root_.path() / "yarlo" / "agents");
    // This file and the agents folder both exist, so the path would resolve; the form of the name
    // alone must keep the agent pair away.
    std::ofstream(root_.path() / "yarlo" / "secret.md") << "not an agent\n";
    CaptureOptions o;
    o.agent_id = "../secret";
    const CaptureRecord rec =
        capture("vision_analysis", "cloud_claude", "Analyze image: a.png", LONG_ANSWER, o);
    EXPECT_EQ(rec.training_pairs_generated, 1);
}

TEST_F(BridgeTest, MemoryNoteOutcomeFollowsTheTool) {
    struct Case {
        const char* exit_code;  // nullptr: the tool is missing
        bool stored;
    };
    // The missing case comes last because it deletes the fake tool for the rest of the test.
    for (const Case c : {Case{"0", true}, Case{"3", false}, Case{nullptr, false}}) {
        if (c.exit_code) {
            root_.set("FAKE_ZUMO_ADD_EXIT", c.exit_code);
        } else {
            fs::remove(root_.path() / "home" / ".local" / "bin" / "zumo");
        }
        EXPECT_EQ(capture("prompt", "user", "question", "answer").zumo_stored, c.stored)
            << (c.exit_code ? c.exit_code : "missing");
    }
    CaptureOptions skip;
    skip.skip_zumo = true;
    EXPECT_FALSE(capture("prompt", "user", "q", "a", skip).zumo_stored);
}

TEST_F(BridgeTest, ClaudeCodeExchangesAreSessionLogged) {
    capture("response", "claude-code", "write a parser", LONG_ANSWER);
    EXPECT_NE(read(quillrec_log()).find("log-with-prompt\nwrite a parser\n" + LONG_ANSWER),
              std::string::npos);
    CaptureOptions skip;
    skip.skip_logger = true;
    // Removed so that a file found afterwards could come only from the second capture.
    fs::remove(quillrec_log());
    capture("response", "claude-code", "write a parser", LONG_ANSWER, skip);
    EXPECT_FALSE(fs::exists(quillrec_log()));
}

TEST_F(BridgeTest, ConvenienceFormsFillTheirFields) {
    // 600 characters go in and 500 must remain in input_summary, so the cut is visible.
    const auto step = capture_pipeline_step("lint", "reviewer", std::string(600, 'x'), "clean", "p-1");
    EXPECT_EQ(step.action_type, "pipeline_step");
    EXPECT_EQ(step.instruction, "Pipeline step: lint");
    EXPECT_EQ(step.context["input_summary"].get<std::string>().size(), 500u);
    EXPECT_EQ(step.tags, (std::vector<std::string>{"pipeline", "lint", "reviewer"}));

    const auto ingest = capture_file_ingest("/p/S-101.pdf", "Ingested S-101.pdf: 2 chunks", {"structural"});
    EXPECT_EQ(ingest.tags, (std::vector<std::string>{"file_ingest", "structural"}));
    EXPECT_EQ(ingest.context["agents_routed"], Json::array({"structural"}));

    // "great job" holds a positive word, yet false wins: the caller's judgement sets feedback and
    // tag, not the words.
    const auto fb = capture_feedback("Translate", "Hello", "great job", false);
    EXPECT_EQ(fb.feedback, "negative");
    EXPECT_EQ(fb.tags, (std::vector<std::string>{"feedback", "negative"}));
    EXPECT_EQ(log_records().back()["feedback"], "neutral");  // detected from the original texts
    EXPECT_EQ(log_records().back()["context"]["feedback_text"], "great job");
}

// Builds a log line that qualifies for update_awaiting_record: type prompt and output "[awaiting
// response]". It has no training_pairs_generated key, so a value found there later was put in by
// the update.
std::string awaiting_line(const std::string& id, const std::string& instruction) {
    return common::dumps(Json{{"id", id},
                              {"action_type", "prompt"},
                              {"source", "claude-code"},
                              {"agent_id", nullptr},
                              {"instruction", instruction},
                              {"output", "[awaiting response]"},
                              {"context", {{"cwd", "/w"}}},
                              {"tags", {"hook"}}},
                         {.ensure_ascii = false});
}

TEST_F(BridgeTest, AwaitingRecordWithoutAMatchLeavesTheLogByteForByte) {
    EXPECT_FALSE(update_awaiting_record("anything", "reply"));  // no log at all

    // Three lines that must not match "Explain the roof": an awaiting record with another
    // instruction, one that does not parse, and one already answered.
    const std::string text =
        awaiting_line("a1", "Explain the slab") + "\n{broken\n" +
        R"({"action_type": "prompt", "output": "done", "instruction": "Explain the slab"})" + "\n";
    write_log(text);
    EXPECT_FALSE(update_awaiting_record("Explain the roof", LONG_ANSWER));
    // The broken line must survive too, which a rewrite from parsed records alone would lose.
    EXPECT_EQ(read(bridge_log_path()), text);
}

TEST_F(BridgeTest, AwaitingRecordIsPairedInPlaceAndOtherLinesStay) {
    const std::string first = awaiting_line("old", "Explain the slab");
    const std::string bad = "{not json";
    // The same instruction as the first line, padded with spaces: the match must ignore outer
    // blanks and take the later of the two lines.
    const std::string newest = awaiting_line("new", "  Explain the slab  ");
    const std::string other = R"({"action_type": "decision", "source": "pipeline"})";
    write_log(first + "\n" + bad + "\n" + newest + "\n" + other + "\n");

    ASSERT_TRUE(update_awaiting_record("Explain the slab", LONG_ANSWER, Json{{"session", "s1"}}));
    const auto lines = common::split(read(bridge_log_path()), "\n");
    ASSERT_EQ(lines.size(), 5u);  // four lines and the final line break
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines[1], bad);
    EXPECT_EQ(lines[3], other);
    EXPECT_EQ(lines[4], "");
    const Json rec = common::parse_json(lines[2]);
    EXPECT_EQ(rec["id"], "new");
    EXPECT_EQ(rec["action_type"], "paired");
    EXPECT_EQ(rec["output"], LONG_ANSWER);
    // The given context is merged into the stored one: cwd stays and session is added.
    EXPECT_EQ(rec["context"], (Json{{"cwd", "/w"}, {"session", "s1"}}));
    EXPECT_EQ(rec["tags"], Json::array({"hook", "paired"}));
    EXPECT_EQ(rec["training_pairs_generated"], 1);
    const auto made = pairs("paired");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]["metadata"]["capture_id"], "new");

    // The older awaiting record is next; pairing it adds the tag once however often it is met.
    ASSERT_TRUE(update_awaiting_record("Explain the slab", "short"));
    const Json older = common::parse_json(common::split(read(bridge_log_path()), "\n")[0]);
    EXPECT_EQ(older["tags"], Json::array({"hook", "paired"}));
    EXPECT_EQ(older["training_pairs_generated"], 1);  // counted as one even when no pair was made
    // Both matching records are answered now, so a third call finds nothing to complete.
    EXPECT_FALSE(update_awaiting_record("Explain the slab", "again"));
}

// Three threads append while the main thread rewrites the log 20 times; a dropped or doubled line
// would show in the total of 20 + 3 * 30 = 110 records.
TEST_F(BridgeTest, LinesAppendedDuringARewriteAreNotLost) {
    std::string text;
    constexpr int AWAITING = 20;
    // "task 1" is also the start of "task 10" to "task 19": if a prefix were enough, it would use
    // up "task 19", and that later call would return false.
    for (int i = 0; i < AWAITING; ++i)
        text += awaiting_line("w" + std::to_string(i), "task " + std::to_string(i)) + "\n";
    write_log(text);

    constexpr int THREADS = 3, PER_THREAD = 30;
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([] {
            CaptureOptions o;
            // Keeps the 90 captures from starting a child process for each memory note.
            o.skip_zumo = true;
            for (int i = 0; i < PER_THREAD; ++i) capture("prompt", "user", "q", "ok", o);
        });
    }
    int paired = 0;
    for (int i = 0; i < AWAITING; ++i)
        paired += update_awaiting_record("task " + std::to_string(i), LONG_ANSWER) ? 1 : 0;
    // The writers must be done before the log is read, or the count below would vary.
    for (auto& w : writers) w.join();

    EXPECT_EQ(paired, AWAITING);
    const auto records = log_records();
    EXPECT_EQ(records.size(), static_cast<std::size_t>(AWAITING + THREADS * PER_THREAD));
    int still_awaiting = 0;
    for (const auto& r : records) still_awaiting += r["output"] == "[awaiting response]" ? 1 : 0;
    EXPECT_EQ(still_awaiting, 0);
}

TEST_F(BridgeTest, StatsCountParsedLinesAndSkipBadOnes) {
    EXPECT_EQ(bridge_stats(),
              (Json{{"total", 0}, {"by_type", Json::object()}, {"by_source", Json::object()}}));
    write_log(R"({"action_type": "prompt", "source": "user", "agent_id": "architect"})"
              "\n"
              "garbage line\n"
              R"({"action_type": "prompt", "source": "brain", "agent_id": null})"
              "\n"
              R"({"source": "user"})"
              "\n");
    const Json s = bridge_stats();
    EXPECT_EQ(s["total"], 3);
    // The last record has no action_type and is counted under unknown, so the type counts still
    // add up to the total.
    EXPECT_EQ(s["by_type"], (Json{{"prompt", 2}, {"unknown", 1}}));
    EXPECT_EQ(s["by_source"], (Json{{"user", 2}, {"brain", 1}}));
    // A null agent_id and a missing one add nothing, so the other two records leave no trace here.
    EXPECT_EQ(s["by_agent"], (Json{{"architect", 1}}));
    EXPECT_EQ(s["log_file"], bridge_log_path().string());
}

TEST_F(BridgeTest, MemoryEntriesNeedTheToolsTrailer) {
    const fs::path memory = root_.path() / "memory.txt";
    root_.set("FAKE_ZUMO_MEMORY", memory.string());
    const std::string entries =
        "=== MEMORY ===\n"
        "[1] Building design pipeline runs in six stages (source=notes)\n"
        "stage one parses the brief\n"
        "[2] short (source=x)\n"
        "[3] Training data goes to ai_brain/training_data (source=wiki)\n";
    std::ofstream(memory) << entries << "=== END MEMORY ===\n";
    // Entry 1 keeps its second line, entry 2 has 20 characters and falls under the limit of 30,
    // entry 3 passes: two captures.
    EXPECT_EQ(capture_from_memory("building design pipeline"), 2);
    const auto records = log_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["action_type"], "retroactive");
    EXPECT_EQ(records[0]["source"], "memory-retroactive");
    EXPECT_EQ(records[0]["instruction"], "building design pipeline");
    EXPECT_EQ(records[0]["output"],
              "[1] Building design pipeline runs in six stages (source=notes)\nstage one parses the brief");
    EXPECT_EQ(records[0]["tags"], Json::array({"retroactive", "from_memory"}));

    std::ofstream(memory, std::ios::trunc) << entries;  // no trailer: the listing may be cut short
    EXPECT_EQ(capture_from_memory("building design pipeline"), 0);
    std::ofstream(memory, std::ios::trunc) << entries << "=== END MEMORY ===\n";
    // The listing is complete again, so the failing exit status alone must give 0.
    root_.set("FAKE_ZUMO_PROMPT_EXIT", "1");
    EXPECT_EQ(capture_from_memory("building design pipeline"), 0);
    EXPECT_EQ(log_records().size(), 2u);
}

TEST_F(BridgeTest, OldExportsBecomeRetroactiveCaptures) {
    EXPECT_EQ(capture_from_existing_jsonl(root_.path() / "missing.jsonl"), 0);
    fs::create_directories(bridge_training_dir());
    const fs::path file = bridge_training_dir() / "finetune_export_a.jsonl";
    // Four lines: one with the prompt and response keys, one that does not parse, one without
    // usable text, and one whose output exceeds the limit of 5000.
    std::ofstream(file) << R"({"prompt": "p1", "response": "r1", "source": "brain"})"
                           "\n"
                        << "not json\n"
                        << R"({"other": 1})"
                           "\n"
                        << R"({"instruction": "i2", "output": ")" << std::string(6000, 'o') << "\"}\n";
    EXPECT_EQ(capture_from_existing_jsonl(file), 2);
    auto records = log_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["source"], "brain");
    EXPECT_EQ(records[0]["instruction"], "p1");
    EXPECT_EQ(records[1]["source"], "retroactive");
    EXPECT_EQ(records[1]["output"].get<std::string>().size(), 5000u);
    EXPECT_EQ(records[1]["tags"], Json::array({"retroactive", "from_finetune_export_a.jsonl"}));

    // The export was captured above already and is captured again: no earlier run is remembered,
    // so its count is 2 once more.
    const Json counts = retroactive_capture_all();
    std::vector<std::string> keys;
    for (const auto& [k, v] : counts.items()) keys.push_back(k);
    // One export and seven queries; the interactions and code_examples files do not exist here, so
    // they have no key.
    ASSERT_EQ(keys.size(), 8u);
    EXPECT_EQ(keys[0], "finetune_export_a.jsonl");
    EXPECT_EQ(counts["finetune_export_a.jsonl"], 2);
    EXPECT_EQ(keys[1], "memory:agent research round progress");
    // Keys keep the order of insertion: sorted by bytes, the capital Y would come before the
    // memory:agent key.
    EXPECT_EQ(keys[3], "memory:Yarlo orchestrator protocol");
}

}  // namespace
}  // namespace tools
