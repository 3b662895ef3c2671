// The answer engine end to end through the process-wide adapter, on a small knowledge fixture in a
// temporary installation root. Its own test program: the adapter and its singletons are built once per
// process, and here nothing else builds them first.

#include <gtest/gtest.h>

#include <memory>

#include "common/fs.h"
#include "common/json.h"
#include "common/test_support.h"
#include "pipeline/brain/v3/adapter.h"
#include "pipeline/brain/v3/adaptive_compression.h"
#include "pipeline/brain/v3/composite_embedding.h"
#include "pipeline/brain/v3/kb_store.h"
#include "pipeline/brain/v3/retriever.h"

namespace pipeline::brain::v3 {
namespace {

TEST(AnswerFlowTest, StoredKnowledgeIsRetrievedAndComposed) {
    common::testing::TempRoot root;
    const common::Json knowledge = {
        {"k1",
         {{"question", "ดาวหางฮัลเลย์"},
          {"answer", "ดาวหางฮัลเลย์เป็นดาวหางคาบสั้นที่มองเห็นได้ด้วยตาเปล่าจากโลกทุก 75 ถึง 76 ปี"}}},
        {"k2", {{"question", "ปลาการ์ตูน"}, {"answer", "ปลาการ์ตูนอาศัยอยู่กับดอกไม้ทะเลในแนวปะการังน้ำตื้น"}}},
    };
    common::write_atomic(root.path() / "data" / KNOWLEDGE_MEMORY_FILE,
                         common::dumps(knowledge, {.ensure_ascii = false}));

    const std::string question = "ดาวหางฮัลเลย์ คืออะไร";
    const common::Json r = get_roreze3_adapter().ask(question, "s1");
    ASSERT_FALSE(r.contains("error")) << r.dump();
    const auto stages = r["stages"].get<std::vector<std::string>>();
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages[stages.size() - 2], "retrieve");
    EXPECT_EQ(stages.back(), "compose");
    EXPECT_NE(r["answer"].get<std::string>().find("ดาวหางคาบสั้น"), std::string::npos) << r["answer"];
    EXPECT_TRUE(r["answer"].get<std::string>().ends_with("ครับ"));
    EXPECT_GE(r["signals"].get<int>(), 1);

    // The confidence is the first signal's strength.
    CompositeEmbeddingEngine& engine = get_engine();
    const CompositeVector vec = engine.embed(question);
    const auto signals = V3Retriever(get_kb_store(), std::make_shared<AdaptiveCompressionManager>(), &engine)
                             .retrieve(question, &vec, 5);
    ASSERT_FALSE(signals.empty());
    EXPECT_DOUBLE_EQ(r["confidence"].get<double>(), signals.front().strength);

    const common::Json none = get_roreze3_adapter().ask("ดาวเคราะห์นอกระบบ คืออะไร", "s2");
    EXPECT_EQ(none["confidence"], 0.0);
    EXPECT_EQ(none["stages"].back(), "compose");
    EXPECT_TRUE(none["answer"].get<std::string>().starts_with("ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ"))
        << none["answer"];

    const common::Json stats = get_roreze3_adapter().stats();
    EXPECT_EQ(stats["total_dim"], TOTAL_DIM);
    EXPECT_EQ(stats["compression"]["total_entries"], 0);
    EXPECT_EQ(stats["learning"]["background"]["total_clusters"], 0);  // nothing calls on_query yet
    EXPECT_EQ(stats["evolution"]["routes"]["history_size"], 2);       // both questions were reported
    EXPECT_EQ(stats["num_axes"], NUM_AXES);
}

}  // namespace
}  // namespace pipeline::brain::v3
