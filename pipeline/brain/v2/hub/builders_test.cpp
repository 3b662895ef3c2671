/*
 * Runs the hub's builders against a real hub whose knowledge memory is a file written just before
 * it starts. BuilderRig replaces the engine training with a scripted result, so a test sets the
 * rules, calls a build and then reads the graph, procedures and compression contents under the
 * store mutex. Work on the hub's own threads is observed through a training counter, captured log
 * lines or condition variables. One later test leaves the training to the real engines, and the
 * last one gives the rig a real composition engine.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "common/fs.h"
#include "common/log.h"
#include "pipeline/brain/v2/compose/composition_engine.h"
#include "pipeline/brain/v2/generate/text_generator.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/knowledge/concept_set_network.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using testing::HubRig;

// An entry of the knowledge memory file.
Json bld_entry(const std::string& question, const std::string& answer, const std::string& subject = "") {
    Json e{{"question", question}, {"answer", answer}};
    // An entry without a subject has no such key, so it gets a topic node but joins no subject
    // group.
    if (!subject.empty()) e["subject"] = subject;
    return e;
}

// `n` entries with distinct questions "<prefix> n" and answers long enough to count.
void bld_add(Json& memory, const std::string& prefix, int n, const std::string& subject = "") {
    for (int i = 0; i < n; ++i) {
        const std::string q = prefix + " ข้อที่ " + std::to_string(i);
        // The key and the question both carry the prefix, so sets with different prefixes can
        // share one memory without overwriting each other.
        memory[prefix + "_" + std::to_string(i)] = bld_entry(q, "คำตอบที่ยาวพอสำหรับ " + q, subject);
    }
}

// A hub over a knowledge memory file whose engine training is scripted: `rules` are the inference rules.
struct BuilderRig {
    // The rig is declared last, so these members exist before the hub starts and outlive it. The
    // training callback uses them through this, possibly from a hub thread.
    std::atomic<int> trainings{0};
    // Read by the training callback without a lock, so a test sets it before it starts a build.
    // Left empty, it stands for an inference engine that was not built.
    std::vector<reasoning::CausalRule> rules;
    // Runs inside the scripted training. What it throws reaches the build as a training failure.
    std::function<void()> during_training;
    HubRig rig;

    // The options callback runs before the hub exists, which is the moment to put the memory file
    // in place. The test's own changes come last and can override the scripted training.
    explicit BuilderRig(const Json& memory, std::function<void(BrainOptions&)> more = {})
        : rig([&](BrainOptions& o) {
              common::write_atomic(o.data_dir / "rerudi2_knowledge_memory.json", memory.dump());
              o.core_training = [this](const Json& pairs) {
                  trainings.fetch_add(1);
                  if (during_training) during_training();
                  CoreTraining t;
                  t.semantic_vocab = pairs.size();
                  t.inference_built = !rules.empty();
                  t.rules = rules;
                  t.text_gen_ok = t.evaluator_ok = true;
                  return t;
              };
              if (more) more(o);
          }) {}

    reasoning::ReasoningEngine& re() { return *rig->engines.reasoning; }
    // Takes the shared lock because a build on another thread may be replacing the graph. Callers
    // must not hold the store mutex already.
    std::size_t nodes() {
        std::shared_lock lock(re().store_mutex());
        return re().graph()->node_count();
    }
    bool has_procedure(const std::string& name) {
        std::shared_lock lock(re().store_mutex());
        return re().procedures()->get(name) != nullptr;
    }
};

// The default confidence of 0.8 passes the limit of 0.6; a test gives a lower value to have the
// rule rejected as a procedure.
reasoning::CausalRule bld_rule(const std::string& premise, const std::string& conclusion, double confidence = 0.8) {
    reasoning::CausalRule r;
    r.premises = {premise};
    r.conclusion = conclusion;
    r.confidence = confidence;
    r.rule_type = "causal";
    return r;
}

// Counts outgoing links from each node, so one bidirectional edge counts as two.
std::size_t links_of_type(const store::ConnectionGraph& g, store::LinkType type) {
    std::size_t n = 0;
    for (const auto& node : g.nodes())
        for (const auto& [to, t] : g.outgoing(node.node_id)) n += (t == type);
    return n;
}

// The memory holds ten entries, but one answer is too short, which leaves nine usable pairs, one
// below the minimum. The training counter shows that the build stops before training.
TEST(CoreBuildTest, NineUsablePairsBuildNothing) {
    Json memory = Json::object();
    bld_add(memory, "เก้าข้อ", 9);
    memory["short"] = bld_entry("คำถามที่คำตอบสั้น", "สั้นไป");
    BuilderRig b(memory);
    const std::size_t before = b.nodes();
    ASSERT_GT(before, 0u);  // the built-in procedures and concepts
    b.rig->_build_core_capabilities();
    EXPECT_EQ(b.trainings.load(), 0);
    EXPECT_EQ(b.nodes(), before);
    EXPECT_TRUE(b.has_procedure("addition"));
}

TEST(CoreBuildTest, TopicNodesComeFromUsablePairsOnlyOncePerTitle) {
    Json memory = Json::object();
    bld_add(memory, "หัวข้อ", 10);
    memory["short"] = bld_entry("คำถามที่คำตอบสั้นมาก", "สั้น");
    memory["blank"] = bld_entry("", "คำตอบที่ไม่มีคำถามเลยสักคำ");
    // The same first 50 characters as another question: one node for both.
    const std::string long_q = std::string(60, 'x');
    // Both questions are 61 characters long and differ only in the last one, so their 50-character
    // titles are equal.
    memory["long_a"] = bld_entry(long_q + "a", "คำตอบแรกที่ยาวพอ");
    memory["long_b"] = bld_entry(long_q + "b", "คำตอบที่สองที่ยาวพอ");
    BuilderRig b(memory);
    b.rig->_build_core_capabilities();
    std::shared_lock lock(b.re().store_mutex());
    const auto& g = *b.re().graph();
    // Ten numbered questions plus one node for the two long ones. The short answer and the blank
    // question add nothing.
    EXPECT_EQ(g.node_count(), 11u);
    EXPECT_EQ(g.get_by_name("คำถามที่คำตอบสั้นมาก"), nullptr);
    EXPECT_NE(g.get_by_name(std::string(50, 'x')), nullptr);
    EXPECT_EQ(g.get_by_name("addition"), nullptr);  // the whole graph was replaced
    // Ids count from 1 in the order the pairs are read, so the first entry written is expected to
    // have id 1.
    EXPECT_EQ(g.get_node(1)->name, "หัวข้อ ข้อที่ 0");
}

TEST(CoreBuildTest, SubjectLinksWithinAndAcrossSubjects) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> groups;  // subject, entries
        // Both expected counts are of directed links, twice the number of linked pairs.
        std::size_t similar;
        std::size_t enables;
    };
    const Case cases[] = {
        // 15 of the 20 linked pairwise: 105 pairs, each both ways.
        {"group of twenty", {{"math_basic", 20}}, 210, 0},
        // "thai" is shared: 3 x 3 pairs both ways; "science" shares nothing.
        {"shared word", {{"thai_grammar", 4}, {"thai_literature", 5}, {"science", 3}}, 2 * (6 + 10 + 3), 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json memory = Json::object();
        // The subject doubles as the question prefix, so questions of different subjects stay
        // distinct and each entry gets its own node.
        for (const auto& [subject, n] : c.groups) bld_add(memory, subject, n, subject);
        BuilderRig b(memory);
        b.rig->_build_core_capabilities();
        std::shared_lock lock(b.re().store_mutex());
        const auto& g = *b.re().graph();
        // For the second case, groups of 4, 5 and 3 nodes have 6, 10 and 3 inner pairs, hence 2 x
        // 19 = 38.
        EXPECT_EQ(links_of_type(g, store::LinkType::SIMILAR), c.similar);
        EXPECT_EQ(links_of_type(g, store::LinkType::ENABLES), c.enables);
        if (c.groups.size() == 1) {
            // Nodes 16 to 20 of the group stay unlinked.
            const auto [out, in] = g.degree(g.get_by_name("math_basic ข้อที่ 17")->node_id);
            EXPECT_EQ(out + in, 0u);
        }
    }
}

TEST(CoreBuildTest, RuleProceduresReplaceOnlyRuleProcedures) {
    Json memory = Json::object();
    bld_add(memory, "กฎ", 12);
    BuilderRig b(memory);
    // The first rule passes both filters, the second fails on its confidence of 0.5 and the third
    // on its premise of three characters.
    b.rules = {bld_rule("ฝนตกหนัก", "ถนนลื่น"), bld_rule("แดดออกแรง", "ผ้าแห้งเร็ว", 0.5), bld_rule("abc", "สั้นไป")};
    // An old rule procedure whose rule is not learned this time, so the swap has to remove it.
    // my_procedure has no such prefix and has to stay.
    b.re().register_procedure(store::make_procedure("rule_12345", "เก่า", {"input"}, Json::array()));
    b.re().register_procedure(store::make_procedure("my_procedure", "ของผู้ใช้", {}, Json::array()));
    {
        // Writing to the compression engine directly needs the exclusive lock. The block releases
        // it before the build, which takes the same mutex.
        std::unique_lock lock(b.re().store_mutex());
        store::Example old;
        old.name = "old_example";
        b.re().compression()->add_example(old);
    }
    b.rig->_build_core_capabilities();

    EXPECT_FALSE(b.has_procedure("rule_12345"));
    EXPECT_TRUE(b.has_procedure("my_procedure"));
    EXPECT_TRUE(b.has_procedure("addition"));
    std::shared_lock lock(b.re().store_mutex());
    std::vector<const store::Procedure*> rules;
    // Found by prefix, because the hash in the name cannot be written down portably in a test.
    for (const auto& p : b.re().procedures()->procedures())
        if (p.name.starts_with("rule_")) rules.push_back(&p);
    // Only the confident rule with a premise of at least 4 characters.
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]->description, "ถ้า ฝนตกหนัก แล้ว ถนนลื่น");
    EXPECT_EQ(rules[0]->params, std::vector<std::string>{"input"});
    // Both texts are shorter than 20 characters, so the tags hold them whole.
    EXPECT_EQ(rules[0]->tags, (std::vector<std::string>{"ฝนตกหนัก", "ถนนลื่น"}));
    ASSERT_EQ(rules[0]->steps.size(), 1u);
    EXPECT_EQ(rules[0]->steps[0].args["value"], "ถนนลื่น");
    // The compression contents were replaced by the examples of both rules with long premises.
    const auto& examples = b.re().compression()->examples;
    EXPECT_FALSE(examples.contains("old_example"));
    EXPECT_TRUE(examples.contains("rule_0_ฝนตกหนัก"));
    // The rule at 0.5 is present because examples are not filtered by confidence. The number in
    // the name is the rule's index.
    EXPECT_TRUE(examples.contains("rule_1_แดดออกแรง"));
    EXPECT_EQ(examples.size(), 2u);
}

TEST(CoreBuildTest, FailedTrainingLeavesTheOldContents) {
    Json memory = Json::object();
    bld_add(memory, "ล้มเหลว", 12);
    BuilderRig b(memory);
    b.during_training = [] { throw std::runtime_error("semantic build broke"); };
    // A swap would remove this procedure, so finding it afterwards shows that the swap did not
    // happen.
    b.re().register_procedure(store::make_procedure("rule_777", "เก่า", {}, Json::array()));
    const std::size_t before = b.nodes();
    b.rig->_build_core_capabilities();  // logs, never throws
    EXPECT_EQ(b.nodes(), before);
    EXPECT_TRUE(b.has_procedure("rule_777"));
}

TEST(CoreBuildTest, SearchDuringTheBuildSeesTheOldOrTheNewGraph) {
    Json memory = Json::object();
    // 40 x 50 = 2000 entries, just at the cap. The seven subjects all share the word "subject", so
    // the graph also gets links across subjects.
    for (int s = 0; s < 40; ++s) bld_add(memory, "วิชา" + std::to_string(s), 50, "subject_" + std::to_string(s % 7));
    BuilderRig b(memory);
    std::pair<std::size_t, std::size_t> old_state;
    {
        std::shared_lock lock(b.re().store_mutex());
        // Nodes and edges are compared as a pair taken under one lock; a graph with its nodes but
        // only some of its edges would match neither valid state.
        old_state = {b.re().graph()->node_count(), b.re().graph()->edge_count()};
    }
    std::atomic<bool> stop{false};
    std::mutex seen_mu;
    std::set<std::pair<std::size_t, std::size_t>> seen;
    std::thread reader([&] {
        while (!stop.load()) {
            std::shared_lock lock(b.re().store_mutex());
            const auto& g = *b.re().graph();
            const std::pair<std::size_t, std::size_t> state{g.node_count(), g.edge_count()};
            // Released before the set is updated, so the reader holds up the swap as little as
            // possible.
            lock.unlock();
            std::lock_guard guard(seen_mu);
            seen.insert(state);
        }
    });
    b.rig->_build_core_capabilities();
    std::pair<std::size_t, std::size_t> new_state;
    {
        std::shared_lock lock(b.re().store_mutex());
        new_state = {b.re().graph()->node_count(), b.re().graph()->edge_count()};
    }
    stop = true;
    reader.join();
    EXPECT_EQ(new_state.first, 2000u);  // the cap
    // How many states the reader catches depends on timing, but each one must be the complete old
    // graph or the complete new one.
    for (const auto& state : seen) EXPECT_TRUE(state == old_state || state == new_state);
}

TEST(CoreBuildTest, SwapWaitsForARunningCompositionBuild) {
    Json memory = Json::object();
    bld_add(memory, "ประกอบ", 12);
    std::mutex mu;
    std::condition_variable cv;
    // Both flags are guarded by mu: building tells the test that the factory has been entered, and
    // release lets the factory return.
    bool building = false, release = false;
    BuilderRig b(memory, [&](BrainOptions& o) {
        o.composition_factory = [&](std::shared_ptr<const Json>) -> std::shared_ptr<compose::CompositionEngine> {
            std::unique_lock lock(mu);
            building = true;
            cv.notify_all();
            // Keeps the composition build inside the factory for as long as the test needs. The
            // predicate also covers a notification that comes before the wait.
            cv.wait(lock, [&] { return release; });
            return nullptr;  // a failed build
        };
    });
    const std::size_t before = b.nodes();
    std::thread composition([&] { b.rig->build_composition(); });
    {
        std::unique_lock lock(mu);
        // The core build must not start earlier, or it could reach its swap before the composition
        // build holds graph_writers_mu_.
        cv.wait(lock, [&] { return building; });
    }
    std::atomic<bool> built{false};
    std::thread core([&] {
        b.rig->_build_core_capabilities();
        built = true;
    });
    // Gives the core build time to reach the lock. On a slow machine it may not get that far,
    // which makes the check weaker but cannot make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(built.load());
    EXPECT_EQ(b.nodes(), before);
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    composition.join();
    core.join();
    // The waiting swap goes through even though the composition build returned null.
    EXPECT_EQ(b.nodes(), 12u);
}

TEST(CoreBuildTest, DelayedThreadRunsTheHubsOwnBuild) {
    Json memory = Json::object();
    bld_add(memory, "หน่วงเวลา", 10);
    BuilderRig b(memory, [](BrainOptions& o) { o.core_cap_delay_s = 0.001; });
    // Waits up to 400 x 5 ms = 2 seconds for the hub's own thread. The test never calls the build
    // itself.
    for (int i = 0; i < 400 && b.trainings.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(b.trainings.load(), 1);
}

TEST(CoreBuildTest, ReloadPicksUpNewEntriesAndRebuildsTheConceptNetwork) {
    Json memory = Json::object();
    bld_add(memory, "ก่อน", 3);
    BuilderRig b(memory);
    b.rig->_build_core_capabilities();
    EXPECT_EQ(b.trainings.load(), 0);  // three pairs: too few

    bld_add(memory, "หลัง", 10, "physics_motion");
    // Rewriting the file changes nothing in the running hub until the reload reads it.
    common::write_atomic(b.rig.data_dir() / "rerudi2_knowledge_memory.json", memory.dump());
    b.rig->reload_knowledge_memory();
    EXPECT_EQ(b.trainings.load(), 1);
    // The 3 old and 10 new questions are all distinct, so each entry has its own node.
    EXPECT_EQ(b.nodes(), 13u);
    EXPECT_EQ(b.rig->memory->read().maps.size(), 13u);
    EXPECT_TRUE(b.rig->engines.concept_network->built());
}

// Log lines of the hub's logger while it lives.
class BuilderLogCapture {
  public:
    // Must be created before the rig to catch lines the hub writes while it starts. The old level
    // is saved because the logger is shared and outlives the test.
    BuilderLogCapture() : logger_(common::logger("cognara.v2.brain")), level_(logger_.level()) {
        // Keeps the last 512 lines; older ones are dropped and saw no longer finds them.
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512);
        logger_.sinks().push_back(sink_);
        logger_.set_level(spdlog::level::debug);
    }
    ~BuilderLogCapture() {
        // Removes the last sink, so it relies on nobody else having added one in the meantime.
        // Captures must end in the reverse order of their start.
        logger_.sinks().pop_back();
        logger_.set_level(level_);
    }
    bool saw(const std::string& text) const {
        for (const auto& line : sink_->last_formatted())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

  private:
    spdlog::logger& logger_;
    spdlog::level::level_enum level_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Polls for up to 600 x 5 ms = 3 seconds and returns as soon as the condition holds. The check
// after the loop covers a change during the last sleep.
template <class Pred>
bool bld_eventually(Pred done) {
    for (int i = 0; i < 600; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(SynthesisTest, EngineIsBuiltOnceAndTheDelayedCycleRuns) {
    BuilderLogCapture logs;
    Json memory = Json::object();
    bld_add(memory, "สังเคราะห์", 6, "chemistry");
    BuilderRig b(memory, [](BrainOptions& o) { o.synthesis_delay_s = 0.001; });
    // This line is logged at the end of a cycle, so the engine has been built by then and the
    // calls below only fetch it.
    ASSERT_TRUE(bld_eventually([&] { return logs.saw("Synthesis cycle complete: created="); }));
    const auto engine = b.rig->_get_synthesis_engine();
    ASSERT_TRUE(engine);
    // Comparing the pointers shows that later calls return the stored engine and do not build
    // another.
    EXPECT_EQ(b.rig->_get_synthesis_engine(), engine);
    EXPECT_TRUE(logs.saw("SynthesisEngine ready (knowledge=6)"));
    EXPECT_TRUE(std::filesystem::exists(b.rig.data_dir() / "synthesis_log.json"));
}

TEST(SynthesisTest, StudySaverHandsTwoNewEntriesToTheEngine) {
    BuilderLogCapture logs;
    BuilderRig b(Json::object());
    const auto study = [](const std::string& q) {
        return Json{{"question", q},
                    {"answer", "คำตอบจากกลุ่มศึกษาที่ยาวพอจะผ่านการตรวจคุณภาพของประตูรับข้อมูล " + q},
                    {"tags", Json::array({"study"})},
                    {"confidence", 0.8},
                    {"source", "study_group"}};
    };
    // One new entry is below the minimum of two, so this save starts no worker.
    b.rig->memory->_save_study_knowledge_brain({study("การสังเคราะห์แสงคืออะไร")});
    b.rig->memory->_save_study_knowledge_brain(
        {study("โครงสร้างของเซลล์พืชมีอะไรบ้าง"), study("ไมโทคอนเดรียทำหน้าที่อะไร")});
    // Only the save with two new entries hands over, and the hand-over builds the engine.
    EXPECT_TRUE(bld_eventually([&] { return logs.saw("SynthesisEngine ready (knowledge=3)"); }));
    // A hand-over from the first save could have built the engine with just one entry.
    EXPECT_FALSE(logs.saw("SynthesisEngine ready (knowledge=1)"));
}

}  // namespace
}  // namespace pipeline::brain::v2::hub

namespace pipeline::brain::v2::hub {
namespace {

// Uses HubRig directly, because BuilderRig would replace the engine training that is under test
// here.
TEST(CoreBuildTest, HubEnginesTrainAndYieldRuleProcedures) {
    // Each answer joins one of these causes to the same effect with a Thai "makes" phrase, which
    // gives the real inference engine cause and effect sentences to learn from.
    const char* causes[] = {"ฝนตกหนัก", "ลมพัดแรง", "แดดร้อนจัด", "หิมะตกมาก", "น้ำทะเลหนุน", "ไฟฟ้าดับนาน",
                            "ถนนชำรุด", "ฝุ่นควันหนา", "อากาศหนาว", "รถติดมาก", "ดินถล่มลง", "แม่น้ำล้น"};
    Json memory = Json::object();
    for (int i = 0; i < 12; ++i)
        memory["c" + std::to_string(i)] = bld_entry(std::string("ผลของ") + causes[i] + "คืออะไร",
                                                    std::string(causes[i]) + "ทำให้การเดินทางในเมืองลำบากมากขึ้น");
    HubRig rig([&](BrainOptions& o) {
        common::write_atomic(o.data_dir / "rerudi2_knowledge_memory.json", memory.dump());
        // Throwing for this row keeps the generative engine out of the test.
        o.before_row = [](std::string_view row) {
            if (row == "_generative") throw std::runtime_error("not in this test");
        };
    });
    rig->_build_core_capabilities();
    ASSERT_TRUE(rig->engines.inference->is_built());
    EXPECT_TRUE(rig->engines.text_gen->is_built());
    auto& re = *rig->engines.reasoning;
    std::shared_lock lock(re.store_mutex());
    std::size_t rules = 0;
    for (const auto& p : re.procedures()->procedures()) rules += p.name.starts_with("rule_");
    // Only the presence of rules is checked; how many there are depends on what the inference
    // engine learns from the sentences.
    EXPECT_GT(rules, 0u);
    EXPECT_EQ(re.graph()->node_count(), 12u);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub

namespace pipeline::brain::v2::hub {
namespace {

TEST(CoreBuildTest, ReloadRebuildsAnExistingCompositionEngine) {
    Json memory = Json::object();
    bld_add(memory, "ประกอบคำตอบ", 4);
    BuilderRig b(memory, [](BrainOptions& o) {
        // Makes a real engine from the entries it is given, so learned_knowledge shows which state
        // of the memory it was built on.
        o.composition_factory = [](std::shared_ptr<const Json> entries) {
            return compose::CompositionEngine::create(std::move(entries));
        };
    });
    ASSERT_TRUE(b.rig->build_composition());
    // Four entries are too few for a core build, yet the composition engine has no such minimum
    // here.
    EXPECT_EQ(b.rig->composition()->learned_knowledge()->size(), 4u);
    bld_add(memory, "ข้อมูลใหม่", 6);
    common::write_atomic(b.rig.data_dir() / "rerudi2_knowledge_memory.json", memory.dump());
    b.rig->reload_knowledge_memory();
    // The same reload also has ten pairs for the core build, so the graph is replaced first and
    // the composition engine is then reloaded with all 4 + 6 entries.
    EXPECT_EQ(b.rig->composition()->learned_knowledge()->size(), 10u);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
