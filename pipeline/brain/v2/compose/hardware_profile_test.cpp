/*
 * Checks how readings of a machine become a tier, how the tier and memory become a `MatrixConfig`,
 * and how the profile prints and exports it. The readings come from a fake probe or from fixed
 * numbers, except in the last two tests, which reach the real machine. Two pieces of process-wide
 * state matter here: the `RERUDI2_TIER` variable with its read-once setting, which `TierEnv`
 * changes and puts back, and the shared profile, which its own test must reset before and after
 * use.
 */
#include "pipeline/brain/v2/compose/hardware_profile.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/settings_registry.h"
#include "common/text.h"
#include "pipeline/brain/v2/compose/fake_probe_test_support.h"

namespace pipeline::brain::v2::compose {
namespace {

using testing::FakeProbe;
using testing::machine_with_gb;

// Sets or, given null, removes `RERUDI2_TIER` for one scope, then restores what was there. An
// unset variable and an empty one stay distinct, because `saved_` is filled only when the variable
// existed.
class TierEnv {
  public:
    explicit TierEnv(const char* value) {
        // The old value is copied into a string before `setenv` runs, since changing the
        // environment may invalidate the pointer `getenv` returned.
        if (const char* old = std::getenv("RERUDI2_TIER")) saved_ = old;
        if (value)
            ::setenv("RERUDI2_TIER", value, 1);
        else
            ::unsetenv("RERUDI2_TIER");
        common::testing::forget_read_once_settings();  // the tier is read once per process
    }
    ~TierEnv() {
        if (saved_)
            ::setenv("RERUDI2_TIER", saved_->c_str(), 1);
        else
            ::unsetenv("RERUDI2_TIER");
        // Forgetting comes after the restore, so the next reader picks up the restored value and
        // not the one this scope had set.
        common::testing::forget_read_once_settings();
    }

