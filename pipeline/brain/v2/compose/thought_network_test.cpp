/*
 * Checks how knowledge entries become a graph of typed links, how paths are read out of such a
 * graph, and how contradicting entries are found. Entries are small JSON objects whose order
 * decides the node ids, so expected edges are written as positions such as {1, 0}. The network
 * tests largely compare the whole edge set, which also catches links that should not exist. The
 * later tests cover title search, breadth-first paths and the conflict matrix, which needs an
 * entity graph built from the same entries.
 */
#include <gtest/gtest.h>

#include <set>

#include "pipeline/brain/v2/compose/contradiction_matrix.h"
#include "pipeline/brain/v2/compose/entity_graph.h"
#include "pipeline/brain/v2/compose/reasoning_path_cache.h"
#include "pipeline/brain/v2/compose/thought_network.h"
#include "pipeline/brain/v2/compose/title_matcher.h"

namespace pipeline::brain::v2::compose {
namespace {

using common::Json;
using store::ConnectionGraph;
using store::LinkType;
using Ids = std::vector<std::int64_t>;
using Edge = std::tuple<std::int64_t, std::int64_t, LinkType>;

// Collects each edge as (from, to, type) in a set, so a comparison does not depend on the order in
// which links were added. An edge stored twice would show up once.
std::set<Edge> edges_of(const ConnectionGraph& g) {
    std::set<Edge> out;
    for (const auto& n : g.nodes())
        for (const auto& [to, type] : g.outgoing(n.node_id)) out.emplace(n.node_id, to, type);
    return out;
}

// Text that holds no letters, so what follows lies beyond the 500 characters keywords are taken from.
std::string padding() {
    std::string s;
    // 250 turns of two characters give exactly 500, and digits and spaces yield no keywords.
    for (int i = 0; i < 250; ++i) s += "1 ";
    return s;
}

// Builds a network on an empty graph with an empty state. total is the builder's return value,
// while counts gives the links made by each stage.
struct Built {
    ConnectionGraph graph;
    ThoughtNetworkState state;
    ThoughtNetworkCounts counts;
    std::size_t total = 0;
    explicit Built(const Json& entries) { total = build_thought_network(graph, entries, state, &counts); }
};

TEST(ThoughtNetworkTest, KeywordsFromTagsAndLetterRuns) {
    const std::string twenty = "กกกกกกกกกกกกกกกกกกกก";
    std::string fifteen, five;
    for (int i = 0; i < 15; ++i) fifteen += "ก";
    for (int i = 0; i < 5; ++i) five += "ก";
    const auto words = entry_keywords(
        Json{{"title", "Mars และ"}, {"tags", {"  Space ", "x", "และ"}}, {"answer", twenty + " r2d2 ok"}});
    // Tags come first, trimmed and lower-cased, then the words of title and answer. "x" is too
    // short, "และ" is a stop word, the run of twenty letters is cut into 15 and 5, and "r2d2"
    // breaks into the single letters r and d, which are dropped as well.
    EXPECT_EQ(words, (std::vector<std::string>{"space", "mars", fifteen, five, "ok"}));
}

TEST(ThoughtNetworkTest, TwoSharedTagsGiveOneSimilarLinkEachWayAndNothingMore) {
    Built b(Json{{"a", {{"title", "red planet"}, {"tags", {"space", "mars"}}, {"answer", "dust"}, {"subject", "sci"}}},
                 {"b", {{"title", "rover"}, {"tags", {"Space", "mars"}}, {"answer", "wheels"}, {"subject", "art"}}}});
    // A SIMILAR link is stored as two directed edges but counted as one link. "Space" and "space"
    // are the same tag, so the entries share two.
    EXPECT_EQ(b.total, 1u);
    EXPECT_EQ(b.counts.tag, 1u);
    EXPECT_EQ(edges_of(b.graph), (std::set<Edge>{{0, 1, LinkType::SIMILAR}, {1, 0, LinkType::SIMILAR}}));
    ASSERT_TRUE(b.graph.get_node(0));
    EXPECT_EQ(b.graph.get_node(0)->name, "red planet");
    // The node's name is the entry's title, and its data is the key that leads back to the entry.
    EXPECT_EQ(std::get<std::string>(b.graph.get_node(1)->data), "b");
}

TEST(ThoughtNetworkTest, ElaborationPointsFromTheExplainingEntryAndAMutualPairOnce) {
    Built one(Json{{"t", {{"title", "Photosynthesis"}, {"answer", "light"}}},
                   {"u", {{"title", "leaf"}, {"answer", "a leaf runs photosynthesis"}}}});
    // The answer of entry 1 names the title of entry 0, whatever the case of the letters, so the
    // edge runs from the answer's entry to the title's entry.
    EXPECT_EQ(edges_of(one.graph), (std::set<Edge>{{1, 0, LinkType::ELABORATES}}));

    Built mutual(Json{{"t", {{"title", "cell"}, {"answer", "each cell has a nucleus"}}},
                      {"u", {{"title", "nucleus"}, {"answer", "the nucleus of a cell"}}}});
    // Each answer names the other title. Title 0 is handled first and gives 1 -> 0; the reverse
    // then meets a pair that is already linked and adds nothing.
    EXPECT_EQ(mutual.total, 1u);
    EXPECT_EQ(edges_of(mutual.graph), (std::set<Edge>{{1, 0, LinkType::ELABORATES}}));
}

TEST(ThoughtNetworkTest, TagOnMoreThanAHundredEntriesLinksNone) {
    Json entries = Json::object();
    // The loop includes 100, which makes 101 entries. Each pair shares both tags and would be
    // linked if the tags were not too common.
    for (int i = 0; i <= 100; ++i) entries["e" + std::to_string(i)] = {{"title", "t" + std::to_string(i)}, {"tags", {"common", "other"}}};
    Built b(entries);
    EXPECT_EQ(b.graph.node_count(), 101u);
    EXPECT_EQ(b.total, 0u);
    EXPECT_EQ(b.graph.edge_count(), 0u);

    entries.erase("e100");  // a hundred entries are linked
    Built hundred(entries);
    // At exactly one hundred entries both tags still count, and each pair is linked once: 100 * 99
    // / 2 = 4950.
    EXPECT_EQ(hundred.counts.tag, 100u * 99u / 2u);
}

TEST(ThoughtNetworkTest, StagesStopAtTheirCaps) {
    {  // content links: 45 pairs overlap in three words, at most 3n = 30 are linked
        Json e = Json::object();
        // The titles hold one letter and a digit and give no keywords, so the overlap is just the
        // three answer words.
        for (int i = 0; i < 10; ++i) e["c" + std::to_string(i)] = {{"title", "q" + std::to_string(i)}, {"answer", "alpha beta gamma"}};
        Built b(e);
        EXPECT_EQ(b.counts.content, 30u);
        EXPECT_EQ(b.total, 30u);
    }
    {  // elaboration: every answer names all seven titles; 2n = 14 links, taken in (title, answer) order
        const char* titles[] = {"topica", "topicb", "topicc", "topicd", "topice", "topicf", "topicg"};
        // The padding pushes the titles out of the keyword range, so the answers share no keywords
        // and the content stage adds nothing to the total. Title search still reads the whole
        // answer.
        std::string all = padding();
        for (const char* t : titles) all += std::string(" ") + t;
        Json e = Json::object();
        for (const char* t : titles) e[t] = {{"title", t}, {"answer", all}};
        Built b(e);
        EXPECT_EQ(b.counts.elaboration, 14u);
        EXPECT_EQ(b.total, 14u);
        const auto edges = edges_of(b.graph);
        // Title 0 gets links from answers 1 to 6, which makes 6. Title 1 gets them from 2 to 6,
        // since its pair with 0 is taken, which makes 11. Title 2 gets them from 3, 4 and 5, which
        // makes 14, so 5 -> 2 is the last link and 6 -> 2 comes too late.
        EXPECT_TRUE(edges.count({5, 2, LinkType::ELABORATES}));
        EXPECT_FALSE(edges.count({6, 2, LinkType::ELABORATES}));
        EXPECT_FALSE(edges.count({0, 1, LinkType::ELABORATES}));  // the pair was linked 1 -> 0
    }
    {  // causal: three-letter titles are too short to elaborate; at most n = 4 causal links
        const char* titles[] = {"sun", "fog", "ice", "sky"};
        // The causal marker also lies beyond the first 500 characters, so it has to be looked for
        // in the full answer.
        std::string all = padding() + " because";
        for (const char* t : titles) all += std::string(" ") + t;
        Json e = Json::object();
        for (const char* t : titles) e[t] = {{"title", t}, {"answer", all}};
        Built b(e);
        EXPECT_EQ(b.counts.causal, 4u);
        // Links are taken answer by answer: entry 0 names 1, 2 and 3, then entry 1 names 0 and the
        // cap of four is reached. Unlike elaboration, a pair may be linked in both directions
        // here.
        EXPECT_EQ(edges_of(b.graph), (std::set<Edge>{{0, 1, LinkType::ENABLES},
                                                     {0, 2, LinkType::ENABLES},
                                                     {0, 3, LinkType::ENABLES},
                                                     {1, 0, LinkType::ENABLES}}));
    }
    {  // cross-subject: 15 pairs overlap in two words across subjects, at most 2n = 12 linked
        Json e = Json::object();
        for (int i = 0; i < 6; ++i)
            e["x" + std::to_string(i)] = {{"title", "q" + std::to_string(i)}, {"answer", "alpha beta"}, {"subject", "s" + std::to_string(i)}};
        Built b(e);
        EXPECT_EQ(b.counts.cross, 12u);
        EXPECT_EQ(b.total, 12u);
        // Pairs are taken in entry order: five with entry 0, four with entry 1 and three with
        // entry 2 make 12. So 2-5 is the last pair linked and 3-4 is the first one refused.
        EXPECT_TRUE(b.graph.get_node(2) && edges_of(b.graph).count({2, 5, LinkType::SIMILAR}));
        EXPECT_FALSE(edges_of(b.graph).count({3, 4, LinkType::SIMILAR}));
    }
    {  // subject: later entries are part of earlier ones
        Built b(Json{{"a", {{"title", "q1"}, {"subject", "Math"}}},
                     {"b", {{"title", "q2"}, {"subject", "math"}}},
                     {"c", {{"title", "q3"}, {"subject", "math"}}}});
        // "Math" and "math" are one subject. Each entry points to the ones before it, which gives
        // 0 + 1 + 2 = 3 edges.
        EXPECT_EQ(edges_of(b.graph), (std::set<Edge>{{1, 0, LinkType::PART_OF}, {2, 0, LinkType::PART_OF},
                                                     {2, 1, LinkType::PART_OF}}));
    }
}

TEST(ThoughtNetworkTest, ForeignNodesSurviveAndRebuildsKeepNoStaleEdge) {
    ConnectionGraph g;
    for (std::int64_t id = 1; id <= 3; ++id) g.add_node(id, "proc" + std::to_string(id), store::NodeType::PROCEDURE);
    g.add_edge(1, 2, LinkType::REQUIRES);
    g.add_edge(2, 3, LinkType::USES);
    ThoughtNetworkState state;
    Json five = Json::object();
    for (int i = 0; i < 5; ++i) five["k" + std::to_string(i)] = {{"title", "entry " + std::to_string(i)}, {"tags", {"t1", "t2"}}};
    EXPECT_EQ(build_thought_network(g, five, state), 10u);
    // The new ids start above 3, the highest id already in the graph. The five entries share two
    // tags throughout, hence 5 * 4 / 2 = 10 links.
    EXPECT_EQ(state.node_ids, (Ids{4, 5, 6, 7, 8}));
    for (std::int64_t id = 1; id <= 3; ++id) {
        ASSERT_TRUE(g.get_node(id));
        EXPECT_EQ(g.get_node(id)->node_type, store::NodeType::PROCEDURE);
    }
    EXPECT_EQ(g.outgoing(1), (std::vector<store::GraphLink>{{2, LinkType::REQUIRES}}));
    EXPECT_EQ(g.outgoing(2), (std::vector<store::GraphLink>{{3, LinkType::USES}}));

    // Reordered entries with nothing in common: only the procedures' own edges remain.
    Json reordered = Json::object();
    for (int i = 4; i >= 0; --i) reordered["k" + std::to_string(i)] = {{"title", "entry " + std::to_string(i)}, {"tags", {"own" + std::to_string(i)}}};
    // The rebuild gets the same state, which holds ids 4 to 8 from the first build. The entries
    // take those ids again, so the graph stays at 3 + 5 = 8 nodes.
    EXPECT_EQ(build_thought_network(g, reordered, state), 0u);
    EXPECT_EQ(g.node_count(), 8u);
    EXPECT_EQ(g.edge_count(), 2u);
    // Ids follow the order of the entries, not their keys: k4 now comes first and takes id 4,
    // which belonged to k0 before.
    EXPECT_EQ(std::get<std::string>(g.get_node(4)->data), "k4");

    // On a graph of its own the entries take 0 to n - 1, also when rebuilt.
    ConnectionGraph own;
    ThoughtNetworkState own_state;
    build_thought_network(own, five, own_state);
    build_thought_network(own, reordered, own_state);
    EXPECT_EQ(own_state.node_ids, (Ids{0, 1, 2, 3, 4}));
    EXPECT_EQ(own.node_count(), 5u);
    EXPECT_EQ(own.edge_count(), 0u);
}

TEST(TitleMatcherTest, FindsOverlappingAndNestedTitles) {
    const TitleMatcher m({"he", "she", "his", "hers", "", "ดาว", "ดาวอังคาร"});
    // "she" and "he" end at the same byte and "hers" overlaps both, yet each is reported. The
    // empty title at position 4 never is.
    EXPECT_EQ(m.find_all("ushers"), (std::vector<std::size_t>{0, 1, 3}));
    // The short Thai title is the beginning of the longer one, and both are found. Results are
    // ordered by pattern number, so "his" comes first although it stands last in the text.
    EXPECT_EQ(m.find_all("ดาวอังคารและ his"), (std::vector<std::size_t>{2, 5, 6}));
    EXPECT_TRUE(m.find_all("").empty());
}

TEST(ReasoningPathCacheTest, BreadthFirstAlongEdgesBothWaysInEdgeOrder) {
    ConnectionGraph g;
    for (std::int64_t id = 1; id <= 6; ++id) g.add_node(id, "n" + std::to_string(id), store::NodeType::CONCEPT);
    g.add_edge(1, 2, LinkType::ENABLES);
    g.add_edge(3, 1, LinkType::ENABLES);
    g.add_edge(2, 4, LinkType::ENABLES);
    g.add_edge(3, 4, LinkType::ENABLES);
    g.add_edge(4, 5, LinkType::ENABLES);
    g.add_edge(5, 6, LinkType::ENABLES);
    ReasoningPathCache cache;
    // The depth counts hops, so a stored path of three hops holds four nodes.
    const std::size_t stored = cache.build(g, 3);
    EXPECT_EQ(stored, cache.path_count());
    EXPECT_EQ(cache.get_all_reachable(1), (Ids{2, 3, 4, 5}));  // outgoing first, then incoming
    // Nodes 2 and 3 both lead from 1 to 4 in two hops. Node 2 is reached first, over the outgoing
    // edge, so its path is the one kept.
    EXPECT_EQ(cache.get_path(1, 4), (Ids{1, 2, 4}));
    EXPECT_EQ(cache.get_path(6, 3), (Ids{6, 5, 4, 3}));          // against edge direction
    EXPECT_FALSE(cache.get_path(1, 6));                          // four hops
    EXPECT_FALSE(cache.get_path(1, 1));
    EXPECT_FALSE(cache.get_path(99, 1));
    // The chain takes neighbouring ids in pairs. 1 to 6 is out of reach and is skipped, while 6 to
    // 4 and 4 to 2 each give a path.
    EXPECT_EQ(cache.reasoning_chain({1, 6, 4, 2}), (std::vector<Ids>{{6, 5, 4}, {4, 2}}));
    // Shortest paths only: every stored path is at most as long as the depth allows.
    for (std::int64_t a = 1; a <= 6; ++a)
        for (const auto b : cache.get_all_reachable(a)) EXPECT_LE(cache.get_path(a, b)->size(), 4u);
}

// Builds the entity graph before the matrix, because the matrix reads from it which names two
// entries share.
struct Contradictions {
    EntityGraph entities;
    ContradictionMatrix matrix;
    explicit Contradictions(const Json& e) {
        entities.build(e);
        matrix.build(e, &entities);
    }
};

TEST(ContradictionMatrixTest, NegationAndNumericReasons) {
    Contradictions c(Json{{"a", {{"tags", {"ปลอดภัย"}}, {"answer", "ยานี้ปลอดภัยสำหรับเด็ก"}}},
                          {"b", {{"tags", {"ปลอดภัย"}}, {"answer", "ยานี้ไม่ปลอดภัยสำหรับเด็ก"}}},
                          {"p12", {{"tags", {"ราคา"}}, {"answer", "ราคา 12 บาท"}}},
                          {"p15", {{"tags", {"ราคา"}}, {"answer", "ราคา 15 บาท"}}},
                          {"p19", {{"tags", {"ราคา"}}, {"answer", "ราคา 19 บาท"}}},
                          {"huge", {{"tags", {"ราคา"}}, {"answer", "ราคา 123456789012345678901234567890 บาท"}}},
                          {"alone", {{"tags", {"อื่น"}}, {"answer", "ราคา 1 บาท"}}}});
    ASSERT_TRUE(c.matrix.reasons("a", "b"));
    // Entry b has "ไม่" directly before the shared name and entry a does not, so the reason
    // carries that name.
    EXPECT_EQ(*c.matrix.reasons("a", "b"), (std::vector<std::string>{"negation:ปลอดภัย"}));
    EXPECT_FALSE(c.matrix.reasons("b", "a"));  // stored under the earlier entry first
    EXPECT_FALSE(c.matrix.reasons("p12", "p15"));  // ratio 1.25
    ASSERT_TRUE(c.matrix.reasons("p12", "p19"));
    // 19 / 12 is about 1.58, far enough apart to conflict. The smaller ratios of 1.25 and 1.27 in
    // this data are not.
    EXPECT_EQ(*c.matrix.reasons("p12", "p19"), (std::vector<std::string>{"numeric:12vs19"}));
    // Thirty digits do not fit a 64-bit integer. The number must still compare as larger, and the
    // reason must repeat its digits as written.
    EXPECT_EQ(*c.matrix.reasons("p12", "huge"),
              (std::vector<std::string>{"numeric:12vs123456789012345678901234567890"}));
    EXPECT_FALSE(c.matrix.reasons("p12", "alone"));  // nothing shared
    // a-b, p12-p19, p15-p19 (1.27 no), and each price with the huge one
    EXPECT_EQ(c.matrix.conflict_count(), 5u);

    // 2.5 against 2.5 agrees, so the reason comes from the next pair, 2.5 against 9, with a ratio
    // of 3.6.
    EXPECT_EQ(ContradictionMatrix::compare("2.5 kg", "2.5 kg and 9 kg", {"x"}),
              (std::vector<std::string>{"numeric:2.5vs9"}));
    // A zero gives no usable ratio, so 5 against 0 is not reported.
    EXPECT_TRUE(ContradictionMatrix::compare("0 and 5", "0", {"x"}).empty());
    // Numbers are compared only for entries that share a name; with an empty list even 12 against
    // 19 gives no reason.
    EXPECT_TRUE(ContradictionMatrix::compare("12", "19", {}).empty());

    // Without an entity graph no names are known to be shared, so the two prices that conflict
    // above give nothing here.
    ContradictionMatrix none;
    none.build(Json{{"p12", {{"tags", {"ราคา"}}, {"answer", "12"}}}, {"p19", {{"tags", {"ราคา"}}, {"answer", "19"}}}},
               nullptr);
    EXPECT_EQ(none.conflict_count(), 0u);
}

TEST(ContradictionMatrixTest, ShardsFromContradictingEntriesAreFlagged) {
    Contradictions c(Json{{"p12", {{"tags", {"ราคา"}}, {"answer", "ราคา 12 บาท"}}},
                          {"p19", {{"tags", {"ราคา"}}, {"answer", "ราคา 19 บาท"}}}});
    const auto shard = [](std::string source) {
        FactShard s;
        s.source_id = std::move(source);
        return s;
    };
    // The numbers in a conflict are positions in the shard list. "x" at position 1 has no entry in
    // the matrix and takes part in no conflict.
    EXPECT_EQ(c.matrix.check_shards({shard("p12"), shard("x"), shard("p19")}),
              (std::vector<ShardConflict>{{0, 2, "numeric:12vs19"}}));
    // The shards arrive in the opposite order to the entries. The conflict is still found, and its
    // reason keeps the entry order, 12 before 19.
    EXPECT_EQ(c.matrix.check_shards({shard("p19"), shard("p12")}),
              (std::vector<ShardConflict>{{0, 1, "numeric:12vs19"}}));
    EXPECT_TRUE(c.matrix.check_shards({shard("kb_1"), shard("kb_2"), shard("principle")}).empty());
}

}  // namespace
}  // namespace pipeline::brain::v2::compose
