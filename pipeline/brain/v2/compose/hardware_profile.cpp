// Measuring the machine, the tier builders and the display texts of the hardware profile.

#include "pipeline/brain/v2/compose/hardware_profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::brain::v2::compose {

namespace {

spdlog::logger& hardware_profile_log() { return common::logger("cognara.v2.hardware_profile"); }

constexpr double GIB = 1024.0 * 1024.0 * 1024.0;

// Accepts only a whole text that is a finite number above zero, so callers can treat anything else
// as a missing reading and try the next source. "17179869184" with a line end is accepted after
// stripping, "16 GB" is refused.
std::optional<double> parse_number(std::string_view text) {
    const std::string t = common::strip(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // end at the start means no number was read; end short of the terminator means text follows
    // it.
    if (end == t.c_str() || *end != '\0' || !std::isfinite(v) || v <= 0) return std::nullopt;
    return v;
}

std::string thousands(long long v) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: for 1200 that is
        // at i = 1, giving "1,200".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return v < 0 ? "-" + out : out;
}

// A label already as wide as the column is returned unchanged, with no blank added.
std::string padded(std::string_view label, std::size_t width) {
    std::string out(label);
    while (out.size() < width) out += ' ';
    return out;
}

// The rows below are filled by position, so this field order must match theirs; moving or
// inserting a field shifts the values after it. In the first row 40 is bm25_top_n, 100 is
// sim_top_k and 0.03 is sim_threshold. MINI has no row because its limits are computed.
struct TierRow {
    int bm25_top_n, sim_top_k, sim_query_top_n;
    double sim_threshold;
    int semantic_top_n;
    double semantic_threshold;
    int expansion_max_terms, expansion_cooccur_top, expansion_cooccur_select, expansion_synonym_select;
    int entity_max_related, entity_max_entities, path_max_depth, answer_cache_max;
    int retrieve_bm25_top, retrieve_kb_facts, retrieve_sim_top, retrieve_max_shards, chain_max_shards;
    int content_max_chars, content_sim_chars, topic_tags_per_entry, topic_query_top;
    bool lazy_heavy_modules;
    double estimated_ram_gb;
};

// STANDARD, PRO, ULTRA, CLUSTER.
constexpr std::array<TierRow, 4> TIER_ROWS = {{
    {40,    100, 25, 0.03, 25, 0.01, 15,   50,  7, 4,  8,    7,  5,
     50000, 20,  12, 8,    35, 28,   1200, 800, 7, 10, true, 8.0},
    {50,     300, 30, 0.02, 30, 0.005, 15,   80,   8, 5,  15,    10,  5,
     100000, 30,  15, 10,   50, 40,    1500, 1000, 8, 15, false, 25.0},
    {80,     500, 50, 0.01, 50, 0.003, 20,   150,  12, 8,  30,    20,  6,
     500000, 50,  25, 20,   80, 60,    3000, 2000, 10, 20, false, 60.0},
    {100,     1000, 100, 0.005, 100, 0.001, 30,    300,  20, 10, 50,    50,   8,
     1000000, 80,   50,  30,    150, 100,   10000, 5000, 15, 30, false, 150.0},
}};

struct TierDefaults {
    double ram_gb;
    int cores;
};
constexpr std::array<TierDefaults, 5> TIER_DEFAULTS = {{{16, 8}, {32, 10}, {96, 16}, {192, 24}, {512, 64}}};

}  // namespace

// parse_tier compares against these names, so changing one also changes what the tier setting
// accepts. The return after the switch covers a value outside the enumerators.
std::string_view tier_name(HardwareTier tier) {
    switch (tier) {
        case HardwareTier::MINI:
            return "MINI";
        case HardwareTier::STANDARD:
            return "STANDARD";
        case HardwareTier::PRO:
            return "PRO";
        case HardwareTier::ULTRA:
            return "ULTRA";
        case HardwareTier::CLUSTER:
            return "CLUSTER";
    }
    return "MINI";
}

