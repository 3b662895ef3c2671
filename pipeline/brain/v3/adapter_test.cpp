/*
 * Checks the engine adapter from outside, mostly through a fake engine whose answer, confidence
 * and origin each test picks. A factory given to the adapter builds the engine on first use, so
 * the tests count builds to see when and how often that happens. Questions then go in through ask
 * or chat and come back as a record, while accepted answers also reach an optional sink. The cases
 * cover the hand-over gate, failing factories, engines and sinks, input limits, and many threads
 * at once. The last test alone uses the process-wide adapter with the real engine.
 */
#include "pipeline/brain/v3/adapter.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace pipeline::brain::v3 {
namespace {

// An engine that answers with a fixed text and confidence and notices overlapping calls.
class FakeEngine : public AnswerEngine {
public:
    FakeEngine(std::string answer, double confidence, bool declares = true)
        : answer_(std::move(answer)), confidence_(confidence), declares_(declares) {}
    RorezE3Result ask(const std::string& question, const std::string&) override {
        // The exchange returns the previous value, so a second caller that enters before the first
        // has left sees true and records the overlap. The yield that follows invites other threads
        // in during that window.
        if (inside_.exchange(true)) overlapped_ = true;
        std::this_thread::yield();
        last_question = question;
        if (question == "boom") {
            // The flag must be cleared before throwing, or the next question would be counted as
            // an overlap although nobody else is inside.
            inside_ = false;
            throw std::runtime_error("engine exploded");
        }
        RorezE3Result r;
        r.answer = answer_;
        r.confidence = confidence_;
        r.intent = "define";
        r.topic = "AI";
        r.stages = {"understand", "context", "retrieve", "compose"};
        r.signals_count = 3;
        r.elapsed_ms = 1.5;
        r.metadata["learned_route"] = std::vector<std::string>{"retrieve"};
        // An entry kept under the very question asked, unless this fake declares nothing.
        if (declares_) r.provenance = v2::store::ReplyProvenance::knowledge("fake", question);
        inside_ = false;
        return r;
    }
    common::Json health() override { return {{"status", "ok"}}; }
    common::Json stats() override { return {{"query_count", 7}}; }

    // Static because the adapter owns the engine, which leaves a test no handle to read a member
    // from. The value therefore carries over between tests, and a test that relies on it has to
    // reset it first.
    static std::atomic<bool> overlapped_;
    std::string last_question;

private:
    std::atomic<bool> inside_{false};
    std::string answer_;
    double confidence_;
    bool declares_ = true;
};
std::atomic<bool> FakeEngine::overlapped_{false};

// The returned factory copies the answer and settings but keeps only a pointer to the counter, so
// the counter must outlive the adapter. A null pointer means that builds are not counted.
RorezE3Adapter::EngineFactory fake(std::string answer, double confidence, std::atomic<int>* builds = nullptr,
                                   bool declares = true) {
    return [answer, confidence, builds, declares] {
        if (builds) ++*builds;
        return std::make_unique<FakeEngine>(answer, confidence, declares);
    };
}

// The keys are collected in iteration order and compared as a list, so moving a key in the record
// fails this test just as dropping one does.
TEST(AnswerAdapterTest, AnswerRecordCarriesTheEngineResultInItsKeyOrder) {
    RorezE3Adapter adapter(fake("AI คือปัญญาประดิษฐ์ครับ", 0.8, nullptr, /*declares=*/false));
    const common::Json r = adapter.ask("AI คืออะไร", "s1");
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "answer", "confidence", "intent", "topic", "domain", "stages",
                                              "signals", "brain_status", "cache_hit", "elapsed_ms", "version",
                                              "self_contained", "metadata", "provenance"}));
    // This fake engine says nothing of where its answer came from: the record says so.
    EXPECT_EQ(r["provenance"]["kind"], "unknown");
    EXPECT_EQ(r["text"], "AI คือปัญญาประดิษฐ์ครับ");
    EXPECT_EQ(r["answer"], r["text"]);
    EXPECT_DOUBLE_EQ(r["confidence"].get<double>(), 0.8);
    EXPECT_EQ(r["intent"], "define");
    EXPECT_EQ(r["topic"], "AI");
    EXPECT_EQ(r["domain"], "");
    EXPECT_EQ(r["signals"], 3);
    EXPECT_EQ(r["brain_status"], "");
    EXPECT_EQ(r["cache_hit"], false);
    EXPECT_EQ(r["version"], "3.2.0");
    EXPECT_EQ(r["self_contained"], true);
    EXPECT_EQ(r["metadata"]["learned_route"][0], "retrieve");
}

