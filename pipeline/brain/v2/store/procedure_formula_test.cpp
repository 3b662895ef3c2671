#include "pipeline/brain/v2/store/procedure_formula.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "pipeline/brain/v2/store/computation_record.h"

namespace pipeline::brain::v2::store {
namespace {

using common::Json;

// Straight-line arithmetic over the inputs comes to one working, which the gate works out to the value the
// procedure returns; a branch, a loop, a call or an operation of no arithmetic makes none.
TEST(ProcedureFormulaTest, StraightLineArithmeticIsOneWorking) {
    struct Case {
        const char* steps;
        const char* formula;
        const char* value;  // what the working comes to for a = 6, b = 4
    };
    const Case cases[] = {
        {R"([{"type": "TRANSFORM", "args": {"op": "add", "args": ["$a", "$b"], "result_var": "r"}},
             {"type": "RETURN", "args": {"value": "$r"}}])",
         "(#0) + (#1)", "10"},
        {R"([{"type": "ASSIGN", "args": {"var": "d", "expr": {"op": "sub", "args": ["$a", "$b"]}}},
             {"type": "TRANSFORM", "args": {"op": "mul", "args": ["$d", 3], "result_var": "r"}},
             {"type": "RETURN", "args": {"value": {"op": "div", "args": ["$r", "$b"]}}}])",
         "(((#0) - (#1)) * (3)) / (#1)", "3/2"},
        {R"([{"type": "RETURN", "args": {"value": {"op": "max", "args": [{"op": "neg", "args": ["$a"]}, "$b"]}}}])",
         "max((-(#0)), (#1))", "4"},
        // no single working
        {R"([{"type": "LOOP", "args": {"var": "i", "iterable": [1, 2], "body": []}},
             {"type": "RETURN", "args": {"value": "$a"}}])",
         "", ""},
        {R"([{"type": "RETURN", "args": {"value": {"op": "mod", "args": ["$a", "$b"]}}}])", "", ""},
        {R"([{"type": "RETURN", "args": {"value": "$c"}}])", "", ""},
        {R"([{"type": "TRANSFORM", "args": {"op": "add", "args": ["$a", "$b"], "result_var": "r"}}])", "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        const Procedure proc = make_procedure("p", "", {"a", "b"}, Json::parse(c.steps));
        const std::string formula = procedure_formula(proc, {"a", "b"});
        EXPECT_EQ(formula, c.formula);
        if (formula.empty()) continue;
        ReplyProvenance p = ReplyProvenance::computed({"6", "4"}, {"p"}, c.value);
        p.formula = formula;
        const std::optional<RecomputedValue> v = recompute(p);
        ASSERT_TRUE(v && v->exact);
        EXPECT_EQ(v->exact_text, c.value);
    }
}

// The inputs are read in the order the caller gives their slots, whatever order the procedure names them.
TEST(ProcedureFormulaTest, SlotsFollowTheCallersOrder) {
    const Procedure proc = make_procedure("p", "", {"a", "b"}, Json::parse(R"([
        {"type": "RETURN", "args": {"value": {"op": "sub", "args": ["$a", "$b"]}}}])"));
    EXPECT_EQ(procedure_formula(proc, {"b", "a"}), "(#1) - (#0)");
}

}  // namespace
}  // namespace pipeline::brain::v2::store
