/*
 * Checks that a reply's provenance survives its JSON form and that damaged JSON is read without an
 * error. Values from the factory functions go through to_dict and from_dict, while hand-written
 * JSON goes straight into from_dict to cover input that no factory builds. The tests share no
 * state, so each can run alone.
 */
#include "pipeline/brain/v2/store/reply_provenance.h"

#include <gtest/gtest.h>

namespace pipeline::brain::v2::store {
namespace {

TEST(ReplyProvenanceTest, EveryKindReadsBackAsWritten) {
    const ReplyProvenance cases[] = {
        ReplyProvenance::computed({"10", "5"}, {"/"}, "2"),
        [] {
            // Two operands need two places here: a list of another length would read back as
            // absent and the comparison below would fail.
            ReplyProvenance p = ReplyProvenance::computed({"7", "9"}, {"compare"}, "9", "word");
            p.operand_places = {5, 10};
            p.set_aside = {{"2024", "the year says when"}};
            return p;
        }(),
        ReplyProvenance::knowledge("kb:42", "capital of France"),
        ReplyProvenance::knowledge("kb:43", "ญี่ปุ่น|Japan", "capital"),
        ReplyProvenance::knowledge("kb:44", "ภูเขา|mountain", "highest", "โลก|world"),
        [] {
            ReplyProvenance p = ReplyProvenance::creative("ทะเล");
            p.generic = true;
            return p;
        }(),
        ReplyProvenance::conversational("greeting"),
        ReplyProvenance::creative("the ocean"),
        ReplyProvenance::clock(),
        ReplyProvenance::composed({ReplyProvenance::knowledge("a", "x"), ReplyProvenance::computed({"2"}, {}, "4")}),
    };
    for (const auto& p : cases) {
        // The struct has no operator==, so the JSON forms are compared; the dump names the case
        // that failed.
        auto back = ReplyProvenance::from_dict(p.to_dict());
        EXPECT_EQ(back.to_dict(), p.to_dict()) << p.to_dict().dump();
        EXPECT_TRUE(back.known());
    }
}

// Places that do not pair one with each operand say nothing reliable, and a set-aside number without a
// reason is no declaration: both read as absent, so the gate judges without them.
TEST(ReplyProvenanceTest, UnpairedPlacesAndUnreasonedSetAsidesReadAsAbsent) {
    // One place for two operands drops the places. Of three set-aside items, the first has no
    // reason and the last is not an object, so just "7" stays.
    const auto p = ReplyProvenance::from_dict(common::Json::parse(
        R"({"kind": "computed", "operands": ["1", "2"], "operand_places": [0], "value": "3",)"
        R"( "set_aside": [{"text": "2024"}, {"text": "7", "reason": "a page number"}, 5]})"));
    EXPECT_TRUE(p.operand_places.empty());
    ASSERT_EQ(p.set_aside.size(), 1u);
    EXPECT_EQ(p.set_aside.front().text, "7");
    EXPECT_EQ(p.value, "3");
}

TEST(ReplyProvenanceTest, MissingOrDamagedProvenanceReadsAsUnknown) {
    // The last case is a bare JSON string: a valid kind name counts only under "kind" in an
    // object.
    const char* cases[] = {"null", "{}", "[]", R"({"kind": 3})", R"({"kind": "oracle"})", R"("computed")"};
    for (const char* text : cases) {
        auto p = ReplyProvenance::from_dict(common::Json::parse(text));
        EXPECT_EQ(p.kind, ProvenanceKind::Unknown) << text;
        EXPECT_FALSE(p.known()) << text;
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::store
