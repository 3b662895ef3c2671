#include "pipeline/brain/v2/store/reply_provenance.h"

#include <gtest/gtest.h>

namespace pipeline::brain::v2::store {
namespace {

TEST(ReplyProvenanceTest, EveryKindReadsBackAsWritten) {
    const ReplyProvenance cases[] = {
        ReplyProvenance::computed({"10", "5"}),
        ReplyProvenance::knowledge("kb:42", "capital of France"),
        ReplyProvenance::conversational("greeting"),
        ReplyProvenance::creative("the ocean"),
        ReplyProvenance::clock(),
        ReplyProvenance::composed({ReplyProvenance::knowledge("a", "x"), ReplyProvenance::computed({"2"})}),
    };
    for (const auto& p : cases) {
        auto back = ReplyProvenance::from_dict(p.to_dict());
        EXPECT_EQ(back.to_dict(), p.to_dict()) << p.to_dict().dump();
        EXPECT_TRUE(back.known());
    }
}

TEST(ReplyProvenanceTest, MissingOrDamagedProvenanceReadsAsUnknown) {
    const char* cases[] = {"null", "{}", "[]", R"({"kind": 3})", R"({"kind": "oracle"})", R"("computed")"};
    for (const char* text : cases) {
        auto p = ReplyProvenance::from_dict(common::Json::parse(text));
        EXPECT_EQ(p.kind, ProvenanceKind::Unknown) << text;
        EXPECT_FALSE(p.known()) << text;
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::store
