/*
 * Exercises ConnectionGraph's walks, edge rules, node replacement, removal, ranking and the trip
 * through a BrainFile, mostly on one small six-node graph. sample() builds that graph afresh on
 * each call, so a test may change its copy without disturbing another. Most results are reduced to
 * id lists before they are compared, and the order in those lists is part of what is checked:
 * insertion order for nodes, the order edges were added for links, and breadth-first order for
 * clusters.
 */
#include "pipeline/brain/v2/store/graph.h"

#include <gtest/gtest.h>

#include "pipeline/brain/v2/store/encoding.h"

namespace pipeline::brain::v2::store {
namespace {

using Ids = std::vector<std::int64_t>;

// Keeps the order of the input, so a comparison with an Ids list checks order as well as
// membership.
Ids ids_of(const std::vector<GraphNode>& nodes) {
    Ids out;
    for (const auto& n : nodes) out.push_back(n.node_id);
    return out;
}

// 1 -> 2 -> 3, 1 -> 4, 5 -> 1, node 6 alone.
ConnectionGraph sample() {
    ConnectionGraph g;
    // Odd ids become CONCEPT and even ids RULE, three of each; the find_by_type and stats
    // expectations rest on this split.
    for (std::int64_t i = 1; i <= 6; ++i) g.add_node(i, "n" + std::to_string(i), i % 2 ? NodeType::CONCEPT : NodeType::RULE);
    g.add_edge(1, 2, LinkType::REQUIRES);
    g.add_edge(2, 3, LinkType::USES);
    g.add_edge(1, 4, LinkType::SIMILAR);
    g.add_edge(5, 1, LinkType::PART_OF);
    return g;
}

TEST(ConnectionGraphTest, Paths) {
    const ConnectionGraph empty;
    // A walk from an id to itself succeeds with that id alone, even when the graph has no such
    // node.
    EXPECT_EQ(empty.path(7, 7), Ids{7});
    EXPECT_FALSE(empty.path(1, 2));
    const ConnectionGraph g = sample();
    EXPECT_EQ(g.path(1, 2), (Ids{1, 2}));
    EXPECT_EQ(g.path(5, 3), (Ids{5, 1, 2, 3}));
    // max_depth counts edges, not nodes: 1 -> 2 -> 3 needs two, so a limit of 1 fails and a limit
    // of 2 succeeds.
    EXPECT_FALSE(g.path(1, 3, 1));
    EXPECT_EQ(g.path(1, 3, 2), (Ids{1, 2, 3}));
    EXPECT_FALSE(g.path(3, 1));  // outgoing edges only
    EXPECT_FALSE(g.path(1, 6));
}

TEST(ConnectionGraphTest, EdgesFollowTheirRules) {
    ConnectionGraph g = sample();
    // Node 99 does not exist yet, so the edge is dropped for good rather than held until the node
    // arrives.
    g.add_edge(1, 99, LinkType::USES);
    g.add_node(99, "late", NodeType::CONCEPT);
    EXPECT_TRUE(g.outgoing(1).size() == 2) << "an edge to a node added later never appears";
    // The same target and type again changes nothing, while the same target with another type
    // below counts as a fifth edge.
    g.add_edge(1, 2, LinkType::REQUIRES);
    EXPECT_EQ(g.edge_count(), 4u);
    g.add_edge(1, 2, LinkType::ENABLES);
    EXPECT_EQ(g.edge_count(), 5u);
    // With both ends equal, the second direction repeats the (6, SIMILAR) pair and is ignored,
    // leaving one outgoing and one incoming entry.
    g.add_edge_bidirectional(6, 6, LinkType::SIMILAR);
    EXPECT_EQ(g.degree(6), std::make_pair(std::size_t{1}, std::size_t{1}));
    // The self-link is reported twice, once from each list, because "both" does not merge them.
    const auto both = g.neighbors(6, std::nullopt, "both");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].first.node_id, 6);
    EXPECT_EQ(both[1].first.node_id, 6);
    EXPECT_TRUE(g.neighbors(1, std::nullopt, "sideways").empty());
    EXPECT_EQ(g.neighbors(1, LinkType::SIMILAR).size(), 1u);
    EXPECT_EQ(g.neighbors(1, std::nullopt, "incoming").at(0).first.node_id, 5);
}

TEST(ConnectionGraphTest, ReplacingANodeKeepsEdgesAndTheOldName) {
    ConnectionGraph g = sample();
    g.add_node(2, "renamed", NodeType::PRINCIPLE, std::string("e-17"));
    EXPECT_EQ(g.node_count(), 6u);
    EXPECT_EQ(g.path(1, 3), (Ids{1, 2, 3}));
    EXPECT_EQ(g.get_by_name("n2")->name, "renamed");  // the old name still points at the id
    EXPECT_EQ(ids_of(g.nodes())[1], 2);               // the node keeps its place
    g.add_node(10, "twin", NodeType::CONCEPT);
    // The later node takes over the shared name; node 10 stays in the graph under its id.
    g.add_node(11, "twin", NodeType::CONCEPT);
    EXPECT_EQ(g.get_by_name("twin")->node_id, 11);
    EXPECT_EQ(g.get_node(42), nullptr);
}

