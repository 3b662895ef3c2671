/*
 * Exercises the adapter over real hubs with a scripted teacher, each rig in a temporary folder.
 * The tests cover which replies are handled, the counters of the handler call, what is learned
 * from the second system and what is refused, and how state passes through the state folder into a
 * second adapter. The last one uses the process-wide accessor instead of a rig, and so leaves no
 * adapter behind when it ends.
 */
#include "pipeline/brain/v2/hub/adapter.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "pipeline/brain/v2/hub/brain_engine.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/self_analyzer.h"
#include "pipeline/brain/v2/thinking/multi_brain.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/reply_marks.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;

// The package-level names are the hub's own.
static_assert(std::is_same_v<v2::RerudI2Adapter, RerudI2Adapter>);
static_assert(std::is_same_v<v2::BrainPersistence, BrainPersistence>);

// An adapter over a quiet hub of its own, saving into its own state folder.
struct AdapterRig {
    common::testing::TempRoot root;
    // Kept outside the hub so that each adapter the rig makes shares the same teacher.
    std::shared_ptr<testing::ScriptedTeacher> teacher = std::make_shared<testing::ScriptedTeacher>();
    // The same path serves every make() call, which is how a second adapter finds what the first
    // one saved.
    std::filesystem::path state = root.path() / "state";

    // Each call builds a new hub, so whatever a later adapter knows was read back from the folders
    // and not left in memory.
    std::unique_ptr<RerudI2Adapter> make(bool auto_persist = true) {
        std::filesystem::create_directories(root.path() / "data");
        auto hub = std::make_shared<RerudI2>(testing::quiet_options(root.path() / "data", teacher));
        // Answers just the one setting, with the value that skips the composition build, so no
        // test leaves a thread in its long wait.
        return std::make_unique<RerudI2Adapter>(hub, state, auto_persist, [](std::string_view name) {
            return name == "BRAIN_NO_CN_BUILD" ? std::optional<std::string>("1") : std::nullopt;
        });
    }
};

// Each row sets intent, teacher use, text and success, and states the verdict of can_handle. The
// rows are chosen so that the branches decide in turn.
TEST(RerudI2AdapterTest, WhichRepliesAreHandled) {
    struct HandleCase {
        const char* name;
        language::IntentType type;
        bool teacher;
        std::string reply;
        bool success;
        bool handled;
    };
    // "4" passes because a sum is accepted before the length test. The teacher's reply fails
    // although it is long and successful, and the last two rows sit on either side of the limit of
    // ten characters.
    const HandleCase cases[] = {
        {"empty", language::IntentType::GREETING, false, "", false, false},
        {"greeting with teacher", language::IntentType::GREETING, true, "หวัดดี", false, true},
        {"short math", language::IntentType::MATH, false, "4", false, true},
        {"teacher reply", language::IntentType::EXPLAIN, true, "คำอธิบายยาวพอสมควรจากครู", true, false},
        {"learning", language::IntentType::EXPLAIN, false, "ยังไม่มีความรู้เรื่อง ดาวอังคาร ครับ กำลังเรียนรู้...",
         false, false},
        {"short success", language::IntentType::EXPLAIN, false, "ใช่", true, true},
        {"eleven characters", language::IntentType::EXPLAIN, false, "abcdefghijk", false, true},
        {"ten characters", language::IntentType::EXPLAIN, false, "abcdefghij", false, false},
    };
    for (const HandleCase& c : cases) {
        ChatResult r;
        r.response = c.reply;
        r.intent = language::Intent{};
        r.intent->type = c.type;
        // Where each reply came from: a greeting to a greeting, a sum of the message, an entry about it.
        r.intent->text = c.type == language::IntentType::GREETING ? "หวัดดี"
                         : c.type == language::IntentType::MATH   ? "2 + 2"
                                                                  : "ดาวอังคาร คืออะไร";
        // The provenance has to fit the intent, since the answer gate runs first and could refuse
        // a row before the branch it is meant to test.
        r.provenance = c.type == language::IntentType::GREETING ? store::ReplyProvenance::conversational("greeting")
                       : c.type == language::IntentType::MATH   ? store::ReplyProvenance::computed({"2", "2"}, {"+"}, c.reply)
                                                                : store::ReplyProvenance::knowledge("kb", "ดาวอังคาร");
        r.used_teacher = c.teacher;
        // Filling in the answer makes the result count as a success, which is what lets the
        // three-character reply through.
        if (c.success) {
            r.think_result = reasoning::ThinkResult{};
            r.think_result->answer = "x";
        }
        EXPECT_EQ(RerudI2Adapter::can_handle(r), c.handled) << c.name;
    }
}