  private:
    std::optional<std::string> saved_;
};

// Flattens the numeric fields and flags into one vector so that whole configurations can be
// compared at once. The order is a contract: the expected list for MINI and the indices 5, 7 and
// 30 in the growth test depend on it, so a field inserted in the middle shifts them.
std::vector<double> sizes(const MatrixConfig& c) {
    return {double(c.bm25_top_n),
            c.bm25_k1,
            c.bm25_b,
            double(c.sim_top_k),
            double(c.sim_query_top_n),
            c.sim_threshold,
            double(c.semantic_top_n),
            c.semantic_threshold,
            double(c.expansion_max_terms),
            double(c.expansion_cooccur_top),
            double(c.expansion_cooccur_select),
            double(c.expansion_synonym_select),
            double(c.entity_max_related),
            double(c.entity_max_entities),
            double(c.path_max_depth),
            double(c.path_precompute),
            double(c.answer_cache_max),
            double(c.retrieve_bm25_top),
            double(c.retrieve_kb_facts),
            double(c.retrieve_sim_top),
            double(c.retrieve_max_shards),
            double(c.chain_max_shards),
            c.verify_coverage_threshold,
            c.verify_relevance_threshold,
            double(c.verify_min_answer_len),
            double(c.content_max_chars),
            double(c.content_sim_chars),
            double(c.contradiction_precompute),
            double(c.topic_tags_per_entry),
            double(c.topic_query_top),
            double(c.lazy_heavy_modules),
            c.estimated_ram_gb};
}

TEST(HardwareProfileTest, MiniAtSixteenGigabytesDoublesTheDefaults) {
    const MatrixConfig c = HardwareProfile::detect(machine_with_gb(16.0)).matrix_config();
    EXPECT_EQ(c.tier, HardwareTier::MINI);
    // Counts double, such as 15 to 30 and 10000 to 20000, but not everything does: path depth goes
    // from 3 to 4, the similarity threshold drops from 0.05 to 0.04, and the BM25 constants,
    // verification limits and flags keep their defaults.
    const std::vector<double> expected = {30,  1.5, 0.75, 60,   20,  0.04,  20, 0.01, 10, 40, 6,
                                          4,   6,   6,    4,    1,   20000, 16, 10,   6,  30, 24,
                                          0.5, 0.3, 80,   1000, 600, 1,     6,  10,   1,  7.0};
    EXPECT_EQ(sizes(c), expected);
}

// Within MINI the sizes scale with memory: 12 GB gives a factor of 1.5, so 30 neighbours become
// 45, 10000 cache entries become 15000 and the 3.5 GB estimate becomes 5.25.
TEST(HardwareProfileTest, MemoryDecidesTierAndMiniFactor) {
    struct Case {
        double gb;
        HardwareTier tier;
        int sim_top_k, cache, depth;
        double estimate;
    };
    // The rows sit on both sides of the tier limits. At 16.99 GB the factor is still 2, giving 60
    // neighbours, while 17.0 already takes the fixed STANDARD sizes. At 8 GB and below the sizes
    // are the plain defaults, but the estimate is 2.0, not 3.5.
    const Case cases[] = {
        {4.0, HardwareTier::MINI, 30, 10000, 3, 2.0},
        {8.0, HardwareTier::MINI, 30, 10000, 3, 2.0},
        {12.0, HardwareTier::MINI, 45, 15000, 4, 5.25},
        {16.99, HardwareTier::MINI, 60, 20000, 4, 7.0},
        {17.0, HardwareTier::STANDARD, 100, 50000, 5, 8.0},
        {48.9, HardwareTier::STANDARD, 100, 50000, 5, 8.0},
        {49.0, HardwareTier::PRO, 300, 100000, 5, 25.0},
        {129.0, HardwareTier::ULTRA, 500, 500000, 6, 60.0},
        {257.0, HardwareTier::CLUSTER, 1000, 1000000, 8, 150.0},
    };
    for (const auto& c : cases) {
        const MatrixConfig m = build_matrix_config(tier_for_ram(c.gb), c.gb, 8, false, "");
        EXPECT_EQ(m.tier, c.tier) << c.gb;
        EXPECT_EQ(m.sim_top_k, c.sim_top_k) << c.gb;
        EXPECT_EQ(m.answer_cache_max, c.cache) << c.gb;
        EXPECT_EQ(m.path_max_depth, c.depth) << c.gb;
        EXPECT_DOUBLE_EQ(m.estimated_ram_gb, c.estimate) << c.gb;
        EXPECT_DOUBLE_EQ(m.available_ram_gb, c.gb);
    }
    EXPECT_EQ(build_matrix_config(HardwareTier::MINI, 12.0, 8, false, "").bm25_top_n, 22);  // 15 x 1.5, down
}

TEST(HardwareProfileTest, NothingShrinksAsTiersGrow) {
    // The comparison starts from MINI at 16 GB, its largest scaling in these tests, so STANDARD
    // has to match or beat the doubled sizes and not just the defaults.
    std::vector<double> prev = sizes(build_matrix_config(HardwareTier::MINI, 16.0, 8, false, ""));
    for (HardwareTier t :
         {HardwareTier::STANDARD, HardwareTier::PRO, HardwareTier::ULTRA, HardwareTier::CLUSTER}) {
        const std::vector<double> cur = sizes(HardwareProfile::for_tier(t).matrix_config());
        for (std::size_t i = 0; i < cur.size(); ++i) {
            const bool threshold = i == 5 || i == 7;  // similarity and semantic thresholds only fall
            // Index 30 is `lazy_heavy_modules`, which goes from 1 to 0 at PRO and would fail the
            // growth check; the two expectations after the loop cover it instead.
            if (i == 30) continue;                    // lazy building stops at PRO
            if (threshold)
                EXPECT_LE(cur[i], prev[i]) << tier_name(t) << " field " << i;
            else
                EXPECT_GE(cur[i], prev[i]) << tier_name(t) << " field " << i;
        }
        prev = cur;
    }
    EXPECT_FALSE(HardwareProfile::for_tier(HardwareTier::PRO).matrix_config().lazy_heavy_modules);
    EXPECT_TRUE(HardwareProfile::for_tier(HardwareTier::STANDARD).matrix_config().lazy_heavy_modules);
}

TEST(HardwareProfileTest, ForTierUsesTheTiersMachineUnlessMemoryIsGiven) {
    struct Case {
        HardwareTier tier;
        double ram;
        int cores;
    };
    const Case cases[] = {{HardwareTier::MINI, 16, 8},
                          {HardwareTier::STANDARD, 32, 10},
                          {HardwareTier::PRO, 96, 16},
                          {HardwareTier::ULTRA, 192, 24},
                          {HardwareTier::CLUSTER, 512, 64}};
    for (const auto& c : cases) {
        const MatrixConfig m = HardwareProfile::for_tier(c.tier).matrix_config();
        EXPECT_DOUBLE_EQ(m.available_ram_gb, c.ram);
        EXPECT_EQ(m.cpu_cores, c.cores);
        EXPECT_FALSE(m.has_gpu);
    }
    // 20 GB would measure as STANDARD, yet the explicit amount is kept beside the chosen PRO tier.
    EXPECT_DOUBLE_EQ(HardwareProfile::for_tier(HardwareTier::PRO, 20.0).matrix_config().available_ram_gb,
                     20.0);
}

// Each source holds a different amount, so the result tells which one answered. They are then
// spoiled one at a time, in order of preference, down to the fixed 16 GB fallback.
TEST(HardwareProfileTest, MemoryReadingsFallThroughInOrder) {
    FakeProbe p;
    // The first source is in bytes: 34359738368 / 2^30 = 32. The next is in kB: 8388608 / 2^20 =
    // 8.
    p.programs["sysctl -n hw.memsize"] = "34359738368\n";
    p.files["/proc/meminfo"] = "MemTotal: 8388608 kB\n";
    // The floating-point factor keeps the product out of `int` range trouble; 4 * 2^30 would
    // overflow a 32-bit `int`.
    p.sysinfo_bytes = 4.0 * (1 << 30);
    p.sysconf_bytes = 2.0 * (1 << 30);
    EXPECT_DOUBLE_EQ(measure_ram_gb(p), 32.0);
    p.programs["sysctl -n hw.memsize"] = "not a number";
    EXPECT_DOUBLE_EQ(measure_ram_gb(p), 8.0);
    // A readable file without a `MemTotal` line counts as a failed source, so the reading moves on
    // to the next one.
    p.files["/proc/meminfo"] = "MemFree: 1 kB\n";
    EXPECT_DOUBLE_EQ(measure_ram_gb(p), 4.0);
    p.sysinfo_bytes.reset();
    EXPECT_DOUBLE_EQ(measure_ram_gb(p), 2.0);
    p.sysconf_bytes.reset();
    EXPECT_DOUBLE_EQ(measure_ram_gb(p), 16.0);
}

// Physical cores win over the logical count, and a logical count of 0 gives 4. For graphics,
// sources are added from lowest to highest preference while the earlier ones stay in place, so
// each new answer proves precedence.
TEST(HardwareProfileTest, CoresAndGraphicsProcessorFallThroughInOrder) {
    FakeProbe p;
    p.logical = 12;
    p.programs["sysctl -n hw.physicalcpu"] = "10\n";
    EXPECT_EQ(measure_cpu_cores(p), 10);
    p.programs.clear();
    EXPECT_EQ(measure_cpu_cores(p), 12);
    p.logical = 0;
    EXPECT_EQ(measure_cpu_cores(p), 4);

    EXPECT_EQ(measure_gpu(p), std::make_pair(false, std::string()));
    p.programs["rocm-smi --showproductname"] = "card0\n";
    EXPECT_EQ(measure_gpu(p), std::make_pair(true, std::string("AMD ROCm GPU")));
    // With two cards listed, the name comes from the first line of the output.
    p.programs["nvidia-smi --query-gpu=name --format=csv,noheader"] = "GeForce RTX 4090\nGeForce RTX 3060\n";
    EXPECT_EQ(measure_gpu(p), std::make_pair(true, std::string("NVIDIA GeForce RTX 4090")));
    p.macos_arm = true;
    EXPECT_EQ(measure_gpu(p), std::make_pair(true, std::string("Apple Metal (Apple Silicon)")));
    // The brand string refines the name; without it the generic wording of the previous check is
    // used.
    p.programs["sysctl -n machdep.cpu.brand_string"] = "Apple M2 Max\n";
    EXPECT_EQ(measure_gpu(p), std::make_pair(true, std::string("Apple Metal (Apple M2 Max)")));
}

// A forced tier takes its memory from the probe but its cores from the tier's defaults, hence 16
// cores here although the probe reports 6.
TEST(HardwareProfileTest, ForcedTierKeepsTheMeasuredMemory) {
    const FakeProbe p = machine_with_gb(16.0, 6);
    for (const char* value : {"pro", "PRO", "Pro"}) {
        TierEnv env(value);
        const MatrixConfig c = HardwareProfile::from_env(p).matrix_config();
        EXPECT_EQ(c.tier, HardwareTier::PRO) << value;
        EXPECT_DOUBLE_EQ(c.available_ram_gb, 16.0);
        EXPECT_EQ(c.cpu_cores, 16);
        EXPECT_EQ(c.sim_top_k, 300);
    }
    // An unknown name, an empty value and an unset variable all lead back to plain detection,
    // which reports the probe's 6 cores. The cast gives the null the same type as the literals,
    // which the braced list needs to deduce its element type.
    for (const char* value : {"turbo", "", static_cast<const char*>(nullptr)}) {
        TierEnv env(value);
        const MatrixConfig c = HardwareProfile::from_env(p).matrix_config();
        EXPECT_EQ(c.tier, HardwareTier::MINI);
        EXPECT_EQ(c.cpu_cores, 6);
    }
}

TEST(HardwareProfileTest, SummaryLinesUpItsValues) {
    const std::string s = HardwareProfile::detect(machine_with_gb(16.0)).summary();
    const auto lines = common::split(s, "\n");
    ASSERT_EQ(lines.size(), 19u) << s;
    EXPECT_EQ(lines[0], "=== RerudI2 Hardware Profile ===");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "--- Matrix Scaling ---");
    EXPECT_EQ(lines[16], "");
    // The MINI figures in brackets are the unscaled defaults, so a 16 GB MINI machine shows 60
    // against 30. The last value is the total less the estimate: 16.0 - 7.0 = 9.0.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Tier:", "MINI"},
        {"RAM:", "16.0 GB"},
        {"CPU Cores:", "8"},
        {"GPU:", "None"},
        {"SimilarityMatrix neighbors:", "60 (MINI=30)"},
        {"ReasoningPath depth:", "4 (MINI=3)"},
        {"AnswerCache entries:", "20,000 (MINI=10,000)"},
        {"BM25 top-N:", "30 (MINI=15)"},
        {"QueryExpansion terms:", "10 (MINI=5)"},
        {"Entity related:", "6 (MINI=3)"},
        {"Retrieve shards:", "30 (MINI=15)"},
        {"Content max chars:", "1,000 (MINI=500)"},
        {"Lazy build:", "True"},
        {"Estimated RAM usage:", "~7.0 GB"},
        {"Available for other:", "~9.0 GB"},
    };
    // Zero means not yet known: the first label fixes the column and every later value must start
    // there.
    std::size_t column = 0;
    for (const auto& [label, value] : expected) {
        // The label is captured through an initializer because, before C++20, a lambda cannot
        // capture a structured binding directly.
        const auto it = std::find_if(lines.begin(), lines.end(), [&, &label = label](const std::string& l) {
            return l.rfind(label, 0) == 0;
        });
        ASSERT_NE(it, lines.end()) << label;
        const std::size_t at = it->find_first_not_of(' ', label.size());
        if (column == 0) column = at;
        EXPECT_EQ(at, column) << *it;
        EXPECT_EQ(it->substr(at), value);
    }
}

