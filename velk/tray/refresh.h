#pragma once
// The tray's update state and its two loops: the refresh loop (every 30 s; an update check on cycles 1,
// 121, 241, ...; then the menu is redrawn) and the update action. Waits and the clock are handed in, so a
// test drives the cadence with a fake clock.
//
// Threads: UpdateState may be read and written from any thread.

#include <functional>
#include <mutex>
#include <string>

#include "velk/tray/tray_host.h"

namespace velk::tray {

class UpdateState {
  public:
    struct View {
        bool available = false;
        bool updating = false;
        std::string latest;
    };
    View view() const;
    void record_check(const UpdateCheck& c);
    // Marks updating; false when an update already runs.
    bool begin_update();
    void end_update();

  private:
    mutable std::mutex mu_;  // guards view_
    View view_;
};

inline constexpr double REFRESH_INTERVAL_S = 30.0;
inline constexpr long UPDATE_CHECK_EVERY = 120;

struct RefreshHooks {
    std::function<bool(double seconds)> wait;  // false: the icon is gone, the loop ends
    std::function<UpdateCheck()> check;
    std::function<void(const std::string&)> notify;
    std::function<void()> redraw;
};

// Runs until `wait` answers false. Failures of the check and the redraw are dropped.
void run_refresh_loop(UpdateState& state, const RefreshHooks& hooks);

struct UpdateHooks {
    std::function<common::Json()> perform;
    std::function<void(const std::string&)> notify;
    std::function<void(double seconds)> sleep;
    std::function<void()> stop_node;
    std::function<void()> restart;
};

// The menu's update action, run on its own thread; `state` must already be marked updating.
void run_update(UpdateState& state, const UpdateHooks& hooks);

}  // namespace velk::tray