// Case and surrounding blanks do not matter: " pro " gives PRO. Unknown text gives no tier, which
// lets from_env go on to detection.
std::optional<HardwareTier> parse_tier(std::string_view text) {
    const std::string up = common::upper(common::strip(text));
    for (HardwareTier t : {HardwareTier::MINI, HardwareTier::STANDARD, HardwareTier::PRO, HardwareTier::ULTRA,
                           HardwareTier::CLUSTER}) {
        if (tier_name(t) == up) return t;
    }
    return std::nullopt;
}

// Tested from the largest tier down, so the first bound reached decides. 16 GB is MINI, 17 is
// STANDARD, 128 is still PRO and 256 still ULTRA.
HardwareTier tier_for_ram(double ram_gb) {
    if (ram_gb >= 257) return HardwareTier::CLUSTER;
    if (ram_gb >= 129) return HardwareTier::ULTRA;
    if (ram_gb >= 49) return HardwareTier::PRO;
    if (ram_gb >= 17) return HardwareTier::STANDARD;
    return HardwareTier::MINI;
}

// Exports a selection of the limits; the thresholds, the semantic settings and the content
// lengths, among others, are left out.
common::Json MatrixConfig::to_dict() const {
    return {{"tier", tier_name(tier)},
            {"available_ram_gb", available_ram_gb},
            {"cpu_cores", cpu_cores},
            {"has_gpu", has_gpu},
            {"gpu_name", gpu_name},
            {"bm25_top_n", bm25_top_n},
            {"sim_top_k", sim_top_k},
            {"sim_query_top_n", sim_query_top_n},
            {"expansion_max_terms", expansion_max_terms},
            {"path_max_depth", path_max_depth},
            {"answer_cache_max", answer_cache_max},
            {"retrieve_bm25_top", retrieve_bm25_top},
            {"retrieve_kb_facts", retrieve_kb_facts},
            {"retrieve_max_shards", retrieve_max_shards},
            {"estimated_ram_gb", estimated_ram_gb},
            {"lazy_heavy_modules", lazy_heavy_modules}};
}

// MINI limits are computed from ram_gb, while the larger tiers copy a fixed row. For those,
// memory, cores and GPU are recorded in the config but change no limit.
MatrixConfig build_matrix_config(HardwareTier tier, double ram_gb, int cpu_cores, bool has_gpu,
                                 const std::string& gpu_name) {
    MatrixConfig c;
    c.tier = tier;
    c.available_ram_gb = ram_gb;
    c.cpu_cores = cpu_cores;
    c.has_gpu = has_gpu;
    c.gpu_name = gpu_name;
    if (tier == HardwareTier::MINI) {
        // Small machines scale the record's defaults by how far they are above 8 GB, up to twice.
        const double f = std::min(std::max(ram_gb / 8.0, 1.0), 2.0);
        // Rounds down. With 12 GB f is 1.5, so a base of 15 becomes 22 and a base of 3 becomes 4;
        // at 8 GB or less the bases stay as they are, and from 16 GB on they double.
        auto scale = [f](int base) { return static_cast<int>(std::floor(base * f)); };
        c.bm25_top_n = scale(15);
        c.sim_top_k = scale(30);
        c.sim_query_top_n = scale(10);
        c.sim_threshold = 0.04;
        c.semantic_top_n = scale(10);
        c.semantic_threshold = 0.01;
        c.expansion_max_terms = scale(5);
        c.expansion_cooccur_top = scale(20);
        c.expansion_cooccur_select = scale(3);
        c.expansion_synonym_select = scale(2);
        c.entity_max_related = scale(3);
        c.entity_max_entities = scale(3);
        // Depth does not follow the factor: it steps from 3 to 4 at 12 GB.
        c.path_max_depth = ram_gb < 12 ? 3 : 4;
        c.answer_cache_max = scale(10000);
        c.retrieve_bm25_top = scale(8);
        c.retrieve_kb_facts = scale(5);
        c.retrieve_sim_top = scale(3);
        c.retrieve_max_shards = scale(15);
        c.chain_max_shards = scale(12);
        c.content_max_chars = scale(500);
        c.content_sim_chars = scale(300);
        c.topic_tags_per_entry = scale(3);
        c.topic_query_top = scale(5);
        c.lazy_heavy_modules = true;
        // Memory less 6 GB, but at least 2 and at most 3.5 times the factor: 8 GB gives 2.0, 12 GB
        // gives 5.25 and 16 GB gives 7.0.
        c.estimated_ram_gb = std::min(std::max(ram_gb - 6.0, 2.0), 3.5 * f);
        return c;
    }
    // One is subtracted because the rows begin at STANDARD. MINI has returned above, so the index
    // cannot wrap around. The rows must stay in the order of the enumerators.
    const TierRow& r = TIER_ROWS[static_cast<std::size_t>(tier) - 1];
    c.bm25_top_n = r.bm25_top_n;
    c.sim_top_k = r.sim_top_k;
    c.sim_query_top_n = r.sim_query_top_n;
    c.sim_threshold = r.sim_threshold;
    c.semantic_top_n = r.semantic_top_n;
    c.semantic_threshold = r.semantic_threshold;
    c.expansion_max_terms = r.expansion_max_terms;
    c.expansion_cooccur_top = r.expansion_cooccur_top;
    c.expansion_cooccur_select = r.expansion_cooccur_select;
    c.expansion_synonym_select = r.expansion_synonym_select;
    c.entity_max_related = r.entity_max_related;
    c.entity_max_entities = r.entity_max_entities;
    c.path_max_depth = r.path_max_depth;
    c.answer_cache_max = r.answer_cache_max;
    c.retrieve_bm25_top = r.retrieve_bm25_top;
    c.retrieve_kb_facts = r.retrieve_kb_facts;
    c.retrieve_sim_top = r.retrieve_sim_top;
    c.retrieve_max_shards = r.retrieve_max_shards;
    c.chain_max_shards = r.chain_max_shards;
    c.content_max_chars = r.content_max_chars;
    c.content_sim_chars = r.content_sim_chars;
    c.topic_tags_per_entry = r.topic_tags_per_entry;
    c.topic_query_top = r.topic_query_top;
    c.lazy_heavy_modules = r.lazy_heavy_modules;
    c.estimated_ram_gb = r.estimated_ram_gb;
    return c;
}

