/*
 * Groups texts by likeness without a model: a text becomes a short vector of hashed character
 * chunks, and the cosine between vectors decides which stored centroid it belongs to. Activating a
 * text either adds an attractor, when nothing is close enough, or strengthens the nearest one and
 * pulls its centroid towards the text. Merging close neighbours and pruning low-scoring entries
 * limit the growth. The methods ending in _locked expect the caller to hold the mutex, which
 * guards both the attractors and the log of new ones.
 */
#include "pipeline/brain/v2/koopman/attractor_landscape.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/hash.h"
#include "common/text.h"

namespace pipeline::brain::v2::koopman {

using common::Json;

namespace {

double norm(const Fingerprint& f) {
    double s = 0;
    for (double x : f) s += x * x;
    return std::sqrt(s);
}

std::string md5_raw(const std::string& s) {
    const std::string hex = common::md5_hex(s);
    return hex;
}

}  // namespace

Fingerprint fingerprint(const std::string& text) {
    Fingerprint f{};
    // Decoded once: slicing the UTF-8 text at each position would walk it from the start every time.
    const std::u32string t = common::to_u32(common::strip(common::lower(text)));
    const std::size_t L = t.size();
    // Blank text keeps the all-zero vector, which fingerprint_similarity scores as 0.0 against
    // everything.
    if (L == 0) return f;
    for (std::size_t i = 0; i < L; ++i) {
        for (int n = 1; n <= 3; ++n) {
            // Near the end substr returns what is left, so the last character is hashed once for
            // each of the three lengths.
            const std::string chunk = common::from_u32(t.substr(i, static_cast<std::size_t>(n)));
            const std::string hex = md5_raw(chunk);
            // The digest as one big-endian number modulo 16 is the low nibble of its last byte.
            const char last = hex.back();
            // Relies on lower-case hex digits: 'c' gives 12.
            const int bucket = last <= '9' ? last - '0' : last - 'a' + 10;
            // Shorter chunks weigh more: with L = 10 a single character adds 1/10, a pair 1/18 and
            // a triple 1/24. L becomes a double first so that L - n cannot wrap, and the 1e-9
            // avoids a zero divisor when L is n - 1.
            f[bucket] += 1.0 / (n * (double(L) - n + 1 + 1e-9));
        }
    }
    const double n = norm(f);
    if (n > 1e-9)
        for (double& x : f) x /= n;
    return f;
}

double fingerprint_similarity(const Fingerprint& a, const Fingerprint& b) {
    const double na = norm(a), nb = norm(b);
    // A vector without length has no direction, so it resembles nothing, and the division below
    // never sees zero.
    if (na < 1e-9 || nb < 1e-9) return 0.0;
    double dot = 0;
    for (std::size_t i = 0; i < EMBED_DIM; ++i) dot += a[i] * b[i];
    // Rounding can push the quotient slightly past 1, hence the clamp.
    return std::clamp(dot / (na * nb), -1.0, 1.0);
}

AttractorLandscape::AttractorLandscape(common::Clock clock) : clock_(std::move(clock)) {}

std::size_t AttractorLandscape::n_attractors() const {
    std::lock_guard lock(mu_);
    return attractors_.size();
}

std::optional<AttractorMatch> AttractorLandscape::nearest_locked(const Fingerprint& fp) const {
    if (attractors_.empty()) return std::nullopt;
    const Attractor* best = nullptr;
    double best_sim = 0;
    for (const auto& a : attractors_) {
        const double s = fingerprint_similarity(fp, a.centroid);
        // The test for a null best accepts the first attractor even at a similarity of zero or
        // less; on a tie the earlier one stays.
        if (!best || s > best_sim) {
            best = &a;
            best_sim = s;
        }
    }
    return AttractorMatch{best->attractor_id, best->label, best_sim, best_sim < BIFURC_THRESHOLD};
}

std::optional<AttractorMatch> AttractorLandscape::find_nearest(const std::string& text) const {
    const Fingerprint fp = fingerprint(text);
    std::lock_guard lock(mu_);
    return nearest_locked(fp);
}

AttractorMatch AttractorLandscape::activate(const std::string& concept_text, double delta) {
    // Hashing is done before the lock is taken, so a long text does not hold up other threads.
    const Fingerprint fp = fingerprint(concept_text);
    const double now = clock_();
    std::lock_guard lock(mu_);
    const auto match = nearest_locked(fp);
    if (!match || match->is_new_bifurcation) {
        Attractor a;
        // The id comes from the exact text, while the fingerprint ignores case and outer spaces.
        a.attractor_id = common::md5_hex(concept_text).substr(0, 8);
        a.label = common::cp_substr(concept_text, 0, 50);
        a.centroid = fp;
        a.created_at = a.last_activated = now;
        // A known text can land here again, for example a blank one, which never matches.
        // Replacing the entry keeps ids unique, which the lookups by id need.
        auto same = std::find_if(attractors_.begin(), attractors_.end(),
                                 [&](const Attractor& x) { return x.attractor_id == a.attractor_id; });
        if (same != attractors_.end())
            *same = a;
        else
            attractors_.push_back(a);
        // Logged after the insertion but before pruning, so the count includes the new attractor.
        bifurcations_.push_back(
            Json{{"concept", concept_text}, {"timestamp", now}, {"n_attractors", attractors_.size()}});
        while (bifurcations_.size() > 50) bifurcations_.pop_front();
        if (attractors_.size() > MAX_ATTRACTORS) prune_locked();
        return AttractorMatch{a.attractor_id, a.label, 1.0, true};
    }
    auto it = std::find_if(attractors_.begin(), attractors_.end(),
                           [&](const Attractor& x) { return x.attractor_id == match->attractor_id; });
    it->strength = std::min(it->strength + delta, 10.0);
    it->hit_count += 1;
    it->last_activated = now;
    // Moves the centroid 5 percent towards the new text, so one activation shifts it only a
    // little.
    for (std::size_t i = 0; i < EMBED_DIM; ++i) it->centroid[i] = 0.95 * it->centroid[i] + 0.05 * fp[i];
    // A mix of two unit vectors is usually shorter than 1, so the centroid is scaled back to unit
    // length.
    const double n = norm(it->centroid);
    if (n > 1e-9)
        for (double& x : it->centroid) x /= n;
    // May erase an element, so the iterator must not be used after this call; the result returned
    // is the match found before the update.
    merge_locked(it->attractor_id);
    return *match;
}

// The id must exist, since self is dereferenced without a check.
void AttractorLandscape::merge_locked(const std::string& id) {
    auto self = std::find_if(attractors_.begin(), attractors_.end(),
                             [&](const Attractor& x) { return x.attractor_id == id; });
    for (auto other = attractors_.begin(); other != attractors_.end(); ++other) {
        if (other == self) continue;
        if (fingerprint_similarity(self->centroid, other->centroid) <= MERGE_THRESHOLD) continue;
        // The stronger attractor keeps its id, label and centroid; on a tie the one just activated
        // stays.
        auto keep = other->strength > self->strength ? other : self;
        auto drop = keep == self ? other : self;
        // Only half of the weaker strength is carried over, so 4 and 2 become 5, while hits are
        // added in full.
        keep->strength += drop->strength * 0.5;
        keep->hit_count += drop->hit_count;
        attractors_.erase(drop);
        // The erase invalidates the iterators, so the loop ends here and a call merges at most one
        // pair.
        return;
    }
}

void AttractorLandscape::prune_locked() {
    const double now = clock_();
    std::vector<std::size_t> order(attractors_.size());
    std::iota(order.begin(), order.end(), 0);
    // Strength fades with idle time: 4 after three idle hours scores 1 and goes before a 2 that
    // was active just now.
    auto score = [&](std::size_t i) {
        const double hours = (now - attractors_[i].last_activated) / 3600.0;
        return attractors_[i].strength * 1.0 / (1.0 + hours);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return score(a) < score(b); });
    // The caller must have checked that there are more than MAX_ATTRACTORS, or this unsigned
    // difference would wrap.
    const std::size_t excess = attractors_.size() - MAX_ATTRACTORS;
    // Marking entries, not cutting the sorted order, keeps the survivors in their original
    // sequence.
    std::vector<bool> drop(attractors_.size(), false);
    for (std::size_t k = 0; k < excess; ++k) drop[order[k]] = true;
    std::vector<Attractor> kept;
    for (std::size_t i = 0; i < attractors_.size(); ++i)
        if (!drop[i]) kept.push_back(std::move(attractors_[i]));
    attractors_ = std::move(kept);
}

