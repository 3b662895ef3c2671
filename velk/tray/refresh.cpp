/*
 * Keeps the update state behind a mutex and drives it from two sides: a periodic loop that records
 * check results and redraws, and a one-shot action that performs an update. Callers claim the
 * action with begin_update, and run_update gives the claim back at its end.
 */
#include "velk/tray/refresh.h"

#include "common/log.h"

namespace velk::tray {

UpdateState::View UpdateState::view() const {
    std::lock_guard lock(mu_);
    return view_;
}

void UpdateState::record_check(const UpdateCheck& c) {
    std::lock_guard lock(mu_);
    view_.available = c.available;
    view_.latest = c.available ? c.latest : "";
}

bool UpdateState::begin_update() {
    std::lock_guard lock(mu_);
    // Test and set happen under one lock, so of two simultaneous callers just one gets true.
    if (view_.updating) return false;
    view_.updating = true;
    return true;
}

void UpdateState::end_update() {
    std::lock_guard lock(mu_);
    view_.updating = false;
}

void run_refresh_loop(UpdateState& state, const RefreshHooks& h) {
    for (long cycle = 0;;) {
        if (!h.wait(REFRESH_INTERVAL_S)) return;
        ++cycle;
        // With 30 s per cycle, the first check comes after 30 s and the second after 121 * 30 =
        // 3630 s.
        if (cycle % UPDATE_CHECK_EVERY == 1) {
            try {
                UpdateCheck c = h.check();
                state.record_check(c);
                if (c.available && h.notify) h.notify("Update available: v" + c.latest);
            } catch (const std::exception& e) {
                common::logger("velk.tray").debug("update check failed: {}", e.what());
            }
        }
        // Has its own try block, so a failed check does not cost the cycle its redraw.
        try {
            if (h.redraw) h.redraw();
        } catch (const std::exception& e) {
            common::logger("velk.tray").debug("menu redraw failed: {}", e.what());
        }
    }
}

void run_update(UpdateState& state, const UpdateHooks& h) {
    try {
        h.notify("Downloading update...");
        common::Json r = h.perform();
        // A reply without a success field counts as a failure.
        if (r.value("success", false)) {
            h.notify("Updated to " + r.value("version", std::string()) + " — restarting...");
            h.sleep(2.0);
            h.stop_node();
            h.sleep(1.0);
            h.restart();
        } else {
            h.notify("Update failed: " + r.value("message", std::string()));
        }
    } catch (const std::exception& e) {
        h.notify(std::string("Update error: ") + e.what());
    }
    state.end_update();
}

}  // namespace velk::tray
