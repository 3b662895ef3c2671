#pragma once
// The flash cache: signed answers for query patterns the quantizer promoted, looked up by the query's
// SHA-256. Records live in three tiers (hot, warm, cold) by hits, behind a 9600-bit Bloom filter, are
// forgotten on a spaced-repetition curve and stored in flash.jsonl. With no signing key the cache is off:
// nothing is promoted, every lookup misses and the stored records are left as they are.
// Not thread-safe: the engine calls the cache under its own lock.

#include <tsl/ordered_map.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/hash.h"
#include "common/json.h"
#include "pipeline/brain/v2/store/reply_provenance.h"
#include "pipeline/brain/abacus/buffer.h"
#include "pipeline/brain/abacus/config.h"
#include "pipeline/brain/abacus/data_file.h"

namespace pipeline::brain::abacus {

enum class FlashTier { HOT, WARM, COLD };
inline constexpr std::array<FlashTier, 3> FLASH_TIERS = {FlashTier::HOT, FlashTier::WARM, FlashTier::COLD};
std::string_view tier_name(FlashTier tier);  // "hot", "warm", "cold"
std::optional<FlashTier> tier_from_name(std::string_view name);

// The signature of a record: the first 32 lower-case hex digits of HMAC-SHA256 under `key` over
// "<pattern_hash>:<answer>:<confidence as the shortest text that reads back>".
std::string flash_signature(const common::HmacSha256Key& key, std::string_view pattern_hash,
                            std::string_view answer, double confidence);
std::string flash_signature(std::string_view key, std::string_view pattern_hash, std::string_view answer,
                            double confidence);

struct FlashRecord {
    std::string pattern_hash;
    std::string answer;
    int64_t hits = 0;
    double confidence = 0.0;
    int64_t sources = 0;
    double created_at = 0.0;
    int64_t ttl_days = FLASH_TTL_DAYS_DEFAULT;
    std::string domain = "general";
    std::string hmac_sig;
    int64_t review_count = 0;
    double last_reviewed = 0.0;
    double retention_strength = 1.0;
    bool is_canary = false;
    int64_t canary_hits = 0;
    int64_t canary_success = 0;
    v2::store::ReplyProvenance provenance;  // where the answer came from; a record without one is dropped at load

    // Fills the defaults a new record takes: created_at 0 means `now`, last_reviewed 0 means created_at,
    // and an empty signature is computed under `key`.
    void complete(double now, const common::HmacSha256Key& key);
    void complete(double now, std::string_view key) { complete(now, common::HmacSha256Key(key)); }
    void sign(const common::HmacSha256Key& key);
    void sign(std::string_view key) { sign(common::HmacSha256Key(key)); }
    // The stored signature equals a fresh one (compared in constant time).
    bool verify(const common::HmacSha256Key& key) const;
    bool verify(std::string_view key) const { return verify(common::HmacSha256Key(key)); }
    bool is_expired(double now) const;
    // e^(-days since review / max(1, stability x 30)); 1.0 with spaced repetition off.
    double ebbinghaus_retention(double now, bool spaced_repetition = true) const;
    void on_review(double now);
    // Bayesian confidence update (likelihood 0.95 for a hit, 0.1 for a miss), then signed again.
    void bayesian_update(bool hit, const common::HmacSha256Key& key, bool enabled = true);
    void bayesian_update(bool hit, std::string_view key, bool enabled = true) {
        bayesian_update(hit, common::HmacSha256Key(key), enabled);
    }
    common::Json to_dict() const;
    // A stored record; throws std::invalid_argument on unknown keys, a wrong kind or a value out of range.
    // The stored signature is kept as it is (`tier` is allowed and ignored).
    static FlashRecord from_dict(const common::Json& data, double now);
};

// 9600 bits, 7 positions per key: MD5("<key>:<i>") as a 128-bit big-endian integer, modulo 9600.
// It never forgets a key; a removed record's key stays until the next start.
class BloomFilter {
  public:
    void add(std::string_view key);
    bool might_contain(std::string_view key) const;
    static std::array<uint32_t, BLOOM_HASH_COUNT> positions(std::string_view key);
    static constexpr std::size_t SIZE_BYTES = BLOOM_SIZE_BITS / 8 + 1;  // 1201
    const std::array<uint8_t, SIZE_BYTES>& bytes() const { return bits_; }

  private:
    std::array<uint8_t, SIZE_BYTES> bits_{};
};

struct FlashAnswer {
    std::string answer;
    double confidence = 0.0;
    int64_t hits = 0;
    v2::store::ReplyProvenance provenance;  // the record's: the turn judges it again before serving
};

class FlashLookup {
  public:
    using Tier = tsl::ordered_map<std::string, FlashRecord>;

    // Loads flash.jsonl from the config's folder (up to the first bad line).
    explicit FlashLookup(ConfigPtr config);

    // The cached answer for the context's query hash, or nullopt; the steps taken go into the history.
    std::optional<FlashAnswer> lookup(AbacusContext& context);
    // An answer of unknown provenance is never promoted.
    bool promote(const std::string& pattern_hash, const std::string& answer, double confidence,
                 int64_t sources, const std::string& domain = "general", AbacusContext* context = nullptr,
                 const v2::store::ReplyProvenance& provenance = {});
    // Hits fade with retention; records that fall below one hit or expired are removed. Saves the file.
    // A record promoted since the previous decay is left alone for this one: it starts with one hit,
    // which any fading would take to none before it could ever be served.
    int decay();
    // Probationary records with enough served hits leave probation (counted) or are removed.
    int verify_canaries();
    // Removes every record whose signature fails and returns their hashes.
    std::vector<std::string> integrity_scan();
    void disable_domain(const std::string& domain);
    bool is_domain_disabled(const std::string& domain);
    common::Json stats() const;

    // False when no signing key is configured: the cache then does nothing.
    bool enabled() const { return !config_->signing_key.empty(); }
    Tier& tier(FlashTier t) { return tiers_[static_cast<std::size_t>(t)]; }
    const Tier& tier(FlashTier t) const { return tiers_[static_cast<std::size_t>(t)]; }
    std::size_t total() const;
    // The record of the hash from the first tier holding it (hot, warm, cold), or nullptr.
    FlashRecord* find(const std::string& pattern_hash, FlashTier* where = nullptr);
    // Removes the hash from every tier; true when a record was there.
    bool remove(const std::string& pattern_hash);
    // Adds a record directly to a tier and the Bloom filter (the loader's and tests' path; no save).
    void put(FlashTier t, FlashRecord record);
    // Rewrites flash.jsonl (atomically). Throws std::runtime_error when it cannot be written.
    void save();
    const BloomFilter& bloom() const { return bloom_; }
    int64_t oscillations(const std::string& pattern_hash) const;
    // The keyed signer of the configured signing key (rebuilt when the key changes).
    const common::HmacSha256Key& signer();

  private:
    void load();
    bool dampened(const std::string& pattern_hash);
    void count_oscillation(const std::string& pattern_hash);
    void evict_one();
    void rebalance();

    ConfigPtr config_;
    DataFile file_;
    std::unique_ptr<common::HmacSha256Key> signer_;
    std::string signer_key_;  // the key text signer_ was built from
    BloomFilter bloom_;
    std::array<Tier, 3> tiers_;
    std::unordered_map<std::string, double> disabled_domains_;
    std::unordered_map<std::string, int64_t> oscillation_counts_;
    std::unordered_map<std::string, double> oscillation_locks_;
    std::unordered_set<std::string> promoted_since_decay_;
};

}  // namespace pipeline::brain::abacus
