/*
 * Checks the reasoning engine through think: the answer, its confidence, the recorded steps and
 * what is left in the stores. The traces show the order of attempts: keywords, recall, a planned
 * procedure, then an analogy, with the knowledge base tried before the teacher. Tests that reach
 * into the stores take the engine's store mutex, shared to read and unique to write, and let it go
 * before they call the engine again. Two further parts are tested directly: the cut-off for
 * knowledge base answers, and the match between built-in facts and the questions they may answer.
 */
#include "pipeline/brain/v2/reasoning/reasoning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "common/text.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/knowledge/knowledge_base_tables.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/reasoning/reasoning_internal.h"
#include "pipeline/brain/v2/reasoning/reasoning_test_support.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;
using testing::FakeAnalogy;
using testing::FakeAnalyzer;
using testing::RecordingTeacher;

using Steps = std::vector<std::string>;

// Names of the methods recorded as wrong for a concept, or an empty list if it has no contrast.
// The names are copied under the shared lock, so the caller holds nothing that points into the
// store.
std::vector<std::string> wrong_methods_of(const ReasoningEngine& e, const std::string& concept_name) {
    std::shared_lock lock(e.store_mutex());
    std::vector<std::string> out;
    if (const store::Contrast* c = e.contrasts()->get(concept_name))
        for (const store::Method& m : c->wrong) out.push_back(m.name);
    return out;
}

