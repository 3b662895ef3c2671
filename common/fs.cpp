/*
 * Replaces files in one step, appends lines, reads whole files and sets damaged JSON aside. A JSON
 * write passes through write_json_atomic and write_atomic to write_atomic_at, which works relative
 * to an open folder descriptor. The write side reports failure by throwing std::runtime_error,
 * while the read side answers with no value or the caller's fallback. read_json_or joins the two
 * halves: it renames a file it cannot parse, so that a later write does not destroy it.
 */
#include "common/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "common/log.h"
#include "common/project_file.h"
#include "common/random.h"
#include "common/text.h"

namespace common {

namespace {

// Takes the reason from errno, so it has to be called before anything else can change it.
[[noreturn]] void fail(const std::string& what, const fs::path& path) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

// Loops because write may accept only part of the data. The descriptor stays open for the caller,
// also on a throw; the path serves the message only.
void write_all_fd(int fd, std::string_view text, const fs::path& path) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path);
        }
        // If 4 of 10 bytes were taken, the next round starts at byte 4 with 6 left.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void ensure_dir(const fs::path& dir) {
    // A bare file name has an empty parent path, meaning the current folder.
    if (dir.empty()) return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // An error counts only if no folder is there afterwards, for instance not when another process
    // created it first.
    if (ec && !fs::is_directory(dir)) throw std::runtime_error("cannot create folder " + dir.string() + ": " + ec.message());
}

void write_atomic(const fs::path& path, std::string_view text, unsigned mode) {
    // Git reads its configuration, hooks and alternates from a repository folder: nothing the system writes
    // belongs there, so a path through one is refused whoever asked for it.
    if (names_git_folder(path)) throw std::runtime_error("refused a path inside a .git folder: " + path.string());
    ensure_dir(path.parent_path());
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) dfd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);  // a folder we may not list
    if (dfd < 0) fail("cannot open", folder);
    try {
        // The full path goes along for messages only; the file is reached through the descriptor
        // and its bare name.
        write_atomic_at(dfd, path.filename().string(), text, mode, path);
    } catch (...) {
        ::close(dfd);
        throw;
    }
    ::close(dfd);
}

// The order matters: the data is synced before the rename, so a crash cannot leave the final name
// on unwritten contents. Any failure up to the rename leaves the old file as it was. The caller
// keeps ownership of the folder descriptor.
void write_atomic_at(int dir, const std::string& name, std::string_view text, unsigned mode, const fs::path& shown) {
    // Lies in the same folder because a rename cannot cross file systems; the random ending keeps
    // concurrent writers apart.
    const std::string tmp = name + ".tmp-" + random_hex(6);
    const fs::path shown_tmp = shown.parent_path() / tmp;
    // The mode is set at creation, so a key file is never readable by others, not even for a moment.
    int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot create", shown_tmp);
    try {
        write_all_fd(fd, text, shown_tmp);
        if (::fsync(fd) != 0) fail("cannot sync", shown_tmp);
    } catch (...) {
        ::close(fd);
        ::unlinkat(dir, tmp.c_str(), 0);
        throw;
    }
    ::fchmod(fd, mode);  // the umask may have narrowed the creation mode
    ::close(fd);
    if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        // The cleanup may overwrite errno, which fail still needs.
        int saved = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        errno = saved;
        fail("cannot replace", shown);
    }
    // Make the rename itself durable.
    ::fsync(dir);
}

void write_json_atomic(const fs::path& path, const Json& value, int indent, unsigned mode) {
    DumpOptions opt;
    opt.indent = indent;
    opt.ensure_ascii = false;
    // The text is complete before any file is touched, so an error while producing it leaves the
    // old file alone.
    write_atomic(path, dumps(value, opt), mode);
}

void append_line(const fs::path& path, std::string_view line) {
    ensure_dir(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot open", path);
    // The newline joins the line in one buffer, so both go out in the same write.
    std::string full(line);
    full.push_back('\n');
    // One write call per line, so concurrent appenders never interleave inside a line.
    try {
        write_all_fd(fd, full, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

// An empty file gives an empty string; a missing and an unreadable one both give no value.
std::optional<std::string> read_text(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Adds the time in seconds, as in a.json.corrupt-1700000000, then -1, -2 and so on while the name
// is taken.
fs::path move_aside(const fs::path& path) {
    fs::path target = path;
    target += ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    std::error_code ec;
    for (int i = 1; fs::exists(target, ec); ++i) {
        target = path;
        target += ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr))) + "-" + std::to_string(i);
    }
    fs::rename(path, target, ec);
    if (ec) throw std::runtime_error("cannot move aside " + path.string() + ": " + ec.message());
    return target;
}

// A missing file gives the fallback without a log line.
Json read_json_or(const fs::path& path, const Json& fallback) {
    auto text = read_text(path);
    if (!text) return fallback;
    try {
        return parse_json(*text);
    } catch (const std::exception& e) {
        // A failed move is only logged, so the caller gets the fallback either way.
        try {
            fs::path aside = move_aside(path);
            logger("velk.files").warn("damaged JSON file {} moved aside as {}: {}", path.string(), aside.string(),
                                      e.what());
        } catch (const std::exception& e2) {
            logger("velk.files").error("damaged JSON file {} could not be moved aside: {}", path.string(),
                                       e2.what());
        }
        return fallback;
    }
}

// "../a b?.txt" becomes ".._a_b_.txt" and, without its leading dots, "_a_b_.txt".
std::string safe_file_name(std::string_view name, std::string_view fallback) {
    std::string out;
    for (unsigned char c : name) {
        // Letters of other scripts (UTF-8 bytes) are kept; every ASCII byte that could act as a separator,
        // a wildcard or a control is replaced.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c >= 0x80) out.push_back(static_cast<char>(c));
        else out.push_back('_');
    }
    out = cp_prefix(sanitize_utf8(out), 100);
    while (!out.empty() && out.front() == '.') out.erase(out.begin());
    // Reached for an empty name or one of dots only, such as ".."; the fallback is returned
    // uncleaned.
    if (out.empty()) return std::string(fallback);
    return out;
}

}  // namespace common
