/*
 * Looks up domains and feature flags by name and supplies the default folder, key, random draw and
 * trace suffix of an AbacusConfig. One table ties each flag name to its member, and get, set,
 * names and enabled all go through it. A directly built AbacusConfig takes its key from the
 * settings alone; from_settings goes further and may create a key file when none is set.
 */
#include "pipeline/brain/abacus/config.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <random>
#include <stdexcept>

#include "common/fs.h"
#include "common/random.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/abacus/data_file.h"

namespace pipeline::brain::abacus {

// The match is exact and case-sensitive. The index doubles as a byte position in the layouts, so
// reordering COLUMNS changes what existing bytes mean.
std::optional<std::size_t> column_index(std::string_view name) {
    for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
        if (COLUMNS[i] == name) return i;
    }
    return std::nullopt;
}

// An unknown or differently cased name counts as not isolated.
bool is_isolated(std::string_view name) {
    for (auto d : ISOLATED_DOMAINS) {
        if (d == name) return true;
    }
    return false;
}

int64_t flash_ttl_days(std::string_view domain) {
    if (domain == "legal") return FLASH_TTL_DAYS_LEGAL;
    if (domain == "medical") return FLASH_TTL_DAYS_MEDICAL;
    return FLASH_TTL_DAYS_DEFAULT;
}

namespace {

using Member = bool FeatureFlags::*;
// A pointer to member, rather than to a value, lets one constant table read and write any
// FeatureFlags object.
struct FlagEntry {
    std::string_view name;
    Member member;
};

// Rows follow the declaration order that names and enabled promise. A new flag needs its member, a
// row here and a higher COUNT: surplus rows do not compile, while a missing one leaves an empty
// name and a null member pointer that enabled would follow.
constexpr std::array<FlagEntry, FeatureFlags::COUNT> FLAG_TABLE = {{
    {"spaced_repetition", &FeatureFlags::spaced_repetition},
    {"hebbian_learning", &FeatureFlags::hebbian_learning},
    {"synaptic_pruning", &FeatureFlags::synaptic_pruning},
    {"dual_process", &FeatureFlags::dual_process},
    {"bayesian_updating", &FeatureFlags::bayesian_updating},
    {"ema_accuracy", &FeatureFlags::ema_accuracy},
    {"entropy_tracking", &FeatureFlags::entropy_tracking},
    {"circuit_breaker", &FeatureFlags::circuit_breaker},
    {"back_pressure", &FeatureFlags::back_pressure},
    {"feedback_dampening", &FeatureFlags::feedback_dampening},
    {"curriculum_learning", &FeatureFlags::curriculum_learning},
    {"confidence_calibration", &FeatureFlags::confidence_calibration},
    {"lsh_fuzzy_match", &FeatureFlags::lsh_fuzzy_match},
    {"tfidf_gating", &FeatureFlags::tfidf_gating},
    {"episodic_memory", &FeatureFlags::episodic_memory},
    {"query_predictor", &FeatureFlags::query_predictor},
    {"canary_deploy", &FeatureFlags::canary_deploy},
    {"active_learning", &FeatureFlags::active_learning},
    {"transfer_learning", &FeatureFlags::transfer_learning},
    {"sleep_consolidation", &FeatureFlags::sleep_consolidation},
    {"rag_fusion", &FeatureFlags::rag_fusion},
    {"self_distillation", &FeatureFlags::self_distillation},
    {"meta_learning", &FeatureFlags::meta_learning},
    {"causal_inference", &FeatureFlags::causal_inference},
    {"adversarial_test", &FeatureFlags::adversarial_test},
}};

Member member_of(std::string_view name) {
    for (const auto& e : FLAG_TABLE) {
        if (e.name == name) return e.member;
    }
    throw std::invalid_argument("unknown abacus feature flag: " + std::string(name));
}

}  // namespace

const std::array<std::string_view, FeatureFlags::COUNT>& FeatureFlags::names() {
    // Built once on the first call, with thread-safe initialisation; the views point at string
    // literals and stay valid.
    static const auto names = [] {
        std::array<std::string_view, COUNT> out{};
        for (std::size_t i = 0; i < COUNT; ++i) out[i] = FLAG_TABLE[i].name;
        return out;
    }();
    return names;
}

bool FeatureFlags::get(std::string_view name) const { return this->*member_of(name); }

void FeatureFlags::set(std::string_view name, bool on) { this->*member_of(name) = on; }

std::vector<std::string> FeatureFlags::enabled() const {
    std::vector<std::string> out;
    for (const auto& e : FLAG_TABLE) {
        if (this->*e.member) out.emplace_back(e.name);
    }
    return out;
}

std::filesystem::path AbacusConfig::default_data_dir() { return common::brain_data_dir() / "abacus"; }

std::string AbacusConfig::default_signing_key() { return common::setting("ABACUS_HMAC_KEY"); }

std::shared_ptr<AbacusConfig> AbacusConfig::from_settings() {
    auto config = std::make_shared<AbacusConfig>();
    // A key from the settings wins, and the key file is then neither read nor created.
    if (config->signing_key.empty()) config->signing_key = stored_signing_key(config->data_dir);
    return config;
}

std::string AbacusConfig::stored_signing_key(const std::filesystem::path& data_dir) {
    const std::filesystem::path path = data_dir / "flash_hmac.key";
    if (auto text = common::read_text(path)) {
        std::string kept = common::strip(*text);
        // Only the length is checked, after stripping the newline written below. A shorter text,
        // such as an empty file, falls through to making a new key.
        if (kept.size() >= 32) return kept;
        common::move_aside(path);  // kept for whoever needs it, never overwritten
        abacus_log().warn("The flash signing key file was damaged and is set aside; a new key is made");
    }
    const std::string key = common::random_hex(32);
    try {
        // The folder may not exist on a first start; failing to create it ends in the same catch
        // as a failed write.
        std::filesystem::create_directories(data_dir);
        common::write_atomic(path, key + "\n", 0600);
    } catch (const std::exception& e) {
        abacus_log().warn("The flash signing key could not be saved, the flash cache stays off: {}", e.what());
        return "";
    }
    return key;
}

std::function<double()> AbacusConfig::default_draw() {
    return [] { return common::random_unit(); };
}

std::function<std::string()> AbacusConfig::default_trace_suffix() {
    // Eight hex digits that only tell traces of the same second apart: a per-thread generator seeded from
    // the system's random source is enough, and spares each query a call into the crypto library.
    return [] {
        // Seeded on the first call of each thread and then kept, so calls need no lock and copies
        // of the function share it within a thread.
        thread_local std::mt19937 generator(static_cast<std::mt19937::result_type>(common::random_u64()));
        // Room for eight digits and the terminator. Zero padding keeps the width fixed, so 0x1f
        // becomes 0000001f.
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(generator()));
        return std::string(buf, 8);
    };
}

}  // namespace pipeline::brain::abacus
