/*
 * Runs the real orchestrator with its real group tables against a temporary directory, with
 * search, saver and clock replaced by local functions and the web turned off. Most tests call
 * run_next or run_one directly, which keeps them on one thread, and then compare the returned
 * session, status(), the saver's record and the two JSON files. The last two tests start the
 * worker thread: one checks pausing and stopping, the other that stop() gives up on a blocked
 * session. Because the constructor loads the knowledge file, a test that needs existing data
 * writes it before creating the orchestrator.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/brain/v2/study/study_group.h"

namespace pipeline::brain::v2::study {
namespace {

using common::Json;
namespace fs = std::filesystem;

// Every search finds one tagged entry on its text, so every group learns something each session.
struct OrchestratorRig {
    // Has to stay above dir, which is initialized from it in declaration order.
    common::testing::TempRoot root;
    fs::path dir = root.path() / "data";
    // Held by shared_ptr because the saver function keeps its own reference, so recording does not
    // depend on the rig's address.
    std::shared_ptr<std::vector<std::vector<Json>>> saved = std::make_shared<std::vector<std::vector<Json>>>();
    // Copied when search() is called, so a test that changes it has to do so before make().
    std::string answer_suffix = " มีคำอธิบายที่ยาวพอสำหรับการศึกษาต่อไป";

    SearchFn search() {
        const std::string suffix = answer_suffix;
        return [suffix](const std::string& text, int) {
            return std::vector<Json>{
                Json{{"question", text}, {"answer", text + suffix}, {"tags", Json::array({"topic_tag"})}}};
        };
    }
    SaveFn save() {
        auto out = saved;
        return [out](const std::vector<Json>& entries) { out->push_back(entries); };
    }
    StudyGroupOptions options() {
        StudyGroupOptions o;
        // Web off, a fixed seed and a fixed clock keep the runs offline and repeatable.
        o.web = false;
        o.seed = 11;
        o.clock = [] { return 1'700'000'000.0; };
        return o;
    }
    std::unique_ptr<StudyGroupOrchestrator> make(SaveFn save_fn = nullptr) {
        // Without an argument the entries are recorded in saved; a test passes its own function to
        // see how a failing saver is handled.
        return std::make_unique<StudyGroupOrchestrator>(search(), save_fn ? save_fn : save(), dir, nullptr, options());
    }
    // Dereferences the result of read_text without a check, so the file must already exist.
    Json read(const char* name) const { return common::parse_json(*common::read_text(dir / name)); }
};

TEST(StudyGroupOrchestratorTest, DaemonGoesRoundRobinSoThe13thSessionIsSciTechs) {
    OrchestratorRig rig;
    auto o = rig.make();
    std::vector<std::string> groups;
    // Twelve groups and thirteen turns: the last call has index 12 % 12 = 0 and proves the wrap.
    for (int i = 0; i < 13; ++i) {
        auto s = o->run_next();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->session_id, i + 1);
        EXPECT_EQ(s->rounds, 3);
        EXPECT_TRUE(s->consensus_reached);
        groups.push_back(s->group_name);
    }
    EXPECT_EQ(groups[0], "SciTech");
    EXPECT_EQ(groups[3], "News-Politics");  // no news offline: a knowledge topic instead
    EXPECT_EQ(groups[11], "Curiosity");
    EXPECT_EQ(groups[12], "SciTech");
    // Saved every fifth session; the session's entries went to the saver.
    EXPECT_EQ(rig.read("study_group_log.json").size(), 10u);
    EXPECT_EQ(rig.saved->size(), 13u);
    const Json status = o->status();
    EXPECT_EQ(status["session_count"], 13);
    EXPECT_EQ(status["total_new_knowledge"], 26);  // a synthesis and a connection record each
    EXPECT_EQ(status["groups"].size(), 12u);
    ASSERT_EQ(status["recent_topics"].size(), 5u);
    EXPECT_EQ(status["recent_topics"][4]["group"], "SciTech");
    EXPECT_EQ(status["recent_topics"][4]["new_knowledge"], 2);
    EXPECT_EQ(status["enabled"], false);
    const Json first = rig.read("study_group_knowledge.json")[0];
    EXPECT_EQ(first["source"], "study_group");
    EXPECT_EQ(first["tags"], Json::array({"study_group", "self_learned", "topic_tag"}));
}

// Each of the 55 sessions adds two records, so 4999 + 110 = 5109 were counted while 5000 are kept.
// The 109 oldest, old 0 to old 108, are gone, and old 109 comes first.
TEST(StudyGroupOrchestratorTest, KnowledgeFileKeepsTheNewest5000AndTheLogTheLast50) {
    OrchestratorRig rig;
    Json prefill = Json::array();
    for (int i = 0; i < 4999; ++i) prefill.push_back(Json{{"question", "old " + std::to_string(i)}, {"answer", "a"}});
    // Written before make(), since the file is read once, in the constructor.
    common::write_atomic(rig.dir / "study_group_knowledge.json", prefill.dump());
    auto o = rig.make();
    EXPECT_EQ(o->total_new_knowledge(), 4999);
    // 55 is a multiple of the save step, so the last session has already written the files and no
    // explicit save is needed before reading them.
    for (int i = 0; i < 55; ++i) o->run_next();
    const Json knowledge = rig.read("study_group_knowledge.json");
    EXPECT_EQ(knowledge.size(), 5000u);
    EXPECT_EQ(knowledge[0]["question"], "old 109");  // 110 new records pushed the oldest out
    // Session 55 has index 54 % 12 = 6, the seventh row of the group table.
    EXPECT_EQ(knowledge[4999]["source"], "news_study_group");  // session 55 is News-Environment's
    EXPECT_EQ(o->accumulated_knowledge().size(), 5000u);
    EXPECT_EQ(o->total_new_knowledge(), 4999 + 110);
    const Json log = rig.read("study_group_log.json");
    ASSERT_EQ(log.size(), 50u);
    // Sessions 6 to 55 are exactly the fifty kept in the log.
    EXPECT_EQ(log[0]["session_id"], 6);
    EXPECT_EQ(log[49]["session_id"], 55);
    EXPECT_EQ(log[49]["dialogue"].size(), 9u);
}

TEST(StudyGroupOrchestratorTest, RunOneOfAnUnknownGroupChangesNothingAndRunOneNeverWritesFiles) {
    OrchestratorRig rig;
    auto o = rig.make();
    // An unknown name is refused before any topic is chosen, so no id is used and the saver is not
    // called.
    EXPECT_FALSE(o->run_one("No-Such-Group"));
    EXPECT_EQ(o->status()["session_count"], 0);
    EXPECT_TRUE(rig.saved->empty());

    auto s = o->run_one("Humanities", "ปรัชญา กับ ศิลปะ");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->group_name, "Humanities");
    EXPECT_EQ(s->topic, "ปรัชญา กับ ศิลปะ");
    EXPECT_EQ(s->session_id, 1);
    EXPECT_EQ(rig.saved->size(), 1u);
    // With the call above this makes six sessions. Id 5 is among them, where run_next would have
    // saved, so the absent files below show that run_one does not.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(o->run_one());  // random groups, their own topics
    EXPECT_EQ(o->status()["session_count"], 6);
    EXPECT_FALSE(fs::exists(rig.dir / "study_group_knowledge.json"));
    EXPECT_FALSE(fs::exists(rig.dir / "study_group_log.json"));

    // A failing saver is swallowed by run_one.
    auto failing = rig.make([](const std::vector<Json>&) { throw std::runtime_error("disk full"); });
    EXPECT_TRUE(failing->run_one("SciTech", "DNA"));
}

TEST(StudyGroupOrchestratorTest, DamagedKnowledgeFileIsKeptAsideBeforeASaveReplacesIt) {
    OrchestratorRig rig;
    // Cut off in the middle of a value, so parsing fails and the file takes the damaged path.
    common::write_atomic(rig.dir / "study_group_knowledge.json", "[{\"question\": broken");
    auto o = rig.make();
    EXPECT_EQ(o->total_new_knowledge(), 0);
    std::vector<fs::path> aside;
    // Matches by prefix because the rest of the name is not fixed.
    for (const auto& e : fs::directory_iterator(rig.dir))
        if (e.path().filename().string().rfind("study_group_knowledge.json.corrupt-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*common::read_text(aside[0]), "[{\"question\": broken");
    // Saving straight after the failed load replaces the original name with an empty array, while
    // the damaged text stays under the other name.
    o->save_files();
    EXPECT_TRUE(rig.read("study_group_knowledge.json").is_array());
}

TEST(StudyGroupOrchestratorTest, InvalidUtf8InGatheredTextIsSavedReplaced) {
    OrchestratorRig rig;
    // The bytes FF and FE cannot occur in valid UTF-8, so they have to be replaced for the file to
    // pass the checks below.
    rig.answer_suffix = " snippet with a bad byte \xff\xfe that must not break the save";
    auto o = rig.make();
    ASSERT_TRUE(o->run_one("SciTech", "solar cells"));
    o->save_files();
    const std::string text = *common::read_text(rig.dir / "study_group_knowledge.json");
    EXPECT_TRUE(common::is_valid_utf8(text));
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);  // U+FFFD in place of the bad bytes
    EXPECT_NO_THROW(common::parse_json(text));
}

TEST(StudyGroupOrchestratorTest, ThreadRunsSessionsWaitsWhilePausedAndStops) {
    OrchestratorRig rig;
    StudyGroupOptions opt = rig.options();
    opt.start_delay_s = 0;
    opt.interval_s = 0.01;
    opt.busy_poll_s = 0.01;
    StudyGroupOrchestrator o(rig.search(), rig.save(), rig.dir, nullptr, opt);
    // Paused before the start, so the worker's first pass already sees the flag and cannot slip in
    // a session.
    o.pause();
    o.start();
    EXPECT_TRUE(o.is_running());
    // Long enough for about ten polls of 10 ms each.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(o.status()["session_count"], 0);  // paused: no session
    o.resume();
    // Polls for up to about 5 seconds instead of sleeping a fixed time, so a slow machine does not
    // fail the test.
    for (int i = 0; i < 500 && o.status()["session_count"].get<int>() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(o.status()["session_count"].get<int>(), 2);
    o.stop();
    EXPECT_FALSE(o.is_running());
    EXPECT_TRUE(fs::exists(rig.dir / "study_group_log.json"));  // saved at stop
}

TEST(StudyGroupOrchestratorTest, StopReturnsWithinItsWaitWhileASessionIsStuck) {
    OrchestratorRig rig;
    // A search that blocks until released; its state is shared with the worker, which outlives the wait.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        std::atomic<bool> entered{false};
    };
    auto gate = std::make_shared<Gate>();
    // Owned only by the search function, so it expires when the worker that outlived stop() lets go of
    // the orchestrator's state: the test waits for that, so no thread runs into the process's exit.
    auto worker_alive = std::make_shared<int>(0);
    const std::weak_ptr<int> worker_watch = worker_alive;
    SearchFn stuck = [gate, worker_alive](const std::string&, int) {
        gate->entered = true;
        std::unique_lock lock(gate->mu);
        gate->cv.wait(lock, [&] { return gate->open; });
        return std::vector<Json>{};
    };
    StudyGroupOptions opt = rig.options();
    opt.start_delay_s = 0;
    opt.stop_wait_s = 0.2;
    // The search function is moved in, so the test keeps no copy of it that would hold
    // worker_alive.
    auto o = std::make_unique<StudyGroupOrchestrator>(std::move(stuck), nullptr, rig.dir, nullptr, opt);
    // Drops the test's own reference; from here on worker_watch expires when the last copy of the
    // search function is destroyed.
    worker_alive.reset();
    o->start();
    // Waits until the worker is really inside the search, otherwise stop() could end it during a
    // normal wait and prove nothing.
    for (int i = 0; i < 500 && !gate->entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(gate->entered);
    const auto t0 = std::chrono::steady_clock::now();
    o->stop();
    // The bound is far above the 0.2 second wait, so it tells returning from hanging without
    // depending on exact timing.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));  // the stuck worker never returns
    EXPECT_FALSE(o->is_running());
    o.reset();  // the worker still holds what it uses
    {
        // Opened under the mutex, so the blocked search cannot miss the change between testing the
        // flag and sleeping.
        std::lock_guard lock(gate->mu);
        gate->open = true;
    }
    gate->cv.notify_all();
    // Allows about a minute for the released session to finish and let go of the shared state.
    for (int i = 0; i < 6000 && !worker_watch.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(worker_watch.expired()) << "the abandoned worker never finished its session";
}

}  // namespace
}  // namespace pipeline::brain::v2::study