TEST(ReasoningKeywordsTest, DropsStopWordsAndSingleLettersKeepingOrderAndRepeats) {
    // "Find", "the", "of" and "A" go as stop words and "B" as a single letter; "and" and "then"
    // are not on the list and stay. Case and punctuation are gone, and "sum" is kept both times.
    EXPECT_EQ(extract_keywords("Find the sum, of A and B. Then the SUM again"),
              (std::vector<std::string>{"sum", "and", "then", "sum", "again"}));
    EXPECT_EQ(extract_keywords("write a function to implement this"), (std::vector<std::string>{"function"}));
    // The first word is one character but three bytes, so a byte count would wrongly keep it.
    EXPECT_EQ(extract_keywords("ก ขอ"), (std::vector<std::string>{"ขอ"}));  // characters, not bytes
    // The trace writes them as a literal list, each text quoted the way it needs.
    EXPECT_EQ(ReasoningEngine().think("Don't panic").steps_taken.front(), R"(understand: ["don't", 'panic'])");
}

// The main outcomes of think, each from a small engine of its own.
TEST(ReasoningEngineTest, ThinkOutcomes) {
    struct Case {
        const char* name;
        // Gets the engine and the ports before the ports are installed, so a case can fill the
        // stores, the ports or both.
        std::function<void(ReasoningEngine&, EnginePorts&)> setup;
        std::string problem;
        Json context;
        Json answer;
        double confidence;
        std::string error;
        // True only when the teacher replied. The first case does reach the teacher, with
        // "keywords: []", but gets nothing back and so expects false and no counted call.
        bool asked_teacher;
        std::string method;
        std::optional<Json> teacher_reply = std::nullopt;
        std::string teacher_context = "";  // checked when not empty
    };
    // A default Json is null, which is how think reports that it has no answer.
    const Json no_answer;
    // The adder cases share one problem and differ in their context. A matching "expected" lifts
    // the confidence from 0.9 to 1.0; a mismatch keeps the answer 5 and 0.9 but sets an error.
    // Where the context or its inputs are not a map, the procedure is still chosen and then fails
    // on its first missing variable, "a". In the last case the teacher's 0.7 stands although its
    // map holds no answer.
    const std::vector<Case> cases = {
        {"stop words only ask the teacher with no keywords", [](ReasoningEngine&, EnginePorts&) {},
         "Is the a an X", Json::object(), no_answer, 0.0, "No procedure, analogy, or teacher available", false, "",
         std::nullopt, "keywords: []"},
        {"expected equal to the answer gives exactly 1.0",
         [](ReasoningEngine& e, EnginePorts&) { e.register_procedure(testing::adder_procedure()); }, "add 2 and 3",
         Json{{"inputs", {{"a", 2}, {"b", 3}}}, {"expected", 5}}, 5, 1.0, "", false, "add"},
        {"no expected gives 0.9",
         [](ReasoningEngine& e, EnginePorts&) { e.register_procedure(testing::adder_procedure()); }, "add 2 and 3",
         Json{{"inputs", {{"a", 2}, {"b", 3}}}}, 5, 0.9, "", false, "add"},
        {"a wrong answer keeps it and says what was expected",
         [](ReasoningEngine& e, EnginePorts&) { e.register_procedure(testing::adder_procedure()); }, "add 2 and 3",
         Json{{"inputs", {{"a", 2}, {"b", 3}}}, {"expected", "six"}}, 5, 0.9, "Expected six, got 5", false, "add"},
        {"an analogy of similarity 0.75 gives 0.6",
         [](ReasoningEngine& e, EnginePorts& p) {
             // Stored without a graph node, so no plan finds it and only the analogy can.
             std::unique_lock lock(e.store_mutex());
             e.procedures()->add(testing::adder_procedure("sum_pair"));
             // The hit "sum_pair" is the stored procedure, and 0.8 times its similarity of 0.75 is
             // the expected 0.6.
             p.analogy = std::make_shared<FakeAnalogy>(std::vector<AnalogyHit>{{"sum_pair", 0.75}, {"other", 0.5}});
         },
         "combine numbers", Json{{"inputs", {{"a", 4}, {"b", 5}}}}, 9, 0.6, "", false, "analogy:sum_pair"},
        {"a context that is not a map counts as empty",
         [](ReasoningEngine& e, EnginePorts&) { e.register_procedure(testing::adder_procedure()); }, "add 2 and 3",
         Json::array({1, 2}), no_answer, 0.0, "Variable not found: a", false, "add"},
        {"inputs that are not a map count as empty",
         [](ReasoningEngine& e, EnginePorts&) { e.register_procedure(testing::adder_procedure()); }, "add 2 and 3",
         Json{{"inputs", Json::array({2, 3})}}, no_answer, 0.0, "Variable not found: a", false, "add"},
        {"a teacher map without an answer is asked but fails",
         [](ReasoningEngine&, EnginePorts&) {}, "explain zorblat", Json::object(), no_answer, 0.7, "", true, "shrug",
         Json{{"method", "shrug"}}, "keywords: ['explain', 'zorblat']"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto teacher = std::make_shared<RecordingTeacher>(c.teacher_reply);
        // A new engine for each case, so the counters checked below belong to this one think.
        ReasoningEngine e(nullptr, teacher);
        EnginePorts ports;
        c.setup(e, ports);
        e.set_engines(ports);
        const ThinkResult r = e.think(c.problem, c.context);
        EXPECT_EQ(r.answer, c.answer);
        EXPECT_DOUBLE_EQ(r.confidence, c.confidence);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.asked_teacher, c.asked_teacher);
        EXPECT_EQ(r.method_used, c.method);
        // Success needs both an answer and no error: the wrong-answer case has the answer 5 and
        // still counts as failed, and so does the teacher map without an answer, which has no
        // error.
        const bool success = !c.answer.is_null() && c.error.empty();
        EXPECT_EQ(r.success(), success);
        const Json stats = e.stats();
        EXPECT_EQ(stats["problems_solved"], success ? 1 : 0);
        EXPECT_EQ(stats["problems_failed"], success ? 0 : 1);
        EXPECT_EQ(stats["teacher_calls"], c.asked_teacher ? 1 : 0);
        if (!c.teacher_context.empty()) {
            ASSERT_EQ(teacher->asked.size(), 1u);
            EXPECT_EQ(teacher->asked[0].second, c.teacher_context);
        }
    }
}

// A problem that names its operation is not answered by a procedure that merely has a like structure:
// run on its numbers, that would be another operation's result ("081 - 234" answered with their sum).
TEST(ReasoningEngineTest, MetaphorDoesNotAnswerAProblemThatNamesItsOperation) {
    // Both rounds ask the same problem with the same numbers; only the "operation" input differs,
    // so it alone must keep the metaphor away.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "operation named" : "no operation");
        // This teacher gives nothing, so nothing can cover up a refused metaphor with an answer of
        // its own.
        auto teacher = std::make_shared<RecordingTeacher>(std::nullopt);
        ReasoningEngine e(nullptr, teacher);
        {
            // Stored without a graph node and with no analogy engine: only the metaphor step finds it.
            std::unique_lock lock(e.store_mutex());
            e.procedures()->add(testing::adder_procedure("sum_pair"));
        }
        Json inputs = {{"a", 81}, {"b", 234}};
        if (named) inputs["operation"] = "sub";
        const ThinkResult r = e.think("combine numbers", Json{{"inputs", inputs}});
        if (named) {
            EXPECT_TRUE(r.answer.is_null()) << r.answer.dump();
            // rfind with position 0 looks for the prefix only, so this refuses a method name that
            // starts with "metaphor".
            EXPECT_EQ(r.method_used.rfind("metaphor", 0), std::string::npos) << r.method_used;
        } else {
            // 81 + 234 = 315: with no operation named, the adder may answer.
            EXPECT_EQ(r.answer, 315);
            EXPECT_EQ(r.method_used, "metaphor:sum_pair");
        }
    }
}

