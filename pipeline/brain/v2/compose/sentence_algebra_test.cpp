/*
 * Pins composed Thai text word for word, so the expectations depend on the wording and order of
 * the algebra tables as well as on the code. Section templates are drawn at random, so tests run a
 * range of fixed seeds against the allowed texts or search past the drawn opening. Connector
 * choice in paragraphs involves no draw and is checked exactly. One test shares a single object
 * between threads to check that paragraphs keep separate counts.
 */
#include "pipeline/brain/v2/compose/sentence_algebra.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace pipeline::brain::v2::compose {
namespace {

FactShard shard(std::string content, std::string type, std::string source = "", int64_t order = 0) {
    FactShard s;
    s.content = std::move(content);
    s.shard_type = std::move(type);
    s.source_id = std::move(source);
    s.order = order;
    return s;
}

bool one_of(const std::string& text, const std::set<std::string>& options) { return options.count(text) > 0; }

// A lone shard returns before any template is drawn, so the seed has no influence. No source means
// no bracket, and no shards mean an empty string.
TEST(SentenceAlgebraTest, SingleShardIsItsContentWithItsCitation) {
    SentenceAlgebra algebra(nullptr, 1);
    EXPECT_EQ(algebra.compose_answer({shard("ดาวอังคารเป็นดาวเคราะห์", "definition", "KB#42")}),
              "ดาวอังคารเป็นดาวเคราะห์ [แหล่ง: KB#42]");
    EXPECT_EQ(algebra.compose_answer({shard("ดาวอังคารเป็นดาวเคราะห์", "definition")}), "ดาวอังคารเป็นดาวเคราะห์");
    EXPECT_EQ(algebra.compose_answer({}), "");
    EXPECT_EQ(algebra.compose_paragraph({}, "WHY"), "");
}

// Both causes fall into one section, so a plain space joins them and the connector stands only
// before the first.
TEST(SentenceAlgebraTest, WhyAnswerPutsTheThesisBeforeTheCauses) {
    const std::vector<FactShard> shards = {shard("ฝนเป็นน้ำที่ตกจากฟ้า", "definition", "A"),
                                           shard("ไอน้ำลอยขึ้นไปรวมตัวเป็นเมฆ", "cause", "B"),
                                           shard("เมฆเย็นลงจนหยดน้ำหนักขึ้น", "cause", "C")};
    const std::string causes = "ไอน้ำลอยขึ้นไปรวมตัวเป็นเมฆ [แหล่ง: B] เมฆเย็นลงจนหยดน้ำหนักขึ้น [แหล่ง: C]";
    for (uint64_t seed = 0; seed < 8; ++seed) {
        SentenceAlgebra algebra(nullptr, seed);
        // The hook is empty and the thesis comes out as bare content or with a short lead, hence
        // two allowed texts. The lower-case "why" also covers the upper-casing of the type.
        EXPECT_TRUE(one_of(algebra.compose_answer(shards, "why", "ฝน"),
                           {"ฝนเป็นน้ำที่ตกจากฟ้า [แหล่ง: A] เนื่องจาก " + causes,
                            "คำตอบสั้นๆ คือ ฝนเป็นน้ำที่ตกจากฟ้า [แหล่ง: A] เนื่องจาก " + causes}));
    }
    // A third section takes the plan's second family.
    std::vector<FactShard> more = shards;
    // The empty hook does not count: evidence is the third text, so i = 2 picks family index 1.
    more.push_back(shard("ฝนตกชุกในฤดูมรสุม", "evidence"));
    SentenceAlgebra algebra(nullptr, 3);
    const std::string text = algebra.compose_answer(more, "WHY", "ฝน");
    EXPECT_NE(text.find(causes + " กล่าวคือ ฝนตกชุกในฤดูมรสุม"), std::string::npos) << text;
}

// Five filled sections need four connectors. The plan asks for the contrast family first and
// third; by then its first connector has a count of 1, so the next one with 0 is chosen.
TEST(SentenceAlgebraTest, CompareRotatesTheContrastFamilyLeastUsedFirst) {
    const std::vector<FactShard> shards = {
        shard("แมวและสุนัขเป็นสัตว์เลี้ยง", "definition"), shard("ทั้งคู่มีขน", "similarity"),
        shard("แมวชอบอยู่ลำพัง", "difference"),        shard("สุนัขชอบเดินเล่น", "example"),
        shard("เลือกตามนิสัยของผู้เลี้ยง", "summary"),
    };
    SentenceAlgebra algebra(nullptr, 5);
    const std::string text = algebra.compose_answer(shards, "COMPARE", "สัตว์เลี้ยง");
    const auto a = text.find("อย่างไรก็ตาม ทั้งคู่มีขน");
    const auto b = text.find("นอกจากนี้ แมวชอบอยู่ลำพัง");
    const auto c = text.find("ในทางกลับกัน สุนัขชอบเดินเล่น");
    const auto d = text.find("กล่าวโดยสรุป เลือกตามนิสัยของผู้เลี้ยง");
    // Checked before the comparisons because npos is the largest size_t: a missing last piece
    // would pass `EXPECT_LT(c, d)`.
    ASSERT_NE(a, std::string::npos) << text;
    ASSERT_NE(b, std::string::npos) << text;
    ASSERT_NE(c, std::string::npos) << text;
    ASSERT_NE(d, std::string::npos) << text;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    // Counts start afresh with every paragraph.
    EXPECT_NE(algebra.compose_answer(shards, "COMPARE").find("อย่างไรก็ตาม ทั้งคู่มีขน"), std::string::npos);
}

TEST(SentenceAlgebraTest, ShardsLandInTheirPlansSections) {
    SentenceAlgebra algebra(nullptr, 2);
    // "related" is not a HOW type: it goes to the middle section, tips, after the steps.
    EXPECT_EQ(algebra.compose_answer({shard("ตั้งน้ำให้เดือด", "step"), shard("ชาเขียวก็ชงได้", "related")}, "HOW"),
              "ตั้งน้ำให้เดือด ขั้นแรก ชาเขียวก็ชงได้");
    // A type without a plan uses GENERAL, where every shard lands in the detail section.
    EXPECT_EQ(algebra.compose_answer({shard("ข้อหนึ่ง", "definition", "X"), shard("ข้อสอง", "step")}, "WHO"),
              "ข้อหนึ่ง [แหล่ง: X] ข้อสอง");
    // Both sources are set but `false` drops them, and two shards of one section take no
    // connector.
    EXPECT_EQ(algebra.compose_paragraph({shard("ข้อหนึ่ง", "cause", "X"), shard("ข้อสอง", "cause", "Y")},
                                        "general", "", false),
              "ข้อหนึ่ง ข้อสอง");
}

// The prerequisite shard can be written three ways: after either of two lead-ins on the topic, or
// as bare content. Its own text and source must appear in each.
TEST(SentenceAlgebraTest, TemplatesWithoutContentAreFollowedByTheShard) {
    const std::vector<FactShard> shards = {shard("ใช้ไฟฟ้าน้อย", "prerequisite", "K1"),
                                           shard("เสียบปลั๊ก", "step")};
    std::set<std::string> seen;
    // Collects over many seeds because one seed shows one wording. If the three are equally
    // likely, 40 draws miss one with a chance of about 3 * (2/3)^40, below one in a million.
    for (uint64_t seed = 0; seed < 40; ++seed) {
        SentenceAlgebra algebra(nullptr, seed);
        seen.insert(algebra.compose_answer(shards, "HOW", "พัดลม"));
    }
    const std::set<std::string> expected = {
        "พัดลมเป็นเรื่องที่ควรทำความเข้าใจ ใช้ไฟฟ้าน้อย [แหล่ง: K1] ขั้นแรก เสียบปลั๊ก",
        "เมื่อพูดถึงพัดลม ใช้ไฟฟ้าน้อย [แหล่ง: K1] ขั้นแรก เสียบปลั๊ก",
        "ใช้ไฟฟ้าน้อย [แหล่ง: K1] ขั้นแรก เสียบปลั๊ก",
    };
    EXPECT_EQ(seen, expected);
    SentenceAlgebra a(nullptr, 9), b(nullptr, 9);
    EXPECT_EQ(a.compose_answer(shards, "HOW"), b.compose_answer(shards, "HOW"));
    // `a` has advanced its generator above. The default topic shows only if this draw picks a
    // lead-in, so the check depends on the seed.
    EXPECT_NE(a.compose_answer(shards, "HOW").find("เรื่องนี้"), std::string::npos);
}

TEST(SentenceAlgebraTest, ShardsAreSortedByOrderKeepingTiesAsGiven) {
    SentenceAlgebra algebra(nullptr, 1);
    EXPECT_EQ(algebra.compose_answer(
                  {shard("สาม", "x", "", 2), shard("หนึ่ง", "x", "", 1), shard("สอง", "x", "", 1)}, "WHO"),
              "หนึ่ง สอง สาม");
}

TEST(SentenceAlgebraTest, ComposeSentenceFillsThePatternOrJoinsTheParts) {
    SentenceAlgebra algebra(nullptr, 1);
    const SentenceParts parts = {{"S", "ต้นไม้"}, {"V", "ใช้"}, {"R", "แสงแดด"}};
    // The pattern puts no space between S and V, which tells a filled template from the fallback's
    // spaces.
    EXPECT_EQ(algebra.compose_sentence(parts, "SVR"), "ต้นไม้ใช้ แสงแดด");
    EXPECT_EQ(algebra.compose_sentence(parts, "DEF"), "ต้นไม้ ใช้ แสงแดด");
    EXPECT_EQ(algebra.compose_sentence({{"S", "ฝน"}, {"D", ""}, {"C", "เมฆ"}}, "NOPE"), "ฝน เมฆ");
    EXPECT_EQ(algebra.compose_sentence({{"C", "ฝนตก"}, {"S", "ถนน"}, {"V", "เปียก"}, {"R", "ลื่น"}}, "CSVR"),
              "เนื่องจากฝนตก ถนนจึงเปียก ลื่น");
}

TEST(SentenceAlgebraTest, VaryReplacesTheFirstMatchingPairOnce) {
    SentenceAlgebra algebra(nullptr, 1);
    struct Case {
        const char* type;
        const char* in;
        const char* out;
    };
    // Each row allows at most one replacement: in the first, the second คือ stays. No row reaches
    // a random draw, so the seed is irrelevant.
    const Case cases[] = {
        {"formal", "น้ำคือชีวิต น้ำคือทุกสิ่ง ทำให้รอด", "น้ำหมายถึงชีวิต น้ำคือทุกสิ่ง ทำให้รอด"},
        {"formal", "ฝนตกเพราะเมฆ ดังนั้นเปียก", "ฝนตกเนื่องจากเมฆ ดังนั้นเปียก"},
        {"formal", "ไม่มีคำใดเลย", "ไม่มีคำใดเลย"},
        {"simple", "ส่งผลให้เปียก เนื่องจากฝน", "ส่งผลให้เปียก เพราะฝน"},
        {"simple", "น้ำหมายถึงชีวิต", "น้ำคือชีวิต"},
        {"simple", "ไม่มีคำใดเลย", "ไม่มีคำใดเลย"},
        {"rephrase", "ไม่มีคำใดเลย", "ไม่มีคำใดเลย"},
    };
    for (const auto& c : cases) EXPECT_EQ(algebra.vary(c.in, c.type), c.out) << c.in;
}

TEST(SentenceAlgebraTest, RephraseKeepsTheConnectorsFamily) {
    // The family of เพราะ without that word itself, since rephrasing must not hand back the same
    // connector.
    const std::set<std::string> others = {"เนื่องจาก",    "ด้วยเหตุที่", "สืบเนื่องจาก",
                                          "เพราะเหตุว่า", "เนื่องด้วย", "อันเนื่องมาจาก"};
    std::set<std::string> seen;
    for (uint64_t seed = 0; seed < 60; ++seed) {
        SentenceAlgebra algebra(nullptr, seed);
        const std::string out = algebra.vary("ถนนเปียกเพราะฝนตก");
        ASSERT_EQ(out.rfind("ถนนเปียก", 0), 0u) << out;
        ASSERT_EQ(out.size() >= std::string("ฝนตก").size(), true);
        // Sizes are bytes, three per Thai character: with เนื่องจาก the text has 24 + 27 + 12 = 63
        // bytes and the middle is substr(24, 27).
        const std::string middle =
            out.substr(std::string("ถนนเปียก").size(),
                       out.size() - std::string("ถนนเปียก").size() - std::string("ฝนตก").size());
        EXPECT_TRUE(others.count(middle)) << out;
        seen.insert(middle);
    }
    EXPECT_GT(seen.size(), 2u);
}

TEST(SentenceAlgebraTest, PlansAndPatternsAreListed) {
    SentenceAlgebra algebra;
    EXPECT_EQ(algebra.get_plan_for_type("why"),
              (std::vector<std::string>{"hook", "thesis", "cause_chain", "evidence", "summary"}));
    // GENERAL has four sections, so this also shows that the padding name is dropped.
    EXPECT_EQ(algebra.get_plan_for_type("WHO"),
              (std::vector<std::string>{"intro", "body", "detail", "summary"}));
    EXPECT_EQ(algebra.available_patterns().size(), 20u);
    EXPECT_EQ(algebra.available_patterns().front(), "SV");
    EXPECT_EQ(algebra.available_plans(),
              (std::vector<std::string>{"WHY", "HOW", "WHAT", "COMPARE", "IF", "LIST", "GENERAL"}));
    EXPECT_EQ(algebra.to_string(), "SentenceAlgebra(patterns=20, plans=7)");
}

TEST(SentenceAlgebraTest, ConcurrentParagraphsEachGetTheirOwnConnectorSequence) {
    const std::vector<FactShard> shards = {
        shard("ก", "definition"), shard("ข", "similarity"), shard("ค", "difference"),
        shard("ง", "example"),    shard("จ", "summary"),
    };
    // One object for all threads on purpose: with counts held in it, later paragraphs would start
    // at another connector.
    SentenceAlgebra algebra(nullptr, 11);
    std::vector<std::thread> threads;
    // One int per thread, so no two threads write the same element and no lock is needed; the
    // counts are read only after the joins.
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string text = algebra.compose_answer(shards, "COMPARE");
                const bool ok =
                    text.find("อย่างไรก็ตาม ข นอกจากนี้ ค ในทางกลับกัน ง กล่าวโดยสรุป จ") != std::string::npos;
                bad[t] += ok ? 0 : 1;
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int n : bad) EXPECT_EQ(n, 0);
}

TEST(SentenceAlgebraTest, FactShardRoundTripsThroughItsDictionary) {
    FactShard s = shard("ข้อ", "cause", "KB#1", 3);
    // Differs from the default 1.0, so a lost field would show. Dictionaries are compared because
    // FactShard has no `operator==`.
    s.confidence = 0.5;
    s.metadata = {{"k", 1}};
    const FactShard back = FactShard::from_dict(s.to_dict());
    EXPECT_EQ(back.to_dict(), s.to_dict());
    EXPECT_EQ(FactShard::from_dict(common::Json::object()).confidence, 1.0);
}

}  // namespace
}  // namespace pipeline::brain::v2::compose
