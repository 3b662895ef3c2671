/*
 * Decides which answers enter the cache, which are served and which are forgotten. Promotion
 * filters a candidate, signs it, puts it in the hot tier and saves; overflow then sinks from tier
 * to tier. A lookup passes the Bloom filter, the tiers, the signature, the age checks and the
 * probation draw in that order, and changes records in memory without saving. The maintenance
 * passes fade, graduate or remove records. Both promotion and loading add records through put,
 * which keeps the filter in step with the tiers.
 */
#include "pipeline/brain/abacus/flash.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/abacus/distiller.h"

namespace pipeline::brain::abacus {

namespace {

// In seconds, because the locks are compared with the config's clock.
constexpr double LOCK_SECONDS = DAMPENING_LOCK_HOURS * 3600.0;
// A served probationary answer counts as a success on the hub's own test for a good turn.
constexpr std::size_t CANARY_SUCCESS_MIN_CHARS = 10;

// A history entry's data {"reason": reason}, built without the initializer-list copies (a miss is the
// common lookup).
common::Json reason_data(std::string_view reason) {
    common::Json data = common::Json::object();
    data.emplace("reason", reason);
    return data;
}

// Takes the `count` records with the fewest hits (ties in insertion order) out of the tier, in that order.
std::vector<FlashRecord> take_fewest(FlashLookup::Tier& tier, std::size_t count) {
    // Sorts pointers, not records; they stay valid because the tier is not touched until the
    // chosen records have been copied out.
    std::vector<const FlashRecord*> order;
    order.reserve(tier.size());
    for (const auto& [hash, record] : tier) order.push_back(&record);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->hits < b->hits; });
    order.resize(std::min(count, order.size()));
    std::vector<FlashRecord> taken;
    std::unordered_set<std::string> gone;
    for (const auto* r : order) {
        taken.push_back(*r);
        gone.insert(r->pattern_hash);
    }
    FlashLookup::Tier kept;
    // Rebuilds the tier in one pass and so keeps the order of the survivors; an order-keeping
    // erase from a tsl::ordered_map takes linear time for each record.
    for (auto& [hash, record] : tier) {
        if (!gone.count(hash)) kept.emplace(hash, record);
    }
    tier = std::move(kept);
    return taken;
}

}  // namespace

FlashLookup::FlashLookup(ConfigPtr config)
    : config_(std::move(config)), file_(config_->data_dir / "flash.jsonl") {
    // Loads even when there is no key, so the records still show in the stats while every lookup
    // misses.
    load();
    if (!enabled()) {
        abacus_log().warn("No signing key: ABACUS_HMAC_KEY is not set and no key could be kept in flash_hmac.key, so the abacus flash cache is off (every lookup misses)");
    }
}

const common::HmacSha256Key& FlashLookup::signer() {
    // The config is shared and its key can change after construction, so the key text is compared
    // on each call. A rebuild destroys the old signer, and with it any reference handed out
    // before.
    if (!signer_ || signer_key_ != config_->signing_key) {
        signer_ = std::make_unique<common::HmacSha256Key>(config_->signing_key);
        signer_key_ = config_->signing_key;
    }
    return *signer_;
}

std::size_t FlashLookup::total() const {
    std::size_t n = 0;
    for (const auto& t : tiers_) n += t.size();
    return n;
}

FlashRecord* FlashLookup::find(const std::string& pattern_hash, FlashTier* where) {
    for (auto t : FLASH_TIERS) {
        auto it = tier(t).find(pattern_hash);
        if (it != tier(t).end()) {
            if (where) *where = t;
            // Iterators of tsl::ordered_map expose the mapped value as const; value() gives the
            // record that callers may change.
            return &it.value();
        }
    }
    return nullptr;
}

bool FlashLookup::remove(const std::string& pattern_hash) {
    bool any = false;
    // The erase stands before the "or" so that it runs for every tier; with the operands swapped,
    // the first success would skip the tiers after it.
    for (auto& t : tiers_) any = t.erase(pattern_hash) > 0 || any;
    return any;
}

void FlashLookup::put(FlashTier t, FlashRecord record) {
    // Needed for the record to be found at all: lookup asks the filter first and treats a negative
    // as final.
    bloom_.add(record.pattern_hash);
    const std::string hash = record.pattern_hash;
    // A hash already in this tier keeps its place in the order and has its record replaced.
    tier(t)[hash] = std::move(record);
}

