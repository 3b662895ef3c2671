/*
 * Exercises the store through its public calls: ids and names, the edge walk, both round trips,
 * refused or damaged input and a failed save. Most tests start from the three-node chain that the
 * helper builds, whose ids are 1, 2 and 3 because the builders count up from an empty store. Files
 * go into a temporary root that belongs to the fixture, and are read back raw where the exact
 * bytes matter.
 */
#include "pipeline/brain/v2/store/encoding.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"

namespace pipeline::brain::v2::store {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

Ids ids_of(const std::vector<Node>& nodes) {
    Ids out;
    for (const auto& n : nodes) out.push_back(n.node_id);
    return out;
}

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// 1 -> 2 -> 3 with edges held by 1 and 2.
BrainFile chain() {
    BrainFile f;
    // The Thai name takes multi-byte UTF-8 through the binary and JSON round trips.
    const Node a = create_concept(f, "หนึ่ง", "first");
    const Node b = create_rule(f, "two", "rule text");
    create_principle(f, "three", "principle", {});
    // get_node gives read access only, so the node is copied, edited and written back with
    // update_node.
    Node na = *f.get_node(a.node_id);
    na.edges.push_back({1, 2, LinkType::REQUIRES});
    f.update_node(na);
    Node nb = *f.get_node(b.node_id);
    nb.edges.push_back({2, 3, LinkType::USES});
    f.update_node(nb);
    return f;
}

void expect_same_nodes(const BrainFile& a, const BrainFile& b) {
    // ASSERT leaves this helper when the counts differ, so the loop below cannot index past the
    // end of the shorter list.
    ASSERT_EQ(a.count(), b.count());
    for (std::size_t i = 0; i < a.count(); ++i) {
        const Node &x = a.nodes()[i], &y = b.nodes()[i];
        EXPECT_EQ(x.node_type, y.node_type);
        EXPECT_EQ(x.node_id, y.node_id);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.data, y.data);
        EXPECT_EQ(x.edges, y.edges);
        // Only the reloaded side is checked. The rule and the principle were built with other
        // levels, but neither form carries the level, so it comes back as EXAMPLE.
        EXPECT_EQ(y.compression_level, CompressionLevel::EXAMPLE);
    }
}

// GoogleTest builds a new fixture object for each test, so files from one test are not seen by
// another.
class BrainFileTest : public ::testing::Test {
protected:
    common::testing::TempRoot root_;
    fs::path file(const char* name) const { return root_.path() / "brains" / name; }
};

