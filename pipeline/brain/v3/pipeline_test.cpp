#include "pipeline/brain/v3/pipeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/test_support.h"
#include "pipeline/brain/v2/store/computation_record.h"

namespace pipeline::brain::v3 {
namespace {

using Stages = std::vector<std::string>;

const std::string NO_DATA_AI = "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับAI ลองถามใหม่หรือถามเรื่องอื่นได้ครับ";

// 2024-01-15 12:00:00 UTC: mid-day, so the local date is the same in every usual time zone.
constexpr double JAN_15_2024_NOON = 1705320000.0;

class UtcZone {
public:
    UtcZone() {
        const char* old = std::getenv("TZ");
        if (old) old_ = old;
        had_ = old != nullptr;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~UtcZone() {
        if (had_) ::setenv("TZ", old_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// A conversation memory that keeps the last exchange per session, enough to drive the learning step.
class FakeMemory : public ConversationSlot {
public:
    std::string get_topic(const std::string& sid) override { return topic[sid]; }
    std::string resolve_pronoun(const std::string& text, const std::string& sid) override {
        (void)sid;
        const auto it = resolutions.find(text);
        return it == resolutions.end() ? text : it->second;
    }
    std::optional<PreviousExchange> get_last_turn(const std::string& sid) override {
        if (!last.count(sid)) return std::nullopt;
        return last[sid];
    }
    void add_user_turn(const std::string& sid, const std::string& text, const std::string& intent,
                       const std::string& t, const std::vector<std::string>&) override {
        last[sid] = PreviousExchange{text, "", intent, t};
        if (!t.empty()) topic[sid] = t;
        ++user_turns;
    }
    void add_bot_turn(const std::string& sid, const std::string& text, const std::string&) override {
        last[sid].answer = text;
        ++bot_turns;
    }
    std::map<std::string, std::string> topic;
    std::map<std::string, PreviousExchange> last;
    std::map<std::string, std::string> resolutions;
    int user_turns = 0;
    int bot_turns = 0;
};

class FakeEvolution : public EvolutionSlot {
public:
    std::optional<std::vector<std::string>> get_route(const std::string&, const std::string&) override {
        return route;
    }
    double should_prefer(const std::string&, const std::string&) override { return preference; }
    void on_followup(const std::string& intent, const std::string& answer) override {
        followups.push_back(intent + "|" + answer);
    }
    void on_complete(const CompletedExchange& e) override { completed.push_back(e); }
    void periodic_distill() override { ++distills; }
    common::Json stats() override { return {{"distills", distills}}; }

    std::optional<std::vector<std::string>> route;
    double preference = 0.5;
    std::vector<std::string> followups;
    std::vector<CompletedExchange> completed;
    int distills = 0;
};

class FakeComposer : public ComposerSlot {
public:
    std::string compose(const std::string&, const std::string&, const std::string&, const std::vector<Signal>& s,
                        const std::string&) override {
        signals_seen = s.size();
        return composed;
    }
    std::string generate_answer(const std::string&, const std::string&, const std::string&,
                                const std::vector<KnowledgeResult>& r, const std::string&) override {
        generated_from = r.size();
        return "AI: generated from knowledge results";
    }
    void learn_from_feedback(const std::string&, const std::string&, const std::string& f) override {
        feedback.push_back(f);
    }
    void learn_from_reading(const std::string&) override { ++readings; }

    std::string composed = "AI คือปัญญาประดิษฐ์ครับ";
    std::size_t signals_seen = 0;
    std::size_t generated_from = 0;
    std::vector<std::string> feedback;
    int readings = 0;
};

// A retrieved knowledge-base signal with only the fields the pipeline reads here, kept under `about` (its
// maker's text; the signal's own text when none is given).
Signal kb_signal(std::string text, double strength, std::string about = "") {
    Signal s;
    s.text = std::move(text);
    s.strength = strength;
    s.source = "kb";
    s.provenance = ReplyProvenance::knowledge("kb", about.empty() ? s.text : about);
    return s;
}

// A solver's answer, vouched for as computed from every number of `question` (a fake solver that read
// them all); an empty text is no answer.
// A solver's reply over every number of the question: a number with the working given, a text without
// one as a word answer.
StageReply computed_reply(const std::string& text, const std::string& question = "",
                          const std::string& working = "") {
    if (text.empty()) return StageReply();
    std::vector<std::string> operands;
    for (const auto& n : v2::store::message_number_places(question)) operands.push_back(n.text);
    const std::string value = working.empty() ? text : v2::store::message_number_places(text).back().text;
    ReplyProvenance p =
        ReplyProvenance::computed(std::move(operands), {"fake"}, value, working.empty() ? "word" : "number");
    p.formula = working;
    return StageReply(text, std::move(p));
}

struct Fixture {
    common::testing::TempRoot root;
    RorezE3Options options;
    std::shared_ptr<FakeMemory> memory = std::make_shared<FakeMemory>();
    std::shared_ptr<FakeEvolution> evolution = std::make_shared<FakeEvolution>();
    std::shared_ptr<FakeComposer> composer = std::make_shared<FakeComposer>();
    std::vector<Signal> signals;
    int imports = 0;

    Fixture() {
        options.clock = [] { return JAN_15_2024_NOON; };
        options.stages.quick_reply = [](const std::string& intent, const std::string&, const std::string&) {
            return StageReply("reply:" + intent, intent == "datetime" ? ReplyProvenance::clock()
                                                                      : ReplyProvenance::conversational(intent));
        };
        options.stages.memory = memory;
        options.stages.evolution = evolution;
        options.stages.composer = composer;
        options.stages.retrieve = [this](const std::string&, std::size_t) { return signals; };
        options.stages.import_learned = [this](std::size_t) {
            ++imports;
            return common::Json{{"knowledge", 0}};
        };
    }
    RorezE3 engine() { return RorezE3(options); }
};

// "Please say more" answers nothing that was asked: an empty question gets the no-data reply, never the
// unclear template as an answer.
TEST(AnswerPipelineTest, EmptyQuestionGetsNoPleaseSayMoreTemplate) {
    Fixture f;
    RorezE3 e = f.engine();
    const RorezE3Result r = e.ask("", "s");
    EXPECT_NE(r.answer, "reply:unclear");
    EXPECT_FALSE(r.provenance.known());
    EXPECT_DOUBLE_EQ(r.confidence, 0.0);
    EXPECT_EQ(r.stages, (Stages{"understand", "context", "retrieve", "compose"}));
    EXPECT_EQ(r.version, "3.2.0");
    EXPECT_TRUE(r.self_contained);
}

TEST(AnswerPipelineTest, SolverAnswersGetTheClosingParticleOnce) {
    struct Case {
        const char* question;
        const char* math_answer;
        const char* logic_answer;
        const char* answer;
        double confidence;
        const char* stage;
        const char* working = "";  // the math solver's
    };
    const Case cases[] = {
        {"1+1", "2", "", "2ครับ", 0.95, "math", "#0 + #1"},
        {"1+1", "ได้ 2 ครับ", "", "ได้ 2 ครับ", 0.95, "math", "#0 + #1"},
        {"1+1", "", "สองครับ", "สองครับ", 0.9, "logic_fallback"},
        {"ปริศนาข้อนี้ตอบว่าอะไร", "", "ไฟ", "ไฟครับ", 0.9, "logic"},
        {"ปริศนาข้อนี้ตอบว่าอะไร", "42", "", "42ครับ", 0.9, "math_fallback", "6 * 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.question) + " / " + c.stage);
        Fixture f;
        const std::string m = c.math_answer, l = c.logic_answer;
        const std::string w = c.working;
        f.options.stages.solve = [m, w](const std::string& q) { return computed_reply(m, q, w); };
        f.options.stages.reason = [l](const std::string& q) { return computed_reply(l, q); };
        RorezE3 e = f.engine();
        const RorezE3Result r = e.ask(c.question, "s");
        EXPECT_EQ(r.answer, c.answer);
        EXPECT_DOUBLE_EQ(r.confidence, c.confidence);
        EXPECT_EQ(r.stages, (Stages{"understand", "context", c.stage}));
    }
}

// A solver's number is handed out only with the working that makes it: without one, or marked a word, it
// is no answer and the no-data reply stands.
TEST(AnswerPipelineTest, ASolverNumberWithoutItsWorkingIsNotHandedOut) {
    const std::tuple<const char*, const char*, const char*, bool> cases[] = {
        // text, kind, working, handed out
        {"1 + 1 = 2", "number", "", false},
        {"2", "word", "", false},
        {"1 + 1 = 3", "number", "#0 + #1", false},
        {"1 + 1 = 2", "number", "#0 + #1", true}};
    for (const auto& [text, kind, working, handed_out] : cases) {
        Fixture f;
        f.options.stages.solve = [t = std::string(text), k = std::string(kind),
                                  w = working](const std::string&) {
            ReplyProvenance p = ReplyProvenance::computed({"1", "1"}, {"fake"}, k == "word" ? t : "2", k);
            p.formula = w;
            return StageReply(t, std::move(p));
        };
        RorezE3 e = f.engine();
        EXPECT_EQ(e.ask("1+1", "s").answer, handed_out ? std::string(text) + "ครับ" : no_data_reply())
            << text << working;
    }
}

TEST(AnswerPipelineTest, MathNeitherSolverAnswersGoesOnToTheNoDataReplyNotTheSayMoreText) {
    Fixture f;
    RorezE3 e = f.engine();
    const RorezE3Result r = e.ask("1+1", "s");
    EXPECT_EQ(r.answer, no_data_reply());
    EXPECT_DOUBLE_EQ(r.confidence, 0.0);
    EXPECT_FALSE(r.provenance.known());
    EXPECT_EQ(r.stages, (Stages{"understand", "context", "retrieve", "compose"}));
}

TEST(AnswerPipelineTest, UnansweredLogicGoesOnToCommonKnowledgeThenRetrieval) {
    Fixture f;
    RorezE3 e1 = f.engine();
    EXPECT_EQ(e1.ask("ปริศนาข้อนี้ตอบว่าอะไร", "s").stages,
              (Stages{"understand", "context", "retrieve", "compose"}));

    f.options.stages.common_knowledge = [](const std::string&, const std::string& intent, const std::string&)
        -> std::optional<std::pair<StageReply, double>> {
        if (intent != "logic") return std::nullopt;
        // An entry kept under that very question.
        return std::make_pair(
            StageReply("คำตอบจากตารางครับ", ReplyProvenance::knowledge("t/1", "ปริศนาข้อนี้ตอบว่าอะไร")), 0.85);
    };
    RorezE3 e2 = f.engine();
    const RorezE3Result r = e2.ask("ปริศนาข้อนี้ตอบว่าอะไร", "s");
    EXPECT_EQ(r.answer, "คำตอบจากตารางครับ");
    EXPECT_DOUBLE_EQ(r.confidence, 0.85);
    EXPECT_EQ(r.stages, (Stages{"understand", "context", "common_knowledge"}));
}

TEST(AnswerPipelineTest, RetrievalThatFindsNothingGivesTheNoDataReply) {
    Fixture f;
    RorezE3 e = f.engine();
    RorezE3Result r = e.ask("AI คืออะไรครับ", "s");
    EXPECT_EQ(r.answer, NO_DATA_AI);
    EXPECT_DOUBLE_EQ(r.confidence, 0.0);
    EXPECT_EQ(r.signals_count, 0);
    EXPECT_EQ(r.intent, "define");
    EXPECT_EQ(r.topic, "AI");
    EXPECT_EQ(r.stages, (Stages{"understand", "context", "retrieve", "compose"}));

    // Without a topic the reply quotes nothing of the question, which may hold what the masker missed.
    r = e.ask("ประเทศไทยมีกี่จังหวัดกันแน่นะ", "t");
    EXPECT_EQ(r.answer, "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับเรื่องนี้ ลองถามใหม่หรือถามเรื่องอื่นได้ครับ");

    // Weak signals (below 0.25, or too short to use) count as nothing, though they are counted.
    f.signals = {kb_signal("ปัญญาประดิษฐ์คือสาขาหนึ่ง", 0.2), kb_signal("สั้น", 0.9)};
    RorezE3 e2 = f.engine();
    r = e2.ask("AI คืออะไรครับ", "s");
    EXPECT_EQ(r.answer, NO_DATA_AI);
    EXPECT_DOUBLE_EQ(r.confidence, 0.0);
    EXPECT_EQ(r.signals_count, 2);
}

TEST(AnswerPipelineTest, NoDataReplyNamesThisQuestionsTopicAndTakesNoDateNote) {
    struct Case {
        const char* question;
        const char* session_topic;
        std::string answer;
    };
    const Case cases[] = {
        // No entity of its own: the session's previous topic is not what was asked.
        {"ประเทศไทยมีกี่จังหวัดกันแน่นะ", "แมว",
         "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับเรื่องนี้ ลองถามใหม่หรือถามเรื่องอื่นได้ครับ"},
        {"AI คืออะไรครับ", "แมว", NO_DATA_AI},
        // A question about the present that finds nothing has no knowledge to date.
        {"ราคาทองล่าสุดเป็นอย่างไร", "", "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับเรื่องนี้ ลองถามใหม่หรือถามเรื่องอื่นได้ครับ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        Fixture f;
        f.memory->topic["s"] = c.session_topic;
        RorezE3 e = f.engine();
        const RorezE3Result r = e.ask(c.question, "s");
        EXPECT_EQ(r.answer, c.answer);
        EXPECT_DOUBLE_EQ(r.confidence, 0.0);
        EXPECT_EQ(r.stages, (Stages{"understand", "context", "retrieve", "compose"}));
    }
}

TEST(AnswerPipelineTest, SolversAnswerBeforeTheNoDataReply) {
    Fixture f;
    f.options.stages.reason = [](const std::string& q) {
        if (q.find("ครึ่ง") != std::string::npos) return computed_reply("เหมือนกันครับ", q);
        if (q.find("เหรียญ") != std::string::npos) throw std::domain_error("math domain error");
        return StageReply();
    };
    f.options.stages.solve = [](const std::string& q) {
        return q.find("แล้วคูณ") != std::string::npos ? computed_reply("(10 × 2) + 3 = 23", q, "#0 * #1 + #2")
                                                    : StageReply();
    };
    RorezE3 e = f.engine();
    RorezE3Result r = e.ask("แก้วน้ำเต็มครึ่งหรือพร่องครึ่ง", "s");
    EXPECT_EQ(r.answer, "เหมือนกันครับ");
    EXPECT_DOUBLE_EQ(r.confidence, 0.9);
    EXPECT_EQ(r.stages, (Stages{"understand", "context", "retrieve", "logic_fallback"}));

    // The math solver comes second, as for a logic question.
    r = e.ask("10 แล้วคูณ 2 แล้วบวก 3", "s");
    EXPECT_EQ(r.answer, "(10 × 2) + 3 = 23ครับ");
    EXPECT_DOUBLE_EQ(r.confidence, 0.9);
    EXPECT_EQ(r.stages, (Stages{"understand", "context", "retrieve", "math_fallback"}));

    // A solver that cannot take the question leaves the no-data reply, and stored knowledge still wins.
    r = e.ask("เหรียญทองคำคืออะไร", "s");
    EXPECT_EQ(r.answer, "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับเหรียญทองคำ ลองถามใหม่หรือถามเรื่องอื่นได้ครับ");
    f.signals = {kb_signal("แก้วน้ำที่มีน้ำอยู่ครึ่งหนึ่งของความจุ", 0.8, "แก้วน้ำเต็มครึ่งหรือพร่องครึ่ง")};
    f.composer->composed = "แก้วน้ำเต็มครึ่งหรือพร่องครึ่งก็มีน้ำเท่ากันครับ";
    r = e.ask("แก้วน้ำเต็มครึ่งหรือพร่องครึ่ง", "s");
    EXPECT_EQ(r.answer, "แก้วน้ำเต็มครึ่งหรือพร่องครึ่งก็มีน้ำเท่ากันครับ");
    EXPECT_EQ(r.stages.back(), "compose");
}

TEST(AnswerPipelineTest, StrongSignalsAreComposedWithTheFirstStrengthAsConfidence) {
    Fixture f;
    f.signals = {kb_signal("ปัญญาประดิษฐ์คือสาขาหนึ่งของวิทยาการคอมพิวเตอร์", 0.8, "AI คืออะไร"),
                 kb_signal("ข้อความอื่นที่ยาวพอ", 0.5, "AI คืออะไร")};
    RorezE3 e = f.engine();
    RorezE3Result r = e.ask("AI คืออะไรครับ", "s");
    EXPECT_EQ(r.answer, "AI คือปัญญาประดิษฐ์ครับ");
    EXPECT_EQ(f.composer->signals_seen, 2u);
    EXPECT_DOUBLE_EQ(r.confidence, 0.8);
    EXPECT_EQ(r.signals_count, 2);

    // A composition shorter than 10 characters falls back to the generator over the knowledge results.
    f.composer->composed = "";
    r = e.ask("AI คืออะไรครับ", "s");
    EXPECT_EQ(r.answer, "AI: generated from knowledge results");
    EXPECT_EQ(f.composer->generated_from, 2u);

    // An answer the learned preferences dislike loses a fifth of its confidence.
    f.evolution->preference = 0.1;
    r = e.ask("AI คืออะไรครับ", "s");
    EXPECT_DOUBLE_EQ(r.confidence, 0.8 * 0.8);
}

TEST(AnswerPipelineTest, QuestionsAboutThePresentGetADateNoteInTheBuddhistEra) {
    UtcZone utc;
    Fixture f;
    f.signals = {kb_signal("ข้อมูลเกี่ยวกับราคาทองคำในตลาดโลก", 0.7)};
    f.composer->composed = "ราคาทองขึ้นครับ";
    RorezE3 e = f.engine();
    const std::string note = " (ข้อมูลจาก KB ณ 15 มกราคม พ.ศ. 2567)ครับ";
    struct Case {
        const char* question;
        bool noted;
    };
    const Case cases[] = {
        {"ราคาทองล่าสุดเป็นอย่างไร", true},
        {"ช่วงนี้ราคาทองเป็นอย่างไร", true},
        {"what is the gold price now", true},
        {"What is the CURRENT gold price", true},
        {"do you know the gold price", false},        // "now" inside "know"
        {"gold price in snow country", false},        // "now" inside "snow"
        {"which currency buys gold", false},          // "current" inside "currency"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        // An entry kept under the question itself, so that the gate admits what is composed from it.
        f.signals = {kb_signal("ข้อมูลเกี่ยวกับราคาทองคำในตลาดโลก", 0.7)};
        f.signals.front().provenance = ReplyProvenance::knowledge("kb", c.question);
        const RorezE3Result r = e.ask(c.question, "s");
        EXPECT_EQ(r.answer, c.noted ? "ราคาทองขึ้น" + note : "ราคาทองขึ้นครับ");
    }
}

TEST(AnswerPipelineTest, QuickRepliesGetNoDateNote) {
    Fixture f;
    RorezE3 e = f.engine();
    EXPECT_EQ(e.ask("เดือนนี้เดือนอะไร", "s").answer, "reply:datetime");
}

TEST(AnswerPipelineTest, ThaiDateTextUsesThaiMonthsAndTheBuddhistEra) {
    UtcZone utc;
    EXPECT_EQ(thai_date_text(JAN_15_2024_NOON), "15 มกราคม พ.ศ. 2567");
    EXPECT_EQ(thai_date_text(1734264000.0), "15 ธันวาคม พ.ศ. 2567");  // 2024-12-15 12:00 UTC
}

TEST(AnswerPipelineTest, FollowUpOnTheSameTopicIsReportedAndFeedsLearning) {
    Fixture f;
    struct Mesh : LearningSlot {
        std::string detect_feedback(const std::string&, const std::string&, const std::string&,
                                    const std::string&, const std::string&) override {
            ++calls;
            return "positive";
        }
        common::Json stats() override { return common::Json::object(); }
        int calls = 0;
    };
    auto mesh = std::make_shared<Mesh>();
    f.options.stages.learning = mesh;
    RorezE3 e = f.engine();

    e.ask("AI คืออะไรครับ", "s");
    EXPECT_EQ(mesh->calls, 0);  // first question of the session: no previous exchange
    EXPECT_TRUE(f.evolution->followups.empty());
    EXPECT_EQ(f.memory->user_turns, 1);
    EXPECT_EQ(f.memory->bot_turns, 1);

    e.ask("AI มีประโยชน์อย่างไร", "s");       // same topic "AI": a follow-up
    e.ask("แมวกับหมาต่างกันอย่างไร", "s");  // new topic: not a follow-up
    EXPECT_EQ(mesh->calls, 2);
    EXPECT_EQ(f.composer->feedback, (std::vector<std::string>{"positive", "positive"}));
    ASSERT_EQ(f.evolution->followups.size(), 1u);
    EXPECT_EQ(f.evolution->followups[0], "define|" + NO_DATA_AI);

    ASSERT_EQ(f.evolution->completed.size(), 3u);
    EXPECT_EQ(f.evolution->completed[0].domain, "AI");
    EXPECT_FALSE(f.evolution->completed[0].success);  // the no-data reply has confidence 0
}

TEST(AnswerPipelineTest, PronounsAreResolvedButTheFirstIntentIsKept) {
    Fixture f;
    f.memory->topic["s"] = "แมว";
    f.memory->resolutions["แล้วมันกินอะไร"] = "แล้วแมวกินอะไร 1+1";
    RorezE3 e = f.engine();
    const RorezE3Result r = e.ask("แล้วมันกินอะไร", "s");
    EXPECT_EQ(r.intent, "factual");
    // The resolved text reads as math, so it is routed as math though the record keeps the first intent;
    // no solver answers it, so it goes on to retrieval.
    EXPECT_EQ(r.stages, (Stages{"understand", "context", "retrieve", "compose"}));
    EXPECT_EQ(r.topic, "แมว");
}

TEST(AnswerPipelineTest, LearnedRouteIsOnlyRecordedInMetadata) {
    Fixture f;
    f.evolution->route = Stages{"common_knowledge", "retrieve"};
    RorezE3 e = f.engine();
    const RorezE3Result r = e.ask("AI คืออะไรครับ", "s");
    EXPECT_EQ(r.metadata["learned_route"], common::Json(Stages{"common_knowledge", "retrieve"}));
    EXPECT_EQ(r.stages.back(), "compose");
}

TEST(AnswerPipelineTest, EveryHundredthQuestionDistilsAndEveryFiveHundredthReimports) {
    Fixture f;
    RorezE3 e = f.engine();
    EXPECT_EQ(f.imports, 1);  // the initial sync at construction
    for (int i = 1; i <= 500; ++i) {
        e.ask("สวัสดี", "s");
        if (i == 99) {
            EXPECT_EQ(f.evolution->distills, 0);
        }
        if (i == 100) {
            EXPECT_EQ(f.evolution->distills, 1);
        }
        if (i == 499) {
            EXPECT_EQ(f.imports, 1);
        }
    }
    EXPECT_EQ(f.evolution->distills, 5);
    EXPECT_EQ(f.imports, 2);
    EXPECT_EQ(e.query_count(), 500);
    EXPECT_EQ(e.stats()["query_count"], 500);
}

TEST(AnswerPipelineTest, FailingImportNeitherStopsConstructionNorAnswers) {
    Fixture f;
    f.options.stages.import_learned = [](std::size_t) -> common::Json { throw std::runtime_error("bad file"); };
    RorezE3 e = f.engine();
    EXPECT_EQ(e.ask("สวัสดี", "s").answer, "reply:greeting");
}

TEST(AnswerPipelineTest, HealthAndStatsReportTheStoreAndVersion) {
    Fixture f;
    f.options.stages.kb_stats = [] { return common::Json{{"kb_entries", 1234}, {"core_facts", 5}}; };
    RorezE3 e = f.engine();
    const common::Json h = e.health();
    EXPECT_EQ(h["status"], "ok");
    EXPECT_EQ(h["version"], "3.2.0");
    EXPECT_EQ(h["self_contained"], true);
    EXPECT_EQ(h["lifelong_learning"], true);
    EXPECT_EQ(h["kb_entries"], 1234);
    EXPECT_EQ(h["core_facts"], 5);
    const common::Json s = e.stats();
    EXPECT_EQ(s["total_dim"], 65536);
    EXPECT_EQ(s["num_axes"], 64);
    EXPECT_EQ(s["kb"]["kb_entries"], 1234);
    EXPECT_EQ(s["evolution"]["distills"], 0);
}

TEST(AnswerPipelineTest, EngineWithNoStagesYetAnswersFromTheCascadeAlone) {
    common::testing::TempRoot root;
    RorezE3 e{RorezE3Options{}};
    EXPECT_EQ(e.data_dir(), root.path() / "data" / "roreze3");
    EXPECT_EQ(e.ask("AI คืออะไรครับ", "").answer, NO_DATA_AI);
    // With no canned replies to vouch for one, a greeting gets no reply of its own.
    const RorezE3Result r = e.ask("สวัสดีครับ", "");
    EXPECT_EQ(r.stages, (Stages{"understand", "context", "retrieve", "compose"}));
    EXPECT_EQ(r.intent, "greeting");
    EXPECT_FALSE(r.provenance.known());
}

// A stored text that only repeats what was asked is no source: a request to summarise or explain a text
// never gets that text back as its answer; knowledge beside it still counts, and says what it came from.
TEST(AnswerPipelineTest, AStoredEchoOfTheQuestionIsNoSourceOfItsAnswer) {
    const std::string passage = "แมวเป็นสัตว์เลี้ยงที่นิยมมากในประเทศไทย";
    for (const std::string& question : {"สรุปข้อความนี้ให้หน่อย: " + passage, "Summarize: " + passage}) {
        SCOPED_TRACE(question);
        Fixture f;
        f.signals = {kb_signal(passage, 0.9)};
        RorezE3 e = f.engine();
        const RorezE3Result r = e.ask(question, "s");
        EXPECT_EQ(r.answer.find(passage), std::string::npos) << r.answer;
        EXPECT_FALSE(r.provenance.known());
        EXPECT_EQ(r.signals_count, 1);

        f.signals = {kb_signal(passage, 0.9), kb_signal("แมวบ้านมีอายุเฉลี่ยราว 12 ถึง 15 ปี", 0.8)};
        f.signals.back().provenance = ReplyProvenance::knowledge("kb", question);  // kept under this question
        f.composer->composed = "สรุปได้ว่าแมวเป็นสัตว์เลี้ยงที่นิยมในประเทศไทย และมีอายุราว 12 ถึง 15 ปีครับ";
        RorezE3 e2 = f.engine();
        const RorezE3Result r2 = e2.ask(question, "s");
        EXPECT_EQ(r2.provenance.kind, ProvenanceKind::Composed);
        ASSERT_EQ(r2.provenance.sources.size(), 1u);
        EXPECT_EQ(r2.provenance.sources[0].entry_id, "kb");
    }
}

// A producer that declares nothing (a bare text) is refused at every stage of the cascade: as a solver,
// as the table, as a canned reply and as retrieved knowledge; the question gets the no-data reply, which
// teaches nothing and is no success.
TEST(AnswerPipelineTest, AProducerThatDeclaresNothingIsRefusedEverywhere) {
    const std::string bare = "A confident text that nobody vouches for.";
    const char* questions[] = {"12 + 30", "เมืองหลวงของประเทศญี่ปุ่นคืออะไร", "สวัสดีครับ", "AI คืออะไรครับ",
                               "ปริศนาข้อนี้ตอบว่าอะไร"};
    for (const char* q : questions) {
        SCOPED_TRACE(q);
        Fixture f;
        f.options.stages.solve = [&bare](const std::string&) { return StageReply(bare); };
        f.options.stages.reason = [&bare](const std::string&) { return StageReply(bare); };
        f.options.stages.quick_reply = [&bare](const std::string&, const std::string&, const std::string&) {
            return StageReply(bare);
        };
        f.options.stages.common_knowledge = [&bare](const std::string&, const std::string&, const std::string&) {
            return std::optional<std::pair<StageReply, double>>(std::make_pair(StageReply(bare), 0.99));
        };
        f.signals = {kb_signal(bare, 0.9)};
        f.signals.front().provenance = ReplyProvenance();
        f.composer->composed = bare;
        RorezE3 e = f.engine();
        const RorezE3Result r = e.ask(q, "s");
        EXPECT_EQ(r.answer.find(bare), std::string::npos) << r.answer;
        EXPECT_FALSE(v2::reasoning::reply_answers(q, r.answer, r.provenance)) << r.answer;
        EXPECT_EQ(f.composer->readings, 0) << r.answer;
        ASSERT_FALSE(f.evolution->completed.empty());
        EXPECT_FALSE(f.evolution->completed.back().success);
    }
}

}  // namespace
}  // namespace pipeline::brain::v3
