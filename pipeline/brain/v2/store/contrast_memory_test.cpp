/*
 * Checks the contrast memory from learning to storage: how ids and example counts move, which
 * entries go when a list or the whole memory is full, and what comes back from a JSON file or a
 * brain file. The limits are tested one step past their edge and again on loading, since a file
 * may hold more than the memory keeps. Expected numbers follow from the order of the calls inside
 * each test, so an added learn call shifts the ids and totals after it.
 */
#include "pipeline/brain/v2/store/contrast_memory.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "pipeline/brain/v2/store/encoding.h"

namespace pipeline::brain::v2::store {
namespace {

using common::Json;

// Ids run across both lists of a concept: the two mistakes take 1 and 2, so the first correct
// method gets 3.
TEST(ContrastMemoryTest, LearningNumbersMethodsAndCountsExamples) {
    ContrastMemory m;
    EXPECT_EQ(m.learn_mistake("sorting", "bubble", "too slow").method_id, 1);
    EXPECT_EQ(m.learn_mistake("sorting", "bogo", "random").method_id, 2);
    // The same method as the last one again: counted, not appended.
    EXPECT_EQ(m.learn_mistake("sorting", "bogo", "still random").method_id, 2);
    const Contrast* c = m.get("sorting");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->wrong.size(), 2u);
    EXPECT_EQ(c->examples_seen, 3);
    EXPECT_EQ(m.why_not("sorting", "bubble"), "too slow");
    // Wrong methods alone give no best method; the optional is empty although the concept is
    // known.
    EXPECT_FALSE(m.best_for("sorting"));
    EXPECT_EQ(m.learn_correct("sorting", "merge", "n log n", "O(n log n)", "merge_sort").method_id, 3);
    EXPECT_EQ(m.best_for("sorting")->procedure_name, "merge_sort");

    ContrastMemory fresh;
    fresh.learn_mistake("x", "a", "r");
    EXPECT_EQ(fresh.learn_correct("x", "b", "r").method_id, 2);
    EXPECT_TRUE(fresh.should_avoid("never seen").empty());
    EXPECT_FALSE(fresh.why_not("never seen", "a"));
    EXPECT_EQ(fresh.should_avoid("x"), (std::vector<std::pair<std::string, std::string>>{{"a", "r"}}));

    Contrast dup;
    dup.concept_name = "d";
    // An explicit id skips the numbering.
    dup.learn_correct("a", "r", "", "", 5);
    dup.learn_correct("b", "r", "", "", 5);  // the id is taken: not added, still counted
    EXPECT_EQ(dup.correct.size(), 1u);
    EXPECT_EQ(dup.examples_seen, 2);
    // The total of 4 is three mistakes, the repeated one included, plus one correct method; the
    // repeat is absent from wrong_methods.
    EXPECT_EQ(m.stats(), Json::parse(R"({"concepts":1,"correct_methods":1,"wrong_methods":2,"total_examples_seen":4,"concepts_with_rules":0})"));
}

TEST(ContrastMemoryTest, MethodListsKeepTheirNewestHundredAndIdsGoOnAfterLoading) {
    Contrast c;
    c.concept_name = "c";
    // Leaves m51 to m150 with ids 51 to 150.
    for (int i = 1; i <= 150; ++i) c.learn_correct("m" + std::to_string(i), "r", "", "p");
    c.learn_correct("m150", "again", "", "p");  // equal to the last
    // Same name but another procedure, so it is appended with id 151 and pushes out m51. The count
    // is 150 + 1 + 1 = 152, since the equal one above counts too.
    c.learn_correct("m150", "other procedure", "", "q");
    ASSERT_EQ(c.correct.size(), Contrast::MAX_METHODS);
    EXPECT_EQ(c.correct.front().name, "m52");
    EXPECT_EQ(c.correct.back().method_id, 151);
    EXPECT_EQ(c.examples_seen, 152);

    // A longer list in a file is cut to its newest hundred; new ids go on from the largest.
    Json d = c.to_dict();
    // All twenty share one name and are still kept, because loading compares ids only. The list
    // grows to 120, and the cut leaves 80 old methods and these 20.
    for (int i = 0; i < 20; ++i) d["correct"].push_back(Method{500 + i, "x", "r", "", ""}.to_dict());
    Contrast loaded = Contrast::from_dict(d);
    ASSERT_EQ(loaded.correct.size(), Contrast::MAX_METHODS);
    EXPECT_EQ(loaded.correct.back().method_id, 519);
    // The first wrong method goes on from 519, the highest id of the correct list.
    EXPECT_EQ(loaded.learn_from_mistake("y", "r").method_id, 520);
}

TEST(ContrastMemoryTest, ContrastNodesLinkToTheirConcept) {
    BrainFile brain;
    const Node concept_node = create_concept(brain, "การเรียง", "sorting");
    ContrastMemory m(&brain);
    Contrast c;
    c.concept_name = "การเรียง";
    c.learn_correct("merge", "เร็ว");
    c.learn_from_mistake("bubble", "ช้า");
    c.rule = "prefer n log n";
    m.add_contrast(c);
    const Node* node = brain.get_by_name("contrast:การเรียง");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->node_type, NodeType::CONTRAST);
    ASSERT_EQ(node->edges.size(), 1u);
    EXPECT_EQ(node->edges[0].to_id, concept_node.node_id);
    EXPECT_EQ(node->edges[0].link_type, LinkType::CONTRASTS);
    // rfind from position 0 tests for a prefix: compact JSON, the concept first, and Thai letters
    // unescaped.
    EXPECT_EQ(std::string(node->data.begin(), node->data.end()).rfind(R"({"concept":"การเรียง","correct":[{"id":1,)", 0), 0u);
    m.learn_mistake("การเรียง", "bogo", "สุ่ม");
    // The two nodes are the concept and its contrast.
    EXPECT_EQ(brain.count(), 2u);  // learning changes the memory only

