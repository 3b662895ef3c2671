/*
 * Opens, creates, replaces, appends to and reads files under a project folder, refusing paths that
 * lead out of it. The public calls first have project_file_folder walk from the canonical root one
 * folder at a time, which yields an open folder descriptor and the file's own name. They then act
 * on that name relative to the descriptor, so renaming a parent folder meanwhile cannot redirect
 * them. Refusals and system errors are thrown as std::runtime_error; an absent file when reading,
 * or an existing one when creating, is an ordinary return value.
 */
#include "common/project_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/fs.h"
#include "common/log.h"
#include "common/process.h"
#include "common/process_folders.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// Sole owner of one descriptor, closed on scope exit, so the throws along the walk leak nothing. A
// negative value means nothing is held; copying is deleted because two owners would close the same
// number twice.
class DirFd {
  public:
    explicit DirFd(int fd) : fd_(fd) {}
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    ~DirFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up without closing it; the caller must close it from then on.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Pass errno as err only where a system call has just failed; the default 0 leaves the reason off,
// as for refusals decided here.
[[noreturn]] void project_file_fail(const std::string& what, const fs::path& path, int err = 0) {
    throw std::runtime_error(what + ": " + path.string() + (err ? std::string(": ") + std::strerror(err) : ""));
}

// Purely lexical, so both paths must already be resolved. With root /p, /p/src gives "src" and
// passes, /p itself gives "." and passes, while /pq gives "../pq" and fails, which a plain prefix
// comparison would let through.
bool project_file_inside(const fs::path& inner, const fs::path& root) {
    const fs::path rel = inner.lexically_relative(root);
    return !rel.empty() && (rel == "." || *rel.begin() != "..");
}

// Where an open folder really is.
fs::path project_file_fd_path(int fd) {
    std::error_code ec;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
}

}  // namespace

// True if any component is .git in any letter case, also with dots or spaces trailing, since some
// file systems treat such names as the same folder. ".GIT. " is trimmed to ".GIT" and matches;
// ".gitignore" stays ten characters long and does not.
bool names_git_folder(const fs::path& path) {
    for (const auto& part : path) {
        std::string name = part.string();
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
        if (name.size() != 4 || name[0] != '.') continue;
        bool git = true;
        for (std::size_t i = 1; i < 4; ++i) git = git && std::tolower(static_cast<unsigned char>(name[i])) == "git"[i - 1];
        if (git) return true;
    }
    return false;
}

namespace {

// A name the kernel would be handed other bytes for than the caller wrote (a NUL ends it early), or one
// holding a control character a listing or a message would show as something else.
bool project_file_control_bytes(const std::string& text) {
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // below 0x20, refusing every UTF-8 name.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return true;
    }
    return false;
}

// How the walk to a file's folder treats a missing folder.
enum class MissingFolder { create, absent };

// The open folder that will hold `path`, reached from the project's root one folder at a time (creating
// the missing ones, or answering -1 for a missing one when reading), with the file's own name.
std::pair<int, std::string> project_file_folder(const fs::path& project, const fs::path& path,
                                                MissingFolder missing = MissingFolder::create,
                                                bool refuse_git = true) {
    if (project_file_control_bytes(project.string()) || project_file_control_bytes(path.string())) {
        // Shown escaped, so the message names the path whole (a NUL would end it).
        std::string shown;
        for (const char c : path.string()) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f) {
                static constexpr char HEX[] = "0123456789abcdef";
                // The high four bits pick the first digit and the low four the second: a newline,
                // 0x0a, is shown as \x0a.
                shown += std::string("\\x") + HEX[u >> 4] + HEX[u & 15];
            } else {
                shown += c;
            }
        }
        project_file_fail("refused a path holding a NUL or control character", shown);
    }
    std::error_code ec;
    // The error is not looked at here because canonical below fails, and reports it, if the folder
    // still does not exist.
    if (missing == MissingFolder::create) fs::create_directories(project, ec);
    const fs::path root = fs::canonical(project, ec);
    if (ec) {
        if (missing == MissingFolder::absent && ec == std::errc::no_such_file_or_directory) return {-1, ""};
        project_file_fail("cannot open the project folder", project, ec.value());
    }
    // Normalised as text before the check, so "src/../a.txt" becomes "a.txt" and is accepted,
    // while "../x" keeps its leading ".." and is refused. Links are not resolved at this point;
    // the walk below deals with them.
    const fs::path full = (path.is_absolute() ? path : fs::absolute(project) / path).lexically_normal();
    fs::path rel = full.lexically_relative(fs::absolute(project).lexically_normal());
    // The project folder itself and a path ending in a slash are refused too, as neither names a
    // file.
    if (rel.empty() || *rel.begin() == ".." || rel == "." || !rel.has_filename())
        project_file_fail("refused a path outside the project", path);
    if (refuse_git && names_git_folder(rel)) project_file_fail("refused a path inside the project's .git", path);
    note_project_folder(root);
    DirFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) project_file_fail("cannot open the project folder", root, errno);
    // Another file system mounted inside the project (a bind mount of the node's data) is not the project's.
    const std::optional<uint64_t> root_mount = process_detail::mount_id_of(dir.get());
    for (const fs::path& part : rel.parent_path()) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        // EEXIST is no failure: whatever stands at the name, be it a folder, a link or a file, is
        // judged by the open that follows.
        if (missing == MissingFolder::create && ::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
            project_file_fail("cannot create the folder", project_file_fd_path(dir.get()) / name, errno);
        // O_NOFOLLOW makes a link fail here instead of being followed silently, which sends it to
        // the checks below.
        int next = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && missing == MissingFolder::absent) return {-1, ""};
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            // A link (or a file) on the way: only a link to a folder inside the project is followed.
            const fs::path target = fs::canonical(project_file_fd_path(dir.get()) / name, ec);
            if (ec || !project_file_inside(target, root))
                project_file_fail("refused a path through a folder outside the project", path);
            // The link's own name may look harmless, so its target is tested again. This holds for
            // readers as well, even though they pass refuse_git as false.
            if (names_git_folder(target.lexically_relative(root)))
                project_file_fail("refused a path inside the project's .git", path);
            next = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The target was opened by its full path, which may have changed since it was
            // resolved, so the descriptor itself is asked where it led.
            if (next >= 0 && !project_file_inside(project_file_fd_path(next), root)) {
                ::close(next);
                project_file_fail("refused a path through a folder outside the project", path);
            }
        }
        if (next < 0) project_file_fail("cannot open the folder", project_file_fd_path(dir.get()) / name, errno);
        // Closes the parent only now, after the child has been opened relative to it.
        dir.reset(next);
        if (process_detail::mount_id_of(dir.get()) != root_mount)
            project_file_fail("refused a path through a mount point inside the project", path);
    }
    // Ownership of the descriptor passes to the caller, who wraps it in a DirFd at once.
    return {dir.release(), rel.filename().string()};
}

}  // namespace

