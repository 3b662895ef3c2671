/*
 * Checks that a brain's state survives a save to a folder of JSON files and a load into another
 * brain, and that damage to one file does not spoil the rest. A fake brain wraps a real reasoning
 * engine and plain fields; fill_persist_brain gives it known values, BrainPersistence writes them
 * out, and the returned counts, the files and a second brain are compared with those values. Later
 * tests place hand-written files in the folder to reach cases a normal save would not produce.
 * When a test touches the engine's stores directly it holds the store mutex, exclusively to write
 * and shared to read.
 */
#include "pipeline/brain/v2/hub/persistence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>

#include "common/fs.h"
#include "common/json.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
namespace fs = std::filesystem;

// A brain with a real reasoning engine and a few of the optional parts, recording what a load hands back.
class PersistTestBrain : public PersistableBrain {
  public:
    reasoning::ReasoningEngine& reasoning_engine() override { return engine; }
    ChatCounters chat_counters() const override { return counters; }
    void restore_chat_counters(const ChatCounters& c) override { counters = c; }
    Json analyzer_records() const override { return analyzer; }
    // Appends without looking for duplicates, so loading the same file twice doubles the records.
    void append_analyzer_record(const Json& r) override { analyzer.push_back(r); }
    Json calibration_buckets() const override { return calibration; }
    // Updates only a level that is already in the map and returns false for any other, so a brain
    // must be seeded with a level before a load can restore it.
    bool restore_calibration(const std::string& level, std::int64_t total, std::int64_t correct) override {
        if (!calibration.contains(level)) return false;
        calibration[level]["total"] = total;
        calibration[level]["correct"] = correct;
        return true;
    }
    Json planner_counters() const override { return planner; }

    reasoning::ReasoningEngine engine;
    ChatCounters counters;
    Json analyzer = Json::array();
    Json calibration = Json::object();
    Json planner = nullptr;
};

// Takes one parameter and doubles it: with a = 3 the first step puts 6 in r and the second returns
// it. The two steps are what the round-trip test counts after a load.
store::Procedure persist_test_procedure(const std::string& name) {
    return store::make_procedure(name, "doubles", {"a"}, Json::parse(R"([
        {"type": "TRANSFORM", "args": {"op": "mul", "args": ["$a", 2], "result_var": "r"}},
        {"type": "RETURN", "args": {"value": "$r"}}])"));
}

void fill_persist_brain(PersistTestBrain& b) {
    b.engine.register_procedure(persist_test_procedure("double"));
    b.engine.register_concept("ตัวเลข");
    {
        // The contrast and compression stores are changed directly here, so the exclusive lock is
        // taken by hand; the block releases it before the later engine call.
        std::unique_lock lock(b.engine.store_mutex());
        // The correct answer and the mistake share one problem key, so they end up in a single
        // contrast and the save reports 1, not 2.
        b.engine.contrasts()->learn_correct("หาร", "long_division", "exact", "", "double");
        b.engine.contrasts()->learn_mistake("หาร", "guess", "wrong");
        b.engine.compression()->add_example({"ex1", {"math"}, "double", "doubles a number", Json::object()});
    }
    b.counters = {7, 2, 5};
    b.analyzer.push_back({{"problem", "2*2"}, {"method", "plan"}, {"procedure", "double"}, {"success", true},
                          {"error", ""}, {"timestamp", 1.5}});
    b.calibration = {{"0.5", {{"level", "0.5"}, {"total", 4}, {"correct", 3}}},
                     {"0.9", {{"level", "0.9"}, {"total", 0}, {"correct", 0}}}};
    b.planner = {{"plans_executed", 6}, {"plans_succeeded", 4}, {"total_backtracks", 1}};
    // The order is solved, failed, teacher calls, which the stats checks below rely on.
    b.engine.restore_counters(11, 3, 2);
}

class PersistenceTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root;
    // Must stay below root, because members are initialised in declaration order and this path is
    // built from it. The tests leave creating the folder to the BrainPersistence constructor, so
    // they construct it before writing any file by hand.
    fs::path dir = root.path() / "state";
};

TEST_F(PersistenceTest, FreshFolderHasNoStateAndLoadsZeros) {
    BrainPersistence p(dir);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(p.exists());
    EXPECT_FALSE(p.last_saved().has_value());
    EXPECT_EQ(p.summary(), Json({{"exists", false}, {"path", dir.string()}}));
    PersistTestBrain b;
    // Loading with no files present is not an error: every count comes back as zero. The size
    // check after the loop is needed because the loop alone would also pass on an empty result.
    const Json counts = p.load(b);
    for (auto it = counts.begin(); it != counts.end(); ++it) EXPECT_EQ(it.value(), 0) << it.key();
    EXPECT_EQ(counts.size(), 11u);
}