std::optional<FlashAnswer> FlashLookup::lookup(AbacusContext& context) {
    if (!enabled()) return std::nullopt;
    const std::string& hash = context.query_hash;
    if (!bloom_.might_contain(hash)) {
        context.add_history(MODULE_FLASH, "miss", reason_data("bloom_negative"));
        return std::nullopt;
    }
    FlashTier where = FlashTier::HOT;
    // Points into the tier's own storage, so every branch below that erases the hash returns
    // without using the record again.
    FlashRecord* record = find(hash, &where);
    if (!record) {
        context.add_history(MODULE_FLASH, "miss", reason_data("bloom_false_positive"));
        return std::nullopt;
    }
    const auto& key = signer();
    const double now = config_->now();
    // Checked before age, so a record with a bad signature is reported as rejected even when it
    // has also expired.
    if (!record->verify(key)) {
        context.add_history(MODULE_FLASH, "rejected", {{"reason", "hmac_failed"}});
        tier(where).erase(hash);
        return std::nullopt;
    }
    if (record->is_expired(now)) {
        context.add_history(MODULE_FLASH, "expired", {{"reason", "ttl_expired"}});
        tier(where).erase(hash);
        return std::nullopt;
    }
    if (config_->flags.spaced_repetition) {
        const double retention = record->ebbinghaus_retention(now);
        // For a record of strength 1, 45 days without review give e^(-45/30) = 0.223, which is
        // dropped, while 31 days give 0.356, which is still served.
        if (retention < EBBINGHAUS_MIN_RETENTION) {
            context.add_history(MODULE_FLASH, "expired",
                                {{"reason", "low_retention"}, {"retention", common::py_round(retention, 3)}});
            tier(where).erase(hash);
            return std::nullopt;
        }
    }
    if (config_->flags.canary_deploy && record->is_canary) {
        // A draw above the sample rate skips the record but leaves it in place, and the skip does
        // not count as a canary hit.
        if (config_->draw() > CANARY_SAMPLE_RATE) {
            context.add_history(MODULE_FLASH, "miss", reason_data("canary_skipped"));
            return std::nullopt;
        }
        ++record->canary_hits;
        // The test looks only at the length of the stored answer, which serving does not change,
        // so a given record gains a success on every serve or on none.
        if (common::cp_length(record->answer) > CANARY_SUCCESS_MIN_CHARS) ++record->canary_success;
    }
    // The signed text holds the hash, the answer and the confidence, not the hits, so this count
    // needs no new signature.
    ++record->hits;
    // Taken before the update below, so the caller gets the confidence the answer had when it was
    // chosen.
    const double served_confidence = record->confidence;
    record->on_review(now);
    // Changing the confidence makes the old signature wrong; the update signs again, or the next
    // lookup would reject the record.
    record->bayesian_update(true, key, config_->flags.bayesian_updating);
    context.add_history(
        MODULE_FLASH, "hit",
        {{"tier", tier_name(where)}, {"hits", record->hits}, {"confidence", record->confidence}});
    return FlashAnswer{record->answer, served_confidence, record->hits, record->provenance};
}

bool FlashLookup::is_domain_disabled(const std::string& domain) {
    if (!config_->flags.circuit_breaker) return false;
    auto it = disabled_domains_.find(domain);
    if (it == disabled_domains_.end()) return false;
    // A domain is free again once its age equals the cooldown; the entry is then erased on this
    // first query after it.
    if (config_->now() - it->second < CIRCUIT_BREAKER_COOLDOWN) return true;
    disabled_domains_.erase(it);
    return false;
}

// Disabling a domain that is already disabled restarts its cooldown.
void FlashLookup::disable_domain(const std::string& domain) { disabled_domains_[domain] = config_->now(); }

bool FlashLookup::dampened(const std::string& pattern_hash) {
    if (auto lock = oscillation_locks_.find(pattern_hash);
        lock != oscillation_locks_.end() && lock->second > config_->now()) {
        return true;
    }
    return oscillations(pattern_hash) >= DAMPENING_MAX_OSCILLATIONS;
}

int64_t FlashLookup::oscillations(const std::string& pattern_hash) const {
    auto it = oscillation_counts_.find(pattern_hash);
    return it == oscillation_counts_.end() ? 0 : it->second;
}

void FlashLookup::count_oscillation(const std::string& pattern_hash) {
    if (!config_->flags.feedback_dampening) return;
    const int64_t count = ++oscillation_counts_[pattern_hash];
    if (count >= DAMPENING_MAX_OSCILLATIONS) oscillation_locks_[pattern_hash] = config_->now() + LOCK_SECONDS;
}