TEST(ReasoningEngineTest, PlannedProcedureThatThrowsEndsTheAttemptAndIsWrongForEveryKeyword) {
    auto teacher = std::make_shared<RecordingTeacher>(Json{{"method", "t"}, {"answer", "x"}});
    ReasoningEngine e(nullptr, teacher);
    // The analogy would offer the same procedure at 0.9, so its call count shows whether think
    // went on after the failure.
    auto analogy = std::make_shared<FakeAnalogy>(std::vector<AnalogyHit>{{"boom", 0.9}});
    auto analyzer = std::make_shared<FakeAnalyzer>();
    EnginePorts ports;
    ports.analogy = analogy;
    ports.analyzer = analyzer;
    e.set_engines(ports);
    // Registering also makes a graph node, which is why the trace recalls one concept and plans
    // the procedure.
    e.register_procedure(testing::failing_procedure("boom"));

    const ThinkResult r = e.think("boom now please");
    // The throw is caught and becomes the error of the result. A planned procedure that fails ends
    // this think: neither the analogy nor the teacher is asked, although both could reply.
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.error, "division by zero");
    EXPECT_EQ(r.steps_taken, (Steps{"understand: ['boom', 'now', 'please']", "recall: found 1 related concepts",
                                    "plan: use boom", "execute: ERROR division by zero"}));
    EXPECT_TRUE(r.learned);
    EXPECT_EQ(teacher->calls(), 0u);
    EXPECT_EQ(analogy->calls, 0);
    // The blame goes to all three keywords, also to "now" and "please", which have nothing to do
    // with the procedure's name.
    for (const char* k : {"boom", "now", "please"}) EXPECT_EQ(wrong_methods_of(e, k), (Steps{"boom"})) << k;
    EXPECT_EQ(analyzer->lines, (Steps{"fail|boom now please|boom|boom|division by zero"}));

    // Every keyword now avoids it, so the next think lists it once and goes on past the plan.
    const ThinkResult again = e.think("boom now please");
    // Three keywords each warn against "boom", but the step names it once. It stands where the
    // plan stood in the first trace.
    EXPECT_EQ(again.steps_taken[2], "check: avoid ['boom']");
    // The analogy now gets its turn; its execution fails too, and the knowledge base knows the procedure.
    EXPECT_EQ(analogy->calls, 1);
    // The warning holds for the plan only: the analogy may still offer "boom", and a failure there
    // lets think go on instead of ending it.
    EXPECT_EQ(again.steps_taken[3], "analogy: found similar → boom (0.90)");
    EXPECT_EQ(again.steps_taken[4], "analogy execute: failed, trying next");
    EXPECT_EQ(again.method_used, "knowledge:procedure");
}