TEST_F(PersistenceTest, DefaultFolderIsUnderTheHome) {
    // Without an argument the folder is derived from the home, which the fixture places inside its
    // temporary tree.
    BrainPersistence p;
    EXPECT_EQ(p.state_dir(), root.path() / "home" / "ai_brain" / "rerudi2_state");
    EXPECT_TRUE(fs::is_directory(p.state_dir()));
}

TEST_F(PersistenceTest, SaveThenLoadRestoresIntoAFreshBrain) {
    PersistTestBrain a;
    fill_persist_brain(a);
    BrainPersistence p(dir);
    const Json saved = p.save(a);
    EXPECT_EQ(saved["procedures"], 1);
    EXPECT_EQ(saved["graph_nodes"], 2);
    EXPECT_EQ(saved["contrasts"], 1);
    EXPECT_EQ(saved["compression"], 1);
    EXPECT_EQ(saved["analyzer_records"], 1);
    EXPECT_EQ(saved["calibration_buckets"], 1);  // a level never seen is not written
    // This count is the plans_executed value itself, 6, not a number of stored rows.
    EXPECT_EQ(saved["planner_history"], 6);
    EXPECT_EQ(saved["dreams"], 0);
    EXPECT_TRUE(p.exists());
    EXPECT_TRUE(p.last_saved().has_value());
    // A file is expected for each part, even one this brain has nothing to give for, such as
    // dreams. A leftover .tmp would mean that a write was never moved to its final name.
    for (const char* f : {"procedures", "graph", "contrasts", "compression", "analyzer", "calibration", "trend",
                          "emotion", "dreams", "knowledge_learned", "planner_history", "meta"}) {
        EXPECT_TRUE(fs::exists(dir / (std::string(f) + ".json"))) << f;
        EXPECT_FALSE(fs::exists(dir / (std::string(f) + ".tmp"))) << f;
    }
    const Json planner = common::read_json_or(dir / "planner_history.json", nullptr);
    EXPECT_EQ(planner["plans_executed"], 6);
    const Json summary = p.summary();
    EXPECT_EQ(summary["procedures"], 1);
    EXPECT_EQ(summary["graph_nodes"], 2);
    EXPECT_EQ(summary["contrasts"], 1);

    PersistTestBrain b;
    // Seeds the level with zeros so that restore_calibration accepts it; without this row the
    // saved total of 4 and correct count of 3 would be refused.
    b.calibration = {{"0.5", {{"level", "0.5"}, {"total", 0}, {"correct", 0}}}};
    const Json loaded = p.load(b);
    EXPECT_EQ(loaded["procedures"], 1);
    EXPECT_EQ(loaded["contrasts"], 1);
    EXPECT_EQ(loaded["compression"], 1);
    EXPECT_EQ(loaded["analyzer_records"], 1);
    EXPECT_EQ(loaded["calibration_buckets"], 1);
    // Counts the file as one item, although several counters are restored from it.
    EXPECT_EQ(loaded["meta"], 1);
    EXPECT_EQ(b.counters.total_chats, 7);
    EXPECT_EQ(b.counters.total_self_answers, 5);
    EXPECT_EQ(b.calibration["0.5"]["correct"], 3);
    EXPECT_EQ(b.analyzer.size(), 1u);
    const Json rs = b.engine.stats();
    EXPECT_EQ(rs["problems_solved"], 11);
    EXPECT_EQ(rs["teacher_calls"], 2);
    // Held to the end of the test, since the raw contrast pointer is still read after get() has
    // returned it.
    std::shared_lock lock(b.engine.store_mutex());
    ASSERT_NE(b.engine.procedures()->get("double"), nullptr);
    EXPECT_EQ(b.engine.procedures()->get("double")->steps.size(), 2u);
    const store::Contrast* c = b.engine.contrasts()->get("หาร");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->correct.at(0).procedure_name, "double");
    EXPECT_EQ(c->wrong.at(0).reason, "wrong");
    EXPECT_NE(b.engine.graph()->get_by_name("ตัวเลข"), nullptr);
}

TEST_F(PersistenceTest, LoadingTwiceAddsNoProceduresOrNodesButRelearnsTheRest) {
    PersistTestBrain a;
    fill_persist_brain(a);
    BrainPersistence p(dir);
    p.save(a);
    PersistTestBrain b;
    p.load(b);
    // The counts tell what this call brought in: the procedure and graph nodes are already there
    // and give 0, while the contrast is learned again and the analyzer grows from 1 record to 2.
    // An exact copy therefore needs a fresh brain.
    const Json second = p.load(b);
    EXPECT_EQ(second["procedures"], 0);
    EXPECT_EQ(second["graph_nodes"], 0);
    EXPECT_EQ(second["contrasts"], 1);
    EXPECT_EQ(b.analyzer.size(), 2u);
}

