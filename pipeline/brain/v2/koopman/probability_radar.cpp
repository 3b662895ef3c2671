/*
 * Scores the lower-cased question by keyword hits, lifts two scores by its length or question
 * marks, and turns all eight into probabilities with a softmax. The worlds that reach the
 * threshold become active, and the first matching keyword group gives the query type.
 */
#include "pipeline/brain/v2/koopman/probability_radar.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "pipeline/brain/v2/koopman/probability_radar_tables.h"

namespace pipeline::brain::v2::koopman {

double RadarScan::prob(std::string_view world) const {
    for (const auto& [id, p] : world_probs)
        if (id == world) return p;
    return 0.0;
}

RadarScan ProbabilityRadar::scan(const std::string& question) {
    ++scans_;
    const std::string q = common::lower(question);
    std::array<double, 8> raw{};
    for (std::size_t w = 0; w < 7; ++w) {
        const auto& words = tables::WORLD_KEYWORDS[w];
        int hits = 0;
        for (auto k : words)
            if (q.find(k) != std::string::npos) ++hits;
        // The share of the list that was hit, so 3 of W1's 15 keywords score 0.2. W8 has no list
        // and gets a fixed 1.0 below.
        raw[w] = double(hits) / double(words.size());
    }
    raw[7] = 1.0;
    if (common::split(question).size() > 15) raw[6] = std::max(raw[6], 0.4);
    if (question.find('?') != std::string::npos || question.find("ไหม") != std::string::npos ||
        question.find("อะไร") != std::string::npos)
        raw[4] = std::max(raw[4], 0.3);
    double sum = 0;
    std::array<double, 8> e{};
    // Dividing by 0.5 sharpens the contrast: a score of 1 weighs exp(2) = 7.39 against 1 for a
    // score of 0.
    for (std::size_t i = 0; i < 8; ++i) sum += e[i] = std::exp(raw[i] / 0.5);
    RadarScan s;
    s.query = question;
    for (std::size_t i = 0; i < 8; ++i) {
        const double p = e[i] / (sum + 1e-9);
        s.world_probs.emplace_back(std::string(WORLD_IDS[i]), p);
        if (p >= RADAR_ACTIVATE_THRESHOLD || i == 7) s.active_worlds.emplace_back(WORLD_IDS[i]);
        s.confidence = std::max(s.confidence, p);
    }
    // Only W8 passed, so a fixed trio runs in place of W8 alone.
    if (s.active_worlds.size() <= 1) s.active_worlds = {"W5", "W7", "W8"};
    s.query_type = "general";
    for (const auto& t : tables::QUERY_TYPES) {
        if (std::any_of(t.keywords.begin(), t.keywords.end(),
                        [&](auto k) { return q.find(k) != std::string::npos; })) {
            s.query_type = std::string(t.type);
            break;
        }
    }
    return s;
}

common::Json ProbabilityRadar::stats() const { return common::Json{{"total_scans", scans_.load()}}; }

ProbabilityRadar& get_radar() {
    static ProbabilityRadar* r = new ProbabilityRadar();
    return *r;
}

}  // namespace pipeline::brain::v2::koopman
