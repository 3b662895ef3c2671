#pragma once
// Internal to common/process: the unprivileged users a root process runs its sandboxed runs as, and the
// handing over of a project folder to such a user for the length of its runs. Not for use outside common/.
//
// A root process never runs code it did not ship as root. Each sandboxed run takes a user of its own from the
// pool VELK_SANDBOX_UID names (a range "A-B"; one number means every run shares that user): the kernel then
// counts each run's tasks apart, so one run's fork bomb cannot keep another from starting a process, and no
// run reaches a file of root's or of another run's. A uid is held by a lock on a file in a folder only root may
// write, so that several processes of this machine never hand out the same one; a uid the password database
// names, or one that runs a task, is never taken.
//
// A project (or host) run writes its project folder: the folder's entries are handed to the run's user when the
// first run over it starts, and handed back to the folder's owner when the last one ends. Runs over one
// folder at the same time share one user, in this process and in every other: the folder's record in the
// lock folder (held with a shared lock by each process whose runs write it) names the user, so a second
// process joins it rather than take the folder from under a running one. A record no process holds any
// longer (its process was killed) is mended by the next process: the folder goes back to its owner.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/process_sandbox.h"

namespace common::process_detail {

// The users VELK_SANDBOX_UID names for a root process; nothing when this process is not root or the setting
// is "off".
struct UserPool {
    uid_t first = 0;
    uid_t last = 0;
    bool shared() const { return first == last; }
};
std::optional<UserPool> sandbox_user_pool();

// One run's user, held until the last run that shares it ends.
class UserLease {
  public:
    // A user for one run. With a folder, runs over that folder share the user, and the folder is handed over
    // to it (and back when the last of them ends), except the entries in `keep` (the node's secrets). Empty
    // with `error` set when the pool has no free user or the lock folder cannot be made.
    static std::shared_ptr<UserLease> acquire(const UserPool& pool, const std::filesystem::path& folder,
                                              const std::vector<std::filesystem::path>& keep, std::string& error);
    ~UserLease();
    UserLease(const UserLease&) = delete;
    UserLease& operator=(const UserLease&) = delete;
    const RunUser& user() const { return user_; }

    explicit UserLease(RunUser user) : user_(user) {}

  private:
    RunUser user_;
    int lock_fd_ = -1;              // the user's lock, held shared by every process whose runs are this user
    int record_fd_ = -1;            // the folder's record, held shared likewise
    std::string record_path_;
    std::filesystem::path folder_;  // handed over to user_, when not empty
    uid_t owner_uid_ = 0;           // to whom it goes back
    gid_t owner_gid_ = 0;
    std::vector<std::filesystem::path> keep_;
};

// Which entries of a folder go to whom: an entry whose owner `uid_from` takes goes to `to` (and its group too,
// where `gid_from` takes it). With `skip_linked`, a regular file with more than one name stays as it is,
// since its other name may lie outside the folder.
struct HandOver {
    std::function<bool(uid_t)> uid_from;
    std::function<bool(gid_t)> gid_from;
    RunUser to;
    std::vector<std::filesystem::path> keep;
    bool skip_linked = false;
};
// The lease of the user a root process's sandboxed run in `form` runs as, into `lease` (left empty when this
// process keeps no pool or the form cannot switch users here). False, with `error`, when the pool has no user
// free: the run does not start.
bool lease_for_run(Sandbox form, const ProcessOptions& options, std::shared_ptr<UserLease>& lease, std::string& error);

// A folder a run's user may be handed for the run: never the root, a system folder, the node's own folders or
// a home, nor a folder that holds one of them (a project folder lies below them all).
bool folder_may_be_handed_over(const std::filesystem::path& folder);

// Hands `folder`'s entries over (not following links, not leaving its file system, not entering `keep`).
// Returns how many entries could not be changed.
std::size_t hand_over_folder(const std::filesystem::path& folder, const HandOver& how);

}  // namespace common::process_detail
