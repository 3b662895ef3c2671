/*
 * Exercises the quantizer first one step at a time and then as a whole maintenance run, with the
 * real accumulator, buffer, flash cache and carryover gate. The tests share a pattern: an
 * AbacusSetup supplies the config, data folder and clock, statistics or records are put straight
 * into the parts, and one quantizer call is checked through its result, the changed parts and the
 * files written. Two helpers prepare promotion: one seeds a pattern asked often enough, the other
 * stands in for the source of answers.
 */
#include "pipeline/brain/abacus/quantizer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs.h"
#include "common/hash.h"
#include "pipeline/brain/abacus/test_support.h"

namespace pipeline::brain::abacus {
namespace {

using testing::AbacusSetup;

// Records `hits` askings of one pattern over three traces in a column, then sets the column's accuracy.
void seed_pattern(TrainingAccumulator& acc, const std::string& hash, const std::string& column, int hits,
                  int64_t queries, int64_t successes) {
    // The trace number cycles through 0, 1 and 2, so 30 hits give ten askings from each of three
    // traces. At least three hits are needed for all three to occur.
    for (int i = 0; i < hits; ++i) {
        AbacusContext ctx;
        ctx.query_hash = hash;
        ctx.trace_id = "trace-" + std::to_string(i % 3);
        ctx.columns = {{column, 160}};
        acc.record(ctx);
    }
    // Replaces the totals that record() built up, so the column's accuracy is exactly successes /
    // queries whatever the number of hits.
    auto* s = acc.get_stats(column);
    s->total_queries = queries;
    s->success_count = successes;
}

AnswerSource answers_for(std::map<std::string, std::string> known) {
    // The map is moved into the closure, so the returned function owns its answers and may outlive
    // the caller's map. An unlisted hash yields nothing, which is the case of an unknown answer.
    return [known = std::move(known)](const std::string& hash) -> std::optional<v2::store::SourcedReply> {
        auto it = known.find(hash);
        if (it == known.end()) return std::nullopt;
        return v2::store::SourcedReply{it->second, v2::store::ReplyProvenance::knowledge(hash, "")};
    };
}

TEST(AbacusQuantizerTest, QuantizeBlendsAccuracyAndBeadsIntoColumnBytes) {
    AbacusSetup setup;
    TrainingAccumulator acc(setup.config);
    AbacusBuffer buffer(setup.config);
    AbacusQuantizer q(setup.config);
    // Only this column gets queries, so the result must hold a single key. The bead average comes
    // from 1600 / 10 = 160.
    auto* s = acc.get_stats("science");
    s->total_queries = 10;
    s->success_count = 8;
    s->total_confidence = 1600;
    s->ema_accuracy = 0.8;
    const auto out = q.quantize(acc, buffer);
    // base floor(0.8 x 255) = 204, bead 160 -> floor((7 x 204 + 3 x 160) / 10) = 190
    EXPECT_EQ(out, (common::Json{{"science",
                                  {{"accuracy", 0.8},
                                   {"base_weight", 204},
                                   {"avg_bead", 160},
                                   {"combined_8bit", 190},
                                   {"phase", "mental"}}}}));
    EXPECT_EQ(buffer.get_column("science"), 190);
    EXPECT_EQ(q.version(), 1);
    // The exact text pins the key order, the compact form and the time written as a floating-point
    // number.
    EXPECT_EQ(*common::read_text(setup.file("version.json")),
              R"({"version":1,"last_quantize":1700000000.0,"last_promote":0.0})");
    // A second quantizer on the same folder shows that the values come back from disk and not from
    // memory.
    AbacusQuantizer reread(setup.config);
    EXPECT_EQ(reread.version(), 1);
    EXPECT_EQ(reread.last_quantize(), 1700000000.0);
}

TEST(AbacusQuantizerTest, PromotionNeedsAnAccurateDomainAndAKnownAnswer) {
    struct Case {
        int64_t successes;  // of 100 queries in the column
        bool with_answer;
        bool promoted;
    };
    // The first case meets both conditions. The second fails on accuracy alone (0.89) and the
    // third on the absent answer alone, so each condition is seen to block by itself.
    for (const Case& c : {Case{95, true, true}, Case{89, true, false}, Case{95, false, false}}) {
        AbacusSetup setup;
        setup.config->flags.canary_deploy = false;
        TrainingAccumulator acc(setup.config);
        FlashLookup flash(setup.config);
        AbacusQuantizer q(setup.config);
        const std::string hash = common::sha256_hex("ภาษีมูลค่าเพิ่มคืออะไร");
        seed_pattern(acc, hash, "accounting", 30, 100, c.successes);
        const auto answers = c.with_answer ? answers_for({{hash, "ภาษีที่เก็บจากมูลค่าที่เพิ่มขึ้น"}}) : answers_for({});
        const auto promoted = q.promote_flash(acc, flash, answers);
        EXPECT_EQ(promoted.size(), c.promoted ? 1u : 0u) << c.successes << " " << c.with_answer;
        EXPECT_EQ(flash.total(), c.promoted ? 1u : 0u);
        if (c.promoted) {
            const auto& r = flash.tier(FlashTier::HOT).at(hash);
            // The confidence is the column's accuracy, 95 / 100, and the three sources come from
            // the three traces in seed_pattern().
            EXPECT_EQ(r.confidence, 0.95);
            EXPECT_EQ(r.sources, 3);
            EXPECT_EQ(r.domain, "accounting");
            EXPECT_EQ(q.last_promote(), setup.now);
        } else {
            // A run that promotes nothing must leave the time at its default.
            EXPECT_EQ(q.last_promote(), 0.0);
        }
    }
}

TEST(AbacusQuantizerTest, ConsolidationMergesEqualAnswersOfOneDomain) {
    AbacusSetup setup;
    FlashLookup flash(setup.config);
    AbacusQuantizer q(setup.config);
    auto add = [&](FlashTier tier, const std::string& text, const std::string& answer, double conf,
                   int64_t hits, const std::string& domain) {
        FlashRecord r;
        r.provenance = v2::store::ReplyProvenance::knowledge("test", "the question");
        r.pattern_hash = common::sha256_hex(text);
        r.answer = answer;
        r.confidence = conf;
        r.hits = hits;
        r.domain = domain;
        // Comes after the other fields are set, since it is given the signing key and the records
        // must verify as they stand.
        r.complete(setup.now, setup.config->signing_key);
        flash.put(tier, r);
    };
    // The survivor "b" is added second and from another tier than "a" and "c", so the merge must
    // go by confidence and not by the order of adding.
    add(FlashTier::WARM, "a", "same", 0.91, 2, "science");
    add(FlashTier::HOT, "b", "same", 0.97, 3, "science");
    add(FlashTier::COLD, "c", "same", 0.93, 4, "science");
    add(FlashTier::HOT, "d", "same", 0.99, 5, "trading");  // another domain: stays
    add(FlashTier::HOT, "e", "different", 0.95, 1, "science");
    EXPECT_EQ(q.consolidate(flash), 2);
    // Five records less two merged leave "b", "d" and "e".
    ASSERT_EQ(flash.total(), 3u);
    const auto& survivor = flash.tier(FlashTier::HOT).at(common::sha256_hex("b"));
    // The hits of all three equal answers are added: 3 + 4 + 2 = 9, while the confidence stays at
    // the highest, 0.97.
    EXPECT_EQ(survivor.hits, 9);
    EXPECT_EQ(survivor.confidence, 0.97);
    EXPECT_TRUE(survivor.verify(setup.config->signing_key));
    EXPECT_EQ(flash.find(common::sha256_hex("a")), nullptr);
    EXPECT_EQ(flash.find(common::sha256_hex("c")), nullptr);
    // A second run finds no equal answers left, so merging can be repeated without further change.
    EXPECT_EQ(q.consolidate(flash), 0);
}

TEST(AbacusQuantizerTest, ProbesRunThroughActivationAndLookupWithoutErrors) {
    AbacusSetup setup;
    AbacusBuffer buffer(setup.config);
    FlashLookup flash(setup.config);
    AbacusQuantizer q(setup.config);
    const auto out = q.run_adversarial_probes(buffer, flash);
    EXPECT_EQ(out["tested"], 6);
    EXPECT_EQ(out["errors"], 0);
    ASSERT_EQ(out["queries"].size(), 6u);
    // The legal word repeated 50 times has 300 code points and still lights one column, so
    // repetition does not add columns.
    EXPECT_EQ(out["queries"][1], (common::Json{{"query_len", 300}, {"flash_hit", false}, {"columns", 1}}));
    EXPECT_EQ(out["queries"][2]["query_len"], 2000);
    EXPECT_EQ(out["queries"][4]["columns"], 3);  // medical, legal, trading
    // Even the empty text activates one column instead of none.
    EXPECT_EQ(out["queries"][5], (common::Json{{"query_len", 0}, {"flash_hit", false}, {"columns", 1}}));
    // Probes go through the normal activation, so they count as seen queries too.
    EXPECT_EQ(buffer.queries_seen(), 6);
}

TEST(AbacusQuantizerTest, MaintenanceRunsEveryStepAndWritesItsFiles) {
    AbacusSetup setup;
    TrainingAccumulator acc(setup.config);
    AbacusBuffer buffer(setup.config);
    FlashLookup flash(setup.config);
    CarryoverGate gate(setup.config);
    AbacusQuantizer q(setup.config);
    const std::string hash = common::sha256_hex("what is a beam");
    // Accuracy 0.96 and 30 askings over three traces make this the one pattern that qualifies for
    // promotion.
    seed_pattern(acc, hash, "structural", 30, 100, 96);
    acc.get_stats("trading")->total_queries = 100;  // accuracy 0: tripped
    // The one relation low enough to be pruned, which accounts for the single pruned edge checked
    // below.
    gate.set_relation("general", "science", 3 / 255.0 + 1e-9);

    const auto results =
        q.run_maintenance(acc, buffer, flash, &gate, answers_for({{hash, "A horizontal member."}}));
    std::vector<std::string> keys;
    for (auto it = results.begin(); it != results.end(); ++it) keys.push_back(it.key());
    // The keys come back in the order they were added, so this list also pins the order of the
    // steps.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "quantized", "promoted", "decayed", "integrity_failed", "pruned_edges",
                        "circuit_breaker_disabled", "curriculum_priority", "canaries_promoted",
                        "transfer_candidates", "consolidated", "adversarial_results", "version"}));
    EXPECT_EQ(results["promoted"], common::Json::array({hash}));
    EXPECT_EQ(results["decayed"], 0);  // promoted this instant: nothing faded yet
    EXPECT_EQ(results["pruned_edges"], 1);
    EXPECT_EQ(results["circuit_breaker_disabled"], common::Json::array({"trading"}));
    EXPECT_TRUE(flash.is_domain_disabled("trading"));
    EXPECT_EQ(results["adversarial_results"]["errors"], 0);
    EXPECT_EQ(results["version"], 1);

    // The probes' last activation (the empty text) is what state.bin holds.
    const auto state = common::read_text(setup.file("state.bin"));
    ASSERT_TRUE(state);
    std::string expected(24, '\0');
    // The empty text lights only the general column, with the value 128; the other 23 bytes stay
    // zero.
    expected[*column_index("general")] = static_cast<char>(128);
    EXPECT_EQ(*state, expected);
    EXPECT_EQ(std::filesystem::file_size(setup.file("carry_graph.bin")), 576u);
    EXPECT_TRUE(std::filesystem::exists(setup.file("training.jsonl")));
    EXPECT_TRUE(std::filesystem::exists(setup.file("flash.jsonl")));

    const auto report = q.report(&acc, &flash);
    EXPECT_EQ(report["domain_phases"]["structural"]["queries"], 100);
    EXPECT_EQ(report["weak_domains"], common::Json::array({"trading"}));
    EXPECT_EQ(report["total_patterns"], 1);
    EXPECT_EQ(report["flash_stats"]["total"], 1);
    // Without an accumulator and a cache only the version and the two times are left.
    EXPECT_EQ(q.report().size(), 3u);
}