TEST(ConnectionGraphTest, RemovingNodesDropsTheirEdgesAndNames) {
    ConnectionGraph g;
    for (std::int64_t id = 1; id <= 4; ++id) g.add_node(id, "n" + std::to_string(id), NodeType::CONCEPT);
    g.add_edge(1, 2, LinkType::ENABLES);
    g.add_edge(2, 3, LinkType::ENABLES);
    g.add_edge(3, 4, LinkType::ENABLES);
    g.add_edge(4, 1, LinkType::SIMILAR);
    // Node 2 sits before others in the list, so the look-up of n4 below also proves that positions
    // are right after the removal. Edges 1 -> 2 and 2 -> 3 go, 3 -> 4 and 4 -> 1 stay.
    g.remove_nodes({2, 99});
    EXPECT_EQ(ids_of(g.nodes()), (Ids{1, 3, 4}));
    EXPECT_EQ(g.get_node(2), nullptr);
    EXPECT_EQ(g.get_by_name("n2"), nullptr);
    EXPECT_EQ(g.get_by_name("n4")->node_id, 4);
    EXPECT_EQ(g.edge_count(), 2u);
    EXPECT_TRUE(g.outgoing(1).empty());
    EXPECT_TRUE(g.incoming(3).empty());
    EXPECT_EQ(g.path(3, 1), (Ids{3, 4, 1}));
    // The id can be used again, without the old edges.
    g.add_node(2, "again", NodeType::CONCEPT);
    g.add_edge(1, 2, LinkType::SIMILAR);
    EXPECT_EQ(g.outgoing(1).size(), 1u);
    EXPECT_EQ(g.incoming(2).size(), 1u);
}

TEST(ConnectionGraphTest, ClustersAndRanking) {
    const ConnectionGraph g = sample();
    // Outgoing neighbours 2 and 4 come before the incoming 5; node 3 is two hops away and appears
    // only at the default depth.
    EXPECT_EQ(ids_of(g.cluster(1, 1)), (Ids{2, 4, 5}));
    EXPECT_EQ(ids_of(g.cluster(1)), (Ids{2, 4, 5, 3}));
    // The type filter holds at every hop: 2 is reached by REQUIRES, but 2 -> 3 is a USES edge and
    // is not followed.
    EXPECT_EQ(ids_of(g.cluster(1, 2, LinkType::REQUIRES)), Ids{2});
    EXPECT_TRUE(g.cluster(42).empty());
    const auto top = g.most_connected(3);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].first.node_id, 1);
    // Two outgoing edges and one incoming make 3; node 2 follows with one of each.
    EXPECT_EQ(top[0].second, 3u);
    EXPECT_EQ(top[1].first.node_id, 2);
    // 3, 4 and 5 all total 1: equal totals keep insertion order
    EXPECT_EQ(top[2].first.node_id, 3);
    EXPECT_EQ(ids_of(g.find_by_type(NodeType::RULE)), (Ids{2, 4, 6}));
}

TEST(ConnectionGraphTest, Stats) {
    const ConnectionGraph empty;
    EXPECT_EQ(empty.stats(), common::Json::parse(R"({"nodes":0,"edges":0,"memory_kb":0.0,"node_types":{},"link_types":{}})"));
    const common::Json s = sample().stats();
    EXPECT_EQ(s["node_types"]["CONCEPT"], 3);
    EXPECT_EQ(s["link_types"]["USES"], 1);
    // Six nodes at 100 bytes and four edges at 20 make 680 bytes, given in units of 1024.
    EXPECT_DOUBLE_EQ(s["memory_kb"].get<double>(), (600 + 80) / 1024.0);
    EXPECT_EQ(sample().to_string(), "ConnectionGraph(nodes=6, edges=4)");
}

TEST(ConnectionGraphTest, BrainFileRoundTrip) {
    ConnectionGraph g = sample();
    g.add_node(7, "text", NodeType::EXAMPLE, std::string("ข้อความ"));
    g.add_node(8, "bytes", NodeType::EXAMPLE, Bytes{0, 1, 2});
    BrainFile brain;
    EXPECT_EQ(g.to_brain(brain), 8u);
    EXPECT_EQ(brain.edge_count(), 4u);
    EXPECT_EQ(brain.get_node(7)->data, encode_text("ข้อความ"));
    const ConnectionGraph back = ConnectionGraph::from_brain(brain);
    EXPECT_EQ(back.node_count(), 8u);
    EXPECT_EQ(back.path(5, 3), (Ids{5, 1, 2, 3}));
    EXPECT_EQ(std::get<Bytes>(back.get_node(8)->data), (Bytes{0, 1, 2}));
}

TEST(ConnectionGraphTest, ExportWithATakenIdAddsNothing) {
    BrainFile brain;
    Node clash;
    // Id 4 lies in the middle of the sample, so an export that checked ids while adding would
    // already have stored nodes 1 to 3; the final count of 1 rules that out.
    clash.node_id = 4;
    clash.name = "taken";
    brain.add_node(clash);
    try {
        sample().to_brain(brain);
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Node 4 already exists");
    }
    EXPECT_EQ(brain.count(), 1u);
}

}  // namespace
}  // namespace pipeline::brain::v2::store
