/*
 * Builds, signs, checks, ages and serialises answer records, and provides a Bloom filter over
 * string keys. complete() fills unset times and signs; verify() recomputes the same HMAC over
 * hash, answer and confidence, so a change to one of these three calls for sign() again, as
 * bayesian_update() does itself. Times are seconds handed in by the caller, with 0.0 meaning
 * unset. from_dict() reads back what to_dict() writes and refuses keys it does not know. The
 * filter shares no state with the records.
 */
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "common/hash.h"
#include "common/num.h"
#include "pipeline/brain/abacus/flash.h"

namespace pipeline::brain::abacus {

namespace {

constexpr double SECONDS_PER_DAY = 86400.0;
constexpr double MAX_RETENTION_STRENGTH = 10.0;
constexpr double LIKELIHOOD_HIT = 0.95;
constexpr double LIKELIHOOD_MISS = 0.1;
constexpr std::size_t SIGNATURE_HEX_DIGITS = 32;

// Keys that from_dict() accepts. "tier" is let through but neither read there nor written by
// to_dict(), so a stored record that carries it still loads.
const std::vector<std::string_view> RECORD_KEYS = {
    "pattern_hash", "answer",      "hits",           "confidence",   "sources",       "created_at",
    "ttl_days",     "domain",      "hmac_sig",       "review_count", "last_reviewed", "retention_strength",
    "is_canary",    "canary_hits", "canary_success", "tier",          "provenance"};

// MD5 of "<key>:<i>" as one 128-bit big-endian integer, modulo the filter size. `text` holds "<key>:" and
// one more character, the position's digit.
uint32_t position_of(std::string& text, int i) {
    // Overwrites the last character in place, so one buffer serves all positions of a key. A
    // single digit limits i to 0..9, and with it the hash count to ten.
    text.back() = static_cast<char>('0' + i);
    const std::string digest = common::md5(text);
    unsigned __int128 v = 0;
    // Shifting in the digest from its first byte makes that byte the most significant. Another
    // byte order would move the positions and make filled filters miss their keys.
    for (unsigned char c : digest) v = (v << 8) | c;
    return static_cast<uint32_t>(v % BLOOM_SIZE_BITS);
}

std::string position_text(std::string_view key) {
    std::string text;
    text.reserve(key.size() + 2);
    text.append(key).append(":0");
    return text;
}

}  // namespace

std::string_view tier_name(FlashTier tier) {
    switch (tier) {
        case FlashTier::HOT:
            return "hot";
        case FlashTier::WARM:
            return "warm";
        case FlashTier::COLD:
            return "cold";
    }
    // Reached only by a value that matches none of the cases above.
    return "cold";
}

// Searches through tier_name(), so the two directions cannot drift apart. The match is exact and
// case-sensitive; an unknown name gives nullopt.
std::optional<FlashTier> tier_from_name(std::string_view name) {
    for (auto t : FLASH_TIERS) {
        if (tier_name(t) == name) return t;
    }
    return std::nullopt;
}

std::string flash_signature(std::string_view key, std::string_view pattern_hash, std::string_view answer,
                            double confidence) {
    return flash_signature(common::HmacSha256Key(key), pattern_hash, answer, confidence);
}

// Signs "<pattern_hash>:<answer>:<confidence>" and keeps the first 32 hex digits, which is 128 of
// the 256 bits. The confidence enters as text, so a change in how floats are printed would
// invalidate stored signatures.
std::string flash_signature(const common::HmacSha256Key& key, std::string_view pattern_hash,
                            std::string_view answer, double confidence) {
    char buf[common::FLOAT_TEXT_MAX];
    // conf may view buf, so buf has to outlive the append below.
    const std::string_view conf = common::float_text_into(buf, confidence);
    std::string text;
    text.reserve(pattern_hash.size() + answer.size() + conf.size() + 2);
    text.append(pattern_hash).append(":").append(answer).append(":").append(conf);
    return key.hex(text).substr(0, SIGNATURE_HEX_DIGITS);
}

// Fills only what is unset. An existing signature is kept even if signed fields have changed
// since; sign() is the call that replaces it.
void FlashRecord::complete(double now, const common::HmacSha256Key& key) {
    if (created_at == 0.0) created_at = now;
    // Must follow the line above, since an unreviewed record counts its age from the creation time
    // just settled.
    if (last_reviewed == 0.0) last_reviewed = created_at;
    if (hmac_sig.empty()) sign(key);
}

void FlashRecord::sign(const common::HmacSha256Key& key) {
    hmac_sig = flash_signature(key, pattern_hash, answer, confidence);
}

bool FlashRecord::verify(const common::HmacSha256Key& key) const {
    return common::secure_equals(hmac_sig, flash_signature(key, pattern_hash, answer, confidence));
}

bool FlashRecord::is_expired(double now) const {
    // Strictly greater: at exactly ttl_days the record is still valid. Age runs from created_at,
    // so reviews do not prolong it.
    return (now - created_at) / SECONDS_PER_DAY > static_cast<double>(ttl_days);
}

// Exponential decay since the last review, with a time scale of 30 days times stability. With
// strength 1 and no reviews, 45 days give exp(-45/30), about 0.223. With spaced repetition off
// nothing decays.
double FlashRecord::ebbinghaus_retention(double now, bool spaced_repetition) const {
    if (!spaced_repetition) return 1.0;
    const double days = (now - last_reviewed) / SECONDS_PER_DAY;
    const double stability =
        retention_strength * (1.0 + static_cast<double>(review_count) * EBBINGHAUS_REVIEW_BONUS);
    // A stored strength may be zero or negative; such a record counts as fully forgotten.
    if (stability <= 0) return 0.0;
    // The scale never drops below one day, so a tiny stability cannot make the exponent explode.
    return std::exp(-days / std::max(1.0, stability * 30.0));
}

// Restarts the decay and slows it twice over, as both the count and the strength enter the
// stability. None of these fields is signed, so the signature stays valid.
void FlashRecord::on_review(double now) {
    ++review_count;
    last_reviewed = now;
    retention_strength = std::min(MAX_RETENTION_STRENGTH, retention_strength + EBBINGHAUS_REVIEW_BONUS);
}

// Bayes' rule with the present confidence as prior. A hit at 0.65 gives 0.6175 / (0.6175 +
// 0.0175), about 0.972. Confidences of exactly 0 and 1 do not move.
void FlashRecord::bayesian_update(bool hit, const common::HmacSha256Key& key, bool enabled) {
    if (!enabled) return;
    const double p = confidence;
    const double l = hit ? LIKELIHOOD_HIT : LIKELIHOOD_MISS;
    const double evidence = p * l + (1.0 - p) * (1.0 - l);
    // For a confidence within 0..1 the evidence is at least 0.05; the test guards the division for
    // values outside that range.
    if (evidence > 0) confidence = p * l / evidence;
    // Confidence is part of the signed text, so without this verify() would fail after an update.
    sign(key);
}

common::Json FlashRecord::to_dict() const {
    return {{"pattern_hash", pattern_hash},
            {"answer", answer},
            {"hits", hits},
            {"confidence", confidence},
            {"sources", sources},
            {"created_at", created_at},
            {"ttl_days", ttl_days},
            {"domain", domain},
            {"hmac_sig", hmac_sig},
            {"review_count", review_count},
            {"last_reviewed", last_reviewed},
            {"retention_strength", retention_strength},
            {"is_canary", is_canary},
            {"canary_hits", canary_hits},
            {"canary_success", canary_success},
            {"provenance", provenance.to_dict()}};
}

FlashRecord FlashRecord::from_dict(const common::Json& data, double now) {
    require_known_keys(data, RECORD_KEYS);
    const auto has = [&](const char* key) { return data.contains(key); };
    FlashRecord r;
    // pattern_hash and answer are read without a has() check because they are required; an absent
    // optional key leaves the field at its default.
    r.pattern_hash = stored_text(data, "pattern_hash");
    r.answer = stored_text(data, "answer");
    if (has("provenance")) r.provenance = v2::store::ReplyProvenance::from_dict(data["provenance"]);
    if (has("hits")) r.hits = stored_int(data, "hits", 0, INT64_MAX);
    if (has("confidence")) r.confidence = stored_number(data, "confidence", 0.0, 1.0);
    if (has("sources")) r.sources = stored_int(data, "sources", 0, INT64_MAX);
    if (has("created_at")) r.created_at = stored_number(data, "created_at", 0.0, DBL_MAX);
    if (has("ttl_days")) r.ttl_days = stored_int(data, "ttl_days", 0, INT64_MAX);
    if (has("domain")) r.domain = stored_text(data, "domain");
    if (has("hmac_sig")) r.hmac_sig = stored_text(data, "hmac_sig");
    if (has("review_count")) r.review_count = stored_int(data, "review_count", 0, INT64_MAX);
    if (has("last_reviewed")) r.last_reviewed = stored_number(data, "last_reviewed", 0.0, DBL_MAX);
    if (has("retention_strength"))
        r.retention_strength = stored_number(data, "retention_strength", -DBL_MAX, DBL_MAX);
    if (has("is_canary")) r.is_canary = stored_bool(data, "is_canary");
    if (has("canary_hits")) r.canary_hits = stored_int(data, "canary_hits", 0, INT64_MAX);
    if (has("canary_success")) r.canary_success = stored_int(data, "canary_success", 0, INT64_MAX);
    // Same order as in complete(): the creation time is settled first because the review time may
    // copy it.
    if (r.created_at == 0.0) r.created_at = now;
    if (r.last_reviewed == 0.0) r.last_reviewed = r.created_at;
    // A stored record without a signature gets none: it fails verification instead of being signed afresh.
    return r;
}

std::array<uint32_t, BLOOM_HASH_COUNT> BloomFilter::positions(std::string_view key) {
    std::array<uint32_t, BLOOM_HASH_COUNT> out{};
    std::string text = position_text(key);
    for (int i = 0; i < BLOOM_HASH_COUNT; ++i) out[static_cast<std::size_t>(i)] = position_of(text, i);
    return out;
}

void BloomFilter::add(std::string_view key) {
    // Position 6673 is byte 834, bit 1. Bits are only ever set, so a key cannot be taken out
    // again.
    for (uint32_t p : positions(key)) bits_[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
}

// True means possibly present, as other keys may have set the same bits; false means the key was
// never added to this filter. It relies on add() deriving positions through the same
// position_of().
bool BloomFilter::might_contain(std::string_view key) const {
    // Positions are digested one at a time, so most absent keys stop at the first clear bit.
    std::string text = position_text(key);
    for (int i = 0; i < BLOOM_HASH_COUNT; ++i) {
        const uint32_t p = position_of(text, i);
        if ((bits_[p / 8] & (1u << (p % 8))) == 0) return false;
    }
    return true;
}

}  // namespace pipeline::brain::abacus