TEST(AnswerAdapterTest, OnlyNonEmptyAnswersAboveThePointThreeThresholdAreHandedOver) {
    struct Case {
        const char* answer;
        double confidence;
        bool handed;
        bool declares = true;
    };
    // The first two rows differ only in confidence and pin a strict comparison: exactly 0.3 is
    // held back, 0.31 goes through. The rows after them keep 0.9, so confidence cannot be what
    // holds those answers back.
    const Case cases[] = {
        {"คำตอบครับ", 0.3, false},
        {"คำตอบครับ", 0.31, true},
        {"", 0.9, false},
        {"สวัสดีครับ ถามอะไรได้เลยครับ", 0.9, true},  // a canned quick reply counts like any answer
        // the gate decides the hand-over too: an answer nobody vouches for, and the no-data reply, are none
        {"คำตอบครับ", 0.9, false, false},
        {"ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับคำถามทดสอบ ลองถามใหม่หรือถามเรื่องอื่นได้ครับ", 0.9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " @ " + std::to_string(c.confidence));
        RorezE3Adapter adapter(fake(c.answer, c.confidence, nullptr, c.declares));
        std::vector<AnswerHandoff> seen;
        adapter.set_answer_sink([&seen](const AnswerHandoff& h) { seen.push_back(h); });
        adapter.ask("คำถามทดสอบ", "sess");
        // A fatal assertion, because the checks below read seen[0], which does not exist if
        // nothing was handed over. Reading the list straight after ask also requires the sink to
        // run before ask returns.
        ASSERT_EQ(seen.size(), c.handed ? 1u : 0u);
        if (c.handed) {
            EXPECT_EQ(seen[0].query, "คำถามทดสอบ");
            EXPECT_EQ(seen[0].answer, c.answer);
            EXPECT_EQ(seen[0].source, "roreze3");
            EXPECT_EQ(seen[0].session_id, "sess");
            EXPECT_DOUBLE_EQ(seen[0].confidence, c.confidence);
        }
    }
}

TEST(AnswerAdapterTest, WithoutASinkOrWithAFailingOneTheRecordIsUnchanged) {
    RorezE3Adapter adapter(fake("คำตอบครับ", 0.9));
    EXPECT_EQ(adapter.ask("q1")["text"], "คำตอบครับ");
    // The sink is replaced on a live adapter. Its exception has to be swallowed inside ask: the
    // caller still gets the full answer, with no error key.
    adapter.set_answer_sink([](const AnswerHandoff&) { throw std::runtime_error("bridge down"); });
    const common::Json r = adapter.ask("q2");
    EXPECT_EQ(r["text"], "คำตอบครับ");
    EXPECT_FALSE(r.contains("error"));
}

// One failed build is final. The first ask runs the factory and catches its exception; each later
// call sees the attempt as done and returns its own fallback value, so the counter stays at 1 to
// the end.
TEST(AnswerAdapterTest, EngineThatCannotBeBuiltGivesTheFailureRecordAndIsNeverRetried) {
    std::atomic<int> builds{0};
    RorezE3Adapter adapter([&builds]() -> std::unique_ptr<AnswerEngine> {
        ++builds;
        throw std::runtime_error("store missing");
    });
    const common::Json expected = {{"text", ""}, {"answer", ""}, {"confidence", 0.0},
                                   {"error", "RorezE3 not available"}};
    EXPECT_EQ(adapter.ask("AI คืออะไร"), expected);
    EXPECT_EQ(adapter.ask("AI คืออะไร"), expected);
    EXPECT_EQ(builds, 1);
    // loaded() tells that a build was attempted, not that it succeeded; has_engine() tells the two
    // cases apart.
    EXPECT_TRUE(adapter.loaded());
    EXPECT_FALSE(adapter.has_engine());
    EXPECT_EQ(adapter.health(), (common::Json{{"status", "error"}, {"message", "RorezE3 not loaded"}}));
    EXPECT_EQ(adapter.stats(), common::Json::object());
    const ChatResult chat = adapter.chat("hello");
    EXPECT_EQ(chat.response, "");
    EXPECT_DOUBLE_EQ(chat.think_result.confidence, 0.0);
    EXPECT_FALSE(chat.used_teacher);
    EXPECT_EQ(builds, 1);
}

// Unlike a failed build, a throwing question costs only that one answer: the exception's text
// becomes the error field, and the same engine serves the next question.
TEST(AnswerAdapterTest, EngineThatThrowsGivesItsErrorAndStaysInUse) {
    RorezE3Adapter adapter(fake("คำตอบครับ", 0.9));
    const common::Json failed = adapter.ask("boom");
    EXPECT_EQ(failed, (common::Json{{"text", ""}, {"answer", ""}, {"confidence", 0.0}, {"error", "engine exploded"}}));
    EXPECT_EQ(adapter.ask("again")["text"], "คำตอบครับ");
}

