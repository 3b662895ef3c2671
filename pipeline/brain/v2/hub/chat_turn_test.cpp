/*
 * Runs whole chat turns against faked ports and checks what comes back, what the ports were asked
 * and what was left behind in sessions and files. A test usually takes its ports from `TurnFakes`,
 * replaces the few it cares about, calls `run_chat_turn` and then reads the fakes' counters or its
 * own captured variables. The lambdas capture locals by reference, so the fakes and those locals
 * have to outlive the turn. The output gate, the session user and the fusion inputs are also
 * called directly where exact limits matter. The last tests cover replies that the answer gate
 * refuses and the single request to the next source that follows.
 */
#include "pipeline/brain/v2/hub/chat_turn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/hub/adapter.h"
#include "pipeline/brain/v2/hub/chat_tables.h"
#include "pipeline/brain/v2/hub/chat_turn_test_fakes.h"
#include "pipeline/brain/v2/knowledge/conversation.h"
#include "pipeline/brain/v2/language/axis_vector.h"
#include "pipeline/brain/v2/language/routing_matrices.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v2/store/reply_marks.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;


TEST(ChatTurn, AnUnsureClarificationEndsTheTurnAndASureOneDoesNot) {
    for (double confidence : {0.39, 0.4}) {
        TurnFakes f;
        language::DialogueAction a;
        a.action_type = "clarify";
        a.message = "หมายถึงเรื่องไหนครับ";
        a.confidence = confidence;
        f.dialogue_action = a;
        const ChatResult r = run_chat_turn(f.ports(), "ช่วยหน่อย", "s1");
        const auto session = f.conversations.get("s1");
        if (confidence < 0.4) {
            EXPECT_EQ(r.response, "หมายถึงเรื่องไหนครับ");
            EXPECT_EQ(f.processed.load(), 0);
            // The turn ends early but still stores the clarification in the session, so the next
            // turn can see what was asked of the user.
            EXPECT_EQ(session->last_assistant_message(), "หมายถึงเรื่องไหนครับ");
        } else {
            EXPECT_EQ(r.response, "คำตอบของ ช่วยหน่อย");
            EXPECT_EQ(f.processed.load(), 1);
        }
        // Both paths pause the loops once and resume them once; an early end must not leave them
        // paused.
        EXPECT_EQ(f.paused.load(), 1);
        EXPECT_EQ(f.resumed.load(), 1);
    }
}

// Covers arithmetic in words and in symbols. The greeting afterwards is the control: it does reach
// the cache, so the empty list before it is not just a cache that is never asked.
TEST(ChatTurn, ArithmeticNeverReachesThePredictiveCacheAndAHitLeavesNoSession) {
    TurnFakes f;
    ChatPorts p = f.ports();
    run_chat_turn(p, "28 คูณ 28", "s");
    run_chat_turn(p, "1+1", "s");
    EXPECT_TRUE(f.cache_asked.empty());
    run_chat_turn(p, "สวัสดี", "s");
    EXPECT_EQ(f.cache_asked, std::vector<std::string>{"สวัสดี"});

    p.koopman_pre = [](const std::string&, std::optional<int>) {
        // kept with the question it answers
        return std::optional<koopman::PreChatHit>(
            koopman::PreChatHit{"จำได้", 0.9, true, store::ReplyProvenance::knowledge("kept", "คำถามเดิม")});
    };
    const ChatResult hit = run_chat_turn(p, "คำถามเดิม", "fresh");
    EXPECT_EQ(hit.response, "จำได้");
    // A hit answers before the understanding phase, so there is no intent to return.
    EXPECT_FALSE(hit.intent.has_value());
    EXPECT_EQ(f.conversations.get("fresh"), nullptr);  // no session was even opened
}