// All refusals come before anything is changed, so a refused candidate neither evicts a record nor
// leaves a trace in the history.
bool FlashLookup::promote(const std::string& pattern_hash, const std::string& answer, double confidence,
                          int64_t sources, const std::string& domain, AbacusContext* context,
                          const v2::store::ReplyProvenance& provenance) {
    if (!enabled() || !keepable_answer(answer) || !provenance.known()) return false;
    if (is_domain_disabled(domain)) return false;
    if (config_->flags.feedback_dampening && dampened(pattern_hash)) return false;
    double threshold = FLASH_PROMOTE_CONFIDENCE;
    if (config_->flags.back_pressure) {
        // FLASH_MAX_COLD serves here as the cap for all three tiers together, not just the cold
        // one.
        const double fill = static_cast<double>(total()) / static_cast<double>(FLASH_MAX_COLD);
        if (fill >= BACK_PRESSURE_RATIO) {
            // The bar rises in a straight line with the fill. With a base of 0.9 and a ratio of
            // 0.8, a cache 90% full asks for 0.9 + 0.1 / 0.2 x 0.09 = 0.945, and a full one for
            // 0.99.
            threshold = std::min(0.99, FLASH_PROMOTE_CONFIDENCE + (fill - BACK_PRESSURE_RATIO) / 0.2 * 0.09);
        }
    }
    if (confidence < threshold) return false;
    if (sources < FLASH_PROMOTE_MIN_SOURCES) return false;
    if (total() >= FLASH_MAX_COLD) evict_one();

    FlashRecord record;
    record.pattern_hash = pattern_hash;
    record.answer = answer;
    record.hits = 1;
    record.confidence = confidence;
    record.sources = sources;
    record.domain = domain;
    record.ttl_days = flash_ttl_days(domain);
    record.is_canary = config_->flags.canary_deploy;
    record.provenance = provenance;
    // Must follow the hash, answer and confidence, which the signature covers; it also sets the
    // creation and review times.
    record.complete(config_->now(), signer());
    put(FlashTier::HOT, std::move(record));
    promoted_since_decay_.insert(pattern_hash);
    // The newcomer has a single hit, so it can be the very record that is moved down.
    if (tier(FlashTier::HOT).size() > FLASH_MAX_HOT) rebalance();

    if (context) {
        context->add_history(MODULE_FLASH, "promoted",
                             {{"pattern_hash", pattern_hash.substr(0, 16)}, {"domain", domain}});
    }
    // Throws when the file cannot be written; the record is already in memory by then and stays
    // there.
    save();
    return true;
}

void FlashLookup::evict_one() {
    Tier* from = nullptr;
    const std::string* victim = nullptr;
    int64_t fewest = 0;
    // Hot records are not candidates, however few hits they have. Cold is scanned first and only a
    // strictly smaller count replaces the victim, so ties go to the earliest cold record.
    for (auto t : {FlashTier::COLD, FlashTier::WARM}) {
        for (const auto& [hash, record] : tier(t)) {
            if (!victim || record.hits < fewest) {
                victim = &hash;
                fewest = record.hits;
                from = &tier(t);
            }
        }
    }
    // Copies the hash because victim points into the entry being erased.
    if (victim) from->erase(std::string(*victim));
}

void FlashLookup::rebalance() {
    const std::array<std::size_t, 3> limits = {FLASH_MAX_HOT, FLASH_MAX_WARM, FLASH_MAX_COLD};
    // Goes from hot to cold so that records pushed into a tier are counted before that tier's own
    // limit is checked. What overflows the last tier is dropped.
    for (std::size_t i = 0; i < 3; ++i) {
        Tier& t = tiers_[i];
        if (t.size() <= limits[i]) continue;
        auto moved = take_fewest(t, t.size() - limits[i]);
        if (i + 1 < 3) {
            for (auto& r : moved) {
                const std::string hash = r.pattern_hash;
                tiers_[i + 1][hash] = std::move(r);
            }
        }
    }
}