ProjectWrite write_project_file(const fs::path& project, const fs::path& path, std::string_view text, unsigned mode) {
    auto [folder, name] = project_file_folder(project, path);
    DirFd dir(folder);
    ProjectWrite result;
    struct stat st {};
    // Looks at the name itself, not at what a link there points to. A missing file fails this call
    // and simply goes on to the write.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) project_file_fail("a folder stands at", path);
        if (S_ISLNK(st.st_mode)) {
            result.replaced_link = true;
            logger("common.project_file").warn("Replaced a link with a regular file: {}", path.string());
        }
    }
    write_atomic_at(dir.get(), name, text, mode, path);
    return result;
}

bool create_project_file(const fs::path& project, const fs::path& path, std::string_view text, unsigned mode) {
    auto [folder, name] = project_file_folder(project, path);
    DirFd dir(folder);
    // O_EXCL makes the existence test and the creation one step, so of two concurrent creators
    // only one succeeds. Anything already at the name, even a dangling link, gives EEXIST and so
    // false.
    const int fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        project_file_fail("cannot create", path, errno);
    }
    try {
        write_all_fd(fd, text, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return true;
}

ProjectWrite append_project_line(const fs::path& project, const fs::path& path, std::string_view line,
                                 unsigned mode) {
    auto [folder, name] = project_file_folder(project, path);
    DirFd dir(folder);
    ProjectWrite result;
    std::string full(line);
    // Joined to the line beforehand, so text and newline go out in one call instead of two that
    // another appender could come between.
    full.push_back('\n');
    // O_NONBLOCK keeps a FIFO with no reader from hanging the open; it fails instead.
    int fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0 && errno == ELOOP) {
        result.replaced_link = true;
        logger("common.project_file").warn("Replaced a link with a regular file: {}", path.string());
        // The new file holds this line alone; nothing is copied from the link's target.
        write_atomic_at(dir.get(), name, full, mode, path);
        return result;
    }
    if (fd < 0) project_file_fail("cannot open", path, errno);
    struct stat st {};
    // Asked of the open descriptor rather than the name, so the file checked is the file written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        project_file_fail("not a regular file", path);
    }
    // Another name of the same file may lie anywhere on this file system (a repository's configuration,
    // a key file): a line appended here would land there too.
    if (st.st_nlink > 1) {
        ::close(fd);
        project_file_fail("refused a file with more than one link", path);
    }
    try {
        write_all_fd(fd, full, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return result;
}

// Returns a descriptor the caller must close, or -1 if the file or a folder on the way is missing;
// anything else that prevents reading throws.
int open_project_file(const fs::path& project, const fs::path& path) {
    auto [folder, name] = project_file_folder(project, path, MissingFolder::absent, false);
    if (folder < 0) return -1;
    DirFd dir(folder);
    // O_NONBLOCK: a FIFO standing at the name must not hang the reader; it is refused below.
    DirFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        if (errno == ENOENT) return -1;
        if (errno == ELOOP) project_file_fail("refused to read through a link", path);
        project_file_fail("cannot open", path, errno);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) project_file_fail("cannot read", path, errno);
    // A single file can be a mount point too, which the folder checks of the walk do not see; its
    // mount then differs from that of the folder holding it.
    if (process_detail::mount_id_of(file.get()) != process_detail::mount_id_of(dir.get()))
        project_file_fail("refused to read a file mounted inside the project", path);
    if (!S_ISREG(st.st_mode)) project_file_fail("refused to read what is not a regular file", path);
    if (st.st_nlink > 1) project_file_fail("refused a file with more than one link", path);
    // Reads from here on wait for data as reads of a regular file do.
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return file.release();
}

// An existing empty file gives an empty string and a missing one nullopt, so callers can tell them
// apart. A file of exactly max_bytes is accepted.
std::optional<std::string> read_project_file(const fs::path& project, const fs::path& path, std::size_t max_bytes) {
    const int fd = open_project_file(project, path);
    if (fd < 0) return std::nullopt;
    DirFd file(fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) project_file_fail("cannot read", path, errno);
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) project_file_fail("refused a file too large to read", path);
    std::string out;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) project_file_fail("cannot read", path, errno);
        if (n == 0) break;
        // The size seen above may be outdated if the file grows while being read. With a limit of
        // 100, a file of 80 bytes passes the first check, but is refused here once the total would
        // reach 101.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) project_file_fail("refused a file too large to read", path);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace common