TEST(RerudI2AdapterTest, HandlerCallWithoutNeedCountsNothingAndArithmeticIsAnsweredFast) {
    AdapterRig rig;
    auto adapter = rig.make();
    // A missing need and a null need are treated alike: no reply and no count.
    EXPECT_EQ((*adapter)(Json{{"user_id", "u1"}}), std::nullopt);
    EXPECT_EQ((*adapter)(Json{{"need", nullptr}}), std::nullopt);
    EXPECT_EQ(adapter->total_calls.load(), 0);
    EXPECT_EQ((*adapter)(Json{{"need", "28 คูณ 28"}, {"user_id", "u1"}}), "28 * 28 = 784");
    EXPECT_EQ(adapter->total_calls.load(), 1);
    EXPECT_EQ(adapter->handled.load(), 1);
    EXPECT_EQ(adapter->to_string(), "RerudI2Adapter(handled=1, escalated=0)");
    const Json stats = adapter->stats();
    // One handled call out of one gives the full rate, and none escalated gives zero.
    EXPECT_EQ(stats["handle_rate"], "100.0%");
    EXPECT_EQ(stats["escalate_rate"], "0.0%");
    EXPECT_TRUE(stats["avg_time"].get<std::string>().ends_with("ms"));
    EXPECT_TRUE(stats.contains("brain_stats"));
    EXPECT_EQ(adapter->model_name(), "RerudI2 (Procedural Intelligence)");
    // Goes through generate, which takes the options and ignores them; the product binds first, so
    // 2 + 12 gives 14.
    EXPECT_EQ(adapter->generate("2+3*4", 10, 0.5, "ignored"), "2+3*4 = 14");
}

TEST(RerudI2AdapterTest, LearningFromTheSecondSystem) {
    AdapterRig rig;
    auto adapter = rig.make();
    adapter->learn_from_interaction("ดาวอังคาร คืออะไร", "123456789");  // nine characters: nothing learned
    // Nor from what answers nothing or is true only now.
    adapter->learn_from_interaction("ดาวพุธ คืออะไร", "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ ดาวพุธ ครับ");
    // A reply marked as generic is refused even though it is long enough.
    adapter->learn_from_interaction("ดาวพุธ คืออะไร", store::mark_generic("Supported: pro wins 3/3 rounds"));
    // A clock reading would be wrong by the next minute, so its provenance keeps it out.
    adapter->learn_from_interaction("ตอนนี้กี่โมง", "ตอนนี้เวลา 17:29 น. ครับ", store::ReplyProvenance::clock());
    // One check covers all the refused answers above, as any of them being learned would raise the
    // counter.
    EXPECT_EQ(adapter->learned_from_system2.load(), 0);
    adapter->learn_from_interaction("ดาวอังคาร คืออะไร", "ดาวอังคารเป็นดาวเคราะห์ดวงที่สี่จากดวงอาทิตย์",
                                    store::ReplyProvenance::knowledge("system2", "ดาวอังคาร"));
    EXPECT_EQ(adapter->learned_from_system2.load(), 1);
    const auto& re = adapter->brain->engines.reasoning;
    // The learner writes under the exclusive side of this mutex, so a test reading the stores
    // takes the shared side.
    std::shared_lock lock(re->store_mutex());
    std::string topic;
    // The topic is picked by the language engine or the keywords, so the test finds it by the
    // "system2:" method name instead of assuming its text.
    for (const auto& [name, c] : re->contrasts()->contrasts)
        if (!c.correct.empty() && c.correct[0].name.starts_with("system2:")) topic = name;
    ASSERT_FALSE(topic.empty());
    // The same topic must lead to the graph node and to the example, which shows that one
    // interaction reached all three stores.
    EXPECT_NE(re->graph()->get_by_name(topic), nullptr);
    EXPECT_TRUE(re->compression()->examples.contains("sys2:" + topic));
}

// The asker's message holds no secret here; the key appears only in the answer, so this tests the
// masking of the second side.
TEST(RerudI2AdapterTest, ASecretTheAnswerQuotesBackIsNotLearned) {
    AdapterRig rig;
    auto adapter = rig.make();
    adapter->learn_from_interaction("ดาวเสาร์ คืออะไร",
                                    "ดาวเสาร์เป็นดาวเคราะห์ที่มีวงแหวน และคีย์ของคุณคือ OPENAI_API_KEY=sk-live-LEAKEDVALUE9",
                                    store::ReplyProvenance::knowledge("system2", "ดาวเสาร์"));
    // Shows that the answer was learned with its value masked. Had it been refused, the searches
    // below would find nothing and prove nothing.
    EXPECT_EQ(adapter->learned_from_system2.load(), 1);
    const auto& re = adapter->brain->engines.reasoning;
    std::shared_lock lock(re->store_mutex());
    for (const auto& [name, c] : re->contrasts()->contrasts)
        for (const auto& entry : c.correct) EXPECT_EQ(entry.reason.find("LEAKEDVALUE"), std::string::npos) << name;
    for (const auto& [name, example] : re->compression()->examples)
        EXPECT_EQ(example.description.find("LEAKEDVALUE"), std::string::npos) << name;
}

