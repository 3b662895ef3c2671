#pragma once
// Internal to common/process: the folders a sandboxed run is given, opened once by descriptor before the
// sandbox is built and bound by that descriptor, never looked up again by name; and the mount points inside
// them, which no run, hand-over or walk enters. Not for use outside common/.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"

namespace common::process_detail {

// The folder (or file) at `path`, opened O_PATH without following a link on any part of the way: a run that
// replaced a part by a link (to the node's root, another project) cannot lead a later run there. -1 with
// `why` set when a part is a link or the path cannot be opened.
int open_without_links(const std::filesystem::path& path, std::string& why);

// The mount id of what `fd` holds (statx), or nothing where the kernel cannot say.
std::optional<uint64_t> mount_id_of(int fd);

// The mount points strictly inside `folder`, from this process's mount table.
std::vector<std::filesystem::path> mounts_inside(const std::filesystem::path& folder);
// The mount points of the file system on device `dev`, from this process's mount table.
std::vector<std::filesystem::path> mounts_of_device(dev_t dev);

// The folders and files one run's sandbox binds from the host, each opened by open_without_links, and the
// numbers their descriptors have in bubblewrap (passed to it from `first_child_fd` on). Owned by the run's
// thread; closes its descriptors.
class RunFolders {
  public:
    RunFolders() = default;
    ~RunFolders();
    RunFolders(const RunFolders&) = delete;
    RunFolders& operator=(const RunFolders&) = delete;
    // Opens the run's writable folder and its read-only files. False, with `why`, when one of them is
    // reached through a link (the run does not start).
    bool open(const ProcessOptions& options, int first_child_fd, std::string& why);
    // The descriptor number bubblewrap has for `path` ("" when it was not opened here).
    std::string child_fd(const std::filesystem::path& path) const;
    // The descriptor (O_PATH) this process holds for `path`, or -1; it stays this object's.
    int fd_of(const std::filesystem::path& path) const;
    // The descriptors to pass, in order.
    const std::vector<int>& fds() const { return fds_; }

  private:
    bool add(const std::filesystem::path& path, std::string& why);
    int first_ = 3;
    std::vector<std::filesystem::path> paths_;
    std::vector<int> fds_;
};

}  // namespace common::process_detail