void AttractorLandscape::decay(double rate) {
    std::lock_guard lock(mu_);
    // The floor of 0.1 means decay alone never removes an attractor; a rate of 0.1 turns 2.0 into
    // 1.8.
    for (auto& a : attractors_) a.strength = std::max(0.1, a.strength * (1 - rate));
}

Json AttractorLandscape::summary() const {
    std::lock_guard lock(mu_);
    int hits = 0;
    double strength = 0;
    for (const auto& a : attractors_) {
        hits += a.hit_count;
        strength += a.strength;
    }
    // Sorting pointers leaves the stored order alone; they stay valid because the lock is held to
    // the end.
    std::vector<const Attractor*> top;
    for (const auto& a : attractors_) top.push_back(&a);
    std::stable_sort(top.begin(), top.end(),
                     [](const Attractor* a, const Attractor* b) { return a->strength > b->strength; });
    Json list = Json::array();
    for (std::size_t i = 0; i < top.size() && i < 5; ++i)
        list.push_back(
            Json{{"label", top[i]->label}, {"strength", top[i]->strength}, {"hits", top[i]->hit_count}});
    return Json{{"n_attractors", attractors_.size()},
                {"total_hits", hits},
                {"avg_strength", attractors_.empty() ? 0.0 : strength / double(attractors_.size())},
                {"bifurcations", bifurcations_.size()},
                {"top_attractors", list}};
}

// Returns a copy, so the caller can read it without the lock.
std::vector<Attractor> AttractorLandscape::attractors() const {
    std::lock_guard lock(mu_);
    return attractors_;
}

AttractorLandscape& get_landscape() {
    static AttractorLandscape* l = new AttractorLandscape();
    return *l;
}

}  // namespace pipeline::brain::v2::koopman