// Checks both sides of the save interval: 49 interactions write no file, and the fiftieth writes
// the state and clears the counter.
TEST(RerudI2AdapterTest, TheFiftiethLearnedInteractionSavesAndTheStateComesBack) {
    AdapterRig rig;
    {
        auto adapter = rig.make();
        // The number in each message gives each interaction a topic of its own, so fifty separate
        // contrasts are expected later.
        for (int i = 1; i <= 49; ++i)
            adapter->learn_from_interaction("หัวข้อ" + std::to_string(i) + " คืออะไร", "คำตอบที่ยาวพอสำหรับเรียนรู้ " + std::to_string(i),
                                            store::ReplyProvenance::knowledge("system2", "หัวข้อ" + std::to_string(i)));
        EXPECT_EQ(adapter->learned_from_system2.load(), 49);
        EXPECT_FALSE(adapter->persistence.exists());
        adapter->learn_from_interaction("หัวข้อ50 คืออะไร", "คำตอบที่ยาวพอสำหรับเรียนรู้ 50",
                                        store::ReplyProvenance::knowledge("system2", "หัวข้อ50"));
        EXPECT_TRUE(adapter->persistence.exists());
        EXPECT_EQ(adapter->interactions_since_save.load(), 0);
    }
    // A new adapter over the same folder restores what was learned.
    auto again = rig.make();
    const auto& re = again->brain->engines.reasoning;
    std::shared_lock lock(re->store_mutex());
    // A lower bound, so contrasts the hub may hold for other reasons do not break the test.
    EXPECT_GE(re->contrasts()->count(), 50u);
}

// Automatic saving is off, so the explicit save_state is what puts the state on disk. The turns
// before it give the emotion history, the trend topics, the self-analyser and the multi-brain
// something to save.
TEST(RerudI2AdapterTest, SavedStateHoldsWhatTheEnginesLearnedAndASecondAdapterRestoresIt) {
    AdapterRig rig;
    Json saved;
    std::size_t records = 0;
    Json thinks;
    {
        auto adapter = rig.make(false);
        adapter->chat("วันนี้เศร้ามาก เสียใจจังเลย", "s1");
        adapter->chat("what is photosynthesis", "s1");  // a turn with a result, for the self-analyser
        adapter->brain->whatif("ถ้าฝนตกทั้งปี");
        adapter->brain->think_deep("ควรลงทุนในพลังงานแสงอาทิตย์ไหม");
        saved = adapter->save_state();
        // Copied out before the scope ends, because the adapter and its hub are gone by the time
        // the second one is compared.
        records = adapter->brain->engines.self_analyzer->records().size();
        thinks = adapter->brain->engines.reasoning_multi_brain->stats()["total_thinks"];
    }
    EXPECT_GE(saved["emotion_history"].get<int>(), 1);
    EXPECT_GE(saved["trend_topics"].get<int>(), 1);
    // At least one think is required first; otherwise the equality below could hold between two
    // zeros.
    ASSERT_GE(records, 1u);
    EXPECT_EQ(saved["analyzer_records"], records);
    ASSERT_GE(thinks.get<int>(), 1);
    EXPECT_EQ(saved["dreams"], thinks);

    auto again = rig.make(false);
    // The second adapter has had no turn of its own, so matching numbers can only come from the
    // restore in its constructor.
    EXPECT_EQ(again->brain->engines.self_analyzer->records().size(), records);
    EXPECT_EQ(again->brain->engines.reasoning_multi_brain->stats()["total_thinks"], thinks);
}

TEST(RerudI2AdapterTest, TwoThreadsGetOneAdapterAndResetKeepsTheOldOneAlive) {
    common::testing::TempRoot root;
    // The accessor builds its adapter without a settings reader, so the build has to be skipped
    // through the process's settings.
    root.set("BRAIN_NO_CN_BUILD", "1");
    std::shared_ptr<RerudI2Adapter> seen[2];
    // Each thread writes its own array element and both are joined before the comparison, so the
    // pointers need no lock.
    std::thread a([&] { seen[0] = get_rerudi2_adapter(); });
    std::thread b([&] { seen[1] = get_rerudi2_adapter(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    reset_rerudi2_adapter();
    const std::shared_ptr<RerudI2Adapter> fresh = get_rerudi2_adapter();
    // The old adapter is still held by `seen`, so the new one cannot have been given the same
    // address and the comparison is meaningful.
    EXPECT_NE(fresh, seen[0]);
    EXPECT_EQ(seen[0]->model_name(), "RerudI2 (Procedural Intelligence)");  // still usable
    // Once its last holder lets go, the replaced adapter is released; the current one stays.
    const std::weak_ptr<RerudI2Adapter> old = seen[0];
    seen[0].reset();
    seen[1].reset();
    // The two `seen` entries were the last owners once reset had emptied the slot, so dropping
    // both must destroy the old adapter.
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(get_rerudi2_adapter(), fresh);
    // Leaves the slot empty, so a later user of the accessor does not inherit an adapter built
    // under this test's temporary root.
    reset_rerudi2_adapter();
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
