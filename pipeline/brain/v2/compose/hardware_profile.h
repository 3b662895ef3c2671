#pragma once
// The hardware profile: the machine (total memory, cores, graphics processor) measured once per process,
// placed in one of five tiers by total memory, and the `MatrixConfig` that sizes the composition engine for
// that tier. Larger tiers give wider neighbourhoods, deeper reasoning paths, larger caches and broader
// query expansion; `RERUDI2_TIER` forces a tier.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "pipeline/brain/v2/compose/platform_probe.h"

namespace pipeline::brain::v2::compose {

enum class HardwareTier { MINI, STANDARD, PRO, ULTRA, CLUSTER };

std::string_view tier_name(HardwareTier tier);
// The tier named by `text` in any case, or nothing.
std::optional<HardwareTier> parse_tier(std::string_view text);
// 257 GB or more CLUSTER, 129 ULTRA, 49 PRO, 17 STANDARD, else MINI.
HardwareTier tier_for_ram(double ram_gb);

// Every size, limit and threshold of the composition engine. Defaults are the record's own.
struct MatrixConfig {
    HardwareTier tier = HardwareTier::MINI;
    double available_ram_gb = 16.0;  // the measured total
    int cpu_cores = 8;
    bool has_gpu = false;
    std::string gpu_name;

    int bm25_top_n = 15;
    double bm25_k1 = 1.5;
    double bm25_b = 0.75;
    int sim_top_k = 30;
    int sim_query_top_n = 10;
    double sim_threshold = 0.05;
    int semantic_top_n = 10;
    double semantic_threshold = 0.01;
    int expansion_max_terms = 5;
    int expansion_cooccur_top = 20;
    int expansion_cooccur_select = 3;
    int expansion_synonym_select = 2;
    int entity_max_related = 3;
    int entity_max_entities = 3;
    int path_max_depth = 3;
    bool path_precompute = true;
    int answer_cache_max = 10000;
    int retrieve_bm25_top = 8;
    int retrieve_kb_facts = 5;
    int retrieve_sim_top = 3;
    int retrieve_max_shards = 15;
    int chain_max_shards = 12;
    double verify_coverage_threshold = 0.5;
    double verify_relevance_threshold = 0.3;
    int verify_min_answer_len = 80;
    int content_max_chars = 500;
    int content_sim_chars = 300;
    bool contradiction_precompute = true;
    int topic_tags_per_entry = 3;
    int topic_query_top = 5;
    bool lazy_heavy_modules = true;
    double estimated_ram_gb = 3.5;

    common::Json to_dict() const;
};

// The configuration a tier's builder makes for a machine with this memory.
MatrixConfig build_matrix_config(HardwareTier tier, double ram_gb, int cpu_cores, bool has_gpu,
                                 const std::string& gpu_name);

// Readings of a machine, each falling through its sources in order; no error leaves them.
double measure_ram_gb(const PlatformProbe& probe);
int measure_cpu_cores(const PlatformProbe& probe);
std::pair<bool, std::string> measure_gpu(const PlatformProbe& probe);

// One measured (or chosen) machine and its configuration. Immutable; share it freely between threads.
class HardwareProfile {
  public:
    explicit HardwareProfile(MatrixConfig config) : config_(std::move(config)) {}

    // Measures the machine through `probe` and builds its profile.
    static HardwareProfile detect(const PlatformProbe& probe = system_probe());
    // The profile of a chosen tier with the tier's default memory and cores (MINI 16 GB and 8 cores,
    // STANDARD 32 and 10, PRO 96 and 16, ULTRA 192 and 24, CLUSTER 512 and 64), `ram_gb` instead when
    // above 0, and no graphics processor.
    static HardwareProfile for_tier(HardwareTier tier, double ram_gb = 0.0);
    // `for_tier` with the measured memory when RERUDI2_TIER names a tier, else `detect`.
    static HardwareProfile from_env(const PlatformProbe& probe = system_probe());

    HardwareTier tier() const { return config_.tier; }
    const MatrixConfig& matrix_config() const { return config_; }

    std::string summary() const;
    std::string scaling_table() const;

  private:
    MatrixConfig config_;
};

// The process-wide profile, made by `from_env` on first use. A caller keeps its copy alive for as long as
// it holds the pointer, even across `reset_hardware_profile`. Safe from any thread.
std::shared_ptr<const HardwareProfile> get_hardware_profile();
// Forgets the process-wide profile; the next `get_hardware_profile` measures again.
void reset_hardware_profile();

}  // namespace pipeline::brain::v2::compose
