/*
 * Keeps a four-value state that events nudge toward fixed targets, and mixes it into the preset of
 * each world. An update works on a copy of the state, applies the matching nudges in turn, clamps
 * the result, then stores it and appends it to a bounded history. World lookups read the state
 * through the same lock but change nothing.
 */
#include "pipeline/brain/v2/koopman/neuromodulator.h"

#include <algorithm>

namespace pipeline::brain::v2::koopman {

using common::Json;

const std::array<WorldPreset, 8> WORLD_PRESETS{{
    {"W1_precise", {0.1, 0.9, 0.3, 0.3}},
    {"W2_deductive", {0.1, 0.7, 0.5, 0.4}},
    {"W3_concrete", {0.8, 0.4, 0.6, 0.7}},
    {"W4_creative", {0.9, 0.2, 0.8, 0.8}},
    {"W5_factual", {0.3, 0.8, 0.4, 0.2}},
    {"W6_analogical", {0.6, 0.5, 0.7, 0.6}},
    {"W7_holistic", {0.5, 0.3, 0.6, 0.5}},
    {"W8_meta", {0.4, 0.9, 0.5, 0.9}},
}};

Json Theta::to_dict() const {
    return Json{{"dopamine", dopamine},
                {"norepinephrine", norepinephrine},
                {"serotonin", serotonin},
                {"acetylcholine", acetylcholine}};
}

Theta Theta::from_dict(const Json& d) {
    Theta t;
    // A value that is absent or not a number leaves the field's default in place.
    auto take = [&](const char* key, double& field) {
        if (d.is_object() && d.contains(key) && d[key].is_number()) field = d[key].get<double>();
    };
    take("dopamine", t.dopamine);
    take("norepinephrine", t.norepinephrine);
    take("serotonin", t.serotonin);
    take("acetylcholine", t.acetylcholine);
    return t;
}

namespace {
// Moves value by a fraction of its distance to target: 0.5 toward 0.7 at rate 0.1 becomes 0.52.
void ease(double& value, double target, double rate) { value += rate * (target - value); }
}  // namespace

Theta NeuromodulatorSystem::state() const {
    std::lock_guard lock(mu_);
    return state_;
}

Theta NeuromodulatorSystem::update(const NeuroUpdate& u) {
    std::lock_guard lock(mu_);
    Theta t = state_;
    // An unset success skips both branches, so unknown is not treated as failure.
    if (u.success) {
        if (*u.success) {
            ease(t.dopamine, 0.55, 0.05);
            ease(t.serotonin, 0.65, 0.03);
        } else {
            ease(t.dopamine, 0.4, 0.1);
            ease(t.norepinephrine, 0.7, 0.1);
            ease(t.serotonin, 0.4, 0.1);
            ease(t.acetylcholine, 0.8, 0.15);
        }
    }
    if (u.error_magnitude && *u.error_magnitude > 0.5) {
        // The rate grows with the error and has no upper limit, so a very large error can
        // overshoot the target. The clamp at the end bounds the result.
        ease(t.dopamine, 0.7, 0.1 * *u.error_magnitude);
        ease(t.acetylcholine, 0.8, 0.1);
    }
    if (u.is_novel) {
        ease(t.dopamine, 0.7, 0.15);
        ease(t.acetylcholine, 0.9, 0.2);
    }
    if (u.is_urgent) {
        ease(t.dopamine, 0.2, 0.2);
        ease(t.norepinephrine, 0.9, 0.2);
    }
    for (double* v : {&t.dopamine, &t.norepinephrine, &t.serotonin, &t.acetylcholine})
        *v = std::clamp(*v, 0.05, 0.95);
    state_ = t;
    history_.push_back(t);
    while (history_.size() > 100) history_.pop_front();
    return t;
}

Theta NeuromodulatorSystem::get_world_theta(std::string_view world_id) const {
    Theta preset;
    for (const auto& p : WORLD_PRESETS) {
        const std::string prefix = std::string(world_id) + "_";
        // The added underscore makes "W1" match "W1_precise" but not a key that starts with
        // "W10_".
        if (p.key == world_id || p.key.substr(0, prefix.size()) == prefix) {
            preset = p.theta;
            break;
        }
    }
    // state() takes the lock itself. The mutex is not recursive, so this method must not already
    // hold it.
    const Theta s = state();
    return Theta{
        0.7 * preset.dopamine + 0.3 * s.dopamine, 0.7 * preset.norepinephrine + 0.3 * s.norepinephrine,
        0.7 * preset.serotonin + 0.3 * s.serotonin, 0.7 * preset.acetylcholine + 0.3 * s.acetylcholine};
}

void NeuromodulatorSystem::reset() {
    std::lock_guard lock(mu_);
    // Only the state returns to its defaults; the history is kept.
    state_ = Theta{};
}

std::size_t NeuromodulatorSystem::history_size() const {
    std::lock_guard lock(mu_);
    return history_.size();
}

NeuromodulatorSystem& get_neuromodulator() {
    // Never deleted, so threads still running at process exit do not find it destroyed.
    static NeuromodulatorSystem* s = new NeuromodulatorSystem();
    return *s;
}

}  // namespace pipeline::brain::v2::koopman