// health() counts as first use and triggers the build, while loaded() only looks. The later stats
// and ask calls must reuse that engine, so the count stays at 1.
TEST(AnswerAdapterTest, HealthBeforeAnyAskBuildsTheEngine) {
    std::atomic<int> builds{0};
    RorezE3Adapter adapter(fake("x", 0.5, &builds));
    EXPECT_FALSE(adapter.loaded());
    EXPECT_EQ(adapter.health()["status"], "ok");
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(adapter.stats()["query_count"], 7);
    adapter.ask("q");
    EXPECT_EQ(builds, 1);
}

TEST(AnswerAdapterTest, ChatCarriesTextAndConfidence) {
    RorezE3Adapter adapter(fake("คำตอบครับ", 0.7));
    const ChatResult c = adapter.chat("คำถาม", "s");
    EXPECT_EQ(c.response, "คำตอบครับ");
    EXPECT_DOUBLE_EQ(c.think_result.confidence, 0.7);
    EXPECT_FALSE(c.used_teacher);
}

// Eight threads start together on an adapter that has no engine yet, even ones through ask and odd
// ones through chat, so both entry points must share one build and one lock-out. With 50 calls
// each, 8 * 50 = 400 correct answers are expected.
TEST(AnswerAdapterTest, ManyFirstCallsBuildOnceAndNeverEnterTheEngineTogether) {
    std::atomic<int> builds{0};
    FakeEngine::overlapped_ = false;
    RorezE3Adapter adapter([&builds]() -> std::unique_ptr<AnswerEngine> {
        ++builds;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the race window
        return std::make_unique<FakeEngine>("คำตอบครับ", 0.9);
    });
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. The references
        // stay valid because all threads are joined before the test ends.
        threads.emplace_back([&adapter, &answered, t] {
            for (int i = 0; i < 50; ++i) {
                if (t % 2 == 0) {
                    if (adapter.ask("q" + std::to_string(i))["text"] == "คำตอบครับ") ++answered;
                } else {
                    if (adapter.chat("q").response == "คำตอบครับ") ++answered;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(answered, 400);
    EXPECT_FALSE(FakeEngine::overlapped_);
}

// The limit counts characters, not bytes: 2,000 Thai letters take 6,000 bytes and are still
// answered, and one letter more gives the refusal record.
TEST(AnswerAdapterTest, OverlongQuestionIsRefusedBeforeTheEngine) {
    std::atomic<int> builds{0};
    RorezE3Adapter adapter(fake("คำตอบครับ", 0.9, &builds));
    std::string thai_2000;
    for (int i = 0; i < 2000; ++i) thai_2000 += "ก";  // 2,000 characters, 6,000 bytes
    EXPECT_EQ(adapter.ask(thai_2000)["text"], "คำตอบครับ");
    const common::Json refused = adapter.ask(thai_2000 + "ก");
    EXPECT_EQ(refused, (common::Json{{"text", ""}, {"answer", ""}, {"confidence", 0.0},
                                     {"error", "Question too long (max 2000 chars)"}}));
}

TEST(AnswerAdapterTest, BrokenUtf8IsReplacedBeforeItReachesTheRecord) {
    RorezE3Adapter adapter(fake("คำตอบครับ", 0.9));
    std::vector<AnswerHandoff> seen;
    adapter.set_answer_sink([&seen](const AnswerHandoff& h) { seen.push_back(h); });
    adapter.ask(std::string("abc\xff\xfe"), "s");
    ASSERT_EQ(seen.size(), 1u);
    // Each of the two invalid bytes becomes its own U+FFFD, which takes three bytes in UTF-8, so
    // the 5-byte input arrives as 9 bytes. The sink is used to look at this because the answer
    // record has no field for the question.
    EXPECT_EQ(seen[0].query, "abc\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(AnswerAdapterTest, BothProcessWideNamesReachOneAdapterWithTheRealEngine) {
    common::testing::TempRoot root;
    // Comparing addresses shows that both names return the same object, not two equal adapters
    // that would each build an engine.
    EXPECT_EQ(&get_roreze3_adapter(), &get_rerudi2_adapter());
    // A word nothing in the engine knows: the cascade ends in the fixed no-data reply.
    const common::Json r = get_roreze3_adapter().ask("Qwzxv คืออะไรครับ");
    // The reply names only the subject: the question words after Qwzxv are stripped before it is
    // put into the sentence.
    EXPECT_EQ(r["text"], "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับQwzxv ลองถามใหม่หรือถามเรื่องอื่นได้ครับ");
    EXPECT_EQ(r["intent"], "define");
    EXPECT_EQ(r["stages"], (common::Json{"understand", "context", "retrieve", "compose"}));
    EXPECT_EQ(get_rerudi2_adapter().health()["status"], "ok");
}

}  // namespace
}  // namespace pipeline::brain::v3