TEST(AbacusQuantizerTest, SwitchedOffStepsLeaveTheirKeysOut) {
    AbacusSetup setup;
    for (auto name : {"synaptic_pruning", "circuit_breaker", "curriculum_learning", "canary_deploy",
                      "transfer_learning", "sleep_consolidation", "adversarial_test"}) {
        setup.config->flags.set(name, false);
    }
    TrainingAccumulator acc(setup.config);
    AbacusBuffer buffer(setup.config);
    FlashLookup flash(setup.config);
    AbacusQuantizer q(setup.config);
    buffer.activate("tax");
    const auto results = q.run_maintenance(acc, buffer, flash);
    // The five keys that depend on no flag are quantized, promoted, decayed, integrity_failed and
    // version.
    EXPECT_EQ(results.size(), 5u);
    // With the probes off, nothing activates the buffer after "tax", and quantize() leaves the
    // column alone because the accumulator has no queries. The 160 set by that activation
    // therefore reaches state.bin.
    EXPECT_EQ(common::read_text(setup.file("state.bin"))->at(*column_index("accounting")),
              static_cast<char>(160));
}

TEST(AbacusQuantizerTest, DamagedVersionFileKeepsDefaults) {
    AbacusSetup setup;
    // One text is cut off, one has a negative version and one a fractional version; the first
    // fails in parsing, the others in the check of the field.
    for (const std::string text : {"{\"version\": ", "{\"version\": -2}", "{\"version\": 1.5}"}) {
        common::write_atomic(setup.file("version.json"), text);
        AbacusQuantizer q(setup.config);
        EXPECT_EQ(q.version(), 0) << text;
    }
}

}  // namespace
}  // namespace pipeline::brain::abacus