// The signal has to be computed before the cache lookup, which receives the number of worlds, and
// then be merged into the context before the dispatch reads it. The same value, 2, is expected in
// both places.
TEST(ChatTurn, TheCommunicationSignalReachesTheCacheAndTheContext) {
    TurnFakes f;
    ChatPorts p = f.ports();
    std::optional<int> worlds;
    p.koopman_pre = [&](const std::string&, std::optional<int> w) -> std::optional<koopman::PreChatHit> {
        worlds = w;
        return std::nullopt;
    };
    Json seen;
    f.process = [&](language::Intent& i, Json& c) {
        seen = c;
        return ProcessResult{"คำตอบของ " + i.text, std::nullopt, false, store::ReplyProvenance::knowledge("fake", i.text)};
    };
    run_chat_turn(p, "รถไฟฟ้าคืออะไร", "s");
    EXPECT_EQ(worlds, 2);
    EXPECT_EQ(seen.value("comm_subject", ""), "science");
    EXPECT_EQ(seen.value("comm_intent", ""), "DEFINE");
    EXPECT_EQ(seen.value("comm_format", ""), "definition");
    EXPECT_EQ(seen.value("comm_worlds", 0), 2);
}

// Two blanks count as nothing typed. Of the two audio signals only the "speech" one supplies the
// message; the metadata "3.0s" does not, though it is counted among the signals.
TEST(ChatTurn, AnEmptyMessageWithSpeechIsAnsweredAsTheTranscript) {
    TurnFakes f;
    Percept percept;
    percept.signals.push_back({"audio", "audio_meta", "3.0s", 1.0, Json::object(), "a.wav", 0});
    percept.signals.push_back({"audio", "speech", "วันนี้อากาศดีไหม", 0.9, Json::object(), "a.wav", 0});
    percept.fused_context = "[เสียง] วันนี้อากาศดีไหม";
    percept.modalities = {"audio"};
    std::string seen_perception;
    f.process = [&](language::Intent& i, Json& c) {
        seen_perception = c.value("perception", "");
        return ProcessResult{"ตอบ: " + i.text, std::nullopt, false, store::ReplyProvenance::knowledge("fake", i.text)};
    };
    const ChatResult r = run_chat_turn(f.ports(), "  ", "s", &percept);
    EXPECT_EQ(r.response, "ตอบ: วันนี้อากาศดีไหม");
    // The fused context travels separately from the message, under "perception", and keeps its
    // audio label.
    EXPECT_EQ(seen_perception, "[เสียง] วันนี้อากาศดีไหม");
    EXPECT_EQ(r.perception_signals, 2);
    EXPECT_TRUE(f.cache_asked.empty());  // a percept with signals skips the cache
}

// The same scraped reply is rejected in two turns. With a result the reply is generated anew by
// the language port; without one the turn falls back to the no-data reply.
TEST(ChatTurn, AScrapedReplyIsRejectedRecordedOnceAndReplaced) {
    TurnFakes f;
    reasoning::ThinkResult with_result;
    with_result.answer = "x";
    with_result.confidence = 0.6;
    int turn = 0;
    f.process = [&](language::Intent& i, Json&) {
        ++turn;
        // The first turn has a result (the language engine rephrases), the second none (the fallback text).
        return ProcessResult{"(n) คำนาม: สุนัข", turn == 1 ? std::optional(with_result) : std::nullopt, false, store::ReplyProvenance::knowledge("fake", i.text)};
    };
    ChatPorts p = f.ports();
    EXPECT_EQ(run_chat_turn(p, "หมาคืออะไร", "s").response, "คำตอบจากภาษา");
    const std::string second = run_chat_turn(p, "หมาคืออะไร", "s").response;
    EXPECT_TRUE(second.starts_with(chat_tables::NO_DATA_HEAD)) << second;
    EXPECT_EQ(second.find("หมาคืออะไร"), std::string::npos) << second;  // quotes nothing of the message
    // The no-data reply also names where the turn has looked.
    EXPECT_NE(second.find("(ค้นแล้ว: ฐานข้อมูล)"), std::string::npos);
    const Json garbage = common::read_json_or(p.garbage_file, nullptr);
    ASSERT_TRUE(garbage.is_array());
    // Two rejections of the same pattern leave one entry, so repeated questions do not make the
    // record grow.
    ASSERT_EQ(garbage.size(), 1u);
    EXPECT_EQ(garbage[0]["pattern"], "(n) คำนาม: สุนัข");
    EXPECT_EQ(garbage[0]["source"], "output_gate");
    EXPECT_EQ(garbage[0]["query"], "หมาคืออะไร");
}