// Pins the whole trace of a verified plan, so a changed wording or order of steps shows up here.
TEST(ReasoningEngineTest, PlannedAddRunTraceGolden) {
    ReasoningEngine e;
    auto analyzer = std::make_shared<FakeAnalyzer>();
    EnginePorts ports;
    ports.analyzer = analyzer;
    e.set_engines(ports);
    e.register_procedure(testing::adder_procedure());
    const ThinkResult r = e.think("add 2 and 3", {{"inputs", {{"a", 2}, {"b", 3}}}, {"expected", 5}});
    // The digits 2 and 3 are single characters and drop out of the keywords. The last step is
    // there because the context gives an expected value to compare with.
    EXPECT_EQ(r.steps_taken, (Steps{"understand: ['add', 'and']", "recall: found 1 related concepts", "plan: use add",
                                    "execute: got 5", "verify: CORRECT"}));
    EXPECT_EQ(r.procedure_used, "add");
    EXPECT_TRUE(r.learned);
    EXPECT_EQ(analyzer->lines, (Steps{"ok|add 2 and 3|add|add"}));

    std::shared_lock lock(e.store_mutex());
    // "and" is a mere filler word here, yet as a keyword it gets the same record of the correct
    // method as "add" would.
    const store::Contrast* c = e.contrasts()->get("and");
    // Asserted and not just expected, because the following lines read through the pointer.
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->correct.size(), 1u);
    EXPECT_EQ(c->correct[0].reason, "solved add 2 and 3 correctly");
    EXPECT_EQ(c->correct[0].procedure_name, "add");
    // Examples are keyed by the full problem text; `at` throws if this think stored none.
    const store::Example& ex = e.compression()->examples.at("add 2 and 3");
    EXPECT_EQ(ex.tags, (Steps{"add", "and"}));
    EXPECT_EQ(ex.description, "Solved with add");
    const Json d = r.to_dict();
    EXPECT_EQ(d["answer"], 5);
    EXPECT_EQ(d["success"], true);
    // Fixes the number of keys in the map, so adding or dropping one has to be done here as well.
    EXPECT_EQ(d.size(), 10u);
}

TEST(ReasoningEngineTest, TeacherRunTraceGoldenAndWhatItTeaches) {
    auto teacher = std::make_shared<MockTeacher>();
    // The keyword is given in capitals and must still match the lower-case problem. The taught
    // procedure sets y to x times 2 and returns it, and its own test agrees: 2 gives 4.
    teacher->add_answer("ZORBLAT", Json{{"method", "doubling"},
                                       {"answer", "twice the value"},
                                       {"explanation", "a zorblat doubles"},
                                       {"steps", Json::parse(R"([
                                           {"type": "TRANSFORM", "args": {"op": "mul", "args": ["$x", 2], "result_var": "y"}},
                                           {"type": "RETURN", "args": {"value": "$y"}}])")},
                                       {"procedure", "zorblat"},
                                       {"params", {"x"}},
                                       {"tests", Json::parse(R"([{"inputs": {"x": 2}, "expected": 4}])")},
                                       {"provenance", {{"kind", "knowledge"}, {"subject", "the zorblat rule"}}}});
    ReasoningEngine e(nullptr, teacher);
    const ThinkResult r = e.think("explain the zorblat rule");
    // Nothing has been registered, so recall finds nothing and no plan, analogy or metaphor comes
    // before the teacher.
    EXPECT_EQ(r.steps_taken,
              (Steps{"understand: ['explain', 'zorblat', 'rule']", "recall: found 0 related concepts",
                     "plan: no procedure/analogy/metaphor found → ask teacher", "teacher: doubling"}));
    EXPECT_EQ(r.answer, "twice the value");
    EXPECT_DOUBLE_EQ(r.confidence, 0.7);
    EXPECT_TRUE(r.asked_teacher);
    EXPECT_TRUE(r.learned);
    {
        std::shared_lock lock(e.store_mutex());
        // Each keyword of the problem becomes a concept node of its own and gets a contrast with
        // the teacher's explanation as the reason, not only the word the teacher knew.
        for (const char* k : {"explain", "zorblat", "rule"}) {
            const store::GraphNode* n = e.graph()->get_by_name(k);
            ASSERT_NE(n, nullptr) << k;
            EXPECT_EQ(n->node_type, store::NodeType::CONCEPT);
            EXPECT_EQ(e.contrasts()->best_for(k)->reason, "a zorblat doubles");
        }
        ASSERT_NE(e.procedures()->get("zorblat"), nullptr);
        // The explanation also serves as the description of the stored procedure.
        EXPECT_EQ(e.procedures()->get("zorblat")->description, "a zorblat doubles");
    }
    // What was taught is now a plan of its own.
    const ThinkResult planned = e.think("zorblat of 21", {{"inputs", {{"x", 21}}}});
    // The stored procedure runs on the new input: 21 times 2 is 42. The teacher count stays at
    // one, so this answer came without asking again.
    EXPECT_EQ(planned.answer, 42);
    EXPECT_EQ(planned.method_used, "zorblat");
    EXPECT_EQ(e.stats()["teacher_calls"], 1);
}