// Ratios are taken against MINI at 16 GB, not its defaults, and printed as whole numbers. They are
// rounded, not cut: 1.67 gives 2x, while the tie at 2.5 also gives 2x.
TEST(HardwareProfileTest, ScalingTableComparesWithMiniAtSixteen) {
    const std::string t = HardwareProfile::for_tier(HardwareTier::STANDARD).scaling_table();
    const auto lines = common::split(t, "\n");
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "--- Scaling vs MINI ---");
    auto value = [&](const std::string& label) {
        for (const auto& l : lines) {
            if (l.rfind(label, 0) == 0) return common::strip(l.substr(label.size()));
        }
        return std::string("missing");
    };
    EXPECT_EQ(value("SimilarityMatrix:"), "2x");  // 100 / 60
    EXPECT_EQ(value("PathCache depth:"), "1x");   // 5 / 4
    EXPECT_EQ(value("AnswerCache:"), "2x");       // 50000 / 20000
    EXPECT_EQ(value("BM25 results:"), "1x");      // 40 / 30
    EXPECT_EQ(value("Retrieve shards:"), "1x");   // 35 / 30
    EXPECT_EQ(common::split(HardwareProfile::for_tier(HardwareTier::CLUSTER).scaling_table(), "\n")[3],
              "AnswerCache:      50x");
}

