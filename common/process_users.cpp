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
    return users_parse_pool(setting_default(setting_declaration("VELK_SANDBOX_UID"))).value_or(UserPool{65534, 65534});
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

std::shared_ptr<UserLease> UserLease::acquire(const UserPool& pool, const fs::path& folder,
                                              const std::vector<fs::path>& keep, std::string& error) {
    std::lock_guard lock(users_mu);
    const fs::path key = folder.empty() ? fs::path() : fs::absolute(folder).lexically_normal();
    if (!key.empty()) {
        if (auto held = users_by_folder()[key].lock()) return held;
    }
    std::shared_ptr<UserLease> lease;
    if (pool.shared()) {
        // A single uid named in the password database runs with that account's group.
        lease = std::make_shared<UserLease>(
            RunUser{pool.first, users_passwd_group(pool.first).value_or(static_cast<gid_t>(pool.first))});
    } else {
        const char* dir = users_lock_folder();
        if (!dir) {
            error = std::string("no folder for the sandbox users' locks (") + LOCK_FOLDER + ")";
            return nullptr;
        }
        const uint64_t size = uint64_t(pool.last) - pool.first + 1;
        const uint64_t start = (static_cast<uint64_t>(::getpid()) * 7919u + users_next_try.fetch_add(1)) % size;
        for (uint64_t i = 0; i < size && !lease; ++i) {
            const uid_t uid = static_cast<uid_t>(pool.first + (start + i) % size);
            if (users_named_in_passwd(uid)) continue;  // a real account's files are not a run's
            const std::string file = std::string(dir) + "/" + std::to_string(uid);
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
            if (tasks_of_user(uid) != 0) {  // something of this uid still runs: not free
                ::close(fd);
                continue;
            }
            lease = std::make_shared<UserLease>(RunUser{uid, static_cast<gid_t>(uid)});
            lease->lock_fd_ = fd;
        }
        if (!lease) {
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
        users_by_folder()[key] = lease;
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
            if (it != leases.end()) leases.erase(it);
        }
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace common::process_detail