// Tries the sources in turn and takes the first usable reading: the macOS sysctl key, Linux's
// /proc/meminfo, then the two system calls of the probe. A source that is absent or does not parse
// just passes control to the next.
double measure_ram_gb(const PlatformProbe& probe) {
    if (auto out = probe.run({"sysctl", "-n", "hw.memsize"})) {
        if (auto bytes = parse_number(*out)) return *bytes / GIB;
    }
    if (auto text = probe.read_file("/proc/meminfo")) {
        for (const std::string& line : common::split(*text, "\n")) {
            // rfind with position 0 tests whether the line starts with the label, without
            // searching the rest.
            if (line.rfind("MemTotal:", 0) != 0) continue;
            const auto parts = common::split(line);
            if (parts.size() >= 2) {
                // The second part of "MemTotal: 16777216 kB" is the figure. It is in kB, so
                // dividing by 1024 twice gives 16.0, where the byte readings need GIB.
                if (auto kb = parse_number(parts[1])) return *kb / (1024.0 * 1024.0);
            }
        }
    }
    // A zero reading counts as missing, just like an empty one.
    if (auto bytes = probe.sysinfo_total_bytes(); bytes && *bytes > 0) return *bytes / GIB;
    if (auto bytes = probe.sysconf_total_bytes(); bytes && *bytes > 0) return *bytes / GIB;
    hardware_profile_log().warn("Could not detect RAM, assuming 16GB");
    // The assumed size falls in the MINI tier, so an unmeasurable machine gets the smallest tier's
    // limits.
    return 16.0;
}

// Physical cores are preferred; the logical count is the fallback and may be higher on processors
// that run several threads per core. 4 is assumed when neither is known.
int measure_cpu_cores(const PlatformProbe& probe) {
    if (auto out = probe.run({"sysctl", "-n", "hw.physicalcpu"})) {
        // The lower bound refuses fractions such as 0.5, which would truncate to 0 cores; the
        // upper one keeps the conversion to int in range.
        if (auto n = parse_number(*out); n && *n >= 1 && *n < 1e6) return static_cast<int>(*n);
    }
    if (const unsigned n = probe.logical_cores(); n > 0) return static_cast<int>(n);
    return 4;
}

