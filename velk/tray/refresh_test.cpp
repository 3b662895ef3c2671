/*
 * Drives the refresh loop and the update action with hooks that record what they are asked to do,
 * so nothing really waits, downloads or restarts. The loop tests end when their wait hook answers
 * false; the action test runs a table of outcomes and compares notices and steps in order.
 */
#include "velk/tray/refresh.h"

#include <gtest/gtest.h>

namespace velk::tray {
namespace {

TEST(RefreshTest, UpdateChecksAt30SecondsThenEvery120Cycles) {
    double now = 0.0;
    std::vector<double> checks;
    int redraws = 0;
    std::vector<std::string> notices;
    UpdateState state;
    RefreshHooks h;
    h.wait = [&](double s) {
        now += s;  // a fake clock: the wait returns at once
        // Allows 250 cycles: the 250th wait brings the clock to 7500 s, and the next one, at 7530
        // s, ends the loop.
        return now <= 30.0 * 250;
    };
    h.check = [&] {
        checks.push_back(now);
        // The second check finds an update, the third finds none again.
        return checks.size() == 2 ? UpdateCheck{true, "1.6.0"} : UpdateCheck{false, ""};
    };
    h.notify = [&](const std::string& t) {
        notices.push_back(t);
        // The state must already hold the new version when the notice goes out, which pins the
        // order of recording before notifying.
        if (checks.size() == 2) {
            EXPECT_TRUE(state.view().available);
            EXPECT_EQ(state.view().latest, "1.6.0");
        }
    };
    h.redraw = [&] { ++redraws; };
    run_refresh_loop(state, h);
    // Cycles 1, 121 and 241 fall at 30, 3630 and 7230 seconds.
    EXPECT_EQ(checks, (std::vector<double>{30.0, 30.0 * 121, 30.0 * 241}));
    EXPECT_EQ(notices, std::vector<std::string>{"Update available: v1.6.0"});
    EXPECT_FALSE(state.view().available) << "a later check without an update clears it";
    EXPECT_EQ(redraws, 250);
}

TEST(RefreshTest, FailingCheckAndRedrawAreDropped) {
    int cycles = 0;
    UpdateState state;
    RefreshHooks h;
    h.wait = [&](double) { return ++cycles <= 3; };
    h.check = []() -> UpdateCheck { throw std::runtime_error("manifest unreachable"); };
    h.redraw = [] { throw std::runtime_error("no display"); };
    EXPECT_NO_THROW(run_refresh_loop(state, h));
    // Three waits let a cycle run and the fourth ends the loop, so neither exception cut it short.
    EXPECT_EQ(cycles, 4);
}

TEST(RefreshTest, UpdateActionOutcomes) {
    struct Case {
        const char* name;
        std::function<common::Json()> perform;
        std::vector<std::string> notices;
        bool restarted;
    };
    // The failure case also returns a version, yet its notice must carry only the message.
    const std::vector<Case> cases = {
        {"success restarts",
         [] { return common::Json{{"success", true}, {"message", "ok"}, {"version", "1.6.0"}}; },
         {"Downloading update...", "Updated to 1.6.0 — restarting..."}, true},
        {"failure",
         [] { return common::Json{{"success", false}, {"message", "Download failed"}, {"version", "1.5.7"}}; },
         {"Downloading update...", "Update failed: Download failed"}, false},
        {"error", []() -> common::Json { throw std::runtime_error("disk full"); },
         {"Downloading update...", "Update error: disk full"}, false},
    };
    for (const auto& c : cases) {
        UpdateState state;
        // run_update expects the state to be claimed already; the second attempt shows that the
        // claim is exclusive.
        ASSERT_TRUE(state.begin_update());
        EXPECT_FALSE(state.begin_update()) << "an update already runs";
        std::vector<std::string> notices;
        std::vector<std::string> steps;
        UpdateHooks h;
        h.perform = c.perform;
        h.notify = [&](const std::string& t) { notices.push_back(t); };
        h.sleep = [&](double s) { steps.push_back("sleep " + std::to_string(static_cast<int>(s))); };
        h.stop_node = [&] { steps.push_back("stop"); };
        h.restart = [&] { steps.push_back("restart"); };
        run_update(state, h);
        EXPECT_EQ(notices, c.notices) << c.name;
        // The node has to be stopped before the restart, with a pause on either side of the stop.
        // The other outcomes must leave the list empty, so a failed update keeps the node running.
        const std::vector<std::string> restart_steps = {"sleep 2", "stop", "sleep 1", "restart"};
        EXPECT_EQ(steps, c.restarted ? restart_steps : std::vector<std::string>{}) << c.name;
        // The claim is released after each outcome, including the one where perform throws.
        EXPECT_FALSE(state.view().updating) << c.name;
    }
}

}  // namespace
}  // namespace velk::tray