// Calls the gate directly: it returns the text to hand out, possibly shortened, or nothing when
// the reply is rejected.
TEST(ChatTurn, OutputGateCutsAScrapedSourceOnlyWithEnoughTextAfterIt) {
    common::testing::TempRoot root;
    const auto file = root.path() / "g.json";
    const std::string forty(40, 'a'), thirty_nine(39, 'a');
    // A source name with a web marker, then the text: kept from 40 characters after the dot, not at 39.
    EXPECT_EQ(output_gate("ข่าว พ.ศ. 2567 · " + forty, "q", file), forty);
    EXPECT_FALSE(output_gate("ข่าว พ.ศ. 2567 · " + thirty_nine, "q", file).has_value());
    // The part after the dot is counted whole, "http " included: 5 + 39 = 44 characters, so it
    // passes the limit of 40 that 39 letters alone miss.
    EXPECT_EQ(output_gate("Wikipedia · http " + thirty_nine, "q", file), "http " + thirty_nine);
    // Leading blanks do not hide the dictionary marker.
    EXPECT_FALSE(output_gate("   (adj) big", "q", file).has_value());
    EXPECT_FALSE(output_gate("-------- menu", "q", file).has_value());
    EXPECT_EQ(output_gate("แมวเป็นสัตว์เลี้ยง · น่ารัก", "q", file), "แมวเป็นสัตว์เลี้ยง · น่ารัก");  // no web marker
}

// A record file that cannot be parsed must neither stop the gate nor be overwritten: it is kept
// under another name and a new list starts with the current rejection.
TEST(ChatTurn, OutputGateKeepsADamagedRecordAside) {
    common::testing::TempRoot root;
    const auto file = root.path() / "garbage_patterns_learned.json";
    {
        // The stream is a temporary that closes at the end of the statement, so the broken JSON is
        // on disk before the gate reads it.
        std::ofstream(file) << "[{\"pattern\": ";
    }
    EXPECT_FALSE(output_gate("See Also: x", "q", file).has_value());
    const Json list = common::read_json_or(file, nullptr);
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), 1u);
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(root.path()))
        aside += e.path().filename().string().find(".corrupt-") != std::string::npos;
    EXPECT_EQ(aside, 1);
}

// Both scores must be high enough: with the risk at 0.7 in both rows, a sensitivity of 0.8 brings
// the disclaimer and 0.6 does not.
TEST(ChatTurn, TheDisclaimerFollowsRiskyAndSensitiveRepliesOnce) {
    struct DisclaimerCase {
        double sensitivity;
        bool appended;
    };
    for (const DisclaimerCase c : {DisclaimerCase{0.8, true}, DisclaimerCase{0.6, false}}) {
        TurnFakes f;
        f.axes.risk_score = 0.7;
        f.axes.sensitivity = c.sensitivity;
        const ChatResult r = run_chat_turn(f.ports(), "ยานี้กินได้ไหม", "s");
        const std::string expected = "คำตอบของ ยานี้กินได้ไหม" +
                                     (c.appended ? "\n\n" + std::string(chat_tables::DISCLAIMER) : std::string());
        EXPECT_EQ(r.response, expected) << c.sensitivity;
    }
    TurnFakes f;
    f.axes.risk_score = 0.7;
    f.axes.sensitivity = 0.8;
    // Here the dispatch's reply already ends with the disclaimer, after stray blanks and a line
    // break, and the turn must not add a second one.
    f.process = [](language::Intent& i, Json&) {
        return ProcessResult{"ตอบ  \n" + std::string(chat_tables::DISCLAIMER), std::nullopt, false, store::ReplyProvenance::knowledge("fake", i.text)};
    };
    const std::string once = run_chat_turn(f.ports(), "ยา", "s").response;
    // The first and the last occurrence are at the same position when the text is not repeated.
    EXPECT_EQ(once.find(chat_tables::DISCLAIMER), once.rfind(chat_tables::DISCLAIMER));
}