TEST_F(PersistenceTest, OneUnwritableFileKeepsItsOldVersionAndTheRestIsWritten) {
    PersistTestBrain a;
    fill_persist_brain(a);
    BrainPersistence p(dir);
    {
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before the save runs.
        std::ofstream(dir / "contrasts.json") << "{\"old\": {}}";
    }
    // A directory at the temporary name cannot be opened as a file, and the child inside keeps a
    // plain remove from clearing it, so the write of the contrasts has to fail.
    fs::create_directories(dir / "contrasts.tmp" / "blocker");
    p.save(a);
    EXPECT_EQ(common::read_json_or(dir / "contrasts.json", nullptr), Json::parse("{\"old\": {}}"));
    EXPECT_TRUE(fs::is_directory(dir / "contrasts.tmp"));  // not ours to remove
    EXPECT_TRUE(fs::exists(dir / "compression.json"));
    EXPECT_TRUE(fs::exists(dir / "meta.json"));
    EXPECT_TRUE(p.exists());
}

TEST_F(PersistenceTest, DamagedGraphLoadsNoNodesAndTheOtherFilesStillLoad) {
    PersistTestBrain a;
    fill_persist_brain(a);
    BrainPersistence p(dir);
    p.save(a);
    {
        // The text stops right after the key "1", so it cannot be parsed as JSON at all, unlike a
        // graph with single bad entries.
        std::ofstream(dir / "graph.json", std::ios::trunc) << "{\"nodes\": {\"1\": ";
    }
    PersistTestBrain b;
    const Json loaded = p.load(b);
    EXPECT_EQ(loaded["graph_nodes"], 0);
    EXPECT_EQ(loaded["graph_edges"], 0);
    EXPECT_EQ(loaded["contrasts"], 1);
    EXPECT_EQ(loaded["meta"], 1);
    bool kept_aside = false;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // and the rest of the name may vary.
    for (const auto& e : fs::directory_iterator(dir))
        kept_aside |= e.path().filename().string().rfind("graph.json.corrupt-", 0) == 0;
    EXPECT_TRUE(kept_aside);
}

TEST_F(PersistenceTest, EdgeToAMissingNodeAndABadNodeAreSkipped) {
    BrainPersistence p(dir);
    // Nodes 100 and 103 load; 101 has an unknown type and 102 has no node_id. Of the edges only
    // 100 to 103 remains: the second points at the dropped 101, the third at 999, which is not
    // listed, and the last has an unknown link type. That gives the 2 nodes and 1 edge expected
    // below.
    common::write_json_atomic(dir / "graph.json", Json::parse(R"({
        "nodes": {"100": {"node_id": 100, "name": "a", "node_type": "CONCEPT", "data": null},
                  "101": {"node_id": 101, "name": "b", "node_type": "NO_SUCH_TYPE", "data": null},
                  "102": {"name": "no id"},
                  "103": {"node_id": 103, "name": "c", "node_type": "RULE", "data": "x"}},
        "edges": [{"source": 100, "target": 103, "link_type": "REQUIRES"},
                  {"source": 100, "target": 101, "link_type": "REQUIRES"},
                  {"source": 100, "target": 999, "link_type": "SIMILAR"},
                  {"source": 103, "target": 100, "link_type": "NOT_A_LINK"}]})"));
    PersistTestBrain b;
    const Json loaded = p.load(b);
    EXPECT_EQ(loaded["graph_nodes"], 2);
    EXPECT_EQ(loaded["graph_edges"], 1);
    std::shared_lock lock(b.engine.store_mutex());
    // Looking up 100 and 103 also shows that nodes keep their stored ids, without which the edges
    // would not match.
    EXPECT_EQ(b.engine.graph()->outgoing(100).size(), 1u);
    EXPECT_EQ(b.engine.graph()->get_node(103)->node_type, store::NodeType::RULE);
}

TEST_F(PersistenceTest, MetaWithoutAKeyKeepsTheCurrentCounter) {
    BrainPersistence p(dir);
    common::write_json_atomic(dir / "meta.json", Json{{"saved_at", 12.5}, {"total_chats", 3}});
    PersistTestBrain b;
    // Nonzero values tell "kept" apart from "reset": the file holds only total_chats, so 1 becomes
    // 3 while the 9 stays, as does the engine's failed count of 5.
    b.counters = {1, 9, 8};
    b.engine.restore_counters(4, 5, 6);
    EXPECT_EQ(p.load(b)["meta"], 1);
    EXPECT_EQ(b.counters.total_chats, 3);
    EXPECT_EQ(b.counters.total_teacher_calls, 9);
    EXPECT_EQ(b.engine.stats()["problems_failed"], 5);
    EXPECT_EQ(p.last_saved(), 12.5);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
