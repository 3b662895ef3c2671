/*
 * Blends prediction error and the share of active eigenfunctions into one score, keeps the latest
 * scores in a bounded window and derives a status and a trend from them. An update classifies its
 * score once and stores the result; a report reuses that stored status and compares older with
 * newer scores.
 */
#include "pipeline/brain/v2/koopman/free_energy.h"

#include <algorithm>

#include "common/clock.h"

namespace pipeline::brain::v2::koopman {

FreeEnergyState FreeEnergyCalculator::update(double error, std::optional<int> n_active) {
    std::lock_guard lock(mu_);
    if (n_active) n_active_ = *n_active;
    FreeEnergyState s;
    s.timestamp = common::now();
    s.prediction_error = error;
    // 50 active of 100 gives 0.5, and 120 is clamped to 1. The floor of 1 on the divisor prevents
    // a division by zero.
    s.model_complexity = std::clamp(double(n_active_) / std::max(1, max_eigenfunctions_), 0.0, 1.0);
    s.total_F = std::clamp(0.7 * error + 0.3 * s.model_complexity, 0.0, 1.0);
    if (s.total_F > HIGH_F) {
        s.status = "confused";
        s.action = "🔴 F สูง — เพิ่ม learning rate + activate more worlds";
    } else if (s.total_F < LOW_F) {
        s.status = "stable";
        s.action = "✅ F ต่ำ — ระบบเข้าใจดี";
    } else {
        s.status = "learning";
        // The message names the larger raw input, before weighting; a tie goes to complexity.
        s.action =
            error > s.model_complexity
                ? "🟡 กำลังเรียนรู้ — prediction error ยังสูง"
                : "🟡 กำลังเรียนรู้ — model ซับซ้อนขึ้น";
    }
    states_.push_back(s);
    while (states_.size() > WINDOW) states_.pop_front();
    return s;
}

FreeEnergyReport FreeEnergyCalculator::report() const {
    std::lock_guard lock(mu_);
    FreeEnergyReport r;
    r.n_active_eigenfunctions = n_active_;
    if (states_.empty()) {
        r.trend = "unknown";
        r.status = "no_data";
        r.recommendations = {"ยังไม่มีข้อมูลเพียงพอ"};
        return r;
    }
    const FreeEnergyState& cur = states_.back();
    const std::size_t n = std::min<std::size_t>(20, states_.size());
    std::vector<double> recent;
    for (std::size_t i = states_.size() - n; i < states_.size(); ++i) recent.push_back(states_[i].total_F);
    double sum = 0;
    for (double f : recent) sum += f;
    r.current_F = cur.total_F;
    r.avg_F_recent = sum / double(recent.size());
    r.trend = "stable";
    if (recent.size() >= 5) {
        // With an odd count the newer half gets the extra score: five scores compare the first two
        // with the last three.
        const std::size_t half = recent.size() / 2;
        double a = 0, b = 0;
        for (std::size_t i = 0; i < half; ++i) a += recent[i];
        for (std::size_t i = half; i < recent.size(); ++i) b += recent[i];
        const double diff = b / double(recent.size() - half) - a / double(half);
        if (diff < -0.05)
            r.trend = "improving";
        else if (diff > 0.05)
            r.trend = "degrading";
    }
    r.status = cur.status;
    r.recommendations.push_back(cur.action);
    if (r.trend == "degrading") r.recommendations.push_back("📉 F กำลังเพิ่ม → trigger knowledge consolidation");
    // With the limit at 100 this starts at 91 active; 90 is not enough.
    if (n_active_ > 0.9 * max_eigenfunctions_)
        r.recommendations.push_back("🧹 eigenfunctions ใกล้เต็ม → prune อ่อน");
    return r;
}

double FreeEnergyCalculator::current_F() const {
    std::lock_guard lock(mu_);
    // The 0.5 for an empty window lies between LOW_F and HIGH_F, so a new meter is neither
    // confused nor stable.
    return states_.empty() ? 0.5 : states_.back().total_F;
}

FreeEnergyCalculator& get_free_energy() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static FreeEnergyCalculator* m = new FreeEnergyCalculator();
    return *m;
}

}  // namespace pipeline::brain::v2::koopman
