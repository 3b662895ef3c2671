/*
 * Pins the byte layout, the size limits and the failure behaviour of the store's record codecs.
 * Most tests encode a value, decode it again and compare both the fields and the count of bytes
 * consumed; others feed hand-made or damaged bytes and expect a FormatError. Some expectations
 * name fixed byte positions, so a change of layout has to be carried into them as well.
 */
#include "pipeline/brain/v2/store/schema.h"

#include <gtest/gtest.h>

#include <string>

namespace pipeline::brain::v2::store {
namespace {

// Three-byte characters let a cut at 255 bytes fall inside a character.
std::string thai(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\u0e01";  // 3 bytes each
    return s;
}

// The sizes here fix positions used below: the name starts at byte 4, the data at 16, the edge
// count at 36 and the edges at 38, 48 bytes in all. Changing a length shifts the bytes that the
// damage test overwrites.
Node sample_node() {
    Node n;
    n.node_type = NodeType::RULE;
    n.node_id = 4242;
    n.name = "ten_bytes!";
    n.data = Bytes(20, 0xAB);
    n.edges = {{4242, 7, LinkType::PART_OF}, {4242, 65535, LinkType::EXEMPLIFIES}};
    return n;
}

TEST(SchemaTest, EnumerationNamesAndNumbersAreFixed) {
    EXPECT_EQ(name_of(NodeType::EXAMPLE), "EXAMPLE");
    EXPECT_EQ(static_cast<int>(node_type_from_name("PRINCIPLE")), 5);
    EXPECT_EQ(static_cast<int>(link_type_from_name("EXEMPLIFIES")), 8);
    EXPECT_EQ(name_of(CompressionLevel::PRINCIPLE), "PRINCIPLE");
    EXPECT_EQ(static_cast<int>(compression_level_from_name("EXAMPLE")), 0);
    EXPECT_EQ(static_cast<int>(step_type_from_name("ASSIGN")), 6);
    EXPECT_THROW(step_type_from_name("JUMP"), FormatError);
    EXPECT_THROW(node_type_from_number(8), FormatError);
    EXPECT_THROW(link_type_from_number(0), FormatError);
}

TEST(SchemaTest, NodeWithTenByteNameTwentyDataBytesAndTwoEdgesIsFortyEightBytesAtAnyOffset) {
    const Node n = sample_node();
    const Bytes b = n.to_bytes();
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(n.byte_size(), 48u);
    // Different offsets show that the consumed count is measured from the node's start, not from
    // the buffer's.
    for (std::size_t pad : {0u, 1u, 7u}) {
        Bytes framed(pad, 0x55);
        framed.insert(framed.end(), b.begin(), b.end());
        framed.push_back(0x99);  // trailing bytes are not part of the node
        const auto [back, used] = Node::from_bytes(framed, pad);
        EXPECT_EQ(used, 48u);
        EXPECT_EQ(back.node_type, n.node_type);
        EXPECT_EQ(back.node_id, n.node_id);
        EXPECT_EQ(back.name, n.name);
        EXPECT_EQ(back.data, n.data);
        EXPECT_EQ(back.edges, n.edges);
        // Confidence and compression level are not in the byte form, so they come back at their
        // defaults.
        EXPECT_EQ(back.confidence, 1.0);
        EXPECT_EQ(back.compression_level, CompressionLevel::EXAMPLE);
    }
}

TEST(SchemaTest, LongNameIsCutAtAWholeCharacter) {
    Node n;
    n.name = "a" + thai(100);  // 301 bytes
    const Bytes b = n.to_bytes();
    // Byte 3 is the name length, after one type byte and two id bytes. The cut keeps 1 + 84 × 3 =
    // 253 bytes, since an 85th character would need 256.
    EXPECT_EQ(b[3], 253);
    const auto [back, used] = Node::from_bytes(b);
    EXPECT_EQ(back.name, "a" + thai(84));
    EXPECT_EQ(used, b.size());
    EXPECT_EQ(n.byte_size(), b.size());
}

TEST(SchemaTest, OversizedFieldsFailWithTheirMessages) {
    Node n;
    // Exactly 65535 bytes still encode; the one added next crosses the limit.
    n.data = Bytes(65535, 1);
    EXPECT_EQ(n.to_bytes().size(), 8u + 65535u);
    n.data.push_back(1);
    try {
        n.to_bytes();
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Data too large: 65536 bytes (max 65535)");
    }
    Node many;
    many.edges.assign(65536, Edge{});
    try {
        many.to_bytes();
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Too many edges: 65536 (max 65535)");
    }
    Node big_id;
    big_id.node_id = 65536;
    EXPECT_THROW(big_id.to_bytes(), FormatError);
}

TEST(SchemaTest, NumbersTakeTheSmallestSize) {
    struct Case {
        std::uint64_t value;
        std::size_t size;
    };
    // Values on both sides of each width border; the expected sizes include the size byte, so
    // 65536 takes 1 + 4.
    for (const Case c : {Case{0, 2}, Case{255, 2}, Case{256, 3}, Case{65535, 3}, Case{65536, 5},
                         Case{4294967295ull, 5}, Case{4294967296ull, 9}, Case{~0ull, 9}}) {
        const Bytes b = encode_number(c.value);
        EXPECT_EQ(b.size(), c.size) << c.value;
        Bytes framed{0xEE};
        framed.insert(framed.end(), b.begin(), b.end());
        EXPECT_EQ(decode_number(framed, 1), std::make_pair(c.value, c.size));
    }
    try {
        decode_number(Bytes{3, 0, 0, 0});
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Invalid number size: 3");
    }
    EXPECT_THROW(decode_number(Bytes{4, 0, 0}), FormatError);  // value cut short
}

TEST(SchemaTest, ListsRoundTripAndRefuseLengthsPastTheEnd) {
    // An empty item, a short one, and one of 300 bytes whose length needs both bytes of its field.
    const std::vector<Bytes> items = {{}, {1, 2, 3}, Bytes(300, 9)};
    const Bytes b = encode_list(items);
    EXPECT_EQ(decode_list(b), std::make_pair(items, b.size()));
    // The first item reads as the single byte 7; the second then finds no bytes left for its
    // length.
    Bytes lying = {0xFF, 0xFF, 0x00, 0x01, 0x07};  // claims 65535 items, holds one
    EXPECT_THROW(decode_list(lying), FormatError);
    EXPECT_THROW(decode_list(Bytes{0x00, 0x01, 0x00, 0x09, 1}), FormatError);
    // The offset lies past the end, so the failure comes before any count is read.
    EXPECT_THROW(decode_list(Bytes{0x00}, 3), FormatError);
}

TEST(SchemaTest, ContrastEntryRoundTripsWithAbsentRule) {
    ContrastEntry c;
    c.concept_id = 12;
    c.correct = {{3, "ถูกเพราะ"}, {4, "ok"}};
    c.wrong = {{9, "ผิด"}};
    c.boundary = "ขอบเขต";
    const Bytes b = c.to_bytes();
    // The rule id is the last field, so an absent one shows as FF FF at the very end.
    EXPECT_EQ(b[b.size() - 2], 0xFF);
    EXPECT_EQ(b[b.size() - 1], 0xFF);
    auto [back, used] = ContrastEntry::from_bytes(b);
    EXPECT_EQ(used, b.size());
    EXPECT_EQ(back.correct, c.correct);
    EXPECT_EQ(back.wrong, c.wrong);
    EXPECT_EQ(back.boundary, c.boundary);
    EXPECT_FALSE(back.rule_id.has_value());
    // An explicit 65535 shares its bytes with the absent marker and therefore reads back as no
    // rule.
    c.rule_id = 65535;
    EXPECT_FALSE(ContrastEntry::from_bytes(c.to_bytes()).first.rule_id.has_value());
    c.rule_id = 77;
    EXPECT_EQ(ContrastEntry::from_bytes(c.to_bytes()).first.rule_id, 77);
    // One more than a one-byte count can hold.
    c.correct.assign(256, {1, ""});
    EXPECT_THROW(c.to_bytes(), FormatError);
}

TEST(SchemaTest, DamagedBytesFailCleanly) {
    const Bytes good = sample_node().to_bytes();
    // Every proper prefix, from 0 to 47 bytes, must throw, so a cut in any field is noticed.
    for (std::size_t len = 0; len < good.size(); ++len)
        EXPECT_THROW(Node::from_bytes(ByteView(good).first(len)), FormatError) << len;
    Bytes bad_type = good;
    bad_type[0] = 9;
    EXPECT_THROW(Node::from_bytes(bad_type), FormatError);
    Bytes bad_link = good;
    // The last byte is the second edge's link type, and link types start at 1.
    bad_link[good.size() - 1] = 0;
    EXPECT_THROW(Node::from_bytes(bad_link), FormatError);
    Bytes bad_utf8 = good;
    // Byte 4 is the first of the name; 0xFF occurs nowhere in valid UTF-8.
    bad_utf8[4] = 0xFF;
    EXPECT_THROW(Node::from_bytes(bad_utf8), FormatError);
    Bytes huge_edges = good;
    // The count claims 65282 edges while ten bytes remain, so the length check fails before any
    // edge is read.
    huge_edges[6 + 10 + 20] = 0xFF;  // edge count 0xFF02
    EXPECT_THROW(Node::from_bytes(huge_edges), FormatError);
    EXPECT_THROW(Node::from_bytes(good, good.size() + 1), FormatError);
    // The first two bytes of a three-byte character, with the third missing.
    EXPECT_THROW(decode_text(Bytes{0xE0, 0xB8}), FormatError);
}

}  // namespace
}  // namespace pipeline::brain::v2::store
