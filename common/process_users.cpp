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
#include "common/process_folders.h"
#include "common/settings.h"
#include "common/settings_registry.h"

namespace common::process_detail {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

std::optional<gid_t> users_passwd_group(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
    return found->pw_gid;
}

bool users_named_in_passwd(uid_t uid) { return users_passwd_group(uid).has_value(); }

namespace {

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

}  // namespace

const char* users_lock_folder() {
    static const char* folder = [] () -> const char* {
        if (users_lock_folder_ok(LOCK_FOLDER)) return LOCK_FOLDER;
        if (users_lock_folder_ok(LOCK_FOLDER_FALLBACK)) return LOCK_FOLDER_FALLBACK;
        return nullptr;
    }();
    return folder;
}

MachineLock::MachineLock(const char* dir) {
    if (!dir) return;
    fd_ = ::open((std::string(dir) + "/users.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

MachineLock::~MachineLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

std::atomic<uint32_t> users_next_try{0};

bool users_kept(const fs::path& p, const std::vector<fs::path>& keep) {
    return std::find(keep.begin(), keep.end(), p) != keep.end();
}

// Hands over the entry held by the descriptor `fd` (opened with O_PATH|O_NOFOLLOW: the entry itself, a link
// as a link) and, for a folder, what it holds. Every step goes through descriptors: a run that swaps a
// folder for a link between two steps changes nothing outside, since no name is looked up again from the top.
// Neither another file system nor another mount of this one (a bind mount inside the folder) is entered.
std::size_t users_walk(int fd, const std::string& path, dev_t device, std::optional<uint64_t> mount,
                       const HandOver& how, int depth) {
    constexpr int MAX_DEPTH = 256;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != device || users_kept(path, how.keep)) return 0;
    if (mount && mount_id_of(fd) != mount) return 0;
    if (S_ISDIR(st.st_mode) && depth > 0 &&
        std::find(how.skip.begin(), how.skip.end(), FolderId{st.st_dev, st.st_ino}) != how.skip.end())
        return 0;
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
        failed += users_walk(child, path + "/" + c, device, mount, how, depth + 1);
        ::close(child);
    }
    return failed;
}

}  // namespace

FolderId folder_id_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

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

bool lease_for_run(Sandbox form, const ProcessOptions& options, std::shared_ptr<UserLease>& lease,
                   std::string& error, const RunFolders* folders) {
    const std::optional<UserPool> pool = sandbox_user_pool();
    if (!pool || !(form == Sandbox::code ? code_run_user().has_value() : inner_user_available())) return true;
    fs::path folder;
    int folder_fd = -1;
    if (form != Sandbox::code) {
        const fs::path w = options.writable ? *options.writable : options.cwd.value_or("");
        if (!w.empty() && folder_may_be_handed_over(w)) folder = w;
        if (!folder.empty() && folders) folder_fd = folders->fd_of(folder);
    }
    lease = UserLease::acquire(*pool, folder, sandbox_secret_paths(), error, folder_fd);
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

std::size_t hand_over_fd(int fd, const std::string& path, const HandOver& how) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    return users_walk(fd, path, st.st_dev, mount_id_of(fd), how, 0);
}

std::size_t hand_over_folder(const fs::path& folder, const HandOver& how) {
    // The folder itself is opened once, not followed if it is a link; all below it is reached from there.
    const int fd = ::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const std::size_t failed = hand_over_fd(fd, folder.lexically_normal().string(), how);
    ::close(fd);
    return failed;
}

uid_t users_pick(const UserPool& pool, const char* dir, int& lock_fd) {
    const uint64_t size = uint64_t(pool.last) - pool.first + 1;
    const uint64_t start = (static_cast<uint64_t>(::getpid()) * 7919u + users_next_try.fetch_add(1)) % size;
    for (uint64_t i = 0; i < size; ++i) {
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
        lock_fd = fd;
        return uid;
    }
    return 0;
}

int users_join_user(const char* dir, uid_t uid) {
    const int fd = ::open((std::string(dir) + "/" + std::to_string(uid)).c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace common::process_detail
