#include "common/process_folders.h"

#include <fcntl.h>
#include <linux/stat.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "common/fs.h"
#include "common/process_sandbox.h"

namespace common::process_detail {
namespace {

namespace fs = std::filesystem;

// A mount point as the mount table writes it: space, tab, newline and backslash as octal escapes.
std::string folders_unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            out.push_back(
                static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// `fd` moved to a number no child's standard or passed descriptors use (they are moved to 3, 4, ...).
int keep_high(int fd) {
    if (fd < 0) return fd;
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 64);
    ::close(fd);
    return high;
}

}  // namespace

int open_without_links(const fs::path& path, std::string& why) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec).lexically_normal();
    if (ec || !p.is_absolute()) {
        why = "cannot open " + path.string() + ": not a usable path";
        return -1;
    }
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    fs::path at = "/";
    for (const fs::path& part : p.relative_path()) {
        if (fd < 0) break;
        if (part.empty() || part == ".") continue;
        at /= part;
        const int next = ::openat(fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(fd);
        fd = next;
        struct stat st {};
        if (fd < 0) {
            why = "cannot open " + at.string() + ": " + std::strerror(err);
        } else if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) {
            // A link on the way may have been made by a run over a folder around this one.
            why = "the run's folder " + p.string() + " is reached through a link (" + at.string() +
                  "), which is not followed";
            ::close(fd);
            fd = -1;
        }
    }
    return fd;
}

std::optional<uint64_t> mount_id_of(int fd) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0 ||
        !(stx.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return stx.stx_mnt_id;
}

std::vector<fs::path> mounts_inside(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    const fs::path f = fs::absolute(folder, ec).lexically_normal();
    std::istringstream table(read_text("/proc/self/mountinfo").value_or(""));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        fields >> id >> parent >> devno >> root >> point;
        const fs::path mounted = fs::path(folders_unescape(point)).lexically_normal();
        if (strictly_inside(mounted, f) && std::find(out.begin(), out.end(), mounted) == out.end())
            out.push_back(mounted);
    }
    // Outer mount points first: one inside another is hidden with it.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<fs::path> mounts_of_device(dev_t dev) {
    std::vector<fs::path> out;
    const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::istringstream table(read_text("/proc/self/mountinfo").value_or(""));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        fields >> id >> parent >> devno >> root >> point;
        if (devno == wanted) out.emplace_back(folders_unescape(point));
    }
    return out;
}

RunFolders::~RunFolders() {
    for (const int fd : fds_) ::close(fd);
}

bool RunFolders::add(const fs::path& path, std::string& why) {
    if (!child_fd(path).empty()) return true;
    int fd = open_without_links(path, why);
    if (fd < 0) return false;
    fd = keep_high(fd);
    // A file system mounted at or inside the folder is another one's (a bind mount of the node's data, of
    // another project): no run is given it, under its own name or the folder's.
    std::vector<fs::path> mounts = mounts_inside(path);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        const int parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        const std::optional<uint64_t> here = mount_id_of(fd),
                                      above = parent >= 0 ? mount_id_of(parent) : std::nullopt;
        if (parent >= 0) ::close(parent);
        if (here && above && *here != *above) mounts.insert(mounts.begin(), path);
    }
    if (!mounts.empty()) {
        ::close(fd);
        why = "the run's folder " + path.string() + " holds a mount point (" + mounts.front().string() +
              "), which no run is given";
        return false;
    }
    paths_.push_back(path);
    fds_.push_back(fd);
    return true;
}

bool RunFolders::open(const ProcessOptions& o, int first_child_fd, std::string& why) {
    first_ = first_child_fd;
    const std::optional<fs::path> writable = o.writable ? o.writable : o.cwd;
    // The code form's own folder is a fresh tmpfs: only what it is shown from the host is opened.
    if (writable && o.sandbox != Sandbox::code) {
        if (!add(*writable, why)) return false;
        // The repository folder is shown read-only (only the system's git writes it), opened from the
        // folder's own descriptor; a link at its name is left as it is, leading only to what the run sees.
        if (!o.writes_repository) {
            const int git = keep_high(::openat(fds_.back(), ".git", O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            if (git >= 0 && ::fstat(git, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
                paths_.push_back(*writable / ".git");
                fds_.push_back(git);
            } else if (git >= 0) {
                ::close(git);
            }
        }
    }
    for (const fs::path& f : o.readonly_files) {
        if (!add(f, why)) return false;
    }
    return true;
}

int RunFolders::fd_of(const fs::path& path) const {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (paths_[i] == path) return fds_[i];
    }
    return -1;
}

std::string RunFolders::child_fd(const fs::path& path) const {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (paths_[i] == path) return std::to_string(first_ + static_cast<int>(i));
    }
    return "";
}

}  // namespace common::process_detail