// A teacher that says nothing of where its answer came from still teaches its tested procedure, but its
// words are kept nowhere: no contrast, no example.
TEST(ReasoningEngineTest, ATeacherAnswerOfUnknownProvenanceLeavesNoContrast) {
    // The first entry has no provenance at all and the second one says "clock". Both are matched
    // by a word of the problem.
    auto teacher = std::make_shared<MockTeacher>();
    teacher->add_answer("verdict", Json{{"method", "debate"},
                                        {"answer", "Supported: pro wins 3/3 rounds"},
                                        {"explanation", "Supported: pro wins 3/3 rounds"}});
    teacher->add_answer("clock", Json{{"method", "clock"},
                                      {"answer", "ตอนนี้เวลา 18:13 น. ครับ"},
                                      {"explanation", "ตอนนี้เวลา 18:13 น. ครับ"},
                                      {"provenance", {{"kind", "clock"}}}});
    ReasoningEngine e(nullptr, teacher);
    // The answers are still given to the caller; what is held back is only the learning.
    EXPECT_EQ(e.think("the verdict on recursion").answer, "Supported: pro wins 3/3 rounds");
    EXPECT_EQ(e.think("clock now").answer, "ตอนนี้เวลา 18:13 น. ครับ");
    std::shared_lock lock(e.store_mutex());
    // "recursion" is checked too, since a contrast would be stored for the problem's keywords and
    // not just for the word the teacher matched. The clock answer is of a known kind but must
    // leave no contrast either.
    for (const char* k : {"verdict", "recursion", "clock"}) EXPECT_FALSE(e.contrasts()->best_for(k)) << k;
}

TEST(ReasoningEngineTest, MalformedTaughtProcedureIsTheErrorAndChangesNothing) {
    // One fault at a time: either a step of an unknown type or a test without "expected", with the
    // rest of the reply well formed.
    for (const char* field : {"steps", "tests"}) {
        SCOPED_TRACE(field);
        Json reply{{"method", "m"},
                   {"answer", "a"},
                   {"procedure", "broken"},
                   {"steps", Json::parse(R"([{"type": "RETURN", "args": {"value": 1}}])")}};
        if (std::string(field) == "steps")
            reply["steps"] = Json::parse(R"([{"type": "JUMP", "args": {}}])");
        else
            reply["tests"] = Json::parse(R"([{"inputs": {}}])");
        ReasoningEngine e(nullptr, std::make_shared<RecordingTeacher>(reply));
        std::string expected_error;
        try {
            // The expected message comes from the same function that refuses the procedure, so a
            // reworded message does not break this test.
            store::make_procedure("broken", "", {}, reply["steps"], reply.value("tests", Json::array()));
        } catch (const std::exception& ex) {
            expected_error = ex.what();
        }
        // If make_procedure accepted the broken input there would be no message, and the
        // comparisons below would mean nothing.
        ASSERT_FALSE(expected_error.empty());
        const ThinkResult r = e.think("explain zorblat");
        EXPECT_EQ(r.error, expected_error);
        // The message is also the last step, behind "error: ".
        EXPECT_EQ(r.steps_taken.back(), "error: " + expected_error);
        EXPECT_FALSE(r.success());
        const Json s = e.stats();
        // All or nothing: a refused procedure must not leave behind the contrasts or concept nodes
        // that the teacher's answer would otherwise have brought.
        EXPECT_EQ(s["procedures"], 0);
        EXPECT_EQ(s["contrasts"], 0);
        EXPECT_EQ(s["graph_nodes"], 0);
    }
}

