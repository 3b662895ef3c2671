/*
 * Keeps answers under a normalised question, plus a second map from source id to keys, so that the
 * answers resting on one source can be dropped together. Reads through get raise a count, and the
 * lowest count decides who leaves a full cache. Keys are computed before the lock is taken; the
 * lock then covers both maps until the operation ends.
 */
#include "pipeline/brain/v2/compose/composition_cache.h"

#include <utility>

#include "common/text.h"
#include "pipeline/brain/v2/compose/composition_engine_tables.h"

namespace pipeline::brain::v2::compose {

namespace ct = composition_tables;

std::string answer_cache_key(std::string_view question) {
    std::string key = common::strip(common::lower(question));
    // A question made only of particles ends up with the empty key, which all such questions
    // share.
    for (const auto particle : ct::CACHE_PARTICLES) key = common::replace_all(key, particle, "");
    // Splitting on white-space runs and joining by one blank also trims both ends.
    return common::join(common::split(key), " ");
}

AnswerCache::AnswerCache(std::size_t max_size, common::Clock clock)
    : max_size_(max_size), clock_(std::move(clock)) {}

std::optional<ComposedAnswer> AnswerCache::get(std::string_view question) {
    const std::string key = answer_cache_key(question);
    std::lock_guard lock(mu_);
    auto it = cache_.find(key);
    if (it == cache_.end()) return std::nullopt;
    // tsl::ordered_map gives only const access through it->second; value() is the way to change an
    // entry.
    it.value().access_count += 1;
    ComposedAnswer hit;
    hit.answer = it->second.answer;
    hit.shards_used = 0;
    hit.sources = it->second.sources;
    hit.confidence = it->second.confidence;
    hit.verified = true;
    hit.method_used = "answer_cache";
    return hit;
}

void AnswerCache::put(std::string_view question, const ComposedAnswer& answer) {
    const std::string key = answer_cache_key(question);
    CachedAnswer entry;
    entry.question = std::string(question);
    entry.answer = answer.answer;
    entry.sources = answer.sources;
    entry.confidence = answer.confidence;
    entry.created_at = clock_();
    std::lock_guard lock(mu_);
    // The emptiness test matters for a maximum of 0, where begin() would be end(); such a cache
    // still holds one answer.
    if (!cache_.empty() && cache_.size() >= max_size_) {
        auto victim = cache_.begin();
        for (auto it = cache_.begin(); it != cache_.end(); ++it) {
            if (it->second.access_count < victim->second.access_count) victim = it;
        }
        cache_.erase(victim);
    }
    // Looked up only after the eviction, which may have removed this very key.
    auto it = cache_.find(key);
    if (it != cache_.end()) {
        // Replacing keeps the key's place in the order but restarts its read count at 0.
        it.value() = std::move(entry);
    } else {
        cache_.emplace(key, std::move(entry));
    }
    // Reads `answer.sources` because `entry` has been moved from by now.
    for (const auto& source : answer.sources) by_source_[source].insert(key);
}

std::size_t AnswerCache::invalidate_source(const std::string& source_id) {
    std::lock_guard lock(mu_);
    auto listed = by_source_.find(source_id);
    if (listed == by_source_.end()) return 0;
    std::size_t dropped = 0;
    // A listed key that was evicted earlier erases nothing and adds 0.
    for (const auto& key : listed->second) dropped += cache_.erase(key);
    by_source_.erase(listed);
    return dropped;
}

std::size_t AnswerCache::size() const {
    std::lock_guard lock(mu_);
    return cache_.size();
}

std::optional<CachedAnswer> AnswerCache::peek(std::string_view question) const {
    const std::string key = answer_cache_key(question);
    std::lock_guard lock(mu_);
    auto it = cache_.find(key);
    if (it == cache_.end()) return std::nullopt;
    return it->second;
}

}  // namespace pipeline::brain::v2::compose
