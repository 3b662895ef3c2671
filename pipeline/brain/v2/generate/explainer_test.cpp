/*
 * Checks the explainer's output against exact Thai texts, confidences, sources and counters, using
 * small stores filled by hand. A fixture owns the four stores and starts with one adding
 * procedure; each test that needs more adds procedures, contrasts, graph edges or patterns before
 * asking for explanations. The explainer keeps a running count that selects the teaching opener,
 * so the order of calls within a test is part of what is expected. The last test does without the
 * fixture and lets the explainer make its own stores.
 */
#include "pipeline/brain/v2/generate/explainer.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace pipeline::brain::v2::generate {
namespace {

using common::Json;
using Words = std::vector<std::string>;

// The sample gives each look-up route something to hit: its name, the expected value 5 of its only
// test case, and the tag "sum". Its three steps cover a plain transform, a condition and a return,
// of which the last two are traced as key steps. Changing any part of it alters the expected texts
// and the confidence sums below.
store::Procedure adder() {
    const Json steps = Json::array(
        {{{"type", "TRANSFORM"}, {"args", {{"op", "add"}, {"args", {"$a", "$b"}}, {"result_var", "total"}}}},
         {{"type", "CONDITION"}, {"args", {{"check", {{"op", "gt"}, {"args", {"$total", 0}}}}}}},
         {{"type", "RETURN"}, {"args", {{"value", "$total"}}}}});
    const Json tests = Json::array({{{"inputs", {{"a", 2}, {"b", 3}}}, {"expected", 5}}});
    return store::make_procedure("add_numbers", "บวกเลขสองจำนวน", {"a", "b"}, steps, tests, {}, {"sum"});
}

// Owns the stores the explainer borrows, so it must outlive every explainer it makes. The tests
// declare it first, which means it is destroyed last.
struct Fixture {
    store::ProcedureStore procs;
    store::ContrastMemory contrasts;
    store::ConnectionGraph graph;
    store::CompressionEngine compression;
    Fixture() { procs.add(adder()); }
    Explainer make() { return Explainer(&procs, &contrasts, &graph, &compression); }
};

// The step part of the teaching form for the sample with answer 5. Prompts and insights are both
// chosen by the step's position: step 2 takes the second of each and step 3 the third. Step 1 is
// not a key step, so the first insight phrase is never used and the insights begin with
// "หลักการคือ". Conditions are shown in literal form with single quotes.
const std::string kSteps =
    "ขั้นที่ 1: ลองคิดดูว่า\n"
    "  - ทำ: ทำการแปลง add($a, $b) เก็บใน total\n"
    "  - ทำไม: เพราะต้องคำนวณadd เพื่อหาผลลัพธ์\n"
    "  - ได้: total = add($a, $b)\n\n"
    "ขั้นที่ 2: สังเกตว่า\n"
    "  - ทำ: ตรวจสอบเงื่อนไข {'op': 'gt', 'args': ['$total', 0]}\n"
    "  - ทำไม: เพราะผลลัพธ์ขึ้นอยู่กับเงื่อนไขนี้\n"
    "  - ได้: เลือกเส้นทางตามเงื่อนไข\n"
    "  ** หลักการคือ เพราะผลลัพธ์ขึ้นอยู่กับเงื่อนไขนี้\n\n"
    "ขั้นที่ 3: ถามตัวเองว่า\n"
    "  - ทำ: ส่งคำตอบกลับ $total\n"
    "  - ทำไม: เพราะได้ผลลัพธ์สุดท้ายแล้ว จึงส่งกลับ\n"
    "  - ได้: คืนค่า $total\n"
    "  ** เคล็ดลับคือ เพราะได้ผลลัพธ์สุดท้ายแล้ว จึงส่งกลับ\n\n"
    "Key Insight:\n"
    "  ตรวจสอบเงื่อนไข {'op': 'gt', 'args': ['$total', 0]} -- เพราะผลลัพธ์ขึ้นอยู่กับเงื่อนไขนี้\n"
    "  ส่งคำตอบกลับ $total -- เพราะได้ผลลัพธ์สุดท้ายแล้ว จึงส่งกลับ\n\n"
    "ดังนั้น add_numbers = 5";

// Only the opener changes between teaching texts of the same procedure, since it follows the
// explanation count, while the prompts inside the steps follow the step numbers.
std::string teaching(const std::string& opener) {
    return opener + " add_numbers คำนวณยังไง?\n\nเราใช้วิธี 'add_numbers' (บวกเลขสองจำนวน)\n  - รับค่า: a, b\n\n" +
           kSteps;
}

// Runs one explainer through all four levels, so the counters at the end add up over the five
// calls.
TEST(ExplainerTest, FourLevelsOfTheStoredProcedureByteForByte) {
    Fixture f;
    Explainer ex = f.make();
    const std::string brief = "add_numbers = 5 เพราะใช้วิธี 'add_numbers' (บวกเลขสองจำนวน)";
    // Teaching first, so its opener follows explanation counts 0 and then 1.
    auto t0 = ex.explain("add_numbers", Json(5), std::string("add_numbers"), "teaching");
    EXPECT_EQ(t0.reasoning, teaching("ลองคิดดูว่า"));
    auto t1 = ex.explain("add_numbers", Json(5), std::string("add_numbers"), "teaching");
    EXPECT_EQ(t1.reasoning, teaching("สังเกตว่า"));
    // At brief level the reasoning is the same sentence as the summary.
    auto b = ex.explain("add_numbers", Json(5), std::string("add_numbers"), "brief");
    EXPECT_EQ(b.reasoning, brief);
    EXPECT_EQ(b.summary, brief);
    // The return step is missing from the listed steps, because the result clause at the end
    // already gives the answer.
    auto s = ex.explain("add_numbers", Json(5), std::string("add_numbers"), "standard");
    EXPECT_EQ(
        s.reasoning,
        "การหาคำตอบของ add_numbers ใช้ procedure 'add_numbers' ซึ่งบวกเลขสองจำนวน โดยทำขั้นตอน: "
        "ทำการแปลง add($a, $b) เก็บใน total, ตรวจสอบเงื่อนไข {'op': 'gt', 'args': ['$total', 0]} ได้ผลลัพธ์ 5");
    auto d = ex.explain("add_numbers", Json(5), std::string("add_numbers"), "detailed");
    EXPECT_EQ(d.reasoning,
              "การอธิบาย add_numbers (คำตอบ: 5):\n\n"
              "ใช้ procedure 'add_numbers': บวกเลขสองจำนวน รับ parameters: a, b มี 3 ขั้นตอน\n\n"
              "ขั้นตอนการทำงาน:\n"
              "  ขั้นที่ 1: ทำการแปลง add($a, $b) เก็บใน total\n"
              "    เหตุผล: เพราะต้องคำนวณadd เพื่อหาผลลัพธ์\n"
              "    ผลลัพธ์: total = add($a, $b)\n"
              "  ขั้นที่ 2: ตรวจสอบเงื่อนไข {'op': 'gt', 'args': ['$total', 0]}\n"
              "    เหตุผล: เพราะผลลัพธ์ขึ้นอยู่กับเงื่อนไขนี้\n"
              "    ผลลัพธ์: เลือกเส้นทางตามเงื่อนไข [KEY]\n"
              "  ขั้นที่ 3: ส่งคำตอบกลับ $total\n"
              "    เหตุผล: เพราะได้ผลลัพธ์สุดท้ายแล้ว จึงส่งกลับ\n"
              "    ผลลัพธ์: คืนค่า $total [KEY]");
    // Key insights carry the step number, the action and the reason, in step order. Step 1, a
    // plain add, is not among them.
    EXPECT_EQ(d.key_insights, (Words{"ขั้นที่ 2: ตรวจสอบเงื่อนไข {'op': 'gt', 'args': ['$total', 0]} -- "
                                     "เพราะผลลัพธ์ขึ้นอยู่กับเงื่อนไขนี้",
                                     "ขั้นที่ 3: ส่งคำตอบกลับ $total -- เพราะได้ผลลัพธ์สุดท้ายแล้ว จึงส่งกลับ"}));
    EXPECT_EQ(d.sources, Words{"procedure:add_numbers"});
    EXPECT_DOUBLE_EQ(d.confidence, 0.84);  // 0.3 + 0.3 + 0.1 tests + 0.05 description + 3 x 0.03
    auto st = ex.stats();
    EXPECT_EQ(st["explanations_generated"], 5);
    EXPECT_EQ(st["level_counts"], (Json{{"teaching", 2}, {"brief", 1}, {"standard", 1}, {"detailed", 1}}));
    EXPECT_EQ(st["procedures_available"], 1);
}

// The two entry points treat an unknown level differently. explain falls back to "standard" and
// reports that level, while explain_procedure keeps the given name in the result and the counters
// but writes the teaching form.
TEST(ExplainerTest, ExpertLevelDiffersBetweenExplainAndExplainProcedure) {
    Fixture f;
    Explainer ex = f.make();
    auto e = ex.explain("add_numbers", Json(5), std::string("add_numbers"), "expert");
    EXPECT_EQ(e.level, "standard");
    EXPECT_TRUE(e.reasoning.starts_with("การหาคำตอบของ add_numbers"));
    // The inputs equal those of the sample's test case, so its expected value 5 becomes the answer
    // and the text ends in "add_numbers = 5". The opener is the second prompt because one
    // explanation has been counted before.
    auto p = ex.explain_procedure("add_numbers", Json{{"a", 2}, {"b", 3}}, "expert");
    EXPECT_EQ(p.level, "expert");
    EXPECT_EQ(p.reasoning, teaching("สังเกตว่า"));
    EXPECT_EQ(p.summary, "Procedure 'add_numbers': บวกเลขสองจำนวน");
    EXPECT_DOUBLE_EQ(p.confidence, 0.9);
    EXPECT_EQ(ex.stats()["level_counts"], (Json{{"standard", 1}, {"expert", 1}}));
    // Inputs no test case holds give no answer.
    auto none = ex.explain_procedure("add_numbers", Json{{"a", 1}}, "brief");
    EXPECT_EQ(none.reasoning, none.summary);
    // Without an answer the standard form opens with "การทำงานของ", how it works, instead of
    // "การหาคำตอบของ", how the answer is found.
    auto std_form = ex.explain_procedure("add_numbers", Json{{"a", 1}}, "standard");
    EXPECT_TRUE(std_form.reasoning.starts_with("การทำงานของ add_numbers"));
}

// A failed look-up returns an explanation that says so, with confidence 0, and leaves the counters
// alone. The average time must then be 0.0, not a division by a zero count.
TEST(ExplainerTest, UnknownProcedureIsNotCounted) {
    Fixture f;
    Explainer ex = f.make();
    auto e = ex.explain_procedure("x");
    EXPECT_EQ(e.summary, "ไม่พบ procedure ชื่อ 'x'");
    EXPECT_EQ(e.reasoning, "ไม่สามารถอธิบายได้ เพราะไม่พบ procedure 'x' ในฐานความรู้");
    EXPECT_EQ(e.confidence, 0.0);
    EXPECT_EQ(ex.stats()["explanations_generated"], 0);
    EXPECT_EQ(ex.stats()["avg_time_ms"], 0.0);
}

// Uses five steps so that the effect of position can be told apart from that of the operation.
TEST(ExplainerTest, SecondToLastStepIsAlwaysKeyAndOnlyHeavyOpsOtherwise) {
    Fixture f;
    // The first step names no result_var, so its result is told under the name "result". The loop
    // body holds two entries, which become the "2 operations" of its action text.
    const Json steps = Json::array(
        {{{"type", "TRANSFORM"}, {"args", {{"op", "mul"}, {"args", {2, 3}}}}},
         {{"type", "TRANSFORM"}, {"args", {{"op", "sub"}, {"args", {2, 3}}}}},
         {{"type", "LOOP"}, {"args", {{"var", "i"}, {"iterable", "$xs"}, {"body", Json::array({1, 2})}}}},
         {{"type", "ASSIGN"}, {"args", {{"var", "y"}, {"expr", 1}}}},
         {{"type", "CALL"}, {"args", {{"procedure", "helper"}, {"args", {{"n", 1}}}}}}});
    f.procs.add(store::make_procedure("five", "", {}, steps));
    Explainer ex = f.make();
    auto traced = ex.trace(*f.procs.get("five"));
    ASSERT_EQ(traced.size(), 5u);
    std::vector<bool> key;
    for (const auto& s : traced) key.push_back(s.is_key_insight);
    // Step 1 is key for its mul, step 4 of 5 for standing second to last. The sub, the loop and
    // the closing call are not key, so being last is not enough by itself.
    EXPECT_EQ(key, (std::vector<bool>{true, false, false, true, false}));
    EXPECT_EQ(traced[0].result, "result = mul(2, 3)");
    EXPECT_EQ(traced[1].reason, "เพราะต้องคำนวณsub เพื่อหาผลลัพธ์");
    EXPECT_EQ(traced[2].action, "ทำซ้ำ โดยวนตัวแปร i ใน $xs (2 operations)");
    EXPECT_EQ(traced[3].action, "กำหนดค่าตัวแปร y = 1");
    EXPECT_EQ(traced[3].result, "ตัวแปร y ถูกกำหนดค่า");
    EXPECT_EQ(traced[4].action, "เรียกใช้ procedure 'helper' ด้วย {'n': 1}");
    EXPECT_EQ(traced[4].result, "ได้ผลลัพธ์จาก helper");
}

// Follows the order of the look-up: name first, then expected value, then tag.
TEST(ExplainerTest, TopicWordsAndProcedureLookUp) {
    EXPECT_EQ(explainer_topic_words("28x28"), (Words{"28", "28"}));
    // The text is lower-cased first, then cut. "3", "4" and "a" are dropped as single characters,
    // and "box" loses its end because "x" is a separator, which leaves "bo".
    EXPECT_EQ(explainer_topic_words("What is 3+4? a, Box!"), (Words{"what", "is", "bo"}));
    Fixture f;
    // The word "28" cut from the topic "28x28" is enough to match this name.
    f.procs.add(store::make_procedure("grid_28", "สร้างตาราง", {}, Json::array()));
    Explainer ex = f.make();
    // Without an answer nothing is traced, yet the standard form finds the procedure again by name.
    auto e = ex.explain("28x28");
    EXPECT_TRUE(e.steps.empty());
    EXPECT_EQ(e.reasoning, "การทำงานของ 28x28 ใช้ procedure 'grid_28' ซึ่งสร้างตาราง");
    EXPECT_DOUBLE_EQ(e.confidence, 0.3);
    // By expected value only as the same value, then by tag.
    EXPECT_EQ(ex.find_procedure("zz", Json(5))->name, "add_numbers");
    // The text "5" does not match the expected number 5: values are compared with their type, not
    // by how they print.
    EXPECT_EQ(ex.find_procedure("zz", Json("5")), nullptr);
    EXPECT_EQ(ex.find_procedure("the sum", std::nullopt)->name, "add_numbers");
    // No procedure name is given and the topic matches none, so the expected value alone leads to
    // the sample. The topic stays "zz" in the summary.
    auto by_answer = ex.explain("zz", Json(5));
    EXPECT_EQ(by_answer.sources, Words{"procedure:add_numbers"});
    EXPECT_EQ(by_answer.summary, "zz = 5 เพราะใช้วิธี 'add_numbers' (บวกเลขสองจำนวน)");
    // With no matching procedure only the opening question and the conclusion remain. The opener
    // is the third prompt, since the two explain calls above have been counted; find_procedure
    // does not count.
    auto plain = ex.explain_answer("qq", Json("7"), "teaching");
    EXPECT_EQ(plain.reasoning, "ถามตัวเองว่า qq คำนวณยังไง?\n\nดังนั้น qq = 7");
    EXPECT_EQ(plain.summary, "qq = 7");
    EXPECT_DOUBLE_EQ(plain.confidence, 0.5);
    // When the answer leads to a stored procedure, explain_answer gives the procedure's own
    // summary instead of the "zz = 5" equation.
    auto via = ex.explain_answer("zz", Json(5), "brief");
    EXPECT_EQ(via.summary, "Procedure 'add_numbers': บวกเลขสองจำนวน");
}

// Surrounds the sample with neighbours that should and should not yield an analogy, then checks
// both the sentences and their effect on the confidence.
TEST(ExplainerTest, AnalogiesFromGraphNeighboursAndPatterns) {
    Fixture f;
    // The same step types in the same order as the sample, which is what the structural analogy
    // with plus_two rests on.
    const Json tr = Json::array({{{"type", "TRANSFORM"}, {"args", Json::object()}},
                                 {{"type", "CONDITION"}, {"args", Json::object()}},
                                 {{"type", "RETURN"}, {"args", Json::object()}}});
    f.procs.add(store::make_procedure("plus_two", "", {}, tr));
    // Has a domain of its own, "text", and different steps, so the analogy must come from the
    // difference in domain.
    f.procs.add(store::make_procedure("concat_words", "", {}, Json::array({{{"type", "CALL"}, {"args", {}}}}),
                                      Json::array(), {}, {}, "text"));
    // Shares the sample's default domain but not its steps, so it yields nothing although an edge
    // leads to it.
    f.procs.add(store::make_procedure("same_domain", "", {}, Json::array()));
    using store::LinkType;
    using store::NodeType;
    f.graph.add_node(1, "add_numbers", NodeType::PROCEDURE);
    f.graph.add_node(2, "plus_two", NodeType::PROCEDURE);
    f.graph.add_node(3, "concat_words", NodeType::PROCEDURE);
    f.graph.add_node(4, "same_domain", NodeType::PROCEDURE);
    // A procedure node with no stored procedure behind it must be passed over, as must the concept
    // node that follows.
    f.graph.add_node(5, "ghost", NodeType::PROCEDURE);
    f.graph.add_node(6, "idea", NodeType::CONCEPT);
    f.graph.add_edge(1, 2, LinkType::SIMILAR);
    f.graph.add_edge(1, 4, LinkType::USES);
    f.graph.add_edge(1, 5, LinkType::USES);
    f.graph.add_edge(1, 6, LinkType::USES);
    // This edge points at the sample, while the other edges leave it: neighbours are found in both
    // directions.
    f.graph.add_edge(3, 1, LinkType::ELABORATES);
    store::Pattern pat;
    pat.name = "arith";
    pat.common_tags = {"numbers"};
    pat.method = "add";
    // The sample itself is among the examples and must be skipped. Of the four others only e1 to
    // e3 appear, since a pattern gives at most three here.
    pat.examples = {"add_numbers", "e1", "e2", "e3", "e4"};
    f.compression.patterns.insert({"arith", pat});
    Explainer ex = f.make();
    EXPECT_EQ(ex.find_analogies("add_numbers"),
              (Words{"add_numbers เหมือนกับ plus_two เพราะมีโครงสร้างขั้นตอนเหมือนกัน (SIMILAR)",
                     "add_numbers คล้ายกับ concat_words จาก domain 'text' (ELABORATES)",
                     "add_numbers อยู่ในกลุ่ม pattern 'arith' เดียวกับ e1 (ใช้ method: add)",
                     "add_numbers อยู่ในกลุ่ม pattern 'arith' เดียวกับ e2 (ใช้ method: add)",
                     "add_numbers อยู่ในกลุ่ม pattern 'arith' เดียวกับ e3 (ใช้ method: add)"}));
    EXPECT_TRUE(ex.find_analogies("plus_three").empty());
    EXPECT_TRUE(ex.find_analogies("idea").empty());
    auto e = ex.explain("add_numbers", Json(5), std::string("add_numbers"), "standard");
    // 0.84 as for the sample without analogies, plus the capped 0.1 for the five found here.
    EXPECT_DOUBLE_EQ(e.confidence, 0.94);  // analogies add at most 0.1
    // One procedure source and five analogy sources, the procedure first.
    EXPECT_EQ(e.sources.size(), 6u);
    EXPECT_EQ(e.sources[1], "analogy:" + e.analogies[0]);
}

// Covers two known topics, then one, then none, with the comparison table appearing only when both
// are known.
TEST(ExplainerTest, DifferenceTableFromContrastMemory) {
    Fixture f;
    f.contrasts.learn_correct("บวก", "นับต่อ", "เร็ว");
    f.contrasts.learn_correct("บวก", "ตั้งหลัก", "แม่นยำ");
    f.contrasts.learn_mistake("บวก", "เดา", "ผิดบ่อย");
    f.contrasts.learn_correct("ลบ", "ยืมหลัก", "ถูกต้อง");
    Explainer ex = f.make();
    auto e = ex.explain_difference("บวก", "ลบ");
    // Asked from the store rather than written out, because two correct methods compete and the
    // choice between them is the store's.
    const auto best_a = f.contrasts.best_for("บวก")->name;
    EXPECT_EQ(e.topic, "บวก vs ลบ");
    EXPECT_EQ(e.summary, "บวก และ ลบ มีวิธีการและเหตุผลที่แตกต่างกัน");
    // The table pads its columns to 20, 25 and 25 code points, not bytes or visible width, so Thai
    // vowel and tone marks count as well. "หัวข้อ" has 6 code points and gets 14 blanks; "บวก" has
    // 3 and gets 22. The last column is padded too, which leaves trailing blanks on each row. A
    // topic without a rule shows "-".
    const std::string want =
        "บวก ใช้วิธี: นับต่อ, ตั้งหลัก\n"
        "  - นับต่อ: เร็ว\n"
        "  - ตั้งหลัก: แม่นยำ\n"
        "  - ไม่ควรใช้ เดา: ผิดบ่อย\n"
        "ลบ ใช้วิธี: ยืมหลัก\n"
        "  - ยืมหลัก: ถูกต้อง\n"
        "\nเปรียบเทียบ บวก vs ลบ:\n"
        "หัวข้อ" +
        std::string(14, ' ') + " | บวก" + std::string(22, ' ') + " | ลบ" + std::string(23, ' ') + "\n" +
        std::string(20, '-') + " | " + std::string(25, '-') + " | " + std::string(25, '-') + "\n" + "วิธีที่ถูก" +
        std::string(10, ' ') + " | 2" + std::string(24, ' ') + " | 1" + std::string(24, ' ') + "\n" +
        "วิธีที่ผิด" + std::string(10, ' ') + " | 1" + std::string(24, ' ') + " | 0" + std::string(24, ' ') +
        "\n" + "วิธีที่ดีที่สุด" + std::string(5, ' ') + " | " + best_a +
        std::string(25 - common::cp_length(best_a), ' ') + " | ยืมหลัก" + std::string(18, ' ') + "\n" + "กฎ" +
        std::string(18, ' ') + " | -" + std::string(24, ' ') + " | -" + std::string(24, ' ');
    EXPECT_EQ(e.reasoning, want);
    EXPECT_EQ(e.sources, (Words{"contrast:บวก", "contrast:ลบ"}));
    EXPECT_DOUBLE_EQ(e.confidence, 0.8);

    auto one = ex.explain_difference("บวก", "คูณ");
    EXPECT_EQ(one.reasoning.find("เปรียบเทียบ"), std::string::npos);
    EXPECT_EQ(one.sources, Words{"contrast:บวก"});
    auto none = ex.explain_difference("หาร", "คูณ");
    EXPECT_EQ(none.reasoning, "ยังไม่มีข้อมูลเปรียบเทียบระหว่าง หาร กับ คูณ ในฐานความรู้ ต้องเรียนรู้เพิ่มเติม");
    // With neither topic known, the summary repeats the reasoning and the confidence drops from
    // 0.8 to 0.2.
    EXPECT_EQ(none.summary, none.reasoning);
    EXPECT_DOUBLE_EQ(none.confidence, 0.2);
}

// Covers a path, a concept with itself, two concepts without a path, and one or both missing from
// the graph.
TEST(ExplainerTest, ConnectionsThroughTheGraph) {
    Fixture f;
    using store::LinkType;
    using store::NodeType;
    for (auto [id, name] : std::vector<std::pair<int, const char*>>{
             {1, "น้ำ"}, {2, "ฝน"}, {3, "เมฆ"}, {4, "ทะเล"}, {5, "ปลา"}, {6, "เกลือ"}, {7, "หิน"}})
        f.graph.add_node(id, name, NodeType::CONCEPT);
    // Two separate groups: 1 to 2 to 3 forms a chain, while 4, 5 and 6 are linked among
    // themselves. Node 7 has no edges at all.
    f.graph.add_edge(1, 2, LinkType::PART_OF);
    f.graph.add_edge(2, 3, LinkType::USES);
    f.graph.add_edge(4, 5, LinkType::ENABLES);
    f.graph.add_edge(6, 5, LinkType::SIMILAR);
    f.graph.add_edge(6, 4, LinkType::SIMILAR);
    Explainer ex = f.make();

    // The path has three nodes, of which only the middle one counts as a linking point and becomes
    // the key insight.
    auto path = ex.explain_connection("น้ำ", "เมฆ");
    EXPECT_EQ(path.topic, "ความเชื่อมโยง: น้ำ - เมฆ");
    EXPECT_EQ(path.reasoning,
              "น้ำ เชื่อมโยงกับ เมฆ ผ่าน 1 จุดเชื่อม\nเส้นทาง: น้ำ -> ฝน -> เมฆ\n"
              "  น้ำ --[PART_OF]--> ฝน\n  ฝน --[USES]--> เมฆ");
    EXPECT_EQ(path.summary, "น้ำ เชื่อมโยงกับ เมฆ ผ่าน 1 จุดเชื่อม");
    EXPECT_EQ(path.key_insights, Words{"ฝน"});
    EXPECT_EQ(path.sources, (Words{"graph:น้ำ", "graph:เมฆ"}));
    EXPECT_DOUBLE_EQ(path.confidence, 0.9);

    // A concept reaches itself by a path of one node with no links, so there is nothing between to
    // report.
    auto self = ex.explain_connection("น้ำ", "น้ำ");
    EXPECT_EQ(self.reasoning, "น้ำ เชื่อมโยงกับ น้ำ ผ่าน 0 จุดเชื่อม\nเส้นทาง: น้ำ");
    EXPECT_TRUE(self.key_insights.empty());

    // Paths follow edge direction, but the lists of related concepts take in both directions:
    // เกลือ appears for ทะเล although its edge points the other way. Both have an edge to ปลา,
    // which is reported as the shared point.
    auto apart = ex.explain_connection("ทะเล", "เกลือ");  // only an edge from เกลือ to ทะเล
    EXPECT_EQ(apart.reasoning,
              "ไม่พบเส้นทางตรงระหว่าง ทะเล กับ เกลือ ใน graph\nทะเล เกี่ยวข้องกับ: ปลา, เกลือ\n"
              "เกลือ เกี่ยวข้องกับ: ปลา, ทะเล\nมีจุดร่วม: ปลา (เชื่อมทางอ้อม)");
    EXPECT_DOUBLE_EQ(apart.confidence, 0.3);
    // A concept without neighbours gets no line of its own, and with nothing shared the closing
    // line is left out too.
    auto lonely = ex.explain_connection("หิน", "ทะเล");
    EXPECT_EQ(lonely.reasoning, "ไม่พบเส้นทางตรงระหว่าง หิน กับ ทะเล ใน graph\nทะเล เกี่ยวข้องกับ: ปลา, เกลือ");

    // The found concept is named first whichever argument it was. Its neighbour by outgoing edge,
    // เมฆ, comes before the one by incoming edge, น้ำ.
    auto one = ex.explain_connection("ไฟ", "ฝน");
    EXPECT_EQ(one.reasoning, "พบ ฝน ใน graph แต่ไม่พบ ไฟ\nฝน เกี่ยวข้องกับ: เมฆ, น้ำ");
    EXPECT_EQ(one.sources, Words{"graph:ฝน"});
    auto none = ex.explain_connection("ไฟ", "ลม");
    EXPECT_EQ(none.reasoning, "ไม่พบทั้ง ไฟ และ ลม ใน graph ต้องเรียนรู้เพิ่มเติม");
    EXPECT_TRUE(none.sources.empty());
}

// All four constructor arguments default to null, and every look-up must then find nothing rather
// than fail. The texts keep only the parts that come from the topic and the answer.
TEST(ExplainerTest, AbsentStoresAreEmptyOnes) {
    Explainer ex;
    auto e = ex.explain("อะไร", Json(1));
    EXPECT_EQ(e.summary, "อะไร = 1");
    EXPECT_EQ(e.reasoning, "การหาคำตอบของ อะไร ได้ผลลัพธ์ 1");
    EXPECT_EQ(ex.stats()["graph_nodes"], 0);
}

}  // namespace
}  // namespace pipeline::brain::v2::generate
