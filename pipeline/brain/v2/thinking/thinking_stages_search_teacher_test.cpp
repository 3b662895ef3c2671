/*
 * Checks what the search and teacher stages report when their collaborators are slow, failing or
 * oddly shaped, and how the worker runner limits the threads it has given up on. The stage tests
 * fill a ThinkingCollaborators with fakes, build a pipeline from it, run a stage on a context and
 * compare the method name in the result. The count of abandoned workers is shared between tests,
 * so those that leave workers behind wait for it to reach zero before they start and again before
 * they end. The last test is separate: it checks the procedure map copy against a bare reasoning
 * engine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/reasoning_teachers.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_worker.h"
#include "pipeline/brain/v2/thinking/thinking_stages_test_support.h"

namespace pipeline::brain::v2::thinking {
namespace {

using common::Json;

// Holds callers until released or until `max_s` passed, so abandoned workers end with the test.
struct HoldGate {
    std::mutex mu;
    std::condition_variable cv;
    // Stays true once set, so a hold that begins after the release returns at once.
    bool open = false;
    void hold(double max_s) {
        std::unique_lock lock(mu);
        // The predicate keeps a spurious wake-up from ending the hold early.
        cv.wait_for(lock, std::chrono::duration<double>(max_s), [&] { return open; });
    }
    void release() {
        // The flag changes under the same mutex the waiters use, so a waiter cannot check it, miss
        // the notify and then sleep on.
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

// Polls up to 500 times, 10 ms apart, so workers get about five seconds to finish. It returns void
// because ASSERT_EQ needs that.
void wait_for_no_abandoned_workers() {
    for (int i = 0; i < 500 && abandoned_workers() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(abandoned_workers(), 0);
}

// Blocks inside `ask` for up to `max_s` seconds and then still gives a usable answer, so a test
// can tell a dropped late answer from a missing one. The gate is shared because a worker may still
// be holding it when the caller has moved on.
struct HeldTeacher : reasoning::Teacher {
    std::shared_ptr<HoldGate> gate;
    double max_s;
    HeldTeacher(std::shared_ptr<HoldGate> g, double s) : gate(std::move(g)), max_s(s) {}
    std::optional<Json> ask(const std::string&, const std::string&) override {
        gate->hold(max_s);
        return Json{{"answer", "late answer"}};
    }
};

// Returns whatever `reply` holds at that moment. A test that keeps its own pointer can change the
// reply between calls without building a new pipeline.
struct ScriptedTeacher : reasoning::Teacher {
    std::optional<Json> reply;
    std::optional<Json> ask(const std::string&, const std::string&) override { return reply; }
};

TEST(StageWorker, AbandonedWorkersAreCappedAndCounted) {
    wait_for_no_abandoned_workers();
    auto gate = std::make_shared<HoldGate>();
    int timed_out = 0, refused = 0;
    for (int i = 0; i < 100; ++i) {
        // The limit is 1 ms and the task holds for up to 30 s, so a started worker is abandoned.
        // The gate is captured by value because the task outlives this loop pass.
        const auto s = run_on_worker("soak", 0.001, [gate] { gate->hold(30); });
        timed_out += s == WorkerStatus::timed_out;
        refused += s == WorkerStatus::refused;
        EXPECT_LE(abandoned_workers(), MAX_ABANDONED_WORKERS);
    }
    // The exact count relies on starting from zero abandoned workers: the first
    // MAX_ABANDONED_WORKERS calls fill the cap, and the rest of the 100 are refused.
    EXPECT_EQ(timed_out, MAX_ABANDONED_WORKERS);
    EXPECT_EQ(refused, 100 - MAX_ABANDONED_WORKERS);

    // With the cap reached, the teacher stage starts no worker and fails as on its time-out, at once.
    auto teacher_gate = std::make_shared<HoldGate>();
    ThinkingCollaborators c;
    c.teacher = std::make_shared<HeldTeacher>(teacher_gate, 30);
    auto p = testing::stage_pipeline(std::move(c));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        auto ctx = testing::stage_context("ถามครูเรื่องนี้หน่อย");
        EXPECT_EQ(teacher_stage(*p, ctx).method, "teacher_timeout");
    }
    // A call that waited for its teacher would take the 5 s wait: 100 of them, over eight minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_LE(abandoned_workers(), MAX_ABANDONED_WORKERS);

    // Both gates must open before the wait below: the held tasks could otherwise stay for 30 s,
    // while the wait gives up after about five.
    gate->release();
    teacher_gate->release();
    wait_for_no_abandoned_workers();
    // Finished workers give their places back, so a new task runs to its end again.
    EXPECT_EQ(run_on_worker("after", 1.0, [] {}), WorkerStatus::done);
    std::string error;
    // An exception inside the task does not escape the worker; it becomes a failed status, with
    // its text in `error`.
    EXPECT_EQ(run_on_worker("throws", 1.0, [] { throw std::runtime_error("boom"); }, &error), WorkerStatus::failed);
    EXPECT_EQ(error, "boom");
}

TEST(SearchTeacherStages, SlowCollaboratorsTimeOutOnTheirOwnClocks) {
    wait_for_no_abandoned_workers();
    auto gate = std::make_shared<HoldGate>();
    ThinkingCollaborators c;
    c.web_research_fn = [gate](const std::string&) -> std::optional<Json> {
        gate->hold(10);
        return Json{{"answer", "a web answer that came too late"}};
    };
    // Both holds are longer than the stage waits checked below, 10 s against 3 and 6 s against 5,
    // so it is the stage that gives up first.
    c.teacher = std::make_shared<HeldTeacher>(gate, 6);
    bool saved = false;
    c.save_teacher_fn = [&](const std::string&, const std::string&, const store::ReplyProvenance&) { saved = true; };
    auto p = testing::stage_pipeline(std::move(c));
    // Takes either stage as its argument and builds a context for each call, so the two threads
    // share the pipeline but not a context.
    auto timed = [&](auto stage) {
        auto ctx = testing::stage_context("คำถามที่ต้องรอนาน");
        const auto start = std::chrono::steady_clock::now();
        StageResult r = stage(*p, ctx);
        return std::make_pair(r, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    // Run the two waits side by side so the test costs one of them.
    std::pair<StageResult, double> search_out, teacher_out;
    std::thread t([&] { teacher_out = timed(teacher_stage); });
    search_out = timed(search_stage);
    // The join must come before `teacher_out` is read, since the other thread writes it.
    t.join();
    gate->release();

    EXPECT_EQ(search_out.first.method, "search_timeout");
    EXPECT_NEAR(search_out.second, 3.0, 0.5);
    EXPECT_EQ(teacher_out.first.method, "teacher_timeout");
    EXPECT_NEAR(teacher_out.second, 5.0, 0.5);
    // Waiting first gives a late worker the chance to finish, so the check of `saved` also covers
    // what happens after the time-out.
    wait_for_no_abandoned_workers();
    EXPECT_FALSE(saved);  // the late answer is dropped
}

TEST(SearchTeacherStages, ResultShapes) {
    struct Case {
        std::optional<Json> reply;
        bool throws;
        const char* method;
    };
    const std::string long_answer = "คำตอบจากเว็บที่ยาวพอจะใช้ได้แน่นอน";
    // The rows cover a full answer, a summary used in place of an answer, a text too short to use,
    // no reply, a reply that is not an object, and a throw. A throw and a short text share one
    // method name, while the two empty kinds share another.
    const Case cases[] = {
        {Json{{"answer", long_answer}, {"confidence", 0.95}, {"sources", Json::array({"https://a.example", 7})}},
         false, "web_research"},
        {Json{{"summary", long_answer}}, false, "web_research"},
        {Json{{"answer", "สั้น"}}, false, "search_failed"},
        {std::nullopt, false, "no_results"},
        {Json::array({1, 2}), false, "no_results"},
        {std::nullopt, true, "search_failed"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.method);
        ThinkingCollaborators c;
        c.web_research_fn = [&](const std::string&) -> std::optional<Json> {
            if (k.throws) throw std::runtime_error("offline");
            return k.reply;
        };
        auto p = testing::stage_pipeline(std::move(c));
        auto ctx = testing::stage_context("ค้นเว็บให้หน่อย");
        auto r = search_stage(*p, ctx);
        EXPECT_EQ(r.method, k.method);
        // `r.success` is tested first because `reply` is empty in some of the failing rows and
        // must not be dereferenced there.
        if (r.success && k.reply->contains("confidence")) {
            // The reply claims 0.95 but the stage reports 0.8, and the numeric source 7 comes out
            // as the string "7".
            EXPECT_DOUBLE_EQ(r.confidence, 0.8);
            EXPECT_EQ(r.sources, (std::vector<std::string>{"https://a.example", "7"}));
        } else if (r.success) {
            // A reply with neither confidence nor sources gets these defaults.
            EXPECT_DOUBLE_EQ(r.confidence, 0.5);
            EXPECT_EQ(r.sources, std::vector<std::string>{"web_search"});
        }
    }
    // With no search function set, the stage names that case separately from a search that found
    // nothing.
    auto p = testing::stage_pipeline();
    auto ctx = testing::stage_context("ค้นเว็บให้หน่อย");
    EXPECT_EQ(search_stage(*p, ctx).method, "no_web_research");
}

TEST(SearchTeacherStages, TeacherAnswersAreSaved) {
    auto teacher = std::make_shared<ScriptedTeacher>();
    std::vector<std::pair<std::string, std::string>> saved;
    ThinkingCollaborators c;
    c.teacher = teacher;
    c.save_teacher_fn = [&](const std::string& q, const std::string& a, const store::ReplyProvenance&) {
        // The pair is recorded before the throw, so the test can see that the save was tried
        // although it failed.
        saved.emplace_back(q, a);
        throw std::runtime_error("disk full");  // ignored
    };
    auto p = testing::stage_pipeline(std::move(c));
    auto ctx = testing::stage_context("ครูช่วยตอบที");
    const Json about = store::ReplyProvenance::knowledge("t:1", "ครูช่วยตอบที").to_dict();
    teacher->reply = Json{{"answer", "คำตอบของครู"}, {"provenance", about}};
    auto r = teacher_stage(*p, ctx);
    EXPECT_EQ(r.method, "teacher_api");
    EXPECT_DOUBLE_EQ(r.confidence, 0.85);
    EXPECT_EQ(r.provenance.to_dict(), about);
    // An assert rather than an expect, because the next line indexes the first element.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].second, "คำตอบของครู");
    // An answer that says nothing of where it came from, or reads the clock, is handed on but never kept.
    for (const Json& said : {Json{{"answer", "Supported: pro wins 3/3 rounds"}},
                             Json{{"answer", "ตอนนี้เวลา 18:13 น. ครับ"}, {"provenance", {{"kind", "clock"}}}}}) {
        teacher->reply = said;
        EXPECT_EQ(teacher_stage(*p, ctx).method, "teacher_api");
    }
    EXPECT_EQ(saved.size(), 1u);
    // No reply, an empty answer and an object without an "answer" key count alike as a failed
    // teacher.
    for (const std::optional<Json>& bad : {std::optional<Json>{}, std::optional<Json>{Json{{"answer", ""}}},
                                           std::optional<Json>{Json{{"text", "x"}}}}) {
        teacher->reply = bad;
        EXPECT_EQ(teacher_stage(*p, ctx).method, "teacher_failed");
    }
    EXPECT_EQ(saved.size(), 1u);
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking

namespace pipeline::brain::v2::thinking {
namespace {

TEST(ProcedureMapCopy, KeepsStoreOrderAndIsDetachedFromTheStore) {
    auto engine = std::make_shared<reasoning::ReasoningEngine>();
    // The names are added out of alphabetical order, so a map that sorted its records would fail
    // the checks on positions 0 and 2.
    for (const char* name : {"zeta", "alpha", "mid"}) {
        store::Procedure proc;
        proc.name = name;
        proc.description = std::string("does ") + name;
        engine->procedures()->add(proc);
    }
    const auto map = reasoning::ProcedureMap::copy_of(*engine);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.records()[0].name, "zeta");
    EXPECT_EQ(map.records()[2].name, "mid");
    ASSERT_NE(map.find("alpha"), nullptr);
    EXPECT_EQ(map.find("alpha")->description, "does alpha");
    EXPECT_EQ(map.find("missing"), nullptr);
    engine->procedures()->remove("alpha");
    EXPECT_NE(map.find("alpha"), nullptr);  // a copy, not a view
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
