#pragma once
// The attractor landscape: at most 200 attractors, concepts the brain keeps meeting, each a 16-number
// character-n-gram fingerprint with a strength. Activating a concept_text strengthens the nearest attractor
// or, when nothing is near, creates a new one (a bifurcation).
//
// Threads: one lock guards the attractors and the log; an activation reads, changes and deletes
// attractors under it in one step. get_landscape() is the process-wide landscape.

#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::koopman {

inline constexpr std::size_t EMBED_DIM = 16;
using Fingerprint = std::array<double, EMBED_DIM>;

// The text's fingerprint: lower-cased, trimmed, every 1-, 2- and 3-character chunk hashed (MD5) into 16
// buckets weighted by 1 / (n (L - n + 1)), then normalised; zeros for an empty text.
Fingerprint fingerprint(const std::string& text);
// Cosine of two fingerprints clipped to -1..1; 0 when either is (near) zero.
double fingerprint_similarity(const Fingerprint& a, const Fingerprint& b);

struct Attractor {
    std::string attractor_id;
    std::string label;
    Fingerprint centroid{};
    double strength = 1.0;
    int hit_count = 0;
    double created_at = 0;
    double last_activated = 0;
};

struct AttractorMatch {
    std::string attractor_id;
    std::string label;
    double similarity = 0;
    bool is_new_bifurcation = false;
};

class AttractorLandscape {
  public:
    static constexpr double MERGE_THRESHOLD = 0.92;
    static constexpr double BIFURC_THRESHOLD = 0.25;
    static constexpr std::size_t MAX_ATTRACTORS = 200;

    explicit AttractorLandscape(common::Clock clock = common::system_clock());

    std::size_t n_attractors() const;
    std::optional<AttractorMatch> find_nearest(const std::string& text) const;
    AttractorMatch activate(const std::string& concept_text, double strength_delta = 0.1);
    void decay(double rate = 0.01);
    common::Json summary() const;
    // A copy of the attractors in insertion order.
    std::vector<Attractor> attractors() const;

  private:
    std::optional<AttractorMatch> nearest_locked(const Fingerprint& fp) const;
    void prune_locked();
    void merge_locked(const std::string& id);

    common::Clock clock_;
    mutable std::mutex mu_;              // guards attractors_ and bifurcations_
    std::vector<Attractor> attractors_;  // insertion order; ids unique
    std::deque<common::Json> bifurcations_;
};

AttractorLandscape& get_landscape();

}  // namespace pipeline::brain::v2::koopman