std::pair<bool, std::string> measure_gpu(const PlatformProbe& probe) {
    // Asked first and answered for good: on such a machine the vendor tools below are not run, and
    // a missing brand string changes only the name.
    if (probe.is_macos_arm()) {
        if (auto out = probe.run({"sysctl", "-n", "machdep.cpu.brand_string"})) {
            return {true, "Apple Metal (" + common::strip(*out) + ")"};
        }
        return {true, "Apple Metal (Apple Silicon)"};
    }
    if (auto out = probe.run({"nvidia-smi", "--query-gpu=name", "--format=csv,noheader"})) {
        const auto lines = common::split(common::strip(*out), "\n");
        // With several cards only the first line is used. The empty check keeps front() from being
        // called on an empty list.
        const std::string first = lines.empty() ? "" : common::strip(lines.front());
        return {true, "NVIDIA " + first};
    }
    // Only whether the command gave a result matters; its output is not read.
    if (probe.run({"rocm-smi", "--showproductname"})) return {true, "AMD ROCm GPU"};
    return {false, ""};
}

// Memory alone picks the tier. Cores and GPU are measured for the log line and the config, and do
// not move the machine up or down.
HardwareProfile HardwareProfile::detect(const PlatformProbe& probe) {
    const double ram = measure_ram_gb(probe);
    const int cores = measure_cpu_cores(probe);
    const auto [gpu, name] = measure_gpu(probe);
    const HardwareTier tier = tier_for_ram(ram);
    hardware_profile_log().info("Hardware detected: {:.1f} GB RAM, {} cores, GPU={} ({}) => Tier {}", ram,
                                cores, gpu ? "True" : "False", name, tier_name(tier));
    return HardwareProfile(build_matrix_config(tier, ram, cores, gpu, name));
}

// A ram_gb of zero or less means unknown and takes the tier's default. Cores come from the table
// and the GPU is reported as absent, whatever the machine has. PRO with 0 gives 96 GB and 16
// cores.
HardwareProfile HardwareProfile::for_tier(HardwareTier tier, double ram_gb) {
    const TierDefaults& d = TIER_DEFAULTS[static_cast<std::size_t>(tier)];
    return HardwareProfile(build_matrix_config(tier, ram_gb > 0 ? ram_gb : d.ram_gb, d.cores, false, ""));
}

HardwareProfile HardwareProfile::from_env(const PlatformProbe& probe) {
    const std::string forced_setting = common::setting("RERUDI2_TIER");
    // Points into forced_setting, which therefore has to stay alive and unchanged while forced is
    // used.
    const char* forced = forced_setting.c_str();
    if (!forced_setting.empty()) {
        // A setting that names no tier is passed over without a message, and the machine is
        // measured as usual.
        if (auto tier = parse_tier(forced)) {
            hardware_profile_log().info("Hardware tier forced by RERUDI2_TIER={}", forced);
            // The real memory is still measured, because a forced MINI scales its limits by it and
            // the summary reports it.
            return for_tier(*tier, measure_ram_gb(probe));
        }
    }
    return detect(probe);
}