TEST_F(BrainFileTest, EmptyStoreSavesTheFourteenByteHeader) {
    BrainFile f;
    EXPECT_EQ(f.save(file("empty.brain")), 14u);
    // The four magic bytes, version 1 in two big-endian bytes, then four zero bytes each for the
    // node and edge counts.
    EXPECT_EQ(read_all(file("empty.brain")),
              (Bytes{0x42, 0x52, 0x76, 0x32, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BrainFile::load(file("empty.brain")).count(), 0u);
    BrainFile nowhere;
    EXPECT_THROW(nowhere.save(), std::runtime_error);
}

TEST_F(BrainFileTest, IdsNamesAndRemoval) {
    BrainFile f;
    EXPECT_EQ(f.next_id(), 1);
    Node n;
    // Ids need not be consecutive: after 3 and 9 the next id is 10, and the gap between them stays
    // open.
    n.node_id = 3;
    f.add_node(n);
    n.node_id = 9;
    f.add_node(n);
    EXPECT_EQ(f.next_id(), 10);
    n.name = "other";
    // The exception is caught by hand because EXPECT_THROW checks the type but not the message.
    try {
        f.add_node(n);
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Node 9 already exists");
    }
    EXPECT_EQ(f.count(), 2u);
    n.node_id = 50;
    EXPECT_THROW(f.update_node(n), FormatError);

    BrainFile c = chain();
    EXPECT_TRUE(c.remove_node(2));
    EXPECT_FALSE(c.remove_node(2));
    // Node 1 held the edge 1->2, which must go together with node 2.
    EXPECT_TRUE(c.get_node(1)->edges.empty());
    // Node 3 moved from position 2 to 1, so finding it shows that the index was rebuilt.
    EXPECT_EQ(c.get_node(3)->name, "three");
    EXPECT_EQ(c.get_by_name("two"), nullptr);
}

TEST_F(BrainFileTest, FindConnectedWalksTheHeldEdges) {
    const BrainFile c = chain();
    EXPECT_EQ(ids_of(c.find_connected(1)), Ids{2});
    EXPECT_EQ(ids_of(c.find_connected(1, std::nullopt, 2)), (Ids{2, 3}));
    // The first hop is a REQUIRES edge, so a walk limited to USES stops at node 1 and never gets
    // to the USES edge held by node 2.
    EXPECT_EQ(ids_of(c.find_connected(1, LinkType::USES, 2)), Ids{});
    EXPECT_EQ(ids_of(c.find_connected(2)), (Ids{3}));  // 1 holds the edge to 2, so 2 does not see 1
}

TEST_F(BrainFileTest, FileAndJsonRoundTrips) {
    BrainFile c = chain();
    EXPECT_TRUE(c.dirty());
    const std::size_t written = c.save(file("c.brain"));
    EXPECT_FALSE(c.dirty());
    EXPECT_EQ(written, c.stats()["binary_bytes"].get<std::size_t>());
    const BrainFile back = BrainFile::load(file("c.brain"));
    EXPECT_EQ(back.path(), file("c.brain"));
    expect_same_nodes(c, back);
    const BrainFile from_json = BrainFile::from_json(c.to_json());
    expect_same_nodes(c, from_json);
    const common::Json j = common::Json::parse(c.to_json());
    EXPECT_EQ(j["count"], 3);
    // The bytes of "first" in hex: 66 69 72 73 74.
    EXPECT_EQ(j["nodes"][0]["data"], "6669727374");
    EXPECT_EQ(j["nodes"][0]["data_text"], "first");
    EXPECT_EQ(c.to_string(), "BrainFile(nodes=3, edges=2)");
    EXPECT_EQ(c.stats()["types"], common::Json::parse(R"({"CONCEPT":1,"RULE":1,"PRINCIPLE":1})"));
}

TEST_F(BrainFileTest, BadHeadersAreRefusedWithTheirMessages) {
    struct Case {
        Bytes bytes;
        std::string message;
    };
    // The ten zero bytes also lack the magic, so that case shows the size being checked first. The
    // other two have a full header with one wrong part each.
    const Case cases[] = {
        {Bytes(10, 0), "File too small: 10 bytes"},
        {{'B', 'R', 'v', '3', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "Invalid file magic: 'BRv3' (expected 'BRv2')"},
        {{'B', 'R', 'v', '2', 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, "Unsupported version: 2 (max 1)"},
    };
    for (const Case& c : cases) {
        write_all(root_.path() / "bad.brain", c.bytes);
        try {
            BrainFile::load(root_.path() / "bad.brain");
            ADD_FAILURE() << c.message;
        } catch (const FormatError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(BrainFile::load(root_.path() / "missing.brain"), std::runtime_error);
}

TEST_F(BrainFileTest, DamagedFilesLoadOrFailCleanlyAndStayUnchanged) {
    BrainFile c = chain();
    c.save(file("c.brain"));
    const Bytes good = read_all(file("c.brain"));
    // Cuts of 14 bytes or more keep the whole header, which still promises three nodes, so the
    // failure must come from reading the nodes.
    for (std::size_t len = 14; len < good.size(); ++len)
        EXPECT_THROW(BrainFile::from_bytes(ByteView(good).first(len)), FormatError) << len;
    Bytes counted = good;
    // Byte 9 is the lowest byte of the node count, so the count of 3 now reads as 255.
    counted[9] = 0xFF;  // claims 255 nodes more than it holds
    EXPECT_THROW(BrainFile::from_bytes(counted), FormatError);
    for (std::size_t i = 0; i < good.size(); ++i) {
        // Flips the lowest bit, the highest bit and then the whole byte. Damage may still give a
        // loadable file, so both outcomes pass; an exception other than FormatError would escape
        // and fail the test.
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes damaged = good;
            damaged[i] ^= flip;
            try {
                (void)BrainFile::from_bytes(damaged);
            } catch (const FormatError&) {
            }
        }
    }
    EXPECT_EQ(read_all(file("c.brain")), good);
}

TEST_F(BrainFileTest, FailedSaveKeepsTheOldFileAndTheDirtyFlag) {
    BrainFile c = chain();
    c.save(file("c.brain"));
    const Bytes before = read_all(file("c.brain"));
    Node big;
    big.node_id = 7;
    big.data = Bytes(70000, 1);
    // add_node does not check the data size, so the oversized node is accepted here and refused
    // when save encodes it.
    c.add_node(big);
    EXPECT_THROW(c.save(file("c.brain")), FormatError);
    EXPECT_TRUE(c.dirty());
    EXPECT_EQ(read_all(file("c.brain")), before);
}

}  // namespace
}  // namespace pipeline::brain::v2::store