TEST(HardwareProfileTest, ToDictListsTheMainSizes) {
    const common::Json d = HardwareProfile::for_tier(HardwareTier::ULTRA).matrix_config().to_dict();
    EXPECT_EQ(d.size(), 16u);
    EXPECT_EQ(d["tier"], "ULTRA");
    EXPECT_EQ(d["sim_top_k"], 500);
    EXPECT_EQ(d["lazy_heavy_modules"], false);
    // Sorted keys would put `lazy_heavy_modules` ahead of `tier`, so this holds only while the
    // object keeps insertion order.
    EXPECT_EQ(d.begin().key(), "tier");
}

TEST(HardwareProfileTest, ProcessProfileOutlivesAReset) {
    // The variable must be set before the reset, so that the profile built next sees the forced
    // tier.
    TierEnv env("ultra");
    reset_hardware_profile();
    const auto first = get_hardware_profile();
    EXPECT_EQ(first, get_hardware_profile());
    reset_hardware_profile();
    const auto second = get_hardware_profile();
    // This compares pointers. Because `first` still owns the old profile, its address cannot be
    // reused for the new one.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->tier(), HardwareTier::ULTRA);  // still readable after the reset
    // Drops the ULTRA profile so that later users of the process-wide one do not inherit it.
    reset_hardware_profile();
}

TEST(HardwareProfileTest, ThisMachineReadsPlausibly) {
    // Uses `detect` and not `from_env`, so a tier forced in the developer's environment cannot
    // break the agreement between tier and memory checked at the end. The bounds are wide enough
    // for any ordinary machine.
    const MatrixConfig c = HardwareProfile::detect().matrix_config();
    EXPECT_GT(c.available_ram_gb, 0.1);
    EXPECT_LT(c.available_ram_gb, 1e5);
    EXPECT_GE(c.cpu_cores, 1);
    EXPECT_LT(c.cpu_cores, 100000);
    EXPECT_EQ(c.tier, tier_for_ram(c.available_ram_gb));
}

}  // namespace
}  // namespace pipeline::brain::v2::compose