// A user is recognised only from a "chat:" session with a non-empty id other than "anon"; other
// sessions get neither memory nor summaries.
TEST(ChatTurn, OnlyAChatUserHasMemoryAndASummaryEveryFifthTurn) {
    EXPECT_EQ(session_user("chat:anon"), std::nullopt);
    EXPECT_EQ(session_user("chat:"), std::nullopt);
    EXPECT_EQ(session_user("u1"), std::nullopt);
    EXPECT_EQ(session_user("chat:u1"), "u1");

    TurnFakes f;
    // A value no turn produces, so an empty memory seen by the dispatch differs from a dispatch
    // that never ran.
    std::string memory_seen = "unset";
    f.process = [&](language::Intent& i, Json& c) {
        memory_seen = c.value("user_memory", "");
        return ProcessResult{"รับทราบเรื่อง " + i.text, std::nullopt, false, store::ReplyProvenance::knowledge("fake", i.text)};
    };
    ChatPorts p = f.ports();
    run_chat_turn(p, "สวัสดี", "chat:anon");
    EXPECT_EQ(memory_seen, "");
    // Fifteen turns of one user make summaries at turns 5, 10 and 15, which are the three counted
    // below.
    for (int i = 1; i <= 15; ++i) run_chat_turn(p, "เรื่องที่ " + std::to_string(i), "chat:u1");
    EXPECT_EQ(memory_seen, "รู้จัก u1");
    // With the greeting above, the anonymous session reaches seven turns and so passes its fifth,
    // yet adds no summary.
    for (int i = 1; i <= 6; ++i) run_chat_turn(p, "ถามต่อ", "chat:anon");
    EXPECT_EQ(f.summaries.size(), 3u);
}

