/*
 * Builds small procedures from JSON step lists, runs them through a ProcedureStore and checks the
 * results, the failure texts and the failure kinds. Two tables drive apply_op directly, one for
 * results and one for refusals, while the other cases go through the store and so cover lookup,
 * execution, limits, saving and the mirroring into a BrainFile. Most procedures come from two
 * helpers, and a third turns a thrown ProcedureError into its text so that it can be compared like
 * a value. Each test builds its own store, so no state passes from one test to the next.
 */
#include "pipeline/brain/v2/store/procedure_store.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "pipeline/brain/v2/store/encoding.h"

namespace pipeline::brain::v2::store {
namespace {

using common::Json;

// With a = 2 and b = 3 the TRANSFORM puts 5 into "result" and the RETURN reads it back. The
// procedure carries that same case as its own test, which FailedTestsReportTheirCases replaces
// with failing ones.
Procedure adder() {
    return make_procedure("add", "adds two numbers", {"a", "b"},
                          Json::parse(R"([
                              {"type": "TRANSFORM", "args": {"op": "add", "args": ["$a", "$b"], "result_var": "result"}},
                              {"type": "RETURN", "args": {"value": "$result"}}])"),
                          Json::parse(R"([{"inputs": {"a": 2, "b": 3}, "expected": 5}])"));
}

Procedure from_steps(const std::string& name, const char* steps, std::vector<std::string> params = {}) {
    return make_procedure(name, "", std::move(params), Json::parse(steps));
}

// Catches only ProcedureError, so an exception of another type escapes and fails the running test.
// The fixed text for a run that succeeds matches none of the expected messages, so an unexpected
// success shows up in the comparison.
std::string failure_of(ProcedureStore& s, const std::string& name, const Json& inputs = Json::object()) {
    try {
        s.execute(name, inputs);
    } catch (const ProcedureError& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(ProcedureStoreTest, AddProcedureRunsAndPassesItsTest) {
    ProcedureStore s;
    s.add(adder());
    // An input that the procedure does not name as a parameter is no error.
    EXPECT_EQ(s.execute("add", {{"a", 2}, {"b", 3}, {"unused", 9}}), 5);
    EXPECT_EQ(s.get("add")->structure_fingerprint(), "TRANSFORM-RETURN");
    EXPECT_EQ(s.test("add"), std::make_pair(true, std::vector<std::string>{}));
    // A missing input is reported as an unfound variable carrying the parameter's name.
    EXPECT_EQ(failure_of(s, "add", {{"b", 3}}), "Variable not found: a");
    EXPECT_EQ(failure_of(s, "nope"), "Procedure not found: nope");
    // The same unknown name that makes execute throw comes back from test as a false result with
    // the message in its list.
    EXPECT_EQ(s.test("nope"), std::make_pair(false, std::vector<std::string>{"Procedure not found: nope"}));
}

TEST(ProcedureStoreTest, BuiltinOperations) {
    struct Case {
        const char* op;
        Json args;
        Json expected;
    };
    // The args array holds one element per argument, so an argument that is itself a list needs a
    // second array: slice gets [[1, 2, 3, 4], 1]. The rows pin Python's rules. The remainder takes
    // the sign of the divisor (-7 = 3 * -3 + 2 gives 2), negative positions count from the end (-3
    // to -1 of four elements are positions 1 and 2), "and" and "or" return an operand instead of a
    // boolean, and "int" cuts towards zero. "len" counts characters: the three Thai letters take
    // nine bytes in UTF-8.
    const Case cases[] = {
        {"div", {7, 2}, 3.5},
        {"mod", {-7, 3}, 2},
        {"mod", {7, -3}, -2},
        {"mod", {-7.5, 2}, 0.5},
        {"split_digits", {-405}, {4, 0, 5}},
        {"join_digits", Json::array({Json::array({4, 0, 5})}), 405},
        {"slice", Json::array({Json::array({1, 2, 3, 4}), 1}), {2, 3, 4}},
        {"slice", Json::array({Json::array({1, 2, 3, 4}), -3, -1}), {2, 3}},
        {"slice", Json::array({Json::array({1, 2}), 5, 9}), Json::array()},
        {"index", Json::array({Json::array({1, 2, 3}), -1}), 3},
        {"and", {0, 5}, 0},
        {"or", {0, 5}, 5},
        {"not", Json::array({Json::array()}), true},
        {"add", {"ab", "ค"}, "abค"},
        {"add", Json::array({Json::array({1}), Json::array({2})}), {1, 2}},
        {"mul", {"ab", 3}, "ababab"},
        {"pow", {2, 10}, 1024},
        {"pow", {2, -1}, 0.5},
        {"eq", {1, 1.0}, true},
        {"lt", {"a", "b"}, true},
        {"ge", {2, 2}, true},
        {"len", {"กขค"}, 3},
        {"sum", Json::array({Json::array()}), 0},
        {"sum", Json::array({Json::array({1, 2.5})}), 3.5},
        {"min", {4, 2, 8}, 2},
        {"max", Json::array({Json::array({4, 9, 8})}), 9},
        {"sorted", Json::array({Json::array({3, 1, 2})}), {1, 2, 3}},
        {"reversed", Json::array({Json::array({1, 2})}), {2, 1}},
        {"range", {2, 8, 3}, {2, 5}},
        {"range", {3, 0, -1}, {3, 2, 1}},
        {"int", {-3.9}, -3},
        {"int", {" 42 "}, 42},
        {"float", {"1.5"}, 1.5},
        {"str", {2.0}, "2.0"},
        {"str", Json::array({Json::array({true, nullptr})}), "[True, None]"},
        {"list", {"กข"}, {"ก", "ข"}},
        {"append", Json::array({Json::array({1}), 2}), {1, 2}},
        {"abs", {-4}, 4},
        {"neg", {2.5}, -2.5},
    };
    for (const Case& c : cases) {
        const std::vector<Json> args(c.args.begin(), c.args.end());
        // values_equal treats 1, 1.0 and true as the same, so the table pins values and not number
        // types. The second apply_op runs only after a mismatch, when the message is built.
        EXPECT_TRUE(values_equal(apply_op(c.op, args), c.expected))
            << c.op << " " << c.args.dump() << " gave " << apply_op(c.op, args).dump();
    }
}

TEST(ProcedureStoreTest, OperationsRefuseWhatTheyCannotHandle) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // The smallest 64-bit integer has no positive counterpart, which is why "neg" and "abs" of it
    // must fail.
    const std::int64_t small = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* op;
        Json args;
        const char* kind;
    };
    // Several rows sit just past 64 bits: 3 to the power 40 is about 1.2e19 and twenty nines are
    // about 1e20, against a maximum near 9.2e18. The size rows exceed the caps instead: 1000000
    // range elements against MAX_VALUE_ITEMS (100000), and 2000000 bytes of text against
    // MAX_TEXT_BYTES (1048576).
    const Case cases[] = {
        {"sub", {"a", 1}, "TypeError"},
        {"lt", {"a", 1}, "TypeError"},
        {"index", Json::array({Json::array({1}), 1}), "IndexError"},
        {"div", {1, 0}, "ZeroDivisionError"},
        {"mod", {1, 0}, "ZeroDivisionError"},
        {"add", {big, 1}, "OverflowError"},
        {"sub", {small, 1}, "OverflowError"},
        {"mul", {big, 2}, "OverflowError"},
        {"pow", {3, 40}, "OverflowError"},
        {"neg", {small}, "OverflowError"},
        {"abs", {small}, "OverflowError"},
        {"join_digits", Json::array({Json::array({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9})}),
         "OverflowError"},
        {"join_digits", Json::array({Json::array()}), "ValueError"},
        {"range", {0, 1000000}, "ValueError"},
        {"range", {0, 1, 0}, "ValueError"},
        {"mul", Json::array({"x", 2000000}), "ValueError"},
        {"min", Json::array({Json::array()}), "ValueError"},
        {"int", {"3.5"}, "ValueError"},
        {"frobnicate", {1}, "ValueError"},
        {"add", {1}, "TypeError"},
    };
    for (const Case& c : cases) {
        try {
            apply_op(c.op, std::vector<Json>(c.args.begin(), c.args.end()));
            // Reached only when the operation returned a value, which is a failure for every row
            // here.
            ADD_FAILURE() << c.op << " " << c.args.dump();
        } catch (const ProcedureError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.op << " " << c.args.dump() << ": " << e.what();
        }
    }
    // pow with a huge exponent of 1 finishes at once (square and multiply).
    EXPECT_EQ(apply_op("pow", {1, big}), 1);
}

TEST(ProcedureStoreTest, ControlFlow) {
    ProcedureStore s;
    // A RETURN inside a branch ends the whole procedure: with x = 3 the last step is not reached,
    // and it would find no "note". With x = -3 the branch sets "note", which stays visible after
    // the branch.
    s.add(from_steps("early", R"([
        {"type": "CONDITION", "args": {"check": {"op": "gt", "args": ["$x", 0]},
            "if_true": [{"type": "RETURN", "args": {"value": "positive"}}],
            "if_false": [{"type": "ASSIGN", "args": {"var": "note", "expr": "not"}}]}},
        {"type": "RETURN", "args": {"value": "$note"}}])", {"x"}));
    EXPECT_EQ(s.execute("early", {{"x", 3}}), "positive");
    EXPECT_EQ(s.execute("early", {{"x", -3}}), "not");
    // Without a RETURN the result depends on the last step: null after this ASSIGN, an empty list
    // after the LOOP with an empty body below.
    s.add(from_steps("assign_last", R"([{"type": "ASSIGN", "args": {"var": "v", "expr": 1}}])"));
    EXPECT_TRUE(s.execute("assign_last", Json::object()).is_null());
    s.add(from_steps("loop_last", R"([{"type": "LOOP", "args": {"var": "i", "iterable": [1, 2], "body": []}}])"));
    EXPECT_EQ(s.execute("loop_last", Json::object()), Json::array());
    // The loop body writes the same "t" that was assigned before the loop, so the sum survives
    // each pass and the loop's end.
    s.add(from_steps("total", R"([
        {"type": "ASSIGN", "args": {"var": "t", "expr": 0}},
        {"type": "LOOP", "args": {"var": "i", "iterable": "$xs", "body": [
            {"type": "TRANSFORM", "args": {"op": "add", "args": ["$t", "$i"], "result_var": "t"}}]}},
        {"type": "RETURN", "args": {"value": "$t"}}])", {"xs"}));
    // Exactly MAX_ITERATIONS elements still run: 0 + 1 + ... + 9999 = 9999 * 10000 / 2 = 49995000.
    // One more element is refused.
    EXPECT_EQ(s.execute("total", {{"xs", apply_op("range", {10000})}}), 49995000);
    EXPECT_EQ(failure_of(s, "total", {{"xs", apply_op("range", {10001})}}), "Max iterations (10000) exceeded");
    // Stored before "add" exists in this store, so the CALL has to find its target by name when it
    // runs.
    s.add(from_steps("calls_add", R"([
        {"type": "CALL", "args": {"procedure": "add", "args": {"a": "$x", "b": 10}, "result_var": "r"}},
        {"type": "RETURN", "args": {"value": "$r"}}])", {"x"}));
    s.add(adder());
    EXPECT_EQ(s.execute("calls_add", {{"x", 1}}), 11);
    // A RETURN without a value can be built and stored; it fails only when it is executed.
    s.add(from_steps("broken", R"([{"type": "RETURN", "args": {}}])"));
    EXPECT_THROW(s.execute("broken", Json::object()), ProcedureError);
}

TEST(ProcedureStoreTest, EndlessSelfCallFailsAndTheCounterRecovers) {
    ProcedureStore s;
    s.add(from_steps("forever", R"([{"type": "CALL", "args": {"procedure": "forever"}}])"));
    s.add(adder());
    EXPECT_EQ(failure_of(s, "forever"), "Max call depth (50) exceeded");
    // Would fail with the call depth message if the aborted run had left its executions counted.
    // The repeat below also shows that the limit still holds after the recovery.
    EXPECT_EQ(s.execute("add", {{"a", 1}, {"b", 1}}), 2);
    EXPECT_EQ(failure_of(s, "forever"), "Max call depth (50) exceeded");
}

TEST(ProcedureStoreTest, DeepNestingFromAFileIsRefused) {
    Json expr = "$x";
    // Each pass wraps the expression in one more "neg", giving 200 levels against MAX_NESTING
    // (32).
    for (int i = 0; i < 200; ++i) expr = Json{{"op", "neg"}, {"args", Json::array({expr})}};
    ProcedureStore s;
    s.add(make_procedure("deep", "", {"x"}, Json::array({Json{{"type", "RETURN"}, {"args", {{"value", expr}}}}})));
    EXPECT_EQ(failure_of(s, "deep", {{"x", 1}}), "Max nesting depth (32) exceeded");
}

TEST(ProcedureStoreTest, FailedTestsReportTheirCases) {
    ProcedureStore s;
    Procedure p = adder();
    // The first case runs but gives 5 instead of 6, the second fails inside "add" because it mixes
    // text and a number. Both must be reported, so a failing case does not stop the ones after it.
    p.tests = {TestCase{{{"a", 2}, {"b", 3}}, 6}, TestCase{{{"a", "x"}, {"b", 3}}, 1}};
    s.add(p);
    const auto [ok, messages] = s.test("add");
    EXPECT_FALSE(ok);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Test 0: expected 6, got 5 (inputs={'a': 2, 'b': 3})");
    // Checks only that the message starts with the case number and the failure kind, leaving the
    // wording after it free.
    EXPECT_EQ(messages[1].rfind("Test 1: TypeError: ", 0), 0u) << messages[1];
    EXPECT_EQ(s.test_all().at(0).first, "add");
}

TEST(ProcedureStoreTest, ReplacingKeepsTheOrderAndMapFormsRoundTrip) {
    common::testing::TempRoot root;
    ProcedureStore s;
    s.add(adder());
    s.add(from_steps("second", R"([{"type": "RETURN", "args": {"value": "สอง"}}])"));
    Procedure again = adder();
    again.description = "replaced";
    s.add(again);
    // "add" was stored again after "second" and still comes first.
    EXPECT_EQ(s.list_procedures(), (std::vector<std::string>{"add", "second"}));
    EXPECT_EQ(s.get("add")->description, "replaced");
    s.save_json(root.path() / "procs.json");
    ProcedureStore back = ProcedureStore::load_json(root.path() / "procs.json");
    EXPECT_EQ(back.list_procedures(), s.list_procedures());
    EXPECT_EQ(back.get("add")->to_dict(), s.get("add")->to_dict());
    EXPECT_EQ(back.execute("second", Json::object()), "สอง");
    // The shorter saved form without enables, domain and constraints reads with their defaults.
    const Procedure shortform = Procedure::from_dict(Json::parse(
        R"({"name": "p", "description": "d", "params": [], "steps": [], "tests": [], "tags": ["t"], "requires": []})"));
    EXPECT_EQ(shortform.domain, "general");
    EXPECT_TRUE(shortform.enables.empty());
    // Malformed steps and test cases are refused while the map is read, before there is a
    // procedure to run.
    EXPECT_THROW(Procedure::from_dict(Json::parse(R"({"name": "p", "steps": [{"type": "JUMP"}]})")), FormatError);
    EXPECT_THROW(Procedure::from_dict(Json::parse(R"({"name": "p", "tests": [{"inputs": {}}]})")), FormatError);
}

TEST(ProcedureStoreTest, ProceduresMirrorIntoTheBrainFile) {
    BrainFile brain;
    ProcedureStore s(&brain);
    s.add(adder());
    Procedure user = from_steps("user", R"([{"type": "RETURN", "args": {"value": 1}}])");
    // "absent" names no stored procedure, so only "add" gets an edge. "add" was stored first, so
    // its node is already there to be linked to.
    user.requires_ = {"add", "absent"};
    s.add(user);
    ASSERT_EQ(brain.count(), 2u);
    const Node* node = brain.get_by_name("user");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->node_type, NodeType::PROCEDURE);
    ASSERT_EQ(node->edges.size(), 1u);
    EXPECT_EQ(node->edges[0].to_id, brain.get_by_name("add")->node_id);
    EXPECT_EQ(node->edges[0].link_type, LinkType::REQUIRES);
    // A third PROCEDURE node whose data is not JSON: loading must skip it and still count the two
    // good ones.
    Node junk;
    junk.node_type = NodeType::PROCEDURE;
    junk.node_id = brain.next_id();
    junk.data = encode_text("not json");
    brain.add_node(junk);
    ProcedureStore loaded;
    EXPECT_EQ(loaded.load_from_brain(brain), 2u);
    EXPECT_EQ(loaded.execute("add", {{"a", 1}, {"b", 2}}), 3);
    EXPECT_EQ(loaded.brain(), &brain);
}

