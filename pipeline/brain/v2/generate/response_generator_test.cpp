/*
 * Runs the generator on small stores built inside each test and compares the Thai texts, mostly
 * word for word. Connector cursors and the generation count stay with an instance, so an expected
 * wording depends on how many calls that generator has already served; a new generator starts
 * again at the first connector and template. The tests cover the skeletons, the choice of
 * structure, word counting, trimming to a target and the gathering of knowledge. Changing a table
 * entry or the order of draws changes the expected strings here.
 */
#include "pipeline/brain/v2/generate/response_generator.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace pipeline::brain::v2::generate {
namespace {

using common::Json;
using Words = std::vector<std::string>;

// Blocks are parted by an empty line. A step's detail follows a single newline and so stays inside
// its paragraph.
Words paragraphs(const std::string& text) { return common::split(text, "\n\n"); }

TEST(ResponseGeneratorTest, EssaysWithoutKnowledgeRotateConnectorsAndTemplates) {
    ResponseGenerator g;
    // No stores are given, so the generator works on empty ones of its own and every phrase is a
    // fallback.
    auto first = g.generate("แมว", "other");
    EXPECT_EQ(first.structure.structure_type, "essay");
    EXPECT_EQ(first.text,
              "แมว เป็นเรื่องที่น่าสนใจ ในบทความนี้ เราจะอธิบายรายละเอียด โดยครอบคลุมแนวคิดหลักของแมว\n\n"
              "ประการแรก ประเด็นที่ 1 ของแมว มีความสำคัญในเชิงปฏิบัติ\n\n"
              "นอกจากนี้ ในส่วนของประเด็นที่ 2 ของแมว นั้น มีความสำคัญในเชิงปฏิบัติ\n\n"
              "ยิ่งไปกว่านั้น ประเด็นที่ 3 ของแมว ซึ่งมีความสำคัญในเชิงปฏิบัติ\n\n"
              "กล่าวโดยสรุป แมว มีหลายแง่มุมที่น่าสนใจ "
              "การทำความเข้าใจแมวอย่างลึกซึ้งจะช่วยให้สามารถนำไปประยุกต์ใช้ได้อย่างมีประสิทธิภาพ "
              "ซึ่งจะเป็นประโยชน์ต่อการเรียนรู้และพัฒนาต่อไป");
    EXPECT_EQ(first.structure.total_length, common::cp_length(first.text));
    EXPECT_EQ(first.word_count, response_word_count(first.text));
    // Each source is listed once, in order of first use, although five blocks carry one.
    EXPECT_EQ(first.sources_used, (Words{"template", "knowledge"}));

    auto second = paragraphs(g.generate("แมว", "other").text);
    // An introduction, the minimum of three bodies and a conclusion.
    ASSERT_EQ(second.size(), 5u);
    EXPECT_TRUE(second[0].starts_with("เมื่อพูดถึงแมว สิ่งสำคัญคือน่าสนใจ บทความนี้จะวิเคราะห์เชิงลึก"));
    // The cursors carry on from the first call. That one used addition connectors 0 and 2, so this
    // one gets 3 and 5, while the sequence connector moves from the first to the second.
    EXPECT_TRUE(second[1].starts_with("ประการที่สอง ประเด็นที่ 1 ของแมว"));
    EXPECT_TRUE(second[2].starts_with("รวมถึง ในส่วนของประเด็นที่ 2 ของแมว"));
    EXPECT_TRUE(second[3].starts_with("ในส่วนของ ประเด็นที่ 3 ของแมว ซึ่ง"));
    EXPECT_TRUE(second[4].starts_with("จากที่กล่าวมาทั้งหมด แมว"));
    auto third = paragraphs(g.generate("แมว", "other").text);
    EXPECT_TRUE(third[0].starts_with("แมว ถือเป็นหัวข้อที่น่าสนใจ ในบทนี้จะสำรวจแนวคิดหลัก"));
    EXPECT_TRUE(third[4].starts_with("สรุปได้ว่า แมว"));
    auto fourth = paragraphs(g.generate("แมว", "other").text);
    EXPECT_TRUE(fourth[0].starts_with("การทำความเข้าใจแมว นั้นน่าสนใจ ต่อไปนี้จะนำเสนอมุมมอง"));
    EXPECT_TRUE(fourth[4].starts_with("กล่าวโดยสรุป แมว"));  // conclusions wrap after three
    // Each generate() call counts once, whatever structure or length it produces.
    EXPECT_EQ(g.stats()["generations"], 4);
}

TEST(ResponseGeneratorTest, EssayBodiesUseItemsAndStoresRaiseImportance) {
    // The stores are declared before the generator that borrows them, so they are destroyed after
    // it.
    store::ProcedureStore ps;
    ps.add(store::make_procedure("sort_cards", "เรียงไพ่", {}, Json::array()));
    store::ContrastMemory cm;
    cm.learn_correct("sort", "merge", "เร็ว");
    store::ConnectionGraph graph;
    graph.add_node(1, "sort", store::NodeType::CONCEPT);
    ResponseGenerator g(&ps, &cm, &graph);
    // The second item has no "name" and uses "point" and "evidence" instead, which exercises the
    // fallbacks of the essay bodies.
    const std::vector<Json> items = {Json{{"name", "ข้อแรก"}, {"description", "อธิบาย"}, {"example", "ตัวอย่าง"}},
                                     Json{{"point", "ข้อสอง"}, {"evidence", "หลักฐาน"}, {"source", "book"}}};
    auto r = g.generate("sort", "essay", items);
    const auto ps_ = paragraphs(r.text);
    EXPECT_TRUE(ps_[0].starts_with("sort เป็นเรื่องที่เป็นพื้นฐานสำคัญ ในบทความนี้"));  // 2 + 1 + 1
    // The scope reads "name" alone, so the second item is passed over and two gathered names fill
    // it up to three. Given items come before gathered ones.
    EXPECT_TRUE(ps_[0].ends_with("โดยครอบคลุมข้อแรก, sort_cards, วิธีที่ถูก: merge"));
    EXPECT_EQ(ps_[1], "ประการแรก ข้อแรก อธิบาย ตัวอย่าง");
    EXPECT_EQ(ps_[2], "นอกจากนี้ ในส่วนของข้อสอง นั้น หลักฐาน");
    // Two given and two gathered items make four bodies.
    EXPECT_EQ(ps_.size(), 6u);
    // Unlike the scope, the summary accepts "point" as well. It stops at three although there are
    // four bodies.
    EXPECT_TRUE(ps_[5].find("ครอบคลุมประเด็นสำคัญ ได้แก่ ข้อแรก, ข้อสอง, sort_cards") != std::string::npos);
}

TEST(ResponseGeneratorTest, ListShowsAtLeastThreeEntries) {
    ResponseGenerator g;
    // Two items are padded to three entries, and the closing sentence counts the padded one. The
    // first entry has no connector; the second and third get one in front of their number.
    auto r =
        g.generate("ผลไม้", "list", {Json{{"name", "ส้ม"}, {"description", "เปรี้ยว"}}, Json{{"name", "กล้วย"}}});
    EXPECT_EQ(r.structure.structure_type, "list");
    EXPECT_EQ(r.text,
              "ผลไม้ ประกอบด้วยรายการต่อไปนี้:\n\n1. **ส้ม** -- เปรี้ยว\n\nนอกจากนี้ 2. **กล้วย**\n\n"
              "ยิ่งไปกว่านั้น 3. **รายการที่ 3**\n\nทั้งหมดนี้คือรายการสำคัญเกี่ยวกับผลไม้ จำนวน 3 รายการ");
}

TEST(ResponseGeneratorTest, ComparisonSidesAndContrastLines) {
    struct Case {
        std::string topic, a, b;
    };
    // The last case has two separators and shows that " vs " is tried before " หรือ ", although it
    // stands further right. "x y z" shows the odd word going to the second side, and "solo" the
    // empty one.
    const Case cases[] = {
        {"A vs B", "A", "B"},  {"แมว กับ หมา", "แมว", "หมา"}, {"one two three four", "one two", "three four"},
        {"x y z", "x", "y z"}, {"solo", "solo", ""},         {"ชา หรือ กาแฟ vs น้ำ", "ชา หรือ กาแฟ", "น้ำ"}};
    for (const auto& c : cases) EXPECT_EQ(comparison_sides(c.topic), std::make_pair(c.a, c.b)) << c.topic;

    store::ContrastMemory cm;
    // Three correct ways and two mistakes are one more of each than the contrast block quotes, so
    // m3 and w2 must be missing from it.
    cm.learn_correct("แมว", "m1", "เร็ว");
    cm.learn_correct("แมว", "m2", "ง่าย");
    cm.learn_correct("แมว", "m3", "ถูก");
    cm.learn_mistake("แมว", "w1", "ช้า");
    cm.learn_mistake("แมว", "w2", "ยาก");
    ResponseGenerator g(nullptr, &cm);
    auto r = g.generate("แมว vs หมา", "15", {Json{{"name", "ข้อมูล"}, {"description", "หมา ตัวใหญ่"}}});
    EXPECT_EQ(r.structure.structure_type, "comparison");
    const auto p = paragraphs(r.text);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0],
              "การเปรียบเทียบระหว่างแมว กับ หมา เป็นเรื่องที่น่าสนใจ เพราะทั้งสองมีข้อดีข้อเสียต่างกัน "
              "ต่อไปนี้จะวิเคราะห์ทั้งสองด้านอย่างละเอียด");
    // The gathered contrast items carry "แมว" in their source, so the side sums up their reasons.
    EXPECT_EQ(p[1], "ในด้านของแมว: เร็ว ง่าย ถูก");
    // Only the given item mentions "หมา", so none of the reasons learned for "แมว" appear on this
    // side.
    EXPECT_EQ(p[2], "นอกจากนี้ ในด้านของหมา: หมา ตัวใหญ่");
    EXPECT_EQ(p[3],
              "อย่างไรก็ตาม เมื่อวิเคราะห์เพิ่มเติม สำหรับแมว: วิธี m1 ดีเพราะเร็ว สำหรับแมว: วิธี m2 ดีเพราะง่าย "
              "สำหรับแมว: ควรหลีกเลี่ยง w1 เพราะช้า");
    EXPECT_EQ(p[4],
              "จากที่กล่าวมาทั้งหมด ทั้งแมว และ หมา ต่างมีจุดเด่นที่แตกต่างกัน "
              "การเลือกใช้ขึ้นอยู่กับบริบทและความต้องการของผู้ใช้");
    // Neither side has a contrast record, so the stock sentence is used. The contrast connector is
    // the second one because the earlier call on this generator took the first.
    EXPECT_EQ(paragraphs(g.generate("ชา vs กาแฟ", "compare").text)[3],
              "ในทางกลับกัน เมื่อเปรียบเทียบในเชิงลึก ทั้งสองมีจุดแข็งที่ต่างกัน");
}