    ContrastMemory loaded;
    Node junk;
    junk.node_type = NodeType::CONTRAST;
    junk.node_id = brain.next_id();
    // Valid JSON, but without "concept", so decoding throws and the node is skipped and not
    // counted.
    junk.data = encode_text("{}");
    brain.add_node(junk);
    EXPECT_EQ(loaded.load_from_brain(brain), 1u);
    // Equal to c, without "bogo", which was learned after the node had been written.
    EXPECT_EQ(loaded.get("การเรียง")->to_dict(), c.to_dict());
    EXPECT_EQ(loaded.brain(), &brain);
}

TEST(ContrastMemoryTest, FileRoundTripAndRequiredKeys) {
    common::testing::TempRoot root;
    ContrastMemory m;
    m.learn_correct("a", "x", "r1", "O(1)", "p");
    m.learn_mistake("b", "y", "r2");
    m.save_json(root.path() / "contrasts.json");
    const ContrastMemory back = ContrastMemory::load_json(root.path() / "contrasts.json");
    EXPECT_EQ(back.all_concepts(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(back.get("a")->to_dict(), m.get("a")->to_dict());
    EXPECT_EQ(back.stats(), m.stats());
    // "reason" is missing here, and "concept" in the next check.
    EXPECT_THROW(Method::from_dict(Json::parse(R"({"id": 1, "name": "n"})")), std::invalid_argument);
    EXPECT_THROW(Contrast::from_dict(Json::parse(R"({"correct": []})")), std::invalid_argument);
    // A missing file is a runtime_error, unlike the invalid_argument for bad content.
    EXPECT_THROW(ContrastMemory::load_json(root.path() / "missing.json"), std::runtime_error);
}

}  // namespace
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::store {
namespace {

TEST(ContrastMemoryTest, ContrastsKeepTheirNewestThousandAlsoWhenLoaded) {
    common::testing::TempRoot root;
    ContrastMemory m;
    // The last insert, concept1000, finds 1000 entries and pushes out concept0.
    for (int i = 0; i < 1001; ++i) m.learn_correct("concept" + std::to_string(i), "system2", "reason");
    EXPECT_EQ(m.count(), ContrastMemory::MAX_CONTRASTS);
    EXPECT_EQ(m.get("concept0"), nullptr);
    EXPECT_NE(m.get("concept1000"), nullptr);
    ContrastMemory grown;
    for (int i = 0; i < 1200; ++i) {
        Contrast c;
        c.concept_name = "g" + std::to_string(i);
        // Put straight into the public map, because learn_correct and add_contrast would hold it
        // at 1000.
        grown.contrasts.insert({c.concept_name, c});
    }
    const auto path = root.path() / "contrasts.json";
    grown.save_json(path);
    const ContrastMemory back = ContrastMemory::load_json(path);
    EXPECT_EQ(back.count(), 1000u);
    // Loading drops the first 200 entries, g0 to g199. This also needs the file to keep insertion
    // order, as sorted names would drop others.
    EXPECT_EQ(back.get("g199"), nullptr);
    EXPECT_NE(back.get("g1199"), nullptr);
}

}  // namespace
}  // namespace pipeline::brain::v2::store