TEST(ReasoningEngineTest, OverlongProblemIsRefusedBeforeAnythingIsTried) {
    auto teacher = std::make_shared<RecordingTeacher>(Json{{"method", "t"}, {"answer", "x"}});
    ReasoningEngine e(nullptr, teacher);
    // One character over the limit of 10000.
    const ThinkResult r = e.think(std::string(10001, 'x'));
    EXPECT_EQ(r.error, "Problem too long: 10001 characters (max 10000)");
    // Not even the "understand" step is there, so the length check comes before the keywords are
    // taken.
    EXPECT_TRUE(r.steps_taken.empty());
    EXPECT_EQ(teacher->calls(), 0u);
    // The refusal still counts as a failed problem.
    EXPECT_EQ(e.stats()["problems_failed"], 1);
    EXPECT_EQ(e.stats()["contrasts"], 0);

    // The limit counts characters: 10,000 Thai characters are three times as many bytes and still thought about.
    std::string thai;
    // Each letter is three bytes, so the text has 30,000 bytes but exactly 10,000 characters, the
    // longest problem allowed.
    for (int i = 0; i < 10000; ++i) thai += "ก";
    EXPECT_TRUE(e.think(thai).asked_teacher);
}

TEST(ReasoningEngineTest, KnowledgeBaseAnswerIsTakenFromHalfConfidence) {
    struct Case {
        double confidence;
        std::string best;
        bool taken;
    };
    // The limit of 0.5 is inclusive, and 0.49 is just below it. The row at 0.9 has an empty best
    // answer, which is refused however sure the result is.
    for (const Case& c : std::vector<Case>{{0.5, "yes", true}, {0.49, "yes", false}, {0.9, "", false}, {1.0, "y", true}}) {
        knowledge::KnowledgeResult kr;
        kr.confidence = c.confidence;
        kr.best_answer = c.best;
        kr.source = "builtin";
        const auto got = detail::knowledge_answer(kr);
        ASSERT_EQ(got.has_value(), c.taken) << c.confidence;
        if (!got) continue;
        // The confidence is scaled by 0.85, so a result at 1.0 comes out as 0.85 and never as
        // fully certain.
        EXPECT_DOUBLE_EQ(got->confidence, c.confidence * 0.85);
        EXPECT_EQ(got->method, "knowledge:builtin");
    }
    // The same rule as a fixed number, 0.5 times 0.85, so the check does not rest on repeating the
    // formula.
    EXPECT_DOUBLE_EQ(detail::knowledge_answer({"q", {}, "a", 0.5, "builtin", 0.0})->confidence, 0.425);

    // Through think: a stored procedure named inside a longer word is no plan, but the knowledge base knows it.
    auto teacher = std::make_shared<RecordingTeacher>();
    ReasoningEngine e(nullptr, teacher);
    {
        std::unique_lock lock(e.store_mutex());
        // Added to the store alone, without a graph node.
        e.procedures()->add(testing::adder_procedure("plus"));
    }
    const ThinkResult r = e.think("what is surplus");
    EXPECT_EQ(r.method_used, "knowledge:procedure");
    // The answer is the procedure's description, not a computed sum: the knowledge base tells
    // about the procedure and does not run it.
    EXPECT_EQ(r.answer, "adds two numbers");
    // The step below shows the raw 0.56, while the result carries the scaled value, about 0.476.
    EXPECT_DOUBLE_EQ(r.confidence, 0.56 * 0.85);
    EXPECT_EQ(r.steps_taken.back(), "knowledge: found answer (conf=0.56)");
    // The knowledge base comes before the teacher, which could have been asked but was not.
    EXPECT_EQ(teacher->calls(), 0u);
}

