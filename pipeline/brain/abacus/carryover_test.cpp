/*
 * Checks the carry-over gate against byte values worked out by hand from the built-in relations,
 * so changing a built-in weight, the rounding or the decay means recomputing the numbers here.
 * Tests make a fresh gate over their own setup, because propagate also learns and would shift the
 * matrix for later checks. Flags are switched through the setup's config, which the gate shares
 * and reads at each call, so a change takes effect on a gate already built.
 */
#include "pipeline/brain/abacus/carryover.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "pipeline/brain/abacus/accumulator.h"
#include "pipeline/brain/abacus/test_support.h"

namespace pipeline::brain::abacus {
namespace {

using testing::AbacusSetup;

AbacusContext context_with(Columns columns) {
    AbacusContext ctx;
    ctx.columns = std::move(columns);
    ctx.active_count = static_cast<int>(ctx.columns.size());
    return ctx;
}

// Dereferences without a check, so the name must be a real column.
std::size_t col(std::string_view name) { return *column_index(name); }

int amount_of(const Propagations& p, const std::string& key) {
    for (const auto& [k, v] : p) {
        if (k == key) return v;
    }
    // No carried amount is negative, so -1 can only mean that the pair is absent.
    return -1;
}

TEST(CarryoverGateTest, BuiltinRelationsAreSetBothWaysAsFlooredBytes) {
    AbacusSetup setup;
    CarryoverGate gate(setup.config);
    struct Case {
        const char* from;
        const char* to;
        int byte;
    };
    // The weights cover exact and rounded cases: 0.6 gives 153 exactly, while 0.5 gives 127.5 and
    // is stored as 127.
    const Case cases[] = {{"legal", "accounting", 153},   {"accounting", "business", 127},
                          {"accounting", "trading", 76},  {"architect", "structural", 204},
                          {"architect", "interior", 178}, {"medical", "lifestyle", 76}};
    for (const auto& c : cases) {
        EXPECT_EQ(gate.byte(col(c.from), col(c.to)), c.byte) << c.from << "->" << c.to;
        EXPECT_EQ(gate.byte(col(c.to), col(c.from)), c.byte) << c.to << "->" << c.from;
    }
    EXPECT_EQ(gate.stats(), (common::Json{{"graph_size_bytes", 576},
                                          {"non_zero_relations", 28},
                                          {"total_slots", 576},
                                          {"density", "9.7%"}}));
    const auto rel = gate.get_relations("architect");
    ASSERT_EQ(rel.size(), 5u);
    EXPECT_EQ(rel[0].first, "structural");
    EXPECT_EQ(rel[3].first, "electrical");  // 0.4 ties keep column order
    EXPECT_EQ(rel[4].first, "plumbing");
    EXPECT_TRUE(gate.get_relations("astrology").empty());
}

TEST(CarryoverGateTest, StrongColumnCarriesIntoRelatedOnesOverTwoPasses) {
    AbacusSetup setup;
    setup.config->flags.hebbian_learning = false;
    CarryoverGate gate(setup.config);
    auto ctx = context_with({{"architect", 220}});
    const auto amounts = gate.propagate(ctx);
    // structural: 24 in the first pass, 12 more in the second.
    EXPECT_EQ(amount_of(amounts, "architect->structural"), 12);
    // Interior gets 20 + 10 and landscape 14 + 7, each pass rounded down on its own. Electrical
    // and plumbing, at relation 0.4, come out lower and fall to the limit of four columns.
    EXPECT_EQ(ctx.columns,
              (Columns{{"architect", 220}, {"structural", 36}, {"interior", 30}, {"landscape", 21}}));
    EXPECT_EQ(ctx.active_count, 4);
    ASSERT_EQ(ctx.history.size(), 1u);
    EXPECT_EQ(ctx.history[0].module, "ABQ-CRY");
    EXPECT_EQ(ctx.history[0].data["final_columns"]["structural"], 36);

    // One below the lowest value that carries, so the context comes back with the column it had.
    auto weak = context_with({{"architect", 199}});
    EXPECT_TRUE(gate.propagate(weak).empty());
    EXPECT_EQ(weak.columns, (Columns{{"architect", 199}}));
}

TEST(CarryoverGateTest, NothingIsCarriedIntoIsolatedDomains) {
    AbacusSetup setup;
    CarryoverGate gate(setup.config);
    // At full weight this link would add 30 to legal in the first pass alone, more than the other
    // targets gain in both passes. If isolation failed, legal would take the fourth place and the
    // loop below would catch it.
    gate.set_relation("general", "legal", 1.0);
    auto ctx = context_with({{"science", 255}, {"accounting", 255}, {"general", 255}});
    gate.propagate(ctx);
    for (const auto& [name, value] : ctx.columns) EXPECT_FALSE(is_isolated(name)) << name;
}

TEST(CarryoverGateTest, HebbianLearningStrengthensCoActiveColumnsAndNormalisesRows) {
    AbacusSetup setup;
    CarryoverGate gate(setup.config);
    // Both values are too low to carry, so the matrix changes through learning alone. The pair has
    // no built-in relation and starts at 0.
    auto ctx = context_with({{"general", 150}, {"language", 140}});
    gate.propagate(ctx);
    EXPECT_EQ(gate.byte(col("general"), col("language")), 2);
    EXPECT_EQ(gate.byte(col("language"), col("general")), 2);
    // The first update also scales every built-in row above 255, so a row may stop mirroring its column.
    int architect_row = 0;
    for (std::size_t j = 0; j < NUM_COLUMNS; ++j) architect_row += gate.byte(col("architect"), j);
    EXPECT_LE(architect_row, 255);
    // The same link now differs by direction, 72 one way and 102 the other, because the two rows
    // have different sums (713 and 509).
    EXPECT_EQ(gate.byte(col("architect"), col("structural")), 204 * 255 / 713);
    EXPECT_EQ(gate.byte(col("structural"), col("architect")), 204 * 255 / (204 + 76 + 76 + 153));

    auto isolated = context_with({{"legal", 150}, {"accounting", 140}});
    const int before = gate.byte(col("legal"), col("accounting"));
    gate.propagate(isolated);
    // Legal is isolated, so the pair must not grow. The check is "at most" rather than "equal"
    // because the row scaling still runs and may lower a byte.
    EXPECT_LE(gate.byte(col("legal"), col("accounting")), before);
}

TEST(CarryoverGateTest, PruningCutsPairsBelowTheThresholdByte) {
    AbacusSetup setup;
    CarryoverGate gate(setup.config);
    // 4 and 5 lie on either side of the default threshold byte of 5. The weakest built-in is 76,
    // so the single cut reported is this pair, counted once for its two bytes.
    gate.set_byte(col("general"), col("science"), 4);
    gate.set_byte(col("science"), col("general"), 4);
    gate.set_byte(col("general"), col("creative"), 5);
    gate.set_byte(col("creative"), col("general"), 5);
    EXPECT_EQ(gate.prune_weak_edges(), 1);
    EXPECT_EQ(gate.byte(col("general"), col("science")), 0);
    EXPECT_EQ(gate.byte(col("science"), col("general")), 0);
    EXPECT_EQ(gate.byte(col("general"), col("creative")), 5);
    setup.config->flags.synaptic_pruning = false;
    // With the flag off, even a limit that would cut the built-ins removes nothing.
    EXPECT_EQ(gate.prune_weak_edges(0.9), 0);
}

TEST(CarryoverGateTest, BoostRaisesExistingRelationsBothWaysCapped) {
    AbacusSetup setup;
    CarryoverGate gate(setup.config);
    gate.boost("architect", 60);
    // 204 + 60 = 264 stops at 255, while 178 + 60 = 238 stays below the cap. The general byte
    // stays 0 because a boost does not create links.
    EXPECT_EQ(gate.byte(col("architect"), col("structural")), 255);
    EXPECT_EQ(gate.byte(col("structural"), col("architect")), 255);
    EXPECT_EQ(gate.byte(col("architect"), col("interior")), 238);
    EXPECT_EQ(gate.byte(col("architect"), col("general")), 0);
}

TEST(CarryoverGateTest, GraphFileRoundTripsAndWrongSizesAreIgnored) {
    AbacusSetup setup;
    {
        // The inner scopes end each gate's life, so the next one can know the added relation only
        // from the file.
        CarryoverGate gate(setup.config);
        gate.set_relation("general", "science", 0.5);
        gate.save();
    }
    EXPECT_EQ(std::filesystem::file_size(setup.file("carry_graph.bin")), 576u);
    {
        CarryoverGate gate(setup.config);
        EXPECT_EQ(gate.byte(col("science"), col("general")), 127);
    }
    for (std::size_t size : {575u, 577u}) {
        // The filler is non-zero, so even a partly copied file would show up as extra relations or
        // as a 7 between science and general.
        common::write_atomic(setup.file("carry_graph.bin"), std::string(size, '\x07'));
        CarryoverGate gate(setup.config);
        EXPECT_FALSE(gate.load()) << size;
        EXPECT_EQ(gate.stats()["non_zero_relations"], 28) << size;
        EXPECT_EQ(gate.byte(col("science"), col("general")), 0);
    }
}

TEST(CarryoverGateTest, TransferCandidatesRunFromAccurateDomainsToWeakerRelatedOnes) {
    AbacusSetup setup;
    CarryoverGate gate(setup.config);
    TrainingAccumulator acc(setup.config);
    auto set_accuracy = [&](const char* name, int queries, int successes) {
        // Writes straight into the accumulator's own entry through the returned pointer, so the
        // accuracy comes from these counts without recording any queries.
        auto* s = acc.get_stats(name);
        s->total_queries = queries;
        s->success_count = successes;
    };
    set_accuracy("business", 10, 9);   // 0.9
    set_accuracy("marketing", 10, 5);  // 0.5
    set_accuracy("legal", 10, 10);     // isolated: never a source
    set_accuracy("accounting", 10, 1);
    const auto candidates = gate.get_transfer_candidates(acc);
    // business -> marketing 0.7 qualifies; business -> trading 0.4 is too weak; 0.5 built-ins are
    // byte 127 (0.498) and stay below the bar.
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].from, "business");
    EXPECT_EQ(candidates[0].to, "marketing");
    // The reported weight is the stored byte over 255, about 0.698, and not the 0.7 from the
    // built-in table.
    EXPECT_NEAR(candidates[0].weight, 178 / 255.0, 1e-12);
    setup.config->flags.transfer_learning = false;
    EXPECT_TRUE(gate.get_transfer_candidates(acc).empty());
}

}  // namespace
}  // namespace pipeline::brain::abacus