// A failing dispatch is not an optional step: its exception leaves the turn unchanged, and the
// paused loops are resumed on the way out.
TEST(ChatTurn, AFailingDecisionReachesTheCallerWithTheLoopsResumed) {
    TurnFakes f;
    f.process = [](language::Intent&, Json&) -> ProcessResult { throw std::runtime_error("dispatch broke"); };
    EXPECT_THROW(
        {
            try {
                run_chat_turn(f.ports(), "อะไร", "s");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "dispatch broke");
                // Rethrown so that the surrounding expectation still sees the exception after its
                // text has been checked.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(f.paused.load(), 1);
    EXPECT_EQ(f.resumed.load(), 1);
}

// Confidences from outside the range are clamped before the fusion: 1.7 and 3.0 become 1.0, the
// search score 35.0 becomes 1.0 and -4.0 becomes 0.0. The second half checks the way out, where a
// fused 1.4 must not leave a result above 1.
TEST(ChatTurn, FusionInputsAndTheFusedConfidenceStayWithinOne) {
    const Json results = Json::array({Json{{"answer", "ดวงอาทิตย์เป็นดาวฤกษ์"}, {"_search_score", 35.0}},
                                      Json{{"answer", "สั้น"}, {"_search_score", 10.0}},
                                      Json{{"answer", "ข้อความที่ยาวพอสมควร"}, {"_search_score", -4.0}}});
    const FusionInputs in = fusion_inputs("คำตอบ", 1.7, results, FusionSource{"ใบ้", 3.0, {}});
    EXPECT_EQ(in.brain.confidence, 1.0);
    EXPECT_EQ(in.flash->confidence, 1.0);
    ASSERT_EQ(in.memory.size(), 2u);  // the short answer is left out
    EXPECT_EQ(in.memory[0].confidence, 1.0);
    // With the short answer dropped, the second entry is the third row of the results, the one
    // scored -4.0.
    EXPECT_EQ(in.memory[1].confidence, 0.0);

    TurnFakes f;
    reasoning::ThinkResult r;
    r.answer = "x";
    r.confidence = 0.6;
    f.process = [&](language::Intent& i, Json& c) {
        // the memory's entry is about what is asked
        c["_km_results"] = Json::array(
            {Json{{"question", "ถามเลข"}, {"answer", "ถามเลข : คำตอบจากความจำที่ยาวพอ"}, {"_search_score", 35.0}}});
        return ProcessResult{"คำตอบเดิมของสมอง", r, false, store::ReplyProvenance::knowledge("fake", i.text)};
    };
    ChatPorts p = f.ports();
    // Stands in for a fusion that prefers the memory's answer, so the reply must change from the
    // dispatch's text to the remembered one.
    p.fuse = [](const FusionInputs& in) {
        return std::optional<FusionOutput>(FusionOutput{in.memory.at(0).answer, 1.4, "memory", 2});
    };
    const ChatResult out = run_chat_turn(p, "ถามเลข", "s");
    EXPECT_EQ(out.response, "ถามเลข : คำตอบจากความจำที่ยาวพอ");
    EXPECT_LE(out.think_result->confidence, 1.0);
}

// Two turns are recorded, one with a reasoning result and one answered by the teacher without any,
// to show which fields come from the result and which have defaults.
TEST(ChatTurn, MetricsRecordTheTurnWithOrWithoutAReasoningResult) {
    TurnFakes f;
    reasoning::ThinkResult r;
    r.answer = "x";
    r.method_used = "retrieve";
    r.confidence = 0.8;
    r.steps_taken = {"a", "b", "c"};
    r.learned = true;
    bool with_result = true;
    f.process = [&](language::Intent& i, Json&) {
        return with_result ? ProcessResult{"ดาว  ฤกษ์\nคือ ดวงอาทิตย์", r, false, store::ReplyProvenance::knowledge("fake", i.text)}
                           : ProcessResult{"ครูตอบ", std::nullopt, true, store::ReplyProvenance::knowledge("fake", i.text)};
    };
    f.axes.anomaly_score = 0.6;  // the returned confidence moves; the recorded one must not
    ChatPorts p = f.ports();
    // Keeps the fake's own port so that the wrapper below can call it and change only the topic;
    // the wrapper refers to this local, which must therefore outlive the turns.
    const auto understand = p.understand;
    p.understand = [&](const std::string& text, const std::string& prev) {
        language::UnderstandResult u = understand(text, prev);
        // Only the first turn has a topic, so its category is that topic, while the second falls
        // back to the intent type "explain".
        if (with_result) u.intent.topic = "ดาราศาสตร์";
        return u;
    };
    std::vector<TurnMetrics> seen;
    p.record_metrics = [&](const TurnMetrics& m) { seen.push_back(m); };

    const ChatResult first = run_chat_turn(p, "ดาวฤกษ์คืออะไร", "s1");
    with_result = false;
    const ChatResult second = run_chat_turn(p, "ถามครู", "s2");
    ASSERT_EQ(seen.size(), 2u);
    const TurnMetrics& a = seen[0];
    // Exact equality holds because the metrics and the returned result use the same time reading,
    // not two separate ones.
    EXPECT_EQ(a.latency_ms, first.elapsed_ms);
    EXPECT_EQ(a.intent_type, "explain");
    EXPECT_EQ(a.method_used, "retrieve");
    // The number of levels is the number of steps taken: "a", "b" and "c" give 3.
    EXPECT_EQ(a.thinking_levels, 3);
    EXPECT_EQ(a.confidence, 0.8);
    // The anomaly score lowers the confidence in the returned result, while the metrics keep the
    // 0.8 the reasoning gave.
    EXPECT_LT(first.think_result->confidence, 0.8);
    EXPECT_TRUE(a.success);
    EXPECT_FALSE(a.escalated);
    EXPECT_EQ(a.response_length, 4);  // words between any blanks
    EXPECT_EQ(a.session_id, "s1");
    EXPECT_EQ(a.category, "ดาราศาสตร์");
    EXPECT_TRUE(a.learned);
    const TurnMetrics& b = seen[1];
    EXPECT_EQ(b.latency_ms, second.elapsed_ms);
    EXPECT_EQ(b.method_used, "");
    EXPECT_EQ(b.thinking_levels, 0);
    EXPECT_EQ(b.confidence, 0.0);
    EXPECT_TRUE(b.success);  // a non-empty reply without a result
    EXPECT_TRUE(b.escalated);
    EXPECT_EQ(b.response_length, 1);
    EXPECT_EQ(b.category, "explain");
    EXPECT_FALSE(b.learned);

    // A failing recorder ends the turn with its error, after the loops resume.
    p.record_metrics = [](const TurnMetrics&) { throw std::runtime_error("metrics full"); };
    // Earlier turns have already resumed the loops, so only the increase by one is checked.
    const int resumed = f.resumed.load();
    EXPECT_THROW(
        try { run_chat_turn(p, "ถามครู", "s3"); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "metrics full");
            throw;
        },
        std::runtime_error);
    EXPECT_EQ(f.resumed.load(), resumed + 1);
}

// Both threads share one set of ports but use different sessions. A context shared between turns
// would let one thread's text appear in the other's reply.
TEST(ChatTurn, TwoTurnsOnTwoThreadsKeepTheirOwnState) {
    TurnFakes f;
    f.process = [](language::Intent& i, Json& c) {
        c["_mine"] = i.text;
        // The pause between writing the context and reading it back keeps both turns in the
        // dispatch together, so mixed state would have time to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ProcessResult{"ตอบ " + c.value("_mine", ""), std::nullopt, false,
                             store::ReplyProvenance::knowledge("fake", i.text)};
    };
    ChatPorts p = f.ports();
    std::vector<std::string> a, b;
    std::thread ta([&] {
        // Each thread fills its own vector, and they are read only after both joins, so they need
        // no lock.
        for (int i = 0; i < 10; ++i) a.push_back(run_chat_turn(p, "ถามเรื่องแมวของฉัน", "one").response);
    });
    std::thread tb([&] {
        for (int i = 0; i < 10; ++i) b.push_back(run_chat_turn(p, "ถามเรื่องหมาของเขา", "two").response);
    });
    ta.join();
    tb.join();
    for (const auto& r : a) EXPECT_EQ(r, "ตอบ ถามเรื่องแมวของฉัน");
    for (const auto& r : b) EXPECT_EQ(r, "ตอบ ถามเรื่องหมาของเขา");
}

}  // namespace
}  // namespace pipeline::brain::v2::hub

