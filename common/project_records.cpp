#include "common/project_records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "common/fs.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/process_git.h"
#include "common/settings.h"

namespace common {
namespace {

namespace fs = std::filesystem;

constexpr const char* RECORDS_FILE = "project_records.json";
constexpr const char* RECORDS_LOCK = "project_records.lock";
constexpr const char* REPOSITORIES_DIR = "repositories";

struct Records {
    std::vector<ProjectRecord> projects;
    std::vector<fs::path> bases;
};

// What was last read of the records file, by its path and its stat (re-read when either changed).
struct RecordsCache {
    std::mutex mu_;  // guards every member
    fs::path file_;
    struct stat seen_ {};
    bool have_ = false;
    Records records_;
};

RecordsCache& records_cache() {
    static RecordsCache* c = new RecordsCache();
    return *c;
}

fs::path records_file() { return node_data_dir() / RECORDS_FILE; }

Records parse_records(const fs::path& file) {
    Records out;
    const Json j = read_json_or(file, Json::object());
    if (j.is_object() && j.contains("projects") && j["projects"].is_array()) {
        for (const Json& p : j["projects"]) {
            if (!p.is_object() || !p.contains("id") || !p.contains("folder") || !p["id"].is_string() ||
                !p["folder"].is_string())
                continue;
            ProjectRecord r;
            r.id = p["id"].get<std::string>();
            r.folder = fs::path(p["folder"].get<std::string>());
            r.legacy_repository = p.value("legacy_repository", false);
            // An id names a folder beside the others: anything else is no record of ours.
            if (r.id.size() != 18 || !r.id.starts_with("p_") || r.id.find_first_of("/.") != std::string::npos)
                continue;
            if (r.folder.is_absolute()) out.projects.push_back(std::move(r));
        }
    }
    if (j.is_object() && j.contains("bases") && j["bases"].is_array()) {
        for (const Json& b : j["bases"]) {
            if (b.is_string() && fs::path(b.get<std::string>()).is_absolute())
                out.bases.emplace_back(b.get<std::string>());
        }
    }
    return out;
}

// The records as the file holds them now.
Records current_records() {
    const fs::path file = records_file();
    auto& c = records_cache();
    std::lock_guard lock(c.mu_);
    struct stat st {};
    const bool exists = ::stat(file.c_str(), &st) == 0;
    const bool same = c.have_ && c.file_ == file &&
                      (!exists ? c.seen_.st_ino == 0
                               : c.seen_.st_ino == st.st_ino && c.seen_.st_size == st.st_size &&
                                     c.seen_.st_mtim.tv_sec == st.st_mtim.tv_sec &&
                                     c.seen_.st_mtim.tv_nsec == st.st_mtim.tv_nsec);
    if (!same) {
        c.records_ = exists ? parse_records(file) : Records{};
        c.seen_ = exists ? st : (struct stat){};
        c.file_ = file;
        c.have_ = true;
    }
    return c.records_;
}

void write_records(const fs::path& file, const Records& r) {
    Json j = {{"projects", Json::array()}, {"bases", Json::array()}};
    for (const ProjectRecord& p : r.projects)
        j["projects"].push_back(
            {{"id", p.id}, {"folder", p.folder.string()}, {"legacy_repository", p.legacy_repository}});
    for (const fs::path& b : r.bases) j["bases"].push_back(b.string());
    write_json_atomic(file, j, 2, 0600);
}

// Changes the records under the node-wide lock: `change` gets the file's present content and answers
// whether it changed it. Throws when the lock or the file cannot be written.
template <typename Change>
Records change_records(Change&& change) {
    const fs::path dir = node_data_dir();
    const fs::path lock_path = dir / RECORDS_LOCK;
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + lock_path.string() + ": " + std::strerror(errno));
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{fd};
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            throw std::runtime_error("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
    }
    const fs::path file = dir / RECORDS_FILE;
    Records r = parse_records(file);
    if (change(r)) write_records(file, r);
    return r;
}

const ProjectRecord* find_record(const Records& r, const fs::path& folder) {
    for (const ProjectRecord& p : r.projects)
        if (p.folder == folder) return &p;
    return nullptr;
}

fs::path normal_absolute(const fs::path& p) {
    std::error_code ec;
    return fs::absolute(p, ec).lexically_normal();
}

void log_record_failure(const std::string& what) {
    static std::once_flag once;
    std::call_once(
        once, [&] { logger("common.process").error("The node's project records cannot be kept: {}", what); });
}

// A git folder the runs of a root node reach as users of the sandbox pool, each run another user: every
// entry in it is every user's to write, and so is every entry git makes there later (a default access list
// on each folder, which the kernel gives each new entry whatever the user's umask). The folder holding it
// stays the node's alone, so no user outside a run's sandbox reaches it.
void share_with_run_users(const fs::path& git_dir) {
    if (::geteuid() != 0) return;
    // The default list's owner, group and other entries, each read, write and search.
    std::string acl;
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(2, 4);  // the list's version
    for (const uint16_t tag : {0x01, 0x04, 0x20}) {
        put(tag, 2);
        put(7, 2);
        put(0xffffffffu, 4);
    }
    const auto share = [&](const fs::path& p, bool folder) {
        if (::chmod(p.c_str(), folder ? 0777 : 0666) != 0) return false;
        return !folder || ::setxattr(p.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
    };
    bool ok = share(git_dir, true);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(git_dir, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto st = it->symlink_status(ec);
        if (!fs::is_symlink(st)) ok = share(it->path(), fs::is_directory(st)) && ok;
    }
    if (!ok)
        logger("common.process")
            .warn(
                "The repository {} is not every run user's to write ({}): git over it may fail "
                "for a later run",
                git_dir.string(), std::strerror(errno));
}

std::string git_file_text(const fs::path& git_dir) { return "gitdir: " + git_dir.string() + "\n"; }

}  // namespace

void name_repository(const fs::path& work_tree, const fs::path& git_dir) {
    const fs::path dot_git = work_tree / ".git";
    // Made new, never through whatever a run put there since; an entry already there is left as it is.
    const int fd = ::open(dot_git.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) return;
    try {
        if (fd < 0) throw std::runtime_error(std::strerror(errno));
        write_all_fd(fd, git_file_text(git_dir), dot_git);
    } catch (const std::exception& e) {
        logger("common.process")
            .warn("No .git file names the repository of {}: {}", work_tree.string(), e.what());
    }
    if (fd >= 0) ::close(fd);
}

namespace {

// Moves the project's own .git folder to `git_dir`, leaving a .git file that names it (so git run by hand in
// the project still finds the repository). Across file systems it is copied (links as links) and removed.
std::string move_repository(const fs::path& dot_git, const fs::path& git_dir) {
    std::error_code ec;
    fs::rename(dot_git, git_dir, ec);
    if (ec == std::errc::cross_device_link) {
        ec.clear();
        fs::copy(dot_git, git_dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (!ec) fs::remove_all(dot_git, ec);
    }
    if (ec) return "cannot move " + dot_git.string() + " to " + git_dir.string() + ": " + ec.message();
    name_repository(dot_git.parent_path(), git_dir);
    return "";
}

}  // namespace

std::optional<ProjectRecord> record_project(const fs::path& folder) {
    const fs::path abs = normal_absolute(folder);
    if (abs.empty() || abs == abs.root_path()) return std::nullopt;
    {
        const Records now = current_records();
        if (const ProjectRecord* p = find_record(now, abs)) return *p;
    }
    try {
        ProjectRecord made;
        change_records([&](Records& r) {
            if (const ProjectRecord* p = find_record(r, abs)) {
                made = *p;
                return false;
            }
            // Named after the folder, so that a records file moved aside as damaged loses no repository: the
            // folder's new record names the same one.
            made.id = "p_" + sha256_hex(abs.string()).substr(0, 16);
            made.folder = abs;
            std::error_code ec;
            made.legacy_repository = fs::is_directory(fs::symlink_status(abs / ".git", ec));
            r.projects.push_back(made);
            return true;
        });
        return made;
    } catch (const std::exception& e) {
        log_record_failure(e.what());
        return std::nullopt;
    }
}

void record_project_base(const fs::path& base) {
    const fs::path abs = normal_absolute(base);
    if (abs.empty() || abs == abs.root_path()) return;
    const Records now = current_records();
    if (std::find(now.bases.begin(), now.bases.end(), abs) != now.bases.end()) return;
    try {
        change_records([&](Records& r) {
            if (std::find(r.bases.begin(), r.bases.end(), abs) != r.bases.end()) return false;
            r.bases.push_back(abs);
            return true;
        });
    } catch (const std::exception& e) {
        log_record_failure(e.what());
    }
}

std::vector<fs::path> recorded_project_folders() {
    std::vector<fs::path> out;
    for (const ProjectRecord& p : current_records().projects) out.push_back(p.folder);
    return out;
}

std::vector<fs::path> recorded_project_bases() { return current_records().bases; }

bool systems_dot_git(const fs::path& folder) {
    const Records now = current_records();
    const ProjectRecord* p = find_record(now, normal_absolute(folder));
    if (!p) return false;
    std::error_code ec;
    const fs::path git_dir = project_repositories_dir() / p->id, dot_git = p->folder / ".git";
    const auto st = fs::symlink_status(dot_git, ec);
    if (fs::is_directory(st)) return p->legacy_repository && !fs::exists(fs::symlink_status(git_dir, ec));
    if (!fs::is_regular_file(st) || fs::file_size(dot_git, ec) > 4096) return false;
    return read_text(dot_git).value_or("") == git_file_text(git_dir);
}

fs::path project_repositories_dir() { return node_data_dir() / REPOSITORIES_DIR; }

std::optional<fs::path> project_git_dir(const fs::path& work_tree, bool create, std::string& why) {
    const auto record = record_project(work_tree);
    if (!record) {
        why = "the node's record of its projects cannot be written";
        return std::nullopt;
    }
    // One thread of this process adopts or makes a git folder at a time; the others then find it made.
    static std::mutex* making = new std::mutex();
    std::lock_guard lock(*making);
    const fs::path repos = project_repositories_dir();
    std::error_code ec;
    if (fs::create_directory(repos, ec)) ::chmod(repos.c_str(), 0700);
    const fs::path git_dir = repos / record->id;
    if (fs::exists(fs::symlink_status(git_dir, ec))) return git_dir;
    const fs::path dot_git = record->folder / ".git";
    if (record->legacy_repository && fs::is_directory(fs::symlink_status(dot_git, ec))) {
        // The repository the system made before its repositories moved out of the projects: its
        // configuration is checked as it always was, then the whole folder becomes the node's.
        if (std::string refused = git_repository_refusal(record->folder); !refused.empty()) {
            why = refused;
            return std::nullopt;
        }
        if (std::string failed = move_repository(dot_git, git_dir); !failed.empty()) {
            why = failed;
            return std::nullopt;
        }
        share_with_run_users(git_dir);
        logger("common.process")
            .info("Adopted the repository of {} into {}", record->folder.string(), git_dir.string());
    } else if (create) {
        fs::create_directory(git_dir, ec);
        if (ec) {
            why = "cannot make " + git_dir.string() + ": " + ec.message();
            return std::nullopt;
        }
        share_with_run_users(git_dir);
    }
    if (record->legacy_repository) {
        try {
            change_records([&](Records& r) {
                for (ProjectRecord& p : r.projects)
                    if (p.id == record->id) p.legacy_repository = false;
                return true;
            });
        } catch (const std::exception& e) {
            log_record_failure(e.what());
        }
    }
    return git_dir;
}

}  // namespace common