int FlashLookup::decay() {
    if (!enabled()) return 0;
    const double now = config_->now();
    int removed = 0;
    for (auto& t : tiers_) {
        // Hashes are collected first and erased after the loop, since erasing would invalidate its
        // iterators.
        std::vector<std::string> gone;
        for (auto it = t.begin(); it != t.end(); ++it) {
            if (promoted_since_decay_.contains(it->first)) continue;
            FlashRecord& r = it.value();
            const double factor =
                config_->flags.spaced_repetition ? r.ebbinghaus_retention(now) : FLASH_DECAY_RATE;
            // Rounding down means that any factor below 1 takes a single hit to 0 and removes the
            // record; 40 hits at a rate of 0.95 become 38.
            r.hits =
                std::max<int64_t>(0, static_cast<int64_t>(std::floor(static_cast<double>(r.hits) * factor)));
            if (r.is_expired(now) || r.hits < 1) gone.push_back(it->first);
        }
        for (const auto& hash : gone) {
            t.erase(hash);
            // Each removal here counts as one oscillation of the pattern; with dampening on,
            // enough of them make promote refuse it.
            count_oscillation(hash);
            ++removed;
        }
    }
    // Cleared after all tiers are done, so the exemption covers one pass whichever tier the record
    // has moved to.
    promoted_since_decay_.clear();
    save();
    return removed;
}

int FlashLookup::verify_canaries() {
    if (!enabled() || !config_->flags.canary_deploy) return 0;
    int graduated = 0;
    for (auto& t : tiers_) {
        std::vector<std::string> failed;
        for (auto it = t.begin(); it != t.end(); ++it) {
            FlashRecord& r = it.value();
            // Too few serves to judge: the record stays on probation and is looked at again on the
            // next call.
            if (!r.is_canary || r.canary_hits < CANARY_MIN_QUERIES) continue;
            const double accuracy =
                static_cast<double>(r.canary_success) / static_cast<double>(r.canary_hits);
            if (accuracy >= CANARY_MIN_ACCURACY) {
                r.is_canary = false;
                ++graduated;
            } else {
                failed.push_back(it->first);
            }
        }
        for (const auto& hash : failed) t.erase(hash);
    }
    if (graduated > 0) save();
    return graduated;
}

std::vector<std::string> FlashLookup::integrity_scan() {
    std::vector<std::string> failed;
    if (!enabled()) return failed;
    for (auto& t : tiers_) {
        std::vector<std::string> gone;
        for (const auto& [hash, record] : t) {
            // Hashes come out tier by tier in insertion order, which is also the order of the
            // returned list.
            if (!record.verify(signer())) gone.push_back(hash);
        }
        for (const auto& hash : gone) {
            t.erase(hash);
            failed.push_back(hash);
        }
    }
    if (!failed.empty()) save();
    return failed;
}

common::Json FlashLookup::stats() const {
    return {{"hot", tier(FlashTier::HOT).size()},
            {"warm", tier(FlashTier::WARM).size()},
            {"cold", tier(FlashTier::COLD).size()},
            {"total", total()},
            {"bloom_size_bytes", BloomFilter::SIZE_BYTES}};
}

void FlashLookup::save() {
    std::string text;
    common::DumpOptions options;
    options.ensure_ascii = false;
    for (auto t : FLASH_TIERS) {
        for (const auto& [hash, record] : tier(t)) {
            // The tier is not a field of the record, so it is added to each line for load to read
            // back. Tiers and records are written in order, which lets a reload restore the order
            // within each tier.
            common::Json line = record.to_dict();
            line["tier"] = tier_name(t);
            text += common::dumps(line, options);
            text.push_back('\n');
        }
    }
    file_.write(text);
}

// Does not check signatures: a changed record is loaded and is only found out by lookup or
// integrity_scan.
void FlashLookup::load() {
    const auto text = file_.read();
    if (!text) return;
    const double now = config_->now();
    std::size_t refused = 0, unsourced = 0;
    for (std::string_view line : jsonl_lines(*text)) {
        try {
            const common::Json data = common::parse_json(line);
            FlashRecord record = FlashRecord::from_dict(data, now);
            // A line without a tier goes to cold.
            FlashTier t = FlashTier::COLD;
            if (data.contains("tier")) {
                const auto named = tier_from_name(stored_text(data, "tier"));
                if (!named) throw std::invalid_argument("unknown tier");
                t = *named;
            }
            // Records dropped here or below are not damage: reading goes on, and their lines stay
            // in the file until the next save rewrites it.
            if (!record.provenance.known()) {
                ++unsourced;
                continue;
            }
            if (!keepable_answer(record.answer)) {
                ++refused;
                continue;
            }
            put(t, std::move(record));
        } catch (const std::exception& e) {
            // Keeps what was read before the bad line and ignores everything after it; the mark
            // makes the next write put the damaged file aside.
            file_.mark_damaged(e.what());
            break;
        }
    }
    if (refused > 0) abacus_log().warn("Flash: {} refused answers dropped from the flash cache", refused);
    if (unsourced > 0)
        abacus_log().warn("Flash: {} answers kept without a provenance dropped from the flash cache", unsourced);
}

}  // namespace pipeline::brain::abacus