std::string HardwareProfile::summary() const {
    const MatrixConfig& c = config_;
    constexpr std::size_t W = 29;
    std::vector<std::string> lines;
    lines.emplace_back("=== RerudI2 Hardware Profile ===");
    lines.push_back(padded("Tier:", W) + std::string(tier_name(c.tier)));
    lines.push_back(padded("RAM:", W) + fmt::format("{:.1f} GB", c.available_ram_gb));
    lines.push_back(padded("CPU Cores:", W) + std::to_string(c.cpu_cores));
    lines.push_back(padded("GPU:", W) + (c.has_gpu && !c.gpu_name.empty() ? c.gpu_name : "None"));
    lines.emplace_back("");
    lines.emplace_back("--- Matrix Scaling ---");
    // The MINI figures passed in are literals that repeat the unscaled bases and the lowest depth
    // in build_matrix_config, so a change there must be made here too. A MINI machine with 16 GB
    // shows 60 neighbours beside "MINI=30".
    auto row = [&](std::string_view label, const std::string& value, std::string_view mini) {
        lines.push_back(padded(label, W) + value + " (MINI=" + std::string(mini) + ")");
    };
    row("SimilarityMatrix neighbors:", std::to_string(c.sim_top_k), "30");
    row("ReasoningPath depth:", std::to_string(c.path_max_depth), "3");
    row("AnswerCache entries:", thousands(c.answer_cache_max), "10,000");
    row("BM25 top-N:", std::to_string(c.bm25_top_n), "15");
    row("QueryExpansion terms:", std::to_string(c.expansion_max_terms), "5");
    row("Entity related:", std::to_string(c.entity_max_related), "3");
    row("Retrieve shards:", std::to_string(c.retrieve_max_shards), "15");
    row("Content max chars:", thousands(c.content_max_chars), "500");
    lines.push_back(padded("Lazy build:", W) + (c.lazy_heavy_modules ? "True" : "False"));
    lines.emplace_back("");
    lines.push_back(padded("Estimated RAM usage:", W) + fmt::format("~{:.1f} GB", c.estimated_ram_gb));
    lines.push_back(padded("Available for other:", W) +
                    fmt::format("~{:.1f} GB", c.available_ram_gb - c.estimated_ram_gb));
    return common::join(lines, "\n");
}

// The baseline is a MINI machine with 16 GB, whose scaled limits are already doubled, not the
// unscaled figures that summary prints.
std::string HardwareProfile::scaling_table() const {
    const MatrixConfig& c = config_;
    const MatrixConfig base = build_matrix_config(HardwareTier::MINI, 16.0, 8, false, "");
    constexpr std::size_t W = 18;
    std::vector<std::string> lines{"--- Scaling vs MINI ---"};
    auto row = [&](std::string_view label, double value, double mini) {
        // Ratios are rounded to whole numbers: STANDARD's 100 neighbours over 60 prints "2x", and
        // its 40 BM25 results over 30 prints "1x". A zero baseline prints "N/A" instead of
        // dividing.
        lines.push_back(padded(label, W) +
                        (mini == 0 ? std::string("N/A") : fmt::format("{:.0f}x", value / mini)));
    };
    row("SimilarityMatrix:", c.sim_top_k, base.sim_top_k);
    row("PathCache depth:", c.path_max_depth, base.path_max_depth);
    row("AnswerCache:", c.answer_cache_max, base.answer_cache_max);
    row("BM25 results:", c.bm25_top_n, base.bm25_top_n);
    row("QueryExpansion:", c.expansion_max_terms, base.expansion_max_terms);
    row("Entity graph:", c.entity_max_related, base.entity_max_related);
    row("Retrieve shards:", c.retrieve_max_shards, base.retrieve_max_shards);
    return common::join(lines, "\n");
}

namespace {
// Allocated once and not freed, so the mutex can still be used by code that runs while static
// objects are being destroyed. The initialisation of a local static is thread-safe, so the first
// callers may race here.
std::mutex& profile_mu() {
    static std::mutex* mu = new std::mutex();
    return *mu;
}
// Kept alive in the same way as the mutex. The returned reference may be read or changed only
// while profile_mu is held.
std::shared_ptr<const HardwareProfile>& profile_slot() {
    static auto* slot = new std::shared_ptr<const HardwareProfile>();
    return *slot;
}
}  // namespace

// The first caller measures the machine while holding the lock, and others wait and then share its
// result. If measuring throws, the slot stays empty and the next call tries again. The pointer is
// returned by value, so the caller owns a share of the profile after the lock is released.
std::shared_ptr<const HardwareProfile> get_hardware_profile() {
    std::lock_guard lock(profile_mu());
    auto& slot = profile_slot();
    if (!slot) slot = std::make_shared<const HardwareProfile>(HardwareProfile::from_env());
    return slot;
}

// Drops only the slot's share: callers that still hold the old profile can go on using it. The
// next get_hardware_profile reads the setting and measures again.
void reset_hardware_profile() {
    std::lock_guard lock(profile_mu());
    profile_slot().reset();
}

}  // namespace pipeline::brain::v2::compose
