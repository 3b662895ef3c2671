#pragma once
// Internal to common/process: the unprivileged users a root process runs its sandboxed runs as, and the
// handing over of a project folder to such a user for the length of its runs. Not for use outside common/.
//
// A root process never runs code it did not ship as root. Each sandboxed run takes a user of its own from the
// pool VELK_SANDBOX_UID names (a range "A-B"; one number means every run shares that user): the kernel then
// counts each run's tasks apart, so one run's fork bomb cannot keep another from starting a process, and no
// run reaches a file of root's or of another run's. A uid is held by a lock on a file in a folder only root
// may write, so that several processes of this machine never hand out the same one; a uid the password
// database names, or one that runs a task, is never taken.
//
// A project (or host) run writes its project folder: the folder's entries are handed to the run's user when
// the first run over it starts, and handed back to the folder's owner when the last one ends. Runs over one
// folder's tree (the folder, a folder inside it, a folder around it) at the same time share one user, in this
// process and in every other: the folder's record in the lock folder (held with a shared lock by each process
// whose runs write it) names the user, so a second process joins it rather than take the folder from under a
// running one. A record no process holds any longer (its process was killed) is mended by the next process,
// by the folder's device and inode (a file handle), not its name: the folder goes back to its owner.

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

// A folder's identity: its device and inode, which no rename or link changes.
struct FolderId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FolderId&) const = default;
};
// The identity of what the descriptor `fd` holds ({} when it cannot be asked).
FolderId folder_id_of(int fd);

// One run's user, held until the last run that shares it ends. Leases are per tree: a lease over a folder
// at, inside or around a folder another lease holds (in this process or another) joins that lease's user,
// so runs over a project and over its `frontend` never take the folder from each other.
class UserLease {
  public:
    // A user for one run. With a folder (opened without following a link, or given open as `folder_fd`,
    // which stays the caller's), runs over that folder's tree share the user, and the folder is handed over
    // to it (and back when the last of them ends), except the entries in `keep` (the node's secrets). Empty
    // with `error` set when the pool has no free user, the lock folder cannot be made, the folder is
    // reached through a link, or it holds folders leased to different users.
    static std::shared_ptr<UserLease> acquire(const UserPool& pool, const std::filesystem::path& folder,
                                              const std::vector<std::filesystem::path>& keep,
                                              std::string& error, int folder_fd = -1);
    ~UserLease();
    UserLease(const UserLease&) = delete;
    UserLease& operator=(const UserLease&) = delete;
    const RunUser& user() const { return user_; }

    explicit UserLease(RunUser user) : user_(user) {}

  private:
    // A folder record this lease holds (shared): its own folder's, or the one of the tree it joined, or one
    // of the leased folders inside its own, which it keeps from being handed back while it runs.
    struct HeldRecord {
        int record_fd = -1;
        std::string record_path;
        int folder_fd = -1;  // O_PATH
        std::string folder;
        FolderId id;
        uid_t owner_uid = 0;
        gid_t owner_gid = 0;
    };
    // Ends this lease's hold of `r`: the last holder gives the folder back (unless a tree held around it
    // gives it back with its own, and without the trees held inside it) and removes the record.
    void give_back(HeldRecord& r);
    RunUser user_;
    FolderId key_;      // the folder this lease was asked for
    int lock_fd_ = -1;  // the user's lock, held shared by every process whose runs are this user
    // The tree this lease's runs write (handed over to user_), when it has a folder; no record when the lock
    // folder cannot be made.
    std::optional<HeldRecord> tree_;
    std::vector<HeldRecord> inner_;  // leased folders inside tree_, joined
    std::vector<std::filesystem::path> keep_;
};

// Which entries of a folder go to whom: an entry whose owner `uid_from` takes goes to `to` (and its group
// too, where `gid_from` takes it). With `skip_linked`, a regular file with more than one name stays as it is,
// since its other name may lie outside the folder. The folders in `skip` (another lease's, inside this one)
// are left as they are, with all they hold.
struct HandOver {
    std::function<bool(uid_t)> uid_from;
    std::function<bool(gid_t)> gid_from;
    RunUser to;
    std::vector<std::filesystem::path> keep;
    bool skip_linked = false;
    std::vector<FolderId> skip;
};
// The lease of the user a root process's sandboxed run in `form` runs as, into `lease` (left empty when this
// process keeps no pool or the form cannot switch users here). False, with `error`, when the pool has no user
// free: the run does not start. The run's folder is the one `folders` opened, when it did.
bool lease_for_run(Sandbox form, const ProcessOptions& options, std::shared_ptr<UserLease>& lease,
                   std::string& error, const RunFolders* folders = nullptr);

// A folder a run's user may be handed for the run: never the root, a system folder, the node's own folders or
// a home, nor a folder that holds one of them (a project folder lies below them all).
bool folder_may_be_handed_over(const std::filesystem::path& folder);

// Hands `folder`'s entries over (not following links, not leaving its file system or mount, not entering
// `keep`). Returns how many entries could not be changed.
std::size_t hand_over_folder(const std::filesystem::path& folder, const HandOver& how);
// The same for the folder open at `fd` (named `path` for `keep`).
std::size_t hand_over_fd(int fd, const std::string& path, const HandOver& how);

// --- Shared by the pool (process_users.cpp) and the leases (process_leases.cpp) ---

// The group of the account the password database names for `uid`, or nothing when it names none.
std::optional<gid_t> users_passwd_group(uid_t uid);
bool users_named_in_passwd(uid_t uid);
// The lock folder of the held uids and the folder records (made once; nullptr when it cannot be).
const char* users_lock_folder();
// A free user of `pool` (no lock held, no task running, not in the password database), its lock held shared
// in `lock_fd`; 0 when every one is taken.
uid_t users_pick(const UserPool& pool, const char* dir, int& lock_fd);
// The lock of `uid`, held shared beside the process that chose it; -1 when it cannot be.
int users_join_user(const char* dir, uid_t uid);

// Held while a process chooses a user or takes or gives back a folder, by every process of this machine:
// the choice of a free user and the test of who else holds a folder's record are then never interleaved.
class MachineLock {
  public:
    explicit MachineLock(const char* dir);
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace common::process_detail
