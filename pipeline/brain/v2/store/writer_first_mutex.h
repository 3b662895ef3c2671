#pragma once
// A shared mutex whose exclusive lockers wait only for the readers already inside. The platform's
// reader-writer lock lets new readers in while a writer waits, so a steady stream of overlapping readers
// can keep a writer out indefinitely. Here every locker first passes a gate; a writer holds the gate
// while it waits, so readers that arrive later queue behind it. It meets the SharedMutex requirements,
// so std::shared_lock and std::unique_lock work with it. Not recursive: a thread holding a shared lock
// must not take another.

#include <mutex>
#include <shared_mutex>

namespace pipeline::brain::v2::store {

class WriterFirstMutex {
  public:
    void lock() {
        std::lock_guard gate(gate_);
        mu_.lock();
    }
    bool try_lock() {
        std::unique_lock gate(gate_, std::try_to_lock);
        return gate.owns_lock() && mu_.try_lock();
    }
    void unlock() { mu_.unlock(); }

    void lock_shared() {
        std::lock_guard gate(gate_);
        mu_.lock_shared();
    }
    bool try_lock_shared() {
        std::unique_lock gate(gate_, std::try_to_lock);
        return gate.owns_lock() && mu_.try_lock_shared();
    }
    void unlock_shared() { mu_.unlock_shared(); }

  private:
    std::mutex gate_;
    std::shared_mutex mu_;
};

}  // namespace pipeline::brain::v2::store
