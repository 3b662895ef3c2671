#pragma once
// AnswerCache: verified composed answers by a normalised form of the question (lower-cased, politeness
// particles and extra blanks removed), so a repeated question is one map look-up. Full caches evict the
// least-read answer; answers can be dropped by the source they used.
//
// Threads: every method may be called from any thread (one lock guards the maps).

#include <tsl/ordered_map.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "pipeline/brain/v2/compose/composition_answer.h"

namespace pipeline::brain::v2::compose {

struct CachedAnswer {
    std::string question;  // as asked
    std::string answer;
    std::vector<std::string> sources;
    double confidence = 0.0;
    double created_at = 0.0;  // epoch seconds
    std::int64_t access_count = 0;
};

// Lower-case and trim; remove each particle ("ครับ", "ค่ะ", "คะ", "นะ", "จ้า", "หน่อย", "ได้ไหม") wherever
// it occurs, also inside words ("ชนะ" loses "นะ"); collapse white space to one blank; trim.
std::string answer_cache_key(std::string_view question);

class AnswerCache {
  public:
    static constexpr std::size_t DEFAULT_MAX_SIZE = 10000;

    explicit AnswerCache(std::size_t max_size = DEFAULT_MAX_SIZE,
                         common::Clock clock = common::system_clock());

    // On a hit: counts the read and returns the cached text, sources and confidence as a verified answer
    // with method "answer_cache" and no shards.
    std::optional<ComposedAnswer> get(std::string_view question);
    // A full cache first evicts the least-read answer (the earliest stored among equals), even when the
    // question is already cached; then the answer replaces whatever the key held.
    void put(std::string_view question, const ComposedAnswer& answer);
    // Drops the cached answers that used `source_id` and are still present; returns how many.
    std::size_t invalidate_source(const std::string& source_id);
    std::size_t size() const;
    std::size_t max_size() const { return max_size_; }
    // A copy of the entry under `question`'s key, without counting a read.
    std::optional<CachedAnswer> peek(std::string_view question) const;

  private:
    const std::size_t max_size_;
    const common::Clock clock_;
    mutable std::mutex mu_;                              // guards cache_ and by_source_
    tsl::ordered_map<std::string, CachedAnswer> cache_;  // in the order keys were first stored
    // Keys whose answers used a source; evicted or replaced keys stay listed until invalidated.
    std::unordered_map<std::string, std::set<std::string>> by_source_;
};

}  // namespace pipeline::brain::v2::compose