namespace pipeline::brain::v2::hub {
namespace {

// Each row is a reply with a reason to be refused: a text marked generic, the clock for a time
// zone question, a computation with an empty value, no provenance at all, knowledge about John for
// a question about Mary, and small talk for a question of fact. A refusal must reach every
// consumer: the reply, the learners, the cache, the metrics, the result and the adapter.
TEST(ChatTurn, AReplyThatAnswersNothingIsNeitherHandedOutLearnedNorASuccess) {
    using store::ReplyProvenance;
    const struct {
        const char* message;
        std::string reply;
        ReplyProvenance provenance;
        bool math;
    } rows[] = {
        {"น้ำคืออะไร", store::mark_generic("จาก 'ทุกผลมีเหตุ' ร่วมกับ 'สหสัมพันธ์' สรุปได้ว่า ปัญหานี้มีทางออก"),
         ReplyProvenance::knowledge("kb", "น้ำ"), false},
        {"What time zone is Thailand in?", "ตอนนี้เวลา 18:13 น. ครับ", ReplyProvenance::clock(), false},
        {"2 ** 10", "=", ReplyProvenance::computed({"2", "10"}, {"**"}, ""), true},
        // a producer nobody described, with a fixed text nobody listed
        {"What causes shoulder pain?", "A brand-new stock sentence that nobody has listed anywhere.", {}, false},
        {"How many apples does Mary have?", "John then has 8 apples in total.",
         ReplyProvenance::knowledge("exp:1", "How many apples does John have?"), false},
        {"นายกรัฐมนตรีคนแรกของไทยเป็นใคร", "ผมชื่อ PLOVEX ครับ เป็นผู้ช่วย AI", ReplyProvenance::conversational("self"),
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        TurnFakes f;
        reasoning::ThinkResult r;
        r.answer = row.reply;
        // High confidence and a retrieval method make the result look worth learning, so the
        // refusal alone has to keep it out.
        r.confidence = 0.9;
        r.method_used = "retrieve:knowledge_memory";
        f.process = [&](language::Intent&, Json& c) {
            // An empty list leaves the fusion no remembered answer to put in the reply's place.
            c["_km_results"] = Json::array();
            return ProcessResult{row.reply, r, false, row.provenance};
        };
        ChatPorts p = f.ports();
        if (row.math) {
            // The computation row needs a MATH intent, so the understanding is replaced for that
            // row alone.
            p.understand = [](const std::string& text, const std::string&) {
                language::UnderstandResult u;
                u.text = u.intent.text = text;
                u.intent.type = language::IntentType::MATH;
                return u;
            };
        }
        int distilled = 0, captured = 0;
        // Optional, so that a port that was never called differs from one that was told false.
        std::optional<bool> cached_success, metric_success;
        // Offers a context with a query hash but no answer, so the turn goes on to the dispatch
        // instead of ending at the abacus caches.
        p.abacus_process = [](const std::string&, const std::string&) {
            return Json{{"type", "pipeline"}, {"context", {{"query_hash", "h"}}}};
        };
        p.distill = [&](const std::string&, const std::string&, const std::string&, const std::string&, double,
                        const ReplyProvenance&) { ++distilled; };
        p.capture_experience = [&](const std::string&, const std::string&, double, const std::string&,
                                   const ReplyProvenance&) { ++captured; };
        p.koopman_post = [&](const std::string&, const std::string&, double, double, bool success,
                             const ReplyProvenance&) { cached_success = success; };
        p.record_metrics = [&](const TurnMetrics& m) { metric_success = m.success; };
        const ChatResult out = run_chat_turn(p, row.message, "s");
        EXPECT_TRUE(reasoning::is_no_data_reply(out.response)) << out.response;
        EXPECT_EQ(distilled, 0);
        EXPECT_EQ(captured, 0);
        EXPECT_EQ(cached_success, std::optional<bool>(false));
        EXPECT_EQ(metric_success, std::optional<bool>(false));
        ASSERT_TRUE(out.think_result);
        // The refusal also changes the reasoning result itself, so later readers of the result do
        // not take the turn for a success.
        EXPECT_FALSE(out.think_result->success());
        // The no-data reply must not carry the source of the reply it replaced, or it would pass
        // for sourced knowledge.
        EXPECT_FALSE(out.provenance.known());
        EXPECT_FALSE(RerudI2Adapter::can_handle(out));
    }
}

// One turn whose own processing replies `reply`, with a next source that answers `next`; `asked` counts how
// often that source was asked.
ChatResult turn_with_next_source(const std::string& reply, const std::string& message,
                                 const store::SourcedReply& next, int& asked) {
    TurnFakes f;
    // The empty provenance means that nobody vouches for the reply, so the gate does not admit it
    // whatever its text; `reply` is captured by copy.
    f.process = [reply](language::Intent&, Json&) { return ProcessResult{reply, std::nullopt, false, {}}; };
    ChatPorts p = f.ports();
    p.next_source = [&](const std::string&) {
        ++asked;
        return std::optional<store::SourcedReply>(next);
    };
    return run_chat_turn(p, message, "s");
}

// A refused reply gives way to the next source of the chain before the no-data reply; that source is
// judged by the same gate.
TEST(ChatTurn, ARefusedReplyFallsThroughToTheNextSource) {
    using store::ReplyProvenance;
    // The first two rows have a next source whose declared knowledge matches the question. The
    // third declares nothing, and the fourth offers the clock's time for a question about London,
    // so both end in the no-data reply.
    const struct {
        const char* message;
        store::SourcedReply next;
        bool answered;
    } rows[] = {
        {"What is the capital of France?",
         {"Paris is the capital of France.", ReplyProvenance::knowledge("v3:capitals", "capital of France")}, true},
        {"เมืองหลวงของประเทศญี่ปุ่นคืออะไร",
         {"โตเกียวเป็นเมืองหลวงของประเทศญี่ปุ่น",
          ReplyProvenance::knowledge("v3:capitals", "ญี่ปุ่น", "capital", "ประเทศ")}, true},
        {"What is the capital of Japan?", {"ขึ้นอยู่กับความชอบของคุณเลยครับ", {}}, false},
        {"What time is it in London?", {"ตอนนี้เวลา 02:41 น. ครับ", ReplyProvenance::clock()}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        int asked = 0;
        const ChatResult out =
            turn_with_next_source("**14**: เทคโนโลยี/แนวคิดที่มีจุดเด่นเฉพาะตัว", row.message, row.next, asked);
        // Asked once even when its answer is refused as well; the turn does not retry it.
        EXPECT_EQ(asked, 1);
        if (row.answered) {
            EXPECT_EQ(out.response, row.next.text);
            // The provenance handed out is the next source's own, not that of the refused reply.
            EXPECT_EQ(out.provenance.to_dict(), row.next.provenance.to_dict());
        } else {
            EXPECT_TRUE(reasoning::is_no_data_reply(out.response)) << out.response;
        }
    }
}

// Nothing admitted is nothing admitted, an empty reply included: the next source (the compact engine,
// which computes a power written in Thai words) is asked once, and what it answers goes out only when the
// gate admits it; a next source that declares nothing is refused like any other producer.
TEST(ChatTurn, AnEmptyReplyAsksTheNextSourceToo) {
    using store::ReplyProvenance;
    // Declares the operands as the message words them, the operator and the value: two to the
    // power of three gives 8, which also stands in the reply's text.
    ReplyProvenance power = ReplyProvenance::computed({"สอง", "สาม"}, {"**"}, "8");
    // The first and third rows have the same message and the same text; only the declared
    // computation differs, so it alone decides whether the answer goes out.
    const struct {
        const char* message;
        store::SourcedReply next;
        bool answered;
    } rows[] = {
        {"สองยกกำลังสามเท่ากับเท่าไร", {"2 ^ 3 = 8ครับ", power}, true},
        {"three to the power of two", {"3 ^ 2 = 9", ReplyProvenance::computed({"three", "two"}, {"**"}, "9")}, true},
        {"สองยกกำลังสามเท่ากับเท่าไร", {"2 ^ 3 = 8ครับ", {}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        int asked = 0;
        const ChatResult out = turn_with_next_source("", row.message, row.next, asked);
        EXPECT_EQ(asked, 1);
        if (row.answered) {
            EXPECT_EQ(out.response, row.next.text);
        } else {
            // Checks only that the undeclared answer is withheld, not which reply takes its place.
            EXPECT_NE(out.response, row.next.text);
        }
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
