/*
 * Pins the numbers and rules of composite embeddings, from the axis registry up to the whole
 * engine. The first tests build vectors by hand or call the free functions directly, so a wrong
 * axis, byte count or cosine shows up apart from the engine. The fixture tests then send text
 * through the engine's embed and compare the resulting vectors with its two similarities. They
 * share a temporary directory and one encoder, which the engine uses unless a damaged encoder file
 * makes it change to the hash embedding.
 */
#include "pipeline/brain/v3/composite_embedding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/test_support.h"
#include "pipeline/brain/v3/triple_encoder.h"

namespace pipeline::brain::v3 {
namespace {

namespace fs = std::filesystem;

TEST(AxisRegistryTest, HoldsSixtyFourAxesWithTheirNamesTiersAndSamples) {
    const auto& reg = axis_registry();
    ASSERT_EQ(reg.size(), 64u);
    // Ids start at 1 while indexes start at 0. Comparing addresses also proves the names distinct:
    // with a repeated name, the lookup could return only one of the two rows and the other would
    // fail.
    for (std::size_t i = 0; i < reg.size(); ++i) {
        EXPECT_EQ(reg[i].id, static_cast<int>(i) + 1);
        EXPECT_FALSE(reg[i].description.empty()) << reg[i].id;
        EXPECT_EQ(axis_by_name(reg[i].name), &reg[i]);
    }
    struct Case {
        int id;
        std::string_view name;
        CompressionTier tier;
        AxisGroup group;
    };
    const Case cases[] = {
        {1, "semantic", CompressionTier::DENSE, AxisGroup::CORE_COGNITIVE},
        {3, "attractor", CompressionTier::DENSE, AxisGroup::CORE_COGNITIVE},
        {4, "intent", CompressionTier::SPARSE, AxisGroup::CORE_COGNITIVE},
        {8, "trust", CompressionTier::SCALAR, AxisGroup::EMOTIONAL_SOCIAL},
        {13, "logic", CompressionTier::MEDIUM, AxisGroup::REASONING},
        {19, "source", CompressionTier::SPARSE, AxisGroup::KNOWLEDGE},
        {24, "breadth", CompressionTier::MEDIUM, AxisGroup::KNOWLEDGE},
        {25, "health", CompressionTier::SPARSE, AxisGroup::DYNAMIC},
        {48, "dyn_reserved", CompressionTier::ZERO, AxisGroup::DYNAMIC},
        {55, "genius_match", CompressionTier::SPARSE, AxisGroup::META},
        {57, "language_vec", CompressionTier::SPARSE, AxisGroup::META},
        {60, "delta_norm", CompressionTier::SCALAR, AxisGroup::META},
        {64, "meta_reserved4", CompressionTier::ZERO, AxisGroup::META},
    };
    for (const auto& c : cases) {
        const AxisDef* a = axis_by_id(c.id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->name, c.name);
        EXPECT_EQ(a->tier, c.tier) << c.id;
        EXPECT_EQ(a->group, c.group) << c.id;
    }
    // The four counts add up to 28, which leaves 36 of the 64 axes to tiers not counted here.
    // Moving an axis between tiers changes its byte cost and how it is compared.
    int dense = 0, medium = 0, scalar = 0, zero = 0;
    for (const auto& a : reg) {
        dense += a.tier == CompressionTier::DENSE;
        medium += a.tier == CompressionTier::MEDIUM;
        scalar += a.tier == CompressionTier::SCALAR;
        zero += a.tier == CompressionTier::ZERO;
    }
    EXPECT_EQ(dense, 3);
    EXPECT_EQ(medium, 7);
    EXPECT_EQ(scalar, 9);
    EXPECT_EQ(zero, 9);
    EXPECT_EQ(axis_by_id(8)->description, "source reliability score");
    EXPECT_EQ(axis_by_id(22)->description, "knowledge recency score");
    EXPECT_EQ(axis_by_id(53)->description, "FreeEnergy confidence score");
    EXPECT_EQ(axis_by_id(56)->description, "session-specific context (not persisted)");
    EXPECT_EQ(axis_by_id(58)->description, "entry version (for update tracking)");
    EXPECT_EQ(axis_by_id(25)->description, "สุขภาพ/การแพทย์");
    // The ids just outside 1 to 64 and an unknown name give null instead of a neighbouring axis.
    EXPECT_EQ(axis_by_id(0), nullptr);
    EXPECT_EQ(axis_by_id(65), nullptr);
    EXPECT_EQ(axis_by_name("nonsense"), nullptr);
}

TEST(CompositeVectorTest, AxesKeepInsertionOrderAndUnknownNamesSetNothing) {
    CompositeVector v("e1");
    v.set_axis(6, AxisMap{{1, 0.5}});
    v.set_axis(1, AxisList{1.0, 0.0});
    v.set_axis(53, 0.5);
    v.set_axis(6, AxisMap{{2, 1.0}});  // replaced in place
    v.set_axis(22, std::monostate{});  // no data
    // Axis 6 keeps its first place although it was set again last, and 22 is missing because a
    // monostate value does not make an axis active.
    EXPECT_EQ(v.active_axes(), (std::vector<int>{6, 1, 53}));
    EXPECT_EQ(std::get<AxisMap>(*v.get_axis(6)), (AxisMap{{2, 1.0}}));
    v.set_axis_by_name("no_such_axis", 1.0);
    EXPECT_EQ(v.get_axis_by_name("no_such_axis"), nullptr);
    // The name resolves to axis 8. In the byte sum below, the one-entry map on axis 6 costs 5,
    // axis 1 costs 4096, and the scalars on axes 53 and 8 cost 4 each.
    v.set_axis_by_name("trust", 0.9);
    EXPECT_EQ(std::get<double>(*v.get_axis(8)), 0.9);
    // A short list still counts as a whole dense axis; the axis without data adds nothing.
    EXPECT_EQ(v.memory_bytes(), 5u + 4096u + 4u + 4u);
}

TEST(CompositeCosineTest, ComparesTierByTier) {
    CompositeVector a("a"), b("b");
    // Only the first two elements enter the norm as well as the dot product: the extra 3.0 would
    // otherwise raise the squared norm of a by 9.
    a.set_axis(1, AxisList{1.0, 2.0, 3.0});
    b.set_axis(1, AxisList{1.0, 2.0});  // over the shorter length
    a.set_axis(4, AxisMap{{0, 1.0}});
    b.set_axis(4, AxisMap{{1, 1.0}});
    a.set_axis(53, 0.5);
    b.set_axis(53, 2.0);
    a.set_axis(6, AxisList{1.0});  // a list on a sparse axis: no contribution
    b.set_axis(6, AxisMap{{0, 1.0}});
    a.set_axis(49, 1.0);  // a ZERO axis never counts
    b.set_axis(49, 1.0);
    // dot = 1 + 4 + 0 + 1 = 6; |a|^2 = 5 + 1 + 0.25; |b|^2 = 5 + 1 + 4.
    EXPECT_NEAR(composite_cosine(a, b), 6.0 / (std::sqrt(6.25) * std::sqrt(10.0)), 1e-12);
    // Limited to axis 1, both sides reduce to (1, 2), so 5 / (√5 · √5) = 1. On axis 4 the maps
    // have no key in common, which makes the dot product 0.
    EXPECT_NEAR(composite_cosine(a, b, std::vector<int>{1}), 1.0, 1e-12);
    EXPECT_EQ(composite_cosine(a, b, std::vector<int>{4}), 0.0);

    CompositeVector c("c");
    c.set_axis(8, 1.0);
    EXPECT_EQ(composite_cosine(a, c), 0.0);  // no shared axis
}

TEST(EmbeddingMapsTest, IntentDomainAndLanguageFollowTheKeywords) {
    EXPECT_EQ(intent_map("ทำไมฟ้าสีฟ้า"), (AxisMap{{0, 1.0}}));
    EXPECT_EQ(intent_map("เปรียบเทียบราคาหุ้น"), (AxisMap{{1, 1.0}}));
    EXPECT_EQ(domain_map("เปรียบเทียบราคาหุ้น"), (AxisMap{{5, 1.0}}));
    EXPECT_EQ(domain_map("AI ช่วยอะไรได้บ้าง"), (AxisMap{{3, 1.0}}));
    // Lower-case "ai" hits the same slot as "AI" above. Each domain has one hit here, so both
    // equal the highest score and get 1.0.
    EXPECT_EQ(domain_map("ai และ gdp"), (AxisMap{{3, 1.0}, {5, 1.0}}));
    // Two health keywords against one science keyword: scaled by the highest.
    EXPECT_EQ(domain_map("โรคและวิตามินกับฟิสิกส์"), (AxisMap{{0, 1.0}, {1, 0.5}}));
    // Without a keyword the intent falls back to slot 7, while the domain map stays empty: there
    // is no default domain.
    EXPECT_EQ(intent_map(""), (AxisMap{{7, 1.0}}));
    EXPECT_TRUE(domain_map("").empty());
    // The three language slots are present even for empty text, so this map has a fixed number of
    // entries.
    EXPECT_EQ(language_map(""), (AxisMap{{0, 0.0}, {1, 0.0}, {2, 0.0}}));
    // Three Thai characters and three Latin letters give half each; the space does not lower the
    // shares.
    EXPECT_EQ(language_map("แมว cat"), (AxisMap{{0, 0.5}, {1, 0.5}, {2, 0.5}}));
}

TEST(HashEmbeddingTest, MatchesTheSha512Goldens) {
    struct Peak {
        int index;
        double value;
    };
    struct Case {
        const char* text;
        std::vector<Peak> peaks;
        // The expected number of elements that differ from zero; a negative value skips that
        // check.
        int above;
    };
    const Case cases[] = {
        {"abc", {{145, -0.335061}, {154, -0.335061}, {606, 0.335061}}, 88},
        {"", {{120, 0.281217}, {320, 0.281217}, {333, 0.281217}}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const AxisList v = hash_embedding(c.text);
        ASSERT_EQ(v.size(), 1024u);
        double sq = 0.0, peak = 0.0;
        int above = 0;
        for (double x : v) {
            sq += x * x;
            peak = std::max(peak, std::abs(x));
            // The threshold keeps tiny rounding residues from being counted as non-zero elements.
            above += std::abs(x) > 1e-6;
        }
        // The squares must add up to 1, so the embedding has unit length. The next check makes the
        // listed peaks the largest magnitudes in the vector, whatever their sign.
        EXPECT_NEAR(sq, 1.0, 1e-9);
        EXPECT_NEAR(peak, std::abs(c.peaks.front().value), 1e-6);
        for (const auto& p : c.peaks)
            EXPECT_NEAR(v[static_cast<std::size_t>(p.index)], p.value, 1e-6) << p.index;
        if (c.above >= 0) {
            EXPECT_EQ(above, c.above);
        }
    }
}

class EmbeddingEngineTest : public ::testing::Test {
  protected:
    // Must stay declared before dir, whose initializer reads it: members are initialized in
    // declaration order.
    common::testing::TempRoot root;
    fs::path dir = root.path() / "data" / "roreze3";
    // Engines get a pointer to this encoder. As a fixture member it outlives the engine each test
    // creates on its stack.
    TripleEncoder encoder;
};

TEST_F(EmbeddingEngineTest, EmbedFillsTheSevenAxesInOrder) {
    CompositeEmbeddingEngine engine(dir, &encoder);
    const CompositeVector v = engine.embed("");
    EXPECT_EQ(v.entry_id, "d41d8cd98f00");
    // Axes 5 and 6 are active even when their maps are empty, so they count towards density while
    // adding no bytes.
    EXPECT_EQ(v.active_axes(), (std::vector<int>{1, 4, 5, 6, 53, 57, 58}));
    EXPECT_DOUBLE_EQ(v.density(), 7.0 / 64.0);
    EXPECT_EQ(std::get<AxisMap>(*v.get_axis(4)), (AxisMap{{7, 1.0}}));
    EXPECT_EQ(std::get<AxisList>(*v.get_axis(1)).size(), 1024u);
    // An id passed by the caller replaces the one embed makes itself.
    EXPECT_EQ(engine.embed("x", "given").entry_id, "given");
    EXPECT_FALSE(engine.uses_hash_fallback());
    EXPECT_TRUE(encoder.is_ready());

    // Two intent slots, no domain: 4,096 + 10 + 0 + 0 + 4 + 15 + 4.
    const CompositeVector w = engine.embed("ทำไมต้องเทียบ");
    // The text holds keywords of two intents. A map entry costs 5 bytes, hence 10 for this axis
    // and 15 for the three language entries.
    EXPECT_EQ(std::get<AxisMap>(*w.get_axis(4)).size(), 2u);
    EXPECT_EQ(w.memory_bytes(), 4129u);
    // Empty maps add nothing to the dot product or to the norms, so the plain cosine of a vector
    // with itself stays 1. In the weighted mean below they score 0 but keep their weight in the
    // divisor: 5.4 / 5.6, about 0.964.
    EXPECT_NEAR(engine.cosine_similarity(w, w), 1.0, 1e-9);
    EXPECT_NEAR(engine.weighted_similarity(w, w), (5.0 + 0.3 + 0.1) / 5.6,
                1e-9);  // empty domains compare as 0
}

TEST_F(EmbeddingEngineTest, DamagedEncoderFileSwitchesToTheHashEmbeddingForGood) {
    fs::create_directories(dir);
    // The JSON breaks off inside an array, so it cannot be parsed. The temporary stream closes at
    // the end of this statement, so the text is on disk before the engine is constructed.
    std::ofstream(dir / NEURAL_FILE) << "{\"W1\": [[1, 2";
    CompositeEmbeddingEngine engine(dir, &encoder);
    EXPECT_TRUE(engine.uses_hash_fallback());
    // The engine gives up the encoder it was handed, although that object still exists in the
    // fixture.
    EXPECT_EQ(engine.encoder(), nullptr);
    const CompositeVector a = engine.embed("abc"), b = engine.embed("abd");
    EXPECT_EQ(std::get<AxisList>(*a.get_axis(1)), hash_embedding("abc"));
    // This value covers all axes the two vectors share, not the hash embedding on axis 1 alone.
    EXPECT_NEAR(engine.cosine_similarity(a, b), 0.918366945869, 1e-11);

    // Mending the file later changes nothing: vectors of one process stay comparable.
    std::ofstream(dir / NEURAL_FILE, std::ios::trunc) << "{\"word_to_idx\": {}}";
    // Setting the directory again does not end the fallback: the next embed must still return
    // exactly the hash values.
    engine.set_data_dir(dir);
    EXPECT_TRUE(engine.uses_hash_fallback());
    EXPECT_EQ(std::get<AxisList>(*engine.embed("abc").get_axis(1)), hash_embedding("abc"));
}

TEST_F(EmbeddingEngineTest, WeightedSimilarityIsTheWeightedMeanOfPresentAxes) {
    CompositeEmbeddingEngine engine(dir, &encoder);
    CompositeVector a("a"), b("b");
    a.set_axis(1, AxisList{1.0, 0.0});
    b.set_axis(1, AxisList{0.0, 1.0});
    a.set_axis(4, AxisMap{{2, 1.0}});
    b.set_axis(4, AxisMap{{2, 1.0}});
    a.set_axis(8, 1.0);  // weight 0 by default: ignored
    b.set_axis(8, 1.0);
    // Axis 1 is orthogonal and scores 0 with weight 5, axis 4 matches and scores 1 with weight
    // 0.3, so the mean is 0.3 / 5.3, about 0.057.
    EXPECT_NEAR(engine.weighted_similarity(a, b), 0.3 / 5.3, 1e-12);
    // Given weights replace the defaults altogether, so axis 1 drops out. The negative weight is
    // ignored; if it counted, the weights would cancel to 0 / 0.
    EXPECT_NEAR(engine.weighted_similarity(a, b, std::map<int, double>{{8, 1.0}, {4, -1.0}}), 1.0, 1e-12);
    // Neither vector has axis 22, so no weight is left to divide by and the result is 0.
    EXPECT_EQ(engine.weighted_similarity(a, b, std::map<int, double>{{22, 1.0}}), 0.0);
}

}  // namespace
}  // namespace pipeline::brain::v3
