#include "common/process_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "common/log.h"
#include "common/settings.h"
#include "common/settings_registry.h"

namespace common::process_detail {
namespace {

namespace fs = std::filesystem;

// Where the held uids' lock files live: a folder only root may write, so no other user can take a uid away
// from a run by holding its lock, or plant a link there.
constexpr const char* LOCK_FOLDER = "/run/velk-sandbox-users";
constexpr const char* LOCK_FOLDER_FALLBACK = "/var/tmp/velk-sandbox-users";

std::optional<uid_t> users_parse_uid(std::string_view text) {
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v == 0 || v >= 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uid_t>(v);
}

// The group of the account the password database names for `uid`, or nothing when it names none.
std::optional<gid_t> users_passwd_group(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
    return found->pw_gid;
}

bool users_named_in_passwd(uid_t uid) { return users_passwd_group(uid).has_value(); }

// "first-last" or one uid, or nothing when the text names neither.
std::optional<UserPool> users_parse_pool(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        if (const auto one = users_parse_uid(text)) return UserPool{*one, *one};
        return std::nullopt;
    }
    const auto first = users_parse_uid(text.substr(0, dash));
    const auto last = users_parse_uid(text.substr(dash + 1));
    if (first && last && *first <= *last) return UserPool{*first, *last};
    return std::nullopt;
}

// A folder of root's own, made if missing: not a link, owned by root, written by nobody else.
bool users_lock_folder_ok(const char* path) {
    ::mkdir(path, 0700);
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

const char* users_lock_folder() {
    static const char* folder = [] () -> const char* {
        if (users_lock_folder_ok(LOCK_FOLDER)) return LOCK_FOLDER;
        if (users_lock_folder_ok(LOCK_FOLDER_FALLBACK)) return LOCK_FOLDER_FALLBACK;
        return nullptr;
    }();
    return folder;
}

// The leases of the folders runs write now, by folder: runs over one folder share its user.
std::mutex users_mu;
std::map<fs::path, std::weak_ptr<UserLease>>& users_by_folder() {
    static std::map<fs::path, std::weak_ptr<UserLease>> leases;
    return leases;
}
std::atomic<uint32_t> users_next_try{0};

// Held while a process chooses a user or takes or gives back a folder, by every process of this machine:
// the choice of a free user and the test of who else holds a folder's record are then never interleaved.
class MachineLock {
  public:
    explicit MachineLock(const char* dir) {
        if (!dir) return;
        fd_ = ::open((std::string(dir) + "/users.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~MachineLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

  private:
    int fd_ = -1;
};

// A folder's record, "folder-<device>-<inode>" in the lock folder: held with a shared lock by every process
// whose runs write the folder now, and naming the run's user, the folder's owner and the folder, so that a
// record no one holds any longer (its process was killed) is mended by the next process.
struct FolderRecord {
    uid_t uid = 0;
    gid_t gid = 0;
    uid_t owner_uid = 0;
    gid_t owner_gid = 0;
    std::string folder;
};

std::string users_record_name(dev_t dev, ino_t ino) {
    return "folder-" + std::to_string(static_cast<uint64_t>(dev)) + "-" + std::to_string(static_cast<uint64_t>(ino));
}

std::optional<FolderRecord> users_read_record(int fd) {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
        if (text.size() > 65536) return std::nullopt;
    }
    const std::size_t nl = text.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    FolderRecord r;
    unsigned long long v[4];
    if (std::sscanf(text.substr(0, nl).c_str(), "%llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3]) != 4)
        return std::nullopt;
    r.uid = static_cast<uid_t>(v[0]);
    r.gid = static_cast<gid_t>(v[1]);
    r.owner_uid = static_cast<uid_t>(v[2]);
    r.owner_gid = static_cast<gid_t>(v[3]);
    r.folder = text.substr(nl + 1);
    while (!r.folder.empty() && r.folder.back() == '\n') r.folder.pop_back();
    return r;
}

bool users_write_record(int fd, const FolderRecord& r) {
    const std::string text = std::to_string(r.uid) + " " + std::to_string(r.gid) + " " + std::to_string(r.owner_uid) +
                             " " + std::to_string(r.owner_gid) + "\n" + r.folder + "\n";
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

bool users_kept(const fs::path& p, const std::vector<fs::path>& keep) {
    return std::find(keep.begin(), keep.end(), p) != keep.end();
}

// Hands over the entry held by the descriptor `fd` (opened with O_PATH|O_NOFOLLOW: the entry itself, a link
// as a link) and, for a folder, what it holds. Every step goes through descriptors: a run that swaps a
// folder for a link between two steps changes nothing outside, since no name is looked up again from the top.
std::size_t users_walk(int fd, const std::string& path, dev_t device, const HandOver& how, int depth) {
    constexpr int MAX_DEPTH = 256;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != device || users_kept(path, how.keep)) return 0;
    std::size_t failed = 0;
    const bool linked_file = S_ISREG(st.st_mode) && st.st_nlink > 1;
    if (how.uid_from(st.st_uid) && !(how.skip_linked && linked_file)) {
        // The group goes along only where it was the owner's own, so a file shared with a group keeps it.
        const gid_t gid = how.gid_from(st.st_gid) ? how.to.gid : static_cast<gid_t>(-1);
        if (::fchownat(fd, "", how.to.uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) ++failed;
    }
    if (!S_ISDIR(st.st_mode) || depth >= MAX_DEPTH) return failed;
    const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return failed;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return failed;
    }
    std::vector<std::string> children;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        children.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const std::string& c : children) {
        const int child = ::openat(fd, c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;  // gone since it was listed
        failed += users_walk(child, path + "/" + c, device, how, depth + 1);
        ::close(child);
    }
    return failed;
}

}  // namespace

std::optional<UserPool> sandbox_user_pool() {
    if (::geteuid() != 0) return std::nullopt;
    const std::string value = setting("VELK_SANDBOX_UID");
    if (value == "off") return std::nullopt;
    if (const auto pool = users_parse_pool(value)) return pool;
    // Text that names no user keeps the default pool rather than root.
    static std::once_flag warned;
    std::call_once(warned, [&] {
        logger("common.process").warn("VELK_SANDBOX_UID={} names no uid or range of uids: the default range is used", value);
    });
    return users_parse_pool(setting_default(SettingName("VELK_SANDBOX_UID").declaration())).value_or(UserPool{65534, 65534});
}

bool lease_for_run(Sandbox form, const ProcessOptions& options, std::shared_ptr<UserLease>& lease, std::string& error) {
    const std::optional<UserPool> pool = sandbox_user_pool();
    if (!pool || !(form == Sandbox::code ? code_run_user().has_value() : inner_user_available())) return true;
    fs::path folder;
    if (form != Sandbox::code) {
        const fs::path w = options.writable ? *options.writable : options.cwd.value_or("");
        if (!w.empty() && folder_may_be_handed_over(w)) folder = w;
    }
    lease = UserLease::acquire(*pool, folder, sandbox_secret_paths(), error);
    return lease != nullptr;
}

bool folder_may_be_handed_over(const fs::path& folder) {
    std::error_code ec;
    const fs::path f = fs::absolute(folder, ec).lexically_normal();
    if (ec || f == "/" || !f.is_absolute()) return false;
    std::vector<fs::path> off = {"/usr", "/etc", "/var", "/bin", "/sbin", "/lib", "/lib64", "/opt",
                                 "/srv", "/tmp", "/var/tmp", "/run", "/proc", "/sys", "/dev", "/boot",
                                 velk_root(), velk_home()};
    for (const auto& h : sandbox_real_homes()) off.push_back(h);
    for (const auto& o : off) {
        const fs::path n = fs::absolute(o, ec).lexically_normal();
        if (n == f || strictly_inside(n, f)) return false;
    }
    return true;
}

std::size_t hand_over_folder(const fs::path& folder, const HandOver& how) {
    // The folder itself is opened once, not followed if it is a link; all below it is reached from there.
    const int fd = ::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    std::size_t failed = 0;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) failed = users_walk(fd, folder.lexically_normal().string(), st.st_dev, how, 0);
    ::close(fd);
    return failed;
}

namespace {

// Gives back what a dead process's run left with its user in the folder open at `folder_fd`, when that is
// the folder the record was made for, and removes the record. The record is locked exclusively: no process
// holds it any longer.
void users_mend(int record_fd, const std::string& record_path, const std::vector<fs::path>& keep) {
    if (const auto r = users_read_record(record_fd)) {
        const int fd = ::open(r->folder.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && record_path.ends_with("/" + users_record_name(st.st_dev, st.st_ino))) {
            HandOver how;
            const uid_t uid = r->uid;
            const gid_t gid = r->gid;
            how.uid_from = [uid](uid_t u) { return u == uid; };
            how.gid_from = [gid](gid_t g) { return g == gid; };
            how.to = RunUser{r->owner_uid, r->owner_gid};
            how.keep = keep;
            const std::size_t failed = users_walk(fd, r->folder, st.st_dev, how, 0);
            logger("common.process").warn("Gave {} back to its owner from a run whose process ended without doing so{}",
                                          r->folder, failed ? " (" + std::to_string(failed) + " entries could not be changed)" : "");
        }
        if (fd >= 0) ::close(fd);
    }
    ::unlink(record_path.c_str());
}

// Mends every folder record no process holds (their processes were killed).
void users_mend_abandoned(const char* dir, const std::vector<fs::path>& keep) {
    DIR* d = ::opendir(dir);
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        if (std::string_view(e->d_name).starts_with("folder-")) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& n : names) {
        const std::string path = std::string(dir) + "/" + n;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) users_mend(fd, path, keep);
        ::close(fd);
    }
}

}  // namespace

std::shared_ptr<UserLease> UserLease::acquire(const UserPool& pool, const fs::path& folder,
                                              const std::vector<fs::path>& keep, std::string& error) {
    std::lock_guard lock(users_mu);
    const fs::path key = folder.empty() ? fs::path() : fs::absolute(folder).lexically_normal();
    if (!key.empty()) {
        if (auto held = users_by_folder()[key].lock()) return held;
    }
    const char* dir = users_lock_folder();
    if (!dir && !pool.shared()) {
        error = std::string("no folder for the sandbox users' locks (") + LOCK_FOLDER + ")";
        return nullptr;
    }
    MachineLock machine(dir);
    // Folders whose holders were killed go back to their owners before anything else is handed over; the
    // records are few (one per folder runs write now), so every lease looks.
    if (dir) users_mend_abandoned(dir, keep);
    // The folder's record: when another process's runs write the folder now, this one's runs join their user
    // rather than take the folder from under them.
    int record = -1;
    std::string record_path;
    if (!key.empty() && dir) {
        const int ffd = ::open(key.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        struct stat fst {};
        if (ffd >= 0 && ::fstat(ffd, &fst) == 0) {
            record_path = std::string(dir) + "/" + users_record_name(fst.st_dev, fst.st_ino);
            record = ::open(record_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        }
        if (ffd >= 0) ::close(ffd);
        if (record >= 0 && ::flock(record, LOCK_EX | LOCK_NB) != 0) {
            const auto r = users_read_record(record);
            if (!r) {
                ::close(record);
                error = "the record of the runs over " + key.string() + " cannot be read";
                return nullptr;
            }
            auto lease = std::make_shared<UserLease>(RunUser{r->uid, r->gid});
            while (::flock(record, LOCK_SH) != 0 && errno == EINTR) {
            }
            lease->record_fd_ = record;
            lease->record_path_ = record_path;
            if (!pool.shared()) {
                // The user's own lock, shared with the process that chose it, so no third one takes the user.
                const int ufd = ::open((std::string(dir) + "/" + std::to_string(r->uid)).c_str(),
                                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (ufd >= 0 && ::flock(ufd, LOCK_SH | LOCK_NB) == 0) lease->lock_fd_ = ufd;
                else if (ufd >= 0) ::close(ufd);
            }
            lease->folder_ = key;
            lease->owner_uid_ = r->owner_uid;
            lease->owner_gid_ = r->owner_gid;
            lease->keep_ = keep;
            users_by_folder()[key] = lease;
            return lease;
        }
        // No process holds it: what a killed one left is given back first.
        if (record >= 0 && ::lseek(record, 0, SEEK_END) > 0) {
            users_mend(record, record_path, keep);
            ::close(record);
            record = ::open(record_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (record >= 0 && ::flock(record, LOCK_EX | LOCK_NB) != 0) {
                ::close(record);
                record = -1;
            }
        }
    }
    std::shared_ptr<UserLease> lease;
    if (pool.shared()) {
        // A single uid named in the password database runs with that account's group.
        lease = std::make_shared<UserLease>(
            RunUser{pool.first, users_passwd_group(pool.first).value_or(static_cast<gid_t>(pool.first))});
    } else {
        const uint64_t size = uint64_t(pool.last) - pool.first + 1;
        const uint64_t start = (static_cast<uint64_t>(::getpid()) * 7919u + users_next_try.fetch_add(1)) % size;
        for (uint64_t i = 0; i < size && !lease; ++i) {
            const uid_t uid = static_cast<uid_t>(pool.first + (start + i) % size);
            if (users_named_in_passwd(uid)) continue;  // a real account's files are not a run's
            const std::string file = std::string(dir) + "/" + std::to_string(uid);
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) continue;
            // Free when no process holds its lock at all; held shared from here on, so a process that joins
            // this user's folder holds it too.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
            if (tasks_of_user(uid) != 0) {  // something of this uid still runs: not free
                ::close(fd);
                continue;
            }
            ::flock(fd, LOCK_SH);
            lease = std::make_shared<UserLease>(RunUser{uid, static_cast<gid_t>(uid)});
            lease->lock_fd_ = fd;
        }
        if (!lease) {
            if (record >= 0) ::close(record);
            error = "every sandbox user of VELK_SANDBOX_UID's range (" + std::to_string(pool.first) + "-" +
                    std::to_string(pool.last) + ") is taken";
            return nullptr;
        }
    }
    if (!key.empty()) {
        struct stat st {};
        if (::stat(key.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // A folder a run left with a pool user (this process ended before handing it back) goes back to
            // this process's user.
            const bool pool_owned = st.st_uid >= pool.first && st.st_uid <= pool.last;
            lease->owner_uid_ = pool_owned ? ::geteuid() : st.st_uid;
            lease->owner_gid_ = pool_owned ? ::getegid() : st.st_gid;
            lease->folder_ = key;
            lease->keep_ = keep;
            // Recorded before the folder changes hands, so a kill during the hand-over is mended too.
            if (record >= 0) {
                users_write_record(record, {lease->user_.uid, lease->user_.gid, lease->owner_uid_, lease->owner_gid_, key.string()});
                ::fsync(record);
            }
            const uid_t owner = lease->owner_uid_;
            const gid_t owner_group = lease->owner_gid_;
            const auto in_pool = [pool](uint32_t id) { return id >= pool.first && id <= pool.last; };
            HandOver how;
            how.uid_from = [owner, in_pool](uid_t u) { return u == owner || in_pool(u); };
            how.gid_from = [owner_group, in_pool](gid_t g) { return g == owner_group || in_pool(g); };
            how.to = lease->user_;
            how.keep = keep;
            how.skip_linked = true;
            if (const std::size_t failed = hand_over_folder(key, how); failed > 0) {
                logger("common.process").warn("{} entries of {} could not be handed to the run's user", failed, key.string());
            }
        }
        if (record >= 0) {
            ::flock(record, LOCK_SH);
            lease->record_fd_ = record;
            lease->record_path_ = record_path;
        }
        users_by_folder()[key] = lease;
    } else if (record >= 0) {
        ::close(record);
    }
    return lease;
}

UserLease::~UserLease() {
    if (!folder_.empty()) {
        std::lock_guard lock(users_mu);
        auto& leases = users_by_folder();
        const auto it = leases.find(folder_);
        const std::shared_ptr<UserLease> next = it == leases.end() ? nullptr : it->second.lock();
        // A run that took the folder over since (its own user already holds what was this one's) hands it back.
        if (!next) {
            MachineLock machine(users_lock_folder());
            // The last process whose runs write the folder gives it back; another one's runs keep it.
            const bool last = record_fd_ < 0 || ::flock(record_fd_, LOCK_EX | LOCK_NB) == 0;
            if (last) {
                const uid_t mine = user_.uid;
                const gid_t my_group = user_.gid;
                HandOver how;
                how.uid_from = [mine](uid_t u) { return u == mine; };
                how.gid_from = [my_group](gid_t g) { return g == my_group; };
                how.to = RunUser{owner_uid_, owner_gid_};
                how.keep = keep_;
                if (const std::size_t failed = hand_over_folder(folder_, how); failed > 0) {
                    logger("common.process").warn("{} entries of {} could not be handed back to their owner", failed, folder_.string());
                }
                if (record_fd_ >= 0) ::unlink(record_path_.c_str());
            }
            if (record_fd_ >= 0) ::close(record_fd_);
            record_fd_ = -1;
            if (it != leases.end()) leases.erase(it);
        }
    }
    if (record_fd_ >= 0) ::close(record_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace common::process_detail
