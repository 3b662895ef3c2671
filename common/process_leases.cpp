// The leases of the folders a root process's runs write: one record per leased tree in the lock folder,
// held with a shared lock by every process whose runs write that tree now, so that runs over a folder, one
// inside it and one around it (in one process or several) share one user and never hand the folder back
// from under each other. Every decision runs under the machine lock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "common/log.h"
#include "common/process_folders.h"
#include "common/process_users.h"

namespace common::process_detail {
namespace {

namespace fs = std::filesystem;

constexpr int MAX_FOLDER_DEPTH = 4096;

// A folder's record, "folder-<device>-<inode>" in the lock folder: the run's user, the folder's owner, the
// folder's name and its file handle, by which a process that cannot see that name (the folder was moved,
// the process sees another mount table) still finds the folder to give it back.
struct FolderRecord {
    uid_t uid = 0;
    gid_t gid = 0;
    uid_t owner_uid = 0;
    gid_t owner_gid = 0;
    std::string folder;
    std::string handle;  // "<type> <hex bytes>", or empty
};

std::string leases_record_name(FolderId id) {
    return "folder-" + std::to_string(static_cast<uint64_t>(id.dev)) + "-" +
           std::to_string(static_cast<uint64_t>(id.ino));
}

std::optional<FolderId> leases_record_id(const std::string& name) {
    unsigned long long dev = 0, ino = 0;
    char end = 0;
    if (std::sscanf(name.c_str(), "folder-%llu-%llu%c", &dev, &ino, &end) != 2) return std::nullopt;
    return FolderId{static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
}

std::optional<FolderRecord> leases_read_record(int fd) {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
        if (text.size() > 65536) return std::nullopt;
    }
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    FolderRecord r;
    unsigned long long v[4];
    if (lines.size() < 2 ||
        std::sscanf(lines[0].c_str(), "%llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3]) != 4)
        return std::nullopt;
    r.uid = static_cast<uid_t>(v[0]);
    r.gid = static_cast<gid_t>(v[1]);
    r.owner_uid = static_cast<uid_t>(v[2]);
    r.owner_gid = static_cast<gid_t>(v[3]);
    r.folder = lines[1];
    if (lines.size() > 2 && lines[2].starts_with("handle ")) r.handle = lines[2].substr(7);
    return r;
}

bool leases_write_record(int fd, const FolderRecord& r) {
    const std::string text = std::to_string(r.uid) + " " + std::to_string(r.gid) + " " +
                             std::to_string(r.owner_uid) + " " + std::to_string(r.owner_gid) + "\n" +
                             r.folder + "\n" + (r.handle.empty() ? "" : "handle " + r.handle + "\n");
    return ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// The file handle of the folder open at `fd`, as a record keeps it; "" where the file system gives none.
std::string leases_handle_of(int fd) {
    alignas(file_handle) char buf[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* fh = reinterpret_cast<file_handle*>(buf);
    fh->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    if (::name_to_handle_at(fd, "", fh, &mount_id, AT_EMPTY_PATH) != 0) return "";
    std::string out = std::to_string(fh->handle_type) + " ";
    static const char* hex = "0123456789abcdef";
    for (unsigned i = 0; i < fh->handle_bytes; ++i) {
        out.push_back(hex[fh->f_handle[i] >> 4]);
        out.push_back(hex[fh->f_handle[i] & 15]);
    }
    return out;
}

// The folder a record names, opened O_PATH: by its file handle on a mount of its device, else by its name
// (without following a link); it must be `id`. -1 when neither reaches it; `gone` when the handle says the
// folder no longer exists.
int leases_open_recorded(const FolderRecord& r, FolderId id, bool& gone) {
    gone = false;
    const auto is_it = [&](int fd) {
        if (fd >= 0 && folder_id_of(fd) == id) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    };
    int type = 0;
    char hex[2 * MAX_HANDLE_SZ + 1] = {};
    if (!r.handle.empty() && std::sscanf(r.handle.c_str(), "%d %256s", &type, hex) == 2 &&
        std::strlen(hex) % 2 == 0) {
        alignas(file_handle) char buf[sizeof(file_handle) + MAX_HANDLE_SZ];
        auto* fh = reinterpret_cast<file_handle*>(buf);
        fh->handle_type = type;
        fh->handle_bytes = static_cast<unsigned>(std::strlen(hex) / 2);
        for (unsigned i = 0; i < fh->handle_bytes; ++i) {
            unsigned byte = 0;
            std::sscanf(hex + 2 * i, "%2x", &byte);
            fh->f_handle[i] = static_cast<unsigned char>(byte);
        }
        for (const fs::path& m : mounts_of_device(id.dev)) {
            const int mount_fd =
                ::open(m.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // not O_PATH: refused
            if (mount_fd < 0) continue;
            const int fd = ::open_by_handle_at(mount_fd, fh, O_PATH | O_CLOEXEC);
            const int err = errno;
            ::close(mount_fd);
            if (fd >= 0) return is_it(fd);
            if (err == ESTALE) {
                gone = true;
                return -1;
            }
        }
    }
    std::string why;
    return is_it(open_without_links(r.folder, why));
}

// True when the folder open at `fd` is `outer` or lies inside it: its parents are walked by descriptor.
bool leases_at_or_inside(int fd, FolderId outer) {
    int at = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    bool found = false;
    for (int depth = 0; at >= 0 && depth < MAX_FOLDER_DEPTH && !found; ++depth) {
        const FolderId here = folder_id_of(at);
        found = here == outer;
        const int up = found ? -1 : ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = up;
        if (at >= 0 && folder_id_of(at) == here) {  // the root is its own parent
            ::close(at);
            at = -1;
        }
    }
    if (at >= 0) ::close(at);
    return found;
}

// Gives the folder open at `fd` (named `name`) back from `user` to its owner.
void leases_give_back_folder(int fd, const std::string& name, RunUser user, RunUser owner,
                             const std::vector<fs::path>& keep, const std::vector<FolderId>& skip) {
    HandOver how;
    how.uid_from = [uid = user.uid](uid_t u) { return u == uid; };
    how.gid_from = [gid = user.gid](gid_t g) { return g == gid; };
    how.to = owner;
    how.keep = keep;
    how.skip = skip;
    if (const std::size_t failed = hand_over_fd(fd, name, how); failed > 0)
        logger("common.process")
            .warn("{} entries of {} could not be handed back to their owner", failed, name);
}

// A record some process holds now, with its folder open.
struct HeldFolder {
    std::string record_path;
    FolderId id;
    int folder_fd = -1;
    FolderRecord record;
};

// The folder records in the lock folder `dir`: their paths and the folders they name.
std::vector<std::pair<std::string, FolderId>> leases_records(const char* dir) {
    std::vector<std::pair<std::string, FolderId>> out;
    DIR* d = ::opendir(dir);
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        const std::optional<FolderId> id = leases_record_id(e->d_name);
        if (id) out.emplace_back(std::string(dir) + "/" + e->d_name, *id);
    }
    ::closedir(d);
    return out;
}

// The records of the lock folder some process holds (other than `except`), their folders open; the caller
// closes them. A record no one holds is not among them.
std::vector<HeldFolder> leases_held(const char* dir, const std::string& except = {}) {
    std::vector<HeldFolder> out;
    for (const auto& [path, id] : leases_records(dir)) {
        if (path == except) continue;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        const std::optional<FolderRecord> r = held ? leases_read_record(fd) : std::nullopt;
        ::close(fd);
        if (!r) continue;
        bool gone = false;
        const int folder = leases_open_recorded(*r, id, gone);
        if (folder >= 0) out.push_back({path, id, folder, *r});
    }
    return out;
}

void leases_close(std::vector<HeldFolder>& held) {
    for (HeldFolder& h : held) ::close(h.folder_fd);
    held.clear();
}

// Gives back what a dead process's run left with its user and removes the record (locked exclusively: no
// process holds it any longer). A folder that cannot be reached now keeps its record for a later process;
// one that no longer exists loses it.
void leases_mend(int record_fd, const std::string& record_path, FolderId id,
                 const std::vector<fs::path>& keep) {
    const std::optional<FolderRecord> r = leases_read_record(record_fd);
    bool gone = !r;
    const int fd = r ? leases_open_recorded(*r, id, gone) : -1;
    if (fd >= 0) {
        leases_give_back_folder(fd, r->folder, {r->uid, r->gid}, {r->owner_uid, r->owner_gid}, keep, {});
        logger("common.process")
            .warn("Gave {} back to its owner from a run whose process ended without doing so", r->folder);
        ::close(fd);
    } else if (!gone) {
        logger("common.process")
            .warn("The folder {} a killed run left with uid {} cannot be reached from here: its record stays",
                  r->folder, r->uid);
        return;
    }
    ::unlink(record_path.c_str());
}

// Mends every folder record no process holds (their processes were killed).
void leases_mend_abandoned(const char* dir, const std::vector<fs::path>& keep) {
    for (const auto& [path, id] : leases_records(dir)) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) leases_mend(fd, path, id, keep);
        ::close(fd);
    }
}

// The leases of this process, by folder: runs over one folder share one object.
std::mutex leases_mu;
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<UserLease>>& leases_by_folder() {
    static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<UserLease>> leases;
    return leases;
}

}  // namespace

std::shared_ptr<UserLease> UserLease::acquire(const UserPool& pool, const fs::path& folder,
                                              const std::vector<fs::path>& keep, std::string& error,
                                              int folder_fd) {
    std::lock_guard lock(leases_mu);
    int ffd = -1;
    if (!folder.empty()) {
        ffd = folder_fd >= 0 ? ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0) : open_without_links(folder, error);
        struct stat st {};
        if (ffd < 0 || ::fstat(ffd, &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (ffd >= 0) ::close(ffd);
            if (error.empty()) error = folder.string() + " is not a folder";
            return nullptr;
        }
    }
    const FolderId id = ffd >= 0 ? folder_id_of(ffd) : FolderId{};
    if (ffd >= 0) {
        if (auto held = leases_by_folder()[{id.dev, id.ino}].lock()) {
            ::close(ffd);
            return held;
        }
    }
    const auto fail = [&](std::string why) -> std::shared_ptr<UserLease> {
        if (ffd >= 0) ::close(ffd);
        error = std::move(why);
        return nullptr;
    };
    const char* dir = users_lock_folder();
    if (!dir && !pool.shared())
        return fail(std::string("no folder for the sandbox users' locks (/run/velk-sandbox-users)"));
    MachineLock machine(dir);
    // Folders whose holders were killed go back to their owners before anything else is handed over; the
    // records are few (one per tree runs write now), so every lease looks.
    if (dir) leases_mend_abandoned(dir, keep);
    auto lease = std::make_shared<UserLease>(RunUser{});
    lease->keep_ = keep;
    lease->key_ = id;
    if (ffd < 0) {
        // No folder: a user of its own.
        if (pool.shared()) {
            lease->user_ = {pool.first,
                            users_passwd_group(pool.first).value_or(static_cast<gid_t>(pool.first))};
        } else if (const uid_t uid = users_pick(pool, dir, lease->lock_fd_); uid != 0) {
            lease->user_ = {uid, static_cast<gid_t>(uid)};
        } else {
            return fail("every sandbox user of VELK_SANDBOX_UID's range (" + std::to_string(pool.first) +
                        "-" + std::to_string(pool.last) + ") is taken");
        }
        return lease;
    }
    fs::path name = fs::absolute(folder).lexically_normal();
    if (name.filename().empty()) name = name.parent_path();
    // The trees runs write now: one around this folder (or this very one) is joined; those inside it are
    // held too, so that none is given back while this lease's runs write it.
    std::vector<HeldFolder> held = dir ? leases_held(dir) : std::vector<HeldFolder>{};
    const HeldFolder* around = nullptr;
    std::vector<const HeldFolder*> inside;
    for (const HeldFolder& h : held) {
        if (leases_at_or_inside(ffd, h.id))
            around = around ? around : &h;
        else if (leases_at_or_inside(h.folder_fd, id))
            inside.push_back(&h);
    }
    const auto hold = [&](const HeldFolder& h) {
        HeldRecord r;
        r.record_fd = ::open(h.record_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        while (r.record_fd >= 0 && ::flock(r.record_fd, LOCK_SH) != 0 && errno == EINTR) {
        }
        r.record_path = h.record_path;
        r.folder_fd = ::fcntl(h.folder_fd, F_DUPFD_CLOEXEC, 0);
        r.folder = h.record.folder;
        r.id = h.id;
        r.owner_uid = h.record.owner_uid;
        r.owner_gid = h.record.owner_gid;
        return r;
    };
    const auto join_user = [&](uid_t uid, gid_t gid) {
        lease->user_ = {uid, gid};
        if (!pool.shared()) lease->lock_fd_ = users_join_user(dir, uid);
    };
    if (around) {
        // Another lease's runs write this folder's tree: this one's runs join its user, and the tree goes
        // back when the last of them ends.
        join_user(around->record.uid, around->record.gid);
        lease->tree_ = hold(*around);
        leases_close(held);
        ::close(ffd);
        leases_by_folder()[{id.dev, id.ino}] = lease;
        return lease;
    }
    for (const HeldFolder* h : inside) {
        if (h->record.uid != inside.front()->record.uid) {
            const std::string why = "the runs over " + inside.front()->record.folder + " and " +
                                    h->record.folder + " (inside " + name.string() +
                                    ") run as different users";
            leases_close(held);
            return fail(why);
        }
    }
    if (!inside.empty()) {
        join_user(inside.front()->record.uid, inside.front()->record.gid);
    } else if (pool.shared()) {
        lease->user_ = {pool.first, users_passwd_group(pool.first).value_or(static_cast<gid_t>(pool.first))};
    } else if (const uid_t uid = users_pick(pool, dir, lease->lock_fd_); uid != 0) {
        lease->user_ = {uid, static_cast<gid_t>(uid)};
    } else {
        leases_close(held);
        return fail("every sandbox user of VELK_SANDBOX_UID's range (" + std::to_string(pool.first) + "-" +
                    std::to_string(pool.last) + ") is taken");
    }
    for (const HeldFolder* h : inside) lease->inner_.push_back(hold(*h));
    leases_close(held);
    HeldRecord tree;
    tree.folder_fd = ffd;
    tree.folder = name.string();
    tree.id = id;
    // A folder a run left with a pool user (this process ended before handing it back) goes back to this
    // process's user.
    struct stat st {};
    ::fstat(ffd, &st);
    const bool pool_owned = st.st_uid >= pool.first && st.st_uid <= pool.last;
    tree.owner_uid = pool_owned ? ::geteuid() : st.st_uid;
    tree.owner_gid = pool_owned ? ::getegid() : st.st_gid;
    if (dir) {
        tree.record_path = std::string(dir) + "/" + leases_record_name(id);
        tree.record_fd = ::open(tree.record_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // No process holds it (a holder's tree would have been joined above), and what it named was mended.
        if (tree.record_fd >= 0 && ::flock(tree.record_fd, LOCK_EX | LOCK_NB) == 0) {
            // Recorded before the folder changes hands, so a kill during the hand-over is mended too.
            leases_write_record(tree.record_fd, {lease->user_.uid, lease->user_.gid, tree.owner_uid,
                                                 tree.owner_gid, tree.folder, leases_handle_of(ffd)});
            ::fsync(tree.record_fd);
        } else if (tree.record_fd >= 0) {
            ::close(tree.record_fd);
            tree.record_fd = -1;
        }
    }
    const uid_t owner = tree.owner_uid;
    const gid_t owner_group = tree.owner_gid;
    const auto in_pool = [pool](uint32_t v) { return v >= pool.first && v <= pool.last; };
    HandOver how;
    how.uid_from = [owner, in_pool](uid_t u) { return u == owner || in_pool(u); };
    how.gid_from = [owner_group, in_pool](gid_t g) { return g == owner_group || in_pool(g); };
    how.to = lease->user_;
    how.keep = keep;
    how.skip_linked = true;
    if (const std::size_t failed = hand_over_fd(ffd, tree.folder, how); failed > 0)
        logger("common.process")
            .warn("{} entries of {} could not be handed to the run's user", failed, tree.folder);
    if (tree.record_fd >= 0) ::flock(tree.record_fd, LOCK_SH);
    lease->tree_ = std::move(tree);
    leases_by_folder()[{id.dev, id.ino}] = lease;
    return lease;
}

void UserLease::give_back(HeldRecord& r) {
    const char* dir = users_lock_folder();
    const bool last = r.record_fd < 0 || ::flock(r.record_fd, LOCK_EX | LOCK_NB) == 0;
    if (last && r.folder_fd >= 0) {
        // A tree another lease holds around this folder gives it back with its own; the trees other leases
        // hold inside it stay theirs until they end.
        std::vector<HeldFolder> held =
            dir && r.record_fd >= 0 ? leases_held(dir, r.record_path) : std::vector<HeldFolder>{};
        bool covered = false;
        std::vector<FolderId> skip;
        for (const HeldFolder& h : held) {
            if (leases_at_or_inside(r.folder_fd, h.id))
                covered = true;
            else if (leases_at_or_inside(h.folder_fd, r.id))
                skip.push_back(h.id);
        }
        leases_close(held);
        if (!covered)
            leases_give_back_folder(r.folder_fd, r.folder, user_, {r.owner_uid, r.owner_gid}, keep_, skip);
    }
    if (last && r.record_fd >= 0) ::unlink(r.record_path.c_str());
    if (r.record_fd >= 0) ::close(r.record_fd);
    if (r.folder_fd >= 0) ::close(r.folder_fd);
    r.record_fd = r.folder_fd = -1;
}

UserLease::~UserLease() {
    if (tree_) {
        std::lock_guard lock(leases_mu);
        auto& leases = leases_by_folder();
        if (const auto it = leases.find({key_.dev, key_.ino}); it != leases.end() && it->second.expired())
            leases.erase(it);
        MachineLock machine(users_lock_folder());
        // The leased folders inside this tree first: each one this lease was the last to hold goes back with
        // the tree below.
        for (HeldRecord& r : inner_) give_back(r);
        give_back(*tree_);
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace common::process_detail
