#pragma once
// FileWatch: "may this file have changed since I last read it?", cheap enough to ask on every request, so a
// value read from a small file (the wallet in config.json) can be kept in memory and still follow a save by
// another program or thread at once.
//
// The file's folder is watched through the kernel's change notifications (one notification queue per
// process, shared by every watch). Asking drains that queue without blocking: the kernel queues the event
// before the writer's write, close or rename returns, so the first question asked after a save sees it; no
// path is looked up and no file is opened on the way. A folder that does not exist yet is awaited through
// its nearest existing parent. Where notifications cannot be had (the per-user limit of queues or watches
// reached), the file's status is compared instead, at most once a second.
//
// Every member may be called from any thread.

#include <filesystem>
#include <memory>

#include "common/clock.h"

namespace velk::api {

class FileWatch {
  public:
    // `notifications` false: the status check only, as on a host without notifications.
    explicit FileWatch(std::filesystem::path file, common::Clock clock = common::system_clock(),
                       bool notifications = true);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // True on the first call and whenever the file may have changed since the previous call that answered
    // true; a caller that reads the file after a true answer never misses a later save. May answer true
    // when nothing changed (the folder itself was replaced, the notification queue overflowed).
    bool changed();
    // True when changed() would now answer false without touching the file system: kernel notifications
    // serve this watch, it has answered once, and no event about the file is queued. Reads the queue
    // without blocking and consumes nothing, so a later changed() still answers true for what it found.
    // False when another thread is asking at the same moment (it never waits for that thread).
    bool settled();
    // True while kernel notifications serve this watch; false once it fell back to the status check.
    bool notified() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velk::api