TEST(ReasoningEngineTest, RegistrationLinksOnlyToExistingNodes) {
    ReasoningEngine e;
    e.register_concept("animal");
    e.register_procedure(testing::adder_procedure("base"));
    store::Procedure user = testing::adder_procedure("user");
    // One procedure, one name that exists nowhere and one concept: the unknown name must be
    // skipped without stopping the ones after it.
    user.requires_ = {"base", "missing", "animal"};
    e.register_procedure(user);
    e.register_concept("cat", {"animal", "nowhere"});

    std::shared_lock lock(e.store_mutex());
    const store::ConnectionGraph& g = *e.graph();
    // Looks up a node id by name; the node must exist, since the result is read without a check.
    const auto id = [&g](const char* name) { return g.get_by_name(name)->node_id; };
    // animal, base, user and cat: "missing" and "nowhere" are only mentioned and must not become
    // nodes.
    EXPECT_EQ(g.node_count(), 4u);
    EXPECT_EQ(g.get_by_name("user")->node_type, store::NodeType::PROCEDURE);
    // The links keep the order of the requirements, with the gap closed.
    EXPECT_EQ(g.outgoing(id("user")), (std::vector<store::GraphLink>{{id("base"), store::LinkType::REQUIRES},
                                                                     {id("animal"), store::LinkType::REQUIRES}}));
    EXPECT_EQ(g.outgoing(id("cat")), (std::vector<store::GraphLink>{{id("animal"), store::LinkType::SIMILAR}}));
    // A similarity is linked in both directions, a requirement in one: "user" requires "animal",
    // yet the only link out of "animal" leads to "cat".
    EXPECT_EQ(g.outgoing(id("animal")), (std::vector<store::GraphLink>{{id("cat"), store::LinkType::SIMILAR}}));
    EXPECT_EQ(g.get_by_name("nowhere"), nullptr);
    EXPECT_NE(e.procedures()->get("user"), nullptr);
}

TEST(ReasoningEngineTest, NewNodeNeverReplacesOneUnderATakenId) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> existing;
        std::int64_t expected_id;
    };
    // The search for an id begins at the node count plus one. With 1 and 5 taken that is 3, which
    // is free; with only 2 taken it is 2, so the next one, 3, is used; with 4 to 7 taken it is 5,
    // and 8 is the first free id above it.
    for (const Case& c : std::vector<Case>{{"count + 1 free", {1, 5}, 3},
                                           {"count + 1 taken", {2}, 3},
                                           {"renumbered above the count", {5, 6, 7, 4}, 8}}) {
        SCOPED_TRACE(c.name);
        ReasoningEngine e;
        {
            std::unique_lock lock(e.store_mutex());
            // Nodes are added directly with chosen ids, since registering would number them itself
            // and leave no gaps.
            for (const std::int64_t id : c.existing)
                e.graph()->add_node(id, "old" + std::to_string(id), store::NodeType::CONCEPT);
        }
        e.register_concept("fresh");
        std::shared_lock lock(e.store_mutex());
        EXPECT_EQ(e.graph()->get_by_name("fresh")->node_id, c.expected_id);
        // The count must grow by exactly one and each old id must still lead to its old name; a
        // replaced node would fail both checks.
        EXPECT_EQ(e.graph()->node_count(), c.existing.size() + 1);
        for (const std::int64_t id : c.existing)
            EXPECT_EQ(e.graph()->get_node(id)->name, "old" + std::to_string(id));
    }
}