TEST(ProcedureStoreTest, RemoveKeepsTheOthersInOrderAndDropsEveryMirroredNode) {
    BrainFile brain;
    ProcedureStore s(&brain);
    s.add(from_steps("first", R"([{"type": "RETURN", "args": {"value": 1}}])"));
    s.add(from_steps("second", R"([{"type": "RETURN", "args": {"value": 2}}])"));
    s.add(from_steps("third", R"([{"type": "RETURN", "args": {"value": 3}}])"));
    // Replacing a procedure leaves a second mirrored node of the same name behind.
    s.add(from_steps("second", R"([{"type": "RETURN", "args": {"value": 22}}])"));
    ASSERT_EQ(brain.count(), 4u);

    EXPECT_TRUE(s.remove("second"));
    EXPECT_EQ(s.list_procedures(), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(s.get("second"), nullptr);
    EXPECT_EQ(s.execute("third", Json::object()), 3);  // the index still points at the right procedure
    EXPECT_EQ(s.count(), 2u);
    // Both nodes named "second" are gone, the replaced one and its replacement: 4 - 2 = 2.
    EXPECT_EQ(brain.count(), 2u);
    EXPECT_EQ(brain.get_by_name("second"), nullptr);
    EXPECT_NE(brain.get_by_name("third"), nullptr);

    EXPECT_FALSE(s.remove("second"));
    EXPECT_FALSE(s.remove("absent"));
    EXPECT_EQ(brain.count(), 2u);

    // A fresh store filled from the same file shows that the removal reached the file and not just
    // the first store's memory.
    ProcedureStore reloaded;
    EXPECT_EQ(reloaded.load_from_brain(brain), 2u);
    EXPECT_EQ(reloaded.get("second"), nullptr);
    s.add(from_steps("second", R"([{"type": "RETURN", "args": {"value": 2}}])"));
    // Removal gave up the old place, so the name returns at the end, unlike a replacement, which
    // keeps its position.
    EXPECT_EQ(s.list_procedures(), (std::vector<std::string>{"first", "third", "second"}));
}

}  // namespace
}  // namespace pipeline::brain::v2::store
