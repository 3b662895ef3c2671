/*
 * Turns pairs of procedures into scored "dreams". Public calls take `mu_` and hand over to
 * `dream_locked`, which picks a seed topic, samples partners, has `fragment` link the seed to each
 * one, and then derives an insight and a usefulness score from the links. Each dream goes both to
 * the caller and into a bounded history, while the running totals also cover dreams that have left
 * the history. The choices share one generator, so earlier calls influence what later ones draw.
 */
#include "pipeline/brain/v2/reasoning/dream.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/random.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;

std::string DreamResult::summary() const {
    return "Dream: " + std::to_string(dreams.size()) +
           " ฝัน | connections ใหม่: " + std::to_string(new_connections) +
           " | insight: " + common::cp_prefix(best_insight, 50);
}

DreamEngine::DreamEngine(double creativity_level, std::optional<std::uint64_t> seed)
    : creativity_level_(creativity_level), rng_(seed.value_or(common::random_u64())) {}

// Tries the kinds of link in a fixed order and returns the first that fits: structure, tags,
// domains, chance. A name that `procedures` does not hold skips the first two and counts as domain
// "general", so only chance can link it. The caller must hold `mu_`, since the last step advances
// `rng_`.
std::optional<DreamFragment> DreamEngine::fragment(const ProcedureMap& procedures, const std::string& s,
                                                   const std::string& t, double creativity) {
    const store::Procedure* a = procedures.find(s);
    const store::Procedure* b = procedures.find(t);
    if (a && b) {
        // A procedure without steps has no structure to share.
        const std::string fa = a->structure_fingerprint();
        if (!fa.empty() && fa == b->structure_fingerprint())
            return DreamFragment{s, t, "structure", s + " มีโครงสร้างเหมือน " + t, 0.8};
        std::vector<std::string> shared;
        // The second search keeps a tag that `a` lists twice from appearing twice in the
        // description.
        for (const std::string& tag : a->tags)
            if (std::find(b->tags.begin(), b->tags.end(), tag) != b->tags.end() &&
                std::find(shared.begin(), shared.end(), tag) == shared.end())
                shared.push_back(tag);
        if (!shared.empty())
            return DreamFragment{s, t, "tag", s + " + " + t + " ร่วม tags: " + common::join(shared, ", "),
                                 0.5};
    }
    const std::string da = a ? a->domain : "general";
    const std::string db = b ? b->domain : "general";
    // "general" acts as no domain at all, so a "math" and "general" pair falls through to chance.
    if (da != db && da != "general" && db != "general")
        return DreamFragment{s, t, "random", "ฝัน: " + s + " (" + da + ") × " + t + " (" + db + ")", 0.9};
    // The draw lies in [0, 1), so a creativity of 0.0 never passes and 1.0 always does. It is made
    // only when the earlier rules fail, so the procedures themselves affect how far the generator
    // moves.
    if (std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < creativity)
        return DreamFragment{s, t, "random", "ถ้าเอา " + s + " ไปใช้แทน " + t + " จะเป็นยังไง?", 0.7};
    return std::nullopt;
}

