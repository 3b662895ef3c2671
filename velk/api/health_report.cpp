#include "velk/api/health_report.h"

namespace velk::api {

namespace {

std::atomic<uint64_t> next_id{1};

}  // namespace

HealthSnapshots::HealthSnapshots(const std::atomic<uint64_t>& changes, common::Clock clock, double bound_s)
    : changes_(changes), clock_(std::move(clock)), bound_s_(bound_s), id_(next_id.fetch_add(1)) {}

bool HealthSnapshots::fresh(const Snapshot& s) const {
    if (s.changes != changes_.load()) return false;
    const double age = clock_() - s.taken;
    return age >= 0.0 && age < bound_s_;
}

const HealthSnapshots::Snapshot* HealthSnapshots::latest_here() const {
    thread_local LocalCopy copy;
    const uint64_t seq = seq_.load();
    if (copy.owner != id_ || copy.seq != seq) {
        std::lock_guard lock(latest_mu_);
        copy.owner = id_;
        copy.seq = seq_.load();
        copy.snapshot = latest_;
    }
    return copy.snapshot.get();
}

bool HealthSnapshots::current() const {
    const Snapshot* s = latest_here();
    return s != nullptr && fresh(*s);
}

std::string HealthSnapshots::answer(bool on_io_thread, const Build& build) {
    std::unique_lock build_lock(build_mu_, std::defer_lock);
    if (on_io_thread) {
        if (const Snapshot* s = latest_here(); s != nullptr && fresh(*s)) return s->text;
        // An I/O loop never waits for another thread's build: while one is under way the latest snapshot
        // stands in, as long as no change was answered since it was taken (it is then older than its bound
        // by no more than that build, and never older than a report any client has seen).
        if (!build_lock.try_lock()) {
            if (const Snapshot* s = latest_here(); s != nullptr && s->changes == changes_.load()) return s->text;
            build_lock.lock();
        }
        // Another thread may have built meanwhile: a snapshot current now serves this request as well.
        if (const Snapshot* s = latest_here(); s != nullptr && fresh(*s)) return s->text;
    } else {
        build_lock.lock();
    }
    auto next = std::make_shared<Snapshot>();
    next->changes = changes_.load();
    next->taken = clock_();
    Built built = build(on_io_thread);
    if (!built.shareable) return std::move(built.text);
    next->text = std::move(built.text);
    std::string out = next->text;
    {
        std::lock_guard lock(latest_mu_);
        latest_ = std::move(next);
        seq_.fetch_add(1);
    }
    return out;
}

}  // namespace velk::api
