/*
 * Checks the retrieval indexes on small entry sets whose results can be worked out by hand: level
 * scoring, query expansion, similarity lists, entity rules and the topic tree. Most tests build an
 * index from JSON entries and query it directly. Those that need Thai word cutting create a
 * ThaiWordCutter on a temporary root. The similarity tests also swap in operations that throw, to
 * compare the results with those of the default ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>

#include "common/test_support.h"
#include "pipeline/brain/v2/compose/entity_graph.h"
#include "pipeline/brain/v2/compose/multi_level_index.h"
#include "pipeline/brain/v2/compose/query_expansion.h"
#include "pipeline/brain/v2/compose/semantic_embedding_cache.h"
#include "pipeline/brain/v2/compose/similarity_matrix.h"
#include "pipeline/brain/v2/compose/topic_hierarchy.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::compose {
namespace {

using common::Json;

// The texts have 2, 2 and 1 words, hence the mean of 5/3. In e3 "cat" is only a tag, so it reaches
// the concept map but not the word postings.
Json three_entries() {
    return Json{{"e1", {{"title", "cat dog"}}},
                {"e2", {{"title", "cat"}, {"answer", "fish"}}},
                {"e3", {{"title", "bird"}, {"tags", {"cat"}}}}};
}

TEST(MultiLevelIndexTest, FusesBm25LevelsAsComputedByHand) {
    MultiLevelIndex index;
    index.build(three_entries());
    ASSERT_EQ(index.doc_count(), 3u);
    EXPECT_NEAR(index.mean_length(), 5.0 / 3.0, 1e-12);

    // Both "cat" holders have two words: idf ln(1.6), length factor 2.5 / 2.725.
    const double cat = std::log(1.6) * 2.5 / 2.725;
    // Only e1 holds "dog", so df is 1 and the inner ratio is (3 - 1 + 0.5) / 1.5.
    const double dog = std::log(2.5 / 1.5 + 1.0) * 2.5 / 2.725;
    EXPECT_NEAR(cat, 0.431196, 1e-6);

    const auto one = index.search("cat");
    ASSERT_EQ(one.size(), 3u);
    // The flat concept score beats the word score here: 0.2 against 0.4 * 0.431, about 0.172.
    EXPECT_EQ(std::get<0>(one[0]), "e3");  // the tag concept alone: 0.2
    EXPECT_NEAR(std::get<1>(one[0]), 0.2, 1e-12);
    EXPECT_EQ(std::get<2>(one[0]), "concept");
    // Equal fusion scores keep the order entries were first scored.
    EXPECT_EQ(std::get<0>(one[1]), "e1");
    EXPECT_EQ(std::get<0>(one[2]), "e2");
    EXPECT_NEAR(std::get<1>(one[1]), 0.4 * cat, 1e-12);
    EXPECT_EQ(std::get<2>(one[1]), "word");

    // The mixed case shows that the query is matched without regard to letter case.
    const auto two = index.search("Cat DOG");
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(std::get<0>(two[0]), "e1");
    // The pair "cat_dog" is as rare as "dog", so its bigram score equals the dog part of the word score.
    EXPECT_NEAR(std::get<1>(two[0]), 0.4 * (cat + dog) + 0.25 * dog, 1e-12);
    EXPECT_NEAR(std::get<1>(two[0]), 0.757376, 1e-6);
    // The raw level scores decide the name: the word level has about 1.331, the bigram level about
    // 0.900.
    EXPECT_EQ(std::get<2>(two[0]), "word");
    EXPECT_EQ(std::get<0>(two[1]), "e3");
    EXPECT_EQ(std::get<0>(two[2]), "e2");

    // Three entries match, so a single result shows the cut at top_n.
    EXPECT_EQ(index.search("cat", 1).size(), 1u);
}

TEST(MultiLevelIndexTest, EmptyIndexOrWordlessQueryFindsNothing) {
    MultiLevelIndex empty;
    empty.build(Json::object());
    // With no documents search returns before any scoring, so the mean length of 0 is never a
    // divisor.
    EXPECT_TRUE(empty.search("cat").empty());

    common::testing::TempRoot root;
    store::ThaiWordCutter cutter(root.path());
    MultiLevelIndex index(&cutter);
    index.build(Json{{"a", {{"title", "ดาวอังคาร"}, {"answer", "ดาวเคราะห์สีแดง"}}}});
    EXPECT_TRUE(index.search("").empty());
    EXPECT_TRUE(index.search("และ หรือ").empty());  // stop words only
    // The same index does find its title word, so the two empty results above come from the
    // queries and not from an empty index.
    EXPECT_FALSE(index.search("ดาวอังคาร").empty());
}

TEST(QueryExpansionTest, SynonymsOnlyFromTitlesOneWordApartInOneGroup) {
    QueryExpansionEngine engine;
    // Entries a and b are the only valid pair. The others each break one rule: c sits in another
    // grade, d and e differ by two words, and f and g differ by words of one character.
    engine.build(Json{{"a", {{"title", "water cycle"}, {"subject", "sci"}, {"grade", "1"}}},
                      {"b", {{"title", "rain cycle"}, {"subject", "sci"}, {"grade", "1"}}},
                      {"c", {{"title", "snow cycle"}, {"subject", "sci"}, {"grade", "2"}}},
                      {"d", {{"title", "big red ball"}, {"subject", "art"}, {"grade", "1"}}},
                      {"e", {{"title", "small blue ball"}, {"subject", "art"}, {"grade", "1"}}},
                      {"f", {{"title", "x ring"}, {"subject", "m"}}},
                      {"g", {{"title", "y ring"}, {"subject", "m"}}}});
    const auto& syn = engine.synonyms();
    ASSERT_TRUE(syn.count("water"));
    EXPECT_EQ(syn.at("water"), (std::set<std::string>{"rain"}));
    EXPECT_EQ(syn.at("rain"), (std::set<std::string>{"water"}));
    EXPECT_FALSE(syn.count("snow"));  // other grade
    EXPECT_FALSE(syn.count("red"));   // two words apart
    EXPECT_FALSE(syn.count("x"));     // one-character words

    // Derived pairs survive a rebuild over other entries.
    engine.build(Json{{"z", {{"title", "moon"}}}});
    EXPECT_TRUE(engine.synonyms().count("water"));
}

TEST(QueryExpansionTest, ExpandAddsNoQueryWordAndNoTermTwice) {
    QueryExpansionEngine engine;
    // Rain and cloud share three entries, sky and sea appear in two of those each, and sun and
    // desert share two others. Sand and moon occur once, too rarely to get lists of their own.
    engine.build(Json{{"a", {{"title", "rain cloud sky"}}},
                      {"b", {{"title", "rain cloud sea"}}},
                      {"c", {{"title", "rain cloud sky sea"}}},
                      {"d", {{"title", "sun desert"}}},
                      {"e", {{"title", "sun desert sand"}}},
                      {"f", {{"title", "moon"}}}});
    ASSERT_FALSE(engine.get_related_terms("rain").empty());
    const std::string out = engine.expand("rain cloud");
    const auto words = split_blanks(out);
    // Rain and cloud both propose sky and sea, so the result has new words and would show a repeat
    // if duplicates weren't removed.
    ASSERT_GT(words.size(), 2u);
    EXPECT_EQ(words[0], "rain");
    EXPECT_EQ(words[1], "cloud");
    EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), words.size()) << out;
    // Three query words plus the single allowed term make four.
    EXPECT_EQ(split_blanks(engine.expand("rain cloud sun", 1)).size(), 4u);
    EXPECT_EQ(engine.expand("moon"), "moon");  // nothing co-occurs
    // A query without words comes back unchanged, blanks included.
    EXPECT_EQ(engine.expand("  "), "  ");
}

// Stands in for an accelerator that fails on each call, for both the neighbour lists and the query
// scoring.
SimilarityOps throwing_ops() {
    SimilarityOps ops;
    ops.pairwise_top_k = [](const VectorSet&, int, double, int) -> NeighbourMap {
        throw std::runtime_error("device lost");
    };
    ops.batch_cosine_query = [](const VectorSet&, const SparseVector&, int) -> ScoredIds {
        throw std::runtime_error("device lost");
    };
    return ops;
}

// Entries a, b and c share the tag and some words, while d has no word in common with them. That
// gives both positive similarities and an exact zero to test.
Json similar_entries() {
    return Json{{"a", {{"title", "mars red planet"}, {"tags", {"space"}}, {"answer", "dust storms on mars"}}},
                {"b", {{"title", "mars rover"}, {"tags", {"space"}}, {"answer", "a rover drives on mars"}}},
                {"c", {{"title", "venus planet"}, {"tags", {"space"}}, {"answer", "hot clouds"}}},
                {"d", {{"title", "bread recipe"}, {"question", "how to bake"}, {"answer", "flour and water"}}}};
}

TEST(SimilarityMatrixTest, SimilarityIsStoredCosineOrZero) {
    // Only one neighbour is kept per entry, so at least one related pair is missing from the list
    // of "a" and takes the other route through similarity.
    SimilarityMatrix matrix(1);
    matrix.build(similar_entries());
    ASSERT_TRUE(matrix.built());
    const auto best = matrix.top_similar("a");
    ASSERT_EQ(best.size(), 1u);
    EXPECT_DOUBLE_EQ(matrix.similarity("a", best[0].first), best[0].second);
    // Outside the one stored neighbour the cosine is computed, symmetric and below the best one.
    const std::string other = best[0].first == "b" ? "c" : "b";
    const double s = matrix.similarity("a", other);
    EXPECT_GT(s, 0.0);
    EXPECT_LE(s, best[0].second);
    EXPECT_NEAR(s, matrix.similarity(other, "a"), 1e-6);
    EXPECT_DOUBLE_EQ(matrix.similarity("a", "d"), 0.0);
    // An unknown id gives 0 and doesn't throw.
    EXPECT_DOUBLE_EQ(matrix.similarity("a", "missing"), 0.0);
    EXPECT_TRUE(matrix.top_similar("d").empty());
}

TEST(SimilarityIndexesTest, ThrowingAcceleratorGivesTheSameLists) {
    // Both matrices get the same limit and entries and differ only in their operations, so a
    // difference in the lists could come only from the failing ones.
    SimilarityMatrix fast(30), local(30, nullptr, throwing_ops());
    fast.build(similar_entries());
    local.build(similar_entries());
    // The build has to finish although the operation threw.
    ASSERT_TRUE(local.built());
    for (const std::string id : {"a", "b", "c", "d"}) {
        const auto x = fast.top_similar(id), y = local.top_similar(id);
        ASSERT_EQ(x.size(), y.size()) << id;
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(x[i].first, y[i].first);
            // Order must match exactly, but scores may differ slightly between the two ways of
            // computing them.
            EXPECT_NEAR(x[i].second, y[i].second, 1e-5);
        }
    }

    SemanticEmbeddingCache cache, cache_local(nullptr, throwing_ops());
    cache.build(similar_entries());
    cache_local.build(similar_entries());
    const auto x = cache.top_matches("mars planet"), y = cache_local.top_matches("mars planet");
    // Without this check two empty lists would pass the comparison below.
    ASSERT_FALSE(x.empty());
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(x[i].first, y[i].first);
        EXPECT_NEAR(x[i].second, y[i].second, 1e-5);
    }
    // Only "a" holds both query words.
    EXPECT_EQ(x[0].first, "a");
    EXPECT_TRUE(cache.top_matches("   ").empty());
    EXPECT_GT(cache.cosine_sim("a", "b"), 0.0);
    EXPECT_DOUBLE_EQ(cache.cosine_sim("a", "nope"), 0.0);
    // The query vector has words and pairs, never triples.
    const auto q = cache.query_vector("mars red planet");
    EXPECT_TRUE(q.count("bi_mars_red"));
    EXPECT_FALSE(q.count("tri_mars_red_planet"));
}

TEST(EntityGraphTest, WordRulesForYearsFiguresAndNames) {
    // An empty type means the word is no entity. The cases sit close together on purpose: 1999 is
    // a date but 1850 a plain number, and "Bangkok" is a name while "USA", "Ab" and the lower-case
    // form are not.
    struct Case {
        const char* word;
        const char* type;
    } cases[] = {{"2567", "DATE"}, {"1999", "DATE"}, {"1,500", "NUMBER"}, {"3.14", "NUMBER"},
                 {"1850", "NUMBER"}, {"12", ""},     {"Bangkok", "CONCEPT"}, {"Ab", ""},
                 {"USA", ""},       {"bangkok", ""}};
    for (const auto& c : cases) EXPECT_EQ(EntityGraph::word_type(c.word), c.type) << c.word;

    EntityGraph graph;
    // Holds words that become entities beside ones that must not: "10" in the question and the
    // one-character tag "x".
    graph.build(Json{{"a", {{"title", "Bangkok 2567"}, {"question", "1,500 10"}, {"tags", {"ประวัติ", "x"}}}},
                     {"b", {{"title", "Bangkok Bangkok"}}}});
    const auto bkk = graph.find_entity("Bangkok");
    ASSERT_TRUE(bkk);
    EXPECT_EQ(bkk->entity_type, "CONCEPT");
    // Mentions count every occurrence, one in "a" and two in "b", whereas the id set below lists
    // each entry once.
    EXPECT_EQ(bkk->mention_count, 3);
    EXPECT_EQ(bkk->proc_ids, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(graph.find_entity("2567")->entity_type, "DATE");
    EXPECT_EQ(graph.find_entity("1,500")->entity_type, "NUMBER");
    EXPECT_EQ(graph.find_entity("ประวัติ")->entity_type, "CONCEPT");
    EXPECT_FALSE(graph.find_entity("10"));
    EXPECT_FALSE(graph.find_entity("x"));
    EXPECT_EQ(graph.shared_entities("a", "b"), (std::vector<std::string>{"Bangkok"}));
    EXPECT_EQ(graph.related_entries("2567"), (std::vector<std::string>{"a"}));
    // Matching ignores case and the trailing comma, and the result has the name as it was stored,
    // "Bangkok".
    EXPECT_EQ(graph.entities_in_text("in bangkok, 2567"), (std::vector<std::string>{"Bangkok", "2567"}));

    // The word cutter splits a figure at its comma.
    common::testing::TempRoot root;
    store::ThaiWordCutter cutter(root.path());
    EntityGraph cut_graph(&cutter);
    cut_graph.build(Json{{"a", {{"title", "ปี 2567 มี 1,500 คน"}}}});
    EXPECT_EQ(cut_graph.find_entity("2567")->entity_type, "DATE");
    // Without a cutter "1,500" was one entity above; with it the part after the comma stands
    // alone.
    EXPECT_EQ(cut_graph.find_entity("500")->entity_type, "NUMBER");
    EXPECT_FALSE(cut_graph.find_entity("1,500"));
}

TEST(TopicHierarchyTest, SubjectsTagsAndQuestionTopics) {
    TopicHierarchy topics;
    // Entry "a" has no subject and goes under "unknown". It has more tags than are kept, so the
    // limit shows.
    topics.build(Json{{"a", {{"title", "t"}, {"tags", {"one", "two", "three", "four", "five"}}}},
                      {"b", {{"subject", "physics"}, {"tags", {"motion"}}}},
                      {"c", {{"subject", "physics"}, {"tags", {"energy"}}}}});
    // root, unknown, three of five tags, physics and its two tags
    EXPECT_EQ(topics.topic_count(), 8u);
    ASSERT_TRUE(topics.node("unknown"));
    EXPECT_EQ(topics.node("unknown")->children,
              (std::vector<std::string>{"unknown/one", "unknown/two", "unknown/three"}));
    EXPECT_FALSE(topics.node("unknown/four"));
    // Entries with tags hang on the tag nodes, so the subject node has none of its own, and
    // entries_of gathers them from below.
    EXPECT_TRUE(topics.node("physics")->proc_ids.empty());
    EXPECT_EQ(topics.entries_of("physics"), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(topics.node("physics/motion")->proc_ids, (std::vector<std::string>{"b"}));

    // Ancestors run from the nearest up to the root and leave out the topic itself.
    EXPECT_EQ(topics.ancestors("physics/motion"), (std::vector<std::string>{"physics", "root"}));
    // Descendants come level by level: both subjects first, then the tags of each subject in turn.
    EXPECT_EQ(topics.descendants("root"),
              (std::vector<std::string>{"unknown", "physics", "unknown/one", "unknown/two", "unknown/three",
                                        "physics/motion", "physics/energy"}));
    EXPECT_EQ(topics.common_ancestor("physics/motion", "physics/energy"), "physics");
    // A topic counts as its own ancestor here, so a parent and its child meet at the parent.
    EXPECT_EQ(topics.common_ancestor("physics", "physics/energy"), "physics");
    EXPECT_EQ(topics.common_ancestor("unknown/one", "physics/energy"), "root");
    // An unknown topic gives no common ancestor, not even the root.
    EXPECT_FALSE(topics.common_ancestor("root", "nowhere"));

    // The tag topic is listed before its subject, although "physics" comes first in the question.
    EXPECT_EQ(topics.topic_for_question("physics of motion", nullptr),
              (std::vector<std::string>{"physics/motion", "physics"}));
    // A word of at least three characters inside a name matches; shorter ones do not.
    EXPECT_EQ(topics.topic_for_question("ener", nullptr), (std::vector<std::string>{"physics/energy"}));
    EXPECT_TRUE(topics.topic_for_question("en", nullptr).empty());
}

}  // namespace
}  // namespace pipeline::brain::v2::compose