// Expects `mu_` to be held already; the mutex is not recursive, so locking here would deadlock.
DreamResult DreamEngine::dream_locked(const ProcedureMap& procedures, int count,
                                      const std::optional<std::string>& seed, double creativity) {
    DreamResult result;
    const std::vector<store::Procedure>& records = procedures.records();
    // Also protects the draw of `k` below, whose range of 2 to min(5, size) would be invalid for
    // fewer than two names.
    if (records.size() < 2) return result;
    std::vector<std::string> names;
    names.reserve(records.size());
    for (const store::Procedure& p : records) names.push_back(p.name);

    const Dream* best = nullptr;
    for (int d = 0; d < count; ++d) {
        Dream dream;
        dream.seed_topic =
            seed ? *seed : names[std::uniform_int_distribution<std::size_t>(0, names.size() - 1)(rng_)];
        const std::size_t k =
            std::uniform_int_distribution<std::size_t>(2, std::min<std::size_t>(5, names.size()))(rng_);
        std::vector<std::string> sample;
        std::sample(names.begin(), names.end(), std::back_inserter(sample), k, rng_);
        // `std::sample` keeps the order of `names` here. Shuffling lets a different partner come
        // first, which matters because the first of equally novel fragments supplies the insight.
        std::shuffle(sample.begin(), sample.end(), rng_);
        for (const std::string& partner : sample) {
            if (partner == dream.seed_topic) continue;
            if (auto f = fragment(procedures, dream.seed_topic, partner, creativity))
                dream.fragments.push_back(std::move(*f));
        }

        std::size_t structure = 0, tag = 0;
        const DreamFragment* top = nullptr;
        for (const DreamFragment& f : dream.fragments) {
            if (f.connection_type == "structure") ++structure;
            if (f.connection_type == "tag") ++tag;
            // Novelty picks the insight, not usefulness: a domain link (0.9) beats a structure
            // link (0.8). `top` points into `dream.fragments`, so it must not be used after
            // `dream` is moved.
            if (!top || f.novelty > top->novelty) top = &f;
        }
        if (!top)
            dream.insight = "ไม่พบ connection ที่น่าสนใจ";
        else if (top->connection_type == "structure")
            dream.insight =
                "โครงสร้างเดียวกัน: " + top->source_proc + " ↔ " + top->target_proc + " — อาจใช้แทนกันได้";
        else if (top->connection_type == "tag")
            dream.insight = "มีจุดร่วม: " + top->description + " — ลองรวมวิธีทั้งสอง";
        else
            dream.insight = "ไอเดียใหม่: " + top->description;
        // One structure link and one domain link give 0.4 + 0.1 × 2 = 0.6; three structure links
        // would give 1.5 and are capped at 1.0.
        dream.usefulness =
            dream.fragments.empty()
                ? 0.0
                : std::min(1.0, 0.4 * static_cast<double>(structure) + 0.2 * static_cast<double>(tag) +
                                    0.1 * static_cast<double>(dream.fragments.size()));

        result.new_connections += dream.fragments.size();
        ++total_dreams_;
        usefulness_sum_ += dream.usefulness;
        // The empty optional lets the very first dream set the best insight even with a score of
        // 0. Later ones must be strictly better, so the earliest wins a tie.
        if (!best_usefulness_ || dream.usefulness > *best_usefulness_) {
            best_usefulness_ = dream.usefulness;
            best_insight_ = dream.insight;
        }
        // Copied, because the original is moved into the result two lines on.
        dreams_.push_back(dream);
        if (dreams_.size() > MAX_DREAMS) dreams_.pop_front();
        result.dreams.push_back(std::move(dream));
    }
    // Searched only after the loop: `best` points into `result.dreams`, and growing that vector
    // could move its elements.
    for (const Dream& d : result.dreams)
        if (!best || d.usefulness > best->usefulness) best = &d;
    if (best) result.best_insight = best->insight;
    return result;
}

DreamResult DreamEngine::dream(const ProcedureMap& procedures, int count,
                               const std::optional<std::string>& seed) {
    if (count > MAX_DREAM_COUNT)
        throw std::invalid_argument("dream count " + std::to_string(count) + " is above the limit of " +
                                    std::to_string(MAX_DREAM_COUNT));
    std::lock_guard lock(mu_);
    return dream_locked(procedures, count, seed, creativity_level_);
}

DreamResult DreamEngine::nightly_dream(const ProcedureMap& procedures) {
    std::lock_guard lock(mu_);
    // Creativity goes in as an argument, so `creativity_level_` needs no saving and restoring.
    return dream_locked(procedures, 10, std::nullopt, 1.0);
}

std::vector<Dream> DreamEngine::get_best_dreams(std::size_t top_n) const {
    std::vector<Dream> all;
    {
        // The lock covers just the copy; sorting works on that copy and does not hold up other
        // callers.
        std::lock_guard lock(mu_);
        all.assign(dreams_.begin(), dreams_.end());
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Dream& a, const Dream& b) { return a.usefulness > b.usefulness; });
    if (all.size() > top_n) all.resize(top_n);
    return all;
}

Json DreamEngine::stats() const {
    std::lock_guard lock(mu_);
    return Json{
        {"total_dreams", total_dreams_},
        {"creativity_level", creativity_level_},
        {"avg_usefulness", total_dreams_ ? usefulness_sum_ / static_cast<double>(total_dreams_) : 0.0},
        {"best_insight", best_insight_}};
}

}  // namespace pipeline::brain::v2::reasoning