TEST(ResponseGeneratorTest, IntentChoosesTheStructure) {
    const std::vector<Json> three = {Json{{"name", "a"}}, Json{{"name", "b"}}, Json{{"name", "c"}}};
    struct Case {
        std::string intent;
        std::vector<Json> items;
        std::string structure;
    };
    // Numeric codes and words lead to the same structures, and "COMPARE" shows that case does not
    // matter. "narrative" is kept as the structure's name, while an intent with no rule of its
    // own, such as "greeting", ends as an essay.
    const Case cases[] = {
        {"15", {}, "comparison"},          {"COMPARE", {}, "comparison"},   {"13", {}, "definition"},
        {"define", {}, "definition"},      {"explain", {}, "step_by_step"}, {"12", three, "essay"},
        {"how_to", three, "step_by_step"}, {"11", {}, "step_by_step"},      {"14", {}, "list"},
        {"narrative", {}, "narrative"},    {"greeting", {}, "essay"}};
    for (const auto& c : cases) {
        // A new generator for each case keeps one case's cursors and counts out of the next.
        ResponseGenerator g;
        EXPECT_EQ(g.generate("หัวข้อ", c.intent, c.items).structure.structure_type, c.structure) << c.intent;
    }
    ResponseGenerator g;
    // Intent "15" alone gives a comparison, as in the table above; an explicit structure overrides
    // it.
    EXPECT_EQ(g.generate("หัวข้อ", "15", {}, 500, "list").structure.structure_type, "list");
}