TEST(ReasoningEngineTest, StatsListOnlyTheEnginesPresent) {
    ReasoningEngine e;
    // An engine without any ports set: these keys come from the parts it has by itself.
    Json s = e.stats();
    for (const char* key : {"problems_solved", "procedures", "graph_edges", "compression", "metaphor", "semantic",
                            "knowledge", "response_gen", "explainer"})
        EXPECT_TRUE(s.contains(key)) << key;
    // These keys appear only once an engine for them has been set.
    for (const char* key : {"analogy", "curiosity", "goal_backtrack", "beginner_mind", "planner"})
        EXPECT_FALSE(s.contains(key)) << key;
    // The engine's own self-analyzer and compass are always there.
    EXPECT_EQ(s["analyzer"]["total_records"], 0);
    EXPECT_EQ(s["emotion"]["mood_trend"], "neutral");

    EnginePorts ports;
    ports.analogy = std::make_shared<FakeAnalogy>(std::vector<AnalogyHit>{});
    // Any engine that can report its stats will do here, because only the presence of the key is
    // checked.
    ports.goal_bt = std::make_shared<FakeAnalyzer>();
    e.set_engines(ports);
    s = e.stats();
    // The stats are those of the analogy engine itself, which has not been asked for anything yet.
    EXPECT_EQ(s["analogy"], (Json{{"total_searches", 0}}));
    EXPECT_TRUE(s.contains("goal_backtrack"));
    // Setting some ports leaves the others absent; no empty entry is listed for them.
    EXPECT_FALSE(s.contains("beginner_mind"));
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning

namespace pipeline::brain::v2::reasoning {
namespace {

// A built-in fact answers its own question in the words a user asks it, by what the fact declares (its topic,
// what its question names, its keywords), and nothing its question does not ask: another place, another
// year, another attribute.
TEST(KnowledgeFactProvenanceTest, ABuiltinFactAnswersItsQuestionAndNothingMore) {
    // Each fact is first asked in several natural wordings, then with one thing changed that the
    // fact does not cover: Japan for Thailand, a year added, population for area, the south for
    // the north, the maker of Python for what it is, a negated question, or boiling on a mountain
    // top. Such near misses share most of their words with the fact, so shared words alone must
    // not be enough.
    const struct {
        const char* topic;
        const char* asked;
        bool answers;
    } cases[] = {
        {"พื้นที่ไทย", "ประเทศไทยมีพื้นที่เท่าไร", true},
        {"พื้นที่ไทย", "ประเทศไทยมีพื้นที่กี่ตารางกิโลเมตร", true},
        {"พื้นที่ไทย", "ญี่ปุ่นมีพื้นที่เท่าไร", false},
        {"พื้นที่ไทย", "ประเทศไทยมีพื้นที่เท่าไรในปี 2400", false},
        {"พื้นที่ไทย", "ประเทศไทยมีประชากรเท่าไร", false},
        {"ภาคเหนือ", "ภาคเหนือมีกี่จังหวัด", true},
        {"ภาคเหนือ", "ภาคเหนือของไทยมีจังหวัดทั้งหมดกี่จังหวัด", true},
        {"ภาคเหนือ", "ภาคใต้มีกี่จังหวัด", false},
        {"ภาคเหนือ", "ภาคเหนือมีกี่จังหวัดในสมัยรัชกาลที่ 5", false},
        {"Python", "ภาษา Python คืออะไร", true},
        {"Python", "Python คืออะไร", true},
        {"Python", "What is Python?", true},
        {"Python", "ใครสร้าง Python", false},
        {"Python", "Python ไม่ใช่ภาษาโปรแกรมใช่ไหม", false},
        {"จุดเดือดน้ำ", "น้ำเดือดที่กี่องศาเซลเซียส", true},
        {"จุดเดือดน้ำ", "น้ำเดือดที่กี่องศาบนยอดเขาเอเวอเรสต์", false},
    };
    for (const auto& c : cases) {
        // Finds the fact by its topic in the real built-in table, so a renamed topic fails at the
        // assertion below before the row is read.
        const auto row =
            std::find_if(knowledge::tables::BUILTIN_FACTS.begin(), knowledge::tables::BUILTIN_FACTS.end(),
                         [&](const auto& f) { return f.topic == c.topic; });
        ASSERT_NE(row, knowledge::tables::BUILTIN_FACTS.end()) << c.topic;
        std::vector<std::string> keywords;
        // The table keeps the keywords as one text separated by "|".
        for (const std::string& k : common::split(std::string(row->keywords), "|")) keywords.push_back(k);
        // Built only from what the row declares. The answer text is no part of it and goes to the
        // check separately.
        const store::ReplyProvenance p = knowledge_fact_provenance(
            "kb:" + std::string(row->topic), std::string(row->topic), std::string(row->question), keywords);
        // On a failure the message shows the question and the provenance, since several cases
        // share a topic.
        EXPECT_EQ(reply_answers(c.asked, std::string(row->answer), p), c.answers)
            << c.asked << " " << p.to_dict().dump();
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
