#pragma once
// The health report as one shared, immutable snapshot: its text is written once and copied out to every
// probe while it is current, so the I/O loops answering probes at the same time share one report instead of
// each taking the components' locks and writing 5 KB of JSON per request.
//
// An I/O loop that finds the snapshot past its bound while another thread builds the next one does not wait
// for it: the latest snapshot answers, unless a change was answered since it was taken.
//
// A snapshot is current while it is younger than its bound and no request that may change the node (a
// handler not bound as cheap, Api::answered_changes) was answered since it was taken: a client that saw
// its own write answered sees it in the next report, and figures that move in the background show within
// the bound. Snapshots are published in the order they were taken and every probe takes the latest, so no
// client is ever shown a report older than one it has seen. A wall clock that steps back makes the
// snapshot stale, never current for longer.
//
// Every member may be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/clock.h"

namespace velk::api {

class HealthSnapshots {
  public:
    // What a build wrote, and whether it may be shared: false when it had to use a value that may be out of
    // date (the wallet as last read while config.json may have changed), so it answers its request alone.
    struct Built {
        std::string text;
        bool shareable = true;
    };
    // `on_io_thread` true: the build must not touch the file system or wait.
    using Build = std::function<Built(bool on_io_thread)>;

    HealthSnapshots(const std::atomic<uint64_t>& changes, common::Clock clock, double bound_s);

    // The report for a request that is whole by now. On the I/O thread, the current snapshot when there is
    // one; otherwise (and always off the I/O thread) a new one, built and published.
    std::string answer(bool on_io_thread, const Build& build);
    // True when answer(true, ...) would copy the current snapshot without building.
    bool current() const;
    double bound_s() const { return bound_s_; }

  private:
    struct Snapshot {
        std::string text;
        uint64_t changes = 0;  // Api::answered_changes when it was taken
        double taken = 0.0;    // the clock when it was taken, before its build began
    };
    // This thread's copy of the latest published snapshot, valid while `seq` is still the latest.
    struct LocalCopy {
        uint64_t owner = 0;
        uint64_t seq = 0;
        std::shared_ptr<const Snapshot> snapshot;
    };

    bool fresh(const Snapshot& s) const;
    // The latest published snapshot, through this thread's copy.
    const Snapshot* latest_here() const;

    const std::atomic<uint64_t>& changes_;
    common::Clock clock_;
    double bound_s_;
    uint64_t id_;  // tells this instance's thread copies from another's

    std::mutex build_mu_;  // serialises builds, so snapshots are published in the order they were taken
    mutable std::mutex latest_mu_;  // guards latest_ (held only to copy or replace the pointer)
    std::shared_ptr<const Snapshot> latest_;
    std::atomic<uint64_t> seq_{0};  // publications so far; latest_ is publication seq_
};

}  // namespace velk::api