TEST(ResponseGeneratorTest, StepGuidesFromProcedureItemsOrGenericSteps) {
    store::ProcedureStore ps;
    ps.add(store::make_procedure("brew_tea", "ชงชา", {},
                                 Json::array({{{"type", "ASSIGN"}, {"args", {{"var", "t"}, {"expr", 90}}}},
                                              {{"type", "RETURN"}, {"args", {{"value", "$t"}}}}})));
    ResponseGenerator g(&ps);
    // "brew" is part of the name "brew_tea", so the two stored steps become the bodies between
    // introduction and conclusion.
    auto proc = paragraphs(g.generate("brew", "how_to").text);
    ASSERT_EQ(proc.size(), 4u);
    EXPECT_EQ(proc[0], "วิธีbrew มีขั้นตอนดังต่อไปนี้:");
    // Arguments are printed in Python form and keep the order in which they were written: 'var'
    // comes before 'expr', which sorting by key would reverse.
    EXPECT_EQ(proc[1], "ขั้นที่ 1: ASSIGN: {'var': 't', 'expr': 90}");
    EXPECT_EQ(proc[2], "นอกจากนี้ ขั้นที่ 2: RETURN: {'value': '$t'}");
    // No procedure name contains "งาน", so the item supplies the step. It has no name and gets the
    // numbered placeholder, with its description on the indented line.
    auto items = paragraphs(g.generate("งาน", "16", {Json{{"description", "เตรียม"}}}).text);
    EXPECT_EQ(items[1], "ขั้นที่ 1: ขั้นตอนที่ 1\n  เตรียม");
    auto generic = paragraphs(g.generate("งาน", "explain").text);
    // With neither a procedure nor items, the four generic steps stand between introduction and
    // conclusion.
    ASSERT_EQ(generic.size(), 6u);
    EXPECT_EQ(generic[1], "ขั้นที่ 1: ศึกษาและทำความเข้าใจงาน\n  อ่านข้อมูลพื้นฐาน");
    EXPECT_EQ(generic[5], "คำแนะนำ: เมื่อทำงาน ให้ตรวจสอบแต่ละขั้นตอนให้ครบถ้วน และทำตามลำดับเพื่อผลลัพธ์ที่ดีที่สุด");
}

TEST(ResponseGeneratorTest, DefinitionFromItemsProceduresAndGraph) {
    store::ProcedureStore ps;
    ps.add(store::make_procedure("prime_check", "ตรวจจำนวนเฉพาะ", {"n"}, Json::array(),
                                 Json::array({{{"inputs", {{"n", 7}}}, {"expected", true}}})));
    store::ConnectionGraph graph;
    graph.add_node(1, "prime", store::NodeType::CONCEPT);
    graph.add_node(2, "number", store::NodeType::CONCEPT);
    graph.add_node(3, "math", store::NodeType::CONCEPT);
    // A chain of two links, so "math" can be reached from "prime" only through "number".
    graph.add_edge(1, 2, store::LinkType::PART_OF);
    graph.add_edge(2, 3, store::LinkType::PART_OF);
    ResponseGenerator g(&ps, nullptr, &graph);
    // The capital in "Means" checks that the definition markers ignore case. The given item has no
    // "type", so the second paragraph must come from the procedure gathered from the store.
    auto r = g.generate("prime", "13", {Json{{"name", "x"}, {"description", "A prime Means a number"}}});
    EXPECT_EQ(r.structure.structure_type, "definition");
    EXPECT_EQ(paragraphs(r.text),
              (Words{"**prime** คือ A prime Means a number", "กล่าวอีกนัยหนึ่ง prime ทำงานโดยตรวจจำนวนเฉพาะ",
                     "ตัวอย่างที่ 1: ถ้าใส่ {'n': 7} จะได้ผลลัพธ์ True", "แนวคิดที่เกี่ยวข้อง: number, math"}));
    // With empty stores and no items, all four paragraphs are stock phrases, and there is one
    // example instead of two.
    ResponseGenerator bare;
    EXPECT_EQ(paragraphs(bare.generate("ลม", "define").text),
              (Words{"**ลม** คือ แนวคิดหรือหัวข้อเกี่ยวกับลม ซึ่งมีความสำคัญในบริบทที่เกี่ยวข้อง",
                     "กล่าวอีกนัยหนึ่ง ลม เป็นสิ่งที่ต้องเข้าใจรายละเอียดในแต่ละมิติ", "ตัวอย่างที่ 1: ตัวอย่างของลมในทางปฏิบัติ",
                     "แนวคิดของลม สามารถนำไปประยุกต์ใช้ได้หลากหลาย"}));
}

TEST(ResponseGeneratorTest, WordCountDividesThaiByThree) {
    struct Case {
        std::string text;
        std::size_t want;
    };
    // Digits break a run of letters, so "ab1cd" counts as ab, 1 and cd. Thai characters are added
    // up over the whole text before the division: "แมว cat 9 ตัว" has 6, which makes 2, plus one
    // word and one number. The accented letter in "é-x" is not counted.
    const Case cases[] = {{"", 0},    {"hello world", 2}, {"ab1cd", 3},        {"2026 12", 2},
                          {"กขค", 1}, {"กขคงจฉช", 2},     {"แมว cat 9 ตัว", 4}, {"é-x", 1}};
    for (const auto& c : cases) EXPECT_EQ(response_word_count(c.text), c.want) << c.text;
}

TEST(ResponseGeneratorTest, LongTextKeepsWholeParagraphsWithinTheTarget) {
    std::string words200;
    for (int i = 0; i < 200; ++i) words200 += "word ";
    // Five bodies of over 200 words each pass 1000 in total, well above the 650 that a target of
    // 500 allows.
    std::vector<Json> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(Json{{"name", "p" + std::to_string(i)}, {"description", words200}});
    ResponseGenerator g;
    // A target of 5000 leaves the text uncut, which gives the reference for the shortened version.
    auto full = g.generate("topic", "essay", items, 5000);
    ASSERT_GT(full.word_count, 1000u);
    ResponseGenerator fresh;  // the same wording as `full`, which a fresh generator repeats
    auto cut = fresh.generate("topic", "essay", items, 500);
    EXPECT_LE(cut.word_count, 650u);
    const auto all = paragraphs(full.text);
    const auto kept = paragraphs(cut.text);
    // Together these make sure that something was cut and that more than the introduction
    // survived, so the loop below checks real body paragraphs.
    ASSERT_GE(kept.size(), 2u);
    ASSERT_LT(kept.size(), all.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], all[i]) << i;  // whole paragraphs
        total += response_word_count(kept[i]);
    }
    // Counting each paragraph alone drops its remainder of Thai characters, so this sum can be
    // slightly below the count of the whole text, never above it.
    EXPECT_LE(total, 650u);
    EXPECT_GT(total + response_word_count(all[kept.size()]),
              650u);  // the next one would pass 1.3 x the target
    // The first paragraph stays even when it alone is over the target.
    auto tiny = g.generate("topic", "essay", items, 1);
    EXPECT_EQ(paragraphs(tiny.text).size(), 1u);
    // The shortened text came from the other generator, so this one has served two calls.
    EXPECT_EQ(g.stats()["generations"], 2);
}

TEST(ResponseGeneratorTest, GatheringReadsEveryStoreMostConfidentFirst) {
    store::ProcedureStore ps;
    // Matches the topic by its tag alone, with a capital in it, and is added first, so its late
    // place in the result comes from its confidence and not from store order.
    ps.add(store::make_procedure("tagged", "t", {}, Json::array(), Json::array(), {}, {"Sort"}));
    ps.add(
        store::make_procedure("quick_sort", "q", {"xs"}, Json::array({{{"type", "RETURN"}, {"args", {}}}})));
    store::ContrastMemory cm;
    cm.learn_correct("sorting", "merge", "stable");
    cm.learn_mistake("sorting", "bogo", "slow");
    store::ConnectionGraph graph;
    graph.add_node(1, "sort", store::NodeType::CONCEPT);
    graph.add_node(2, "order", store::NodeType::CONCEPT);
    // The edge runs from "order" to "sort", yet the item found is "order" with the source
    // "graph:sort->order": links are followed against their direction as well.
    graph.add_edge(2, 1, store::LinkType::USES);
    store::CompressionEngine ce;
    store::Pattern pat;
    pat.name = "divide";
    pat.common_tags = {"sort"};
    pat.method = "split";
    // Lies just above the 0.7 of a tag match, which fixes the place of "divide" between the
    // contrast items and "tagged".
    pat.confidence = 0.75;
    ce.patterns.insert({"divide", pat});
    ResponseGenerator g(&ps, &cm, &graph, &ce);
    // The topic is lower-cased and cut at the comma, and the one-letter "x" is dropped, so "sort"
    // is the word that finds everything here.
    auto items = g.gather_knowledge("Sort, x");
    Words names;
    for (const auto& i : items) names.push_back(i["name"].get<std::string>());
    EXPECT_EQ(names, (Words{"quick_sort", "วิธีที่ถูก: merge", "วิธีที่ผิด: bogo", "divide", "tagged", "order"}));
    EXPECT_EQ(items[0]["steps_count"], 1);
    EXPECT_EQ(items[0]["params"], Json::array({"xs"}));
    EXPECT_EQ(items[3]["method"], "split");
    EXPECT_EQ(items[4]["confidence"], 0.7);
    EXPECT_EQ(items[5]["description"], "เกี่ยวข้องกับ sort (USES)");
    EXPECT_EQ(items[5]["source"], "graph:sort->order");
    EXPECT_EQ(g.stats()["compression_patterns"], 1);
}

}  // namespace
}  // namespace pipeline::brain::v2::generate
