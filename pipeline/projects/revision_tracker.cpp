/*
 * Keeps a list of revisions per project in memory, loads it from JSON files and rewrites a
 * project's file after each addition. track builds a revision, copies the project into a snapshot
 * folder named after the revision's id when a path is given, then appends and saves; the queries
 * read the list in memory alone. copy_tree does the copying for snapshots and for rollbacks,
 * sending links through copy_preserving and regular files through copy_tree_file, which keeps
 * holes and reports the disk space taken. When a save or a snapshot fails in track, the error is
 * logged and the revision still stands in memory.
 */
#include "pipeline/projects/revision_tracker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>

#include "common/clock.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/project_file.h"
#include "common/pyform.h"
#include "common/random.h"
#include "common/settings_registry.h"
#include "pipeline/projects/project_registry.h"

namespace pipeline::projects {

namespace fs = std::filesystem;

namespace {

spdlog::logger& rev_log() { return common::logger("pipeline.projects.revisions"); }

constexpr std::string_view REVISIONS_SUFFIX = "_revisions.json";
constexpr std::array<std::string_view, 5> EXCLUDED = {".shared", "node_modules", ".revisions", ".git", "__pycache__"};

// A missing key or a value that is no array gives an empty list, and elements that are not strings
// are dropped, so one bad field does not lose the revision.
std::vector<std::string> texts_of(const common::Json& d, const char* key) {
    std::vector<std::string> out;
    if (d.contains(key) && d[key].is_array())
        for (const auto& v : d[key])
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// Tests each component, so src/node_modules/x.js is left out as well as a top-level node_modules.
// The path must be relative to the copied tree, or a folder above the project with such a name
// would exclude everything.
bool excluded(const fs::path& relative) {
    for (const auto& part : relative)
        if (std::find(EXCLUDED.begin(), EXCLUDED.end(), part.string()) != EXCLUDED.end()) return true;
    return false;
}

std::string pretty(const common::Json& value) {
    common::DumpOptions options;
    options.ensure_ascii = false;
    options.indent = 2;
    return common::dumps(value, options);
}

}  // namespace

void copy_preserving(const fs::path& from, const fs::path& dest) {
    fs::create_directories(dest.parent_path());
    if (fs::is_symlink(from)) {
        // copy_symlink fails when the destination exists, so an earlier entry goes first; removing
        // a missing one is no error.
        fs::remove(dest);
        fs::copy_symlink(from, dest);
        return;
    }
    fs::copy_file(from, dest, fs::copy_options::overwrite_existing);
    fs::permissions(dest, fs::status(from).permissions());
    fs::last_write_time(dest, fs::last_write_time(from));
}

namespace {

[[noreturn]] void copy_fail(const std::string& what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Copies the open file `in` (of `size` bytes) to `out` region by region of data, so a file's holes stay
// holes: a sparse file of the project takes no more real blocks in a snapshot than in the project.
void copy_data_keeping_holes(int in, int out, off_t size, const fs::path& dest) {
    std::vector<char> buf(1 << 16);
    off_t pos = 0;
    while (pos < size) {
        // For 256 MiB whose one written byte is the last, SEEK_DATA jumps from 0 straight to the
        // block with that byte, and nothing before it is read or written.
        off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        if (data < 0) data = pos;               // a file system that cannot say: copy every byte
        // The end of a file counts as a hole, so this normally finds an end; if the call fails,
        // the rest up to size is one region.
        off_t end = ::lseek(in, data, SEEK_HOLE);
        if (end < 0 || end > size) end = size;
        for (off_t at = data; at < end;) {
            const ssize_t n = ::pread(in, buf.data(), static_cast<std::size_t>(std::min<off_t>(end - at, buf.size())), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) copy_fail("cannot read the file copied to", dest, errno);
            if (n == 0) {
                end = at;  // the file shrank while it was copied
                break;
            }
            // pwrite may take fewer bytes than asked, so the rest is offered again from where it
            // stopped.
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::pwrite(out, buf.data() + done, static_cast<std::size_t>(n - done), at + done);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) copy_fail("cannot write", dest, errno);
                done += w;
            }
            at += n;
        }
        // Moves on by at least one byte even when the file shrank and end equals data, so the loop
        // cannot stand still.
        pos = std::max(end, data + 1);
    }
    // A hole at the end was never written, so the length has to be set here; without it the copy
    // would stop at the last data byte.
    if (::ftruncate(out, size) != 0) copy_fail("cannot write", dest, errno);
}

// Copies the regular file `relative` of the tree `root`, opened through the walk of open folders every
// project read takes (no link followed at its name or out of the tree, no file with a second name), to
// `dest`, keeping its permissions, modification time and holes. Nothing stands at `dest` afterwards but the
// new file: a link or a second name there is replaced, never written through. Answers the bytes the copy
// takes on disk.
uint64_t copy_tree_file(const fs::path& root, const fs::path& relative, const fs::path& dest) {
    const int in = common::open_project_file(root, relative);
    if (in < 0) copy_fail("the file to copy is gone", root / relative, ENOENT);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int err = errno;
        ::close(in);
        copy_fail("cannot read", root / relative, err);
    }
    fs::create_directories(dest.parent_path());
    std::error_code ec;
    fs::remove(dest, ec);
    // O_EXCL turns an entry that could not be removed, or that appeared since, into an error. The
    // mode is 0600 until fchmod, so the copy is not open to other accounts while it is filled.
    const int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        copy_fail("cannot create", dest, err);
    }
    try {
        copy_data_keeping_holes(in, out, st.st_size, dest);
        // futimens takes the access time first and the modification time second. Both are set
        // after the data, since writing would change them. The mask 07777 drops the file type bits
        // from st_mode.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times) != 0) copy_fail("cannot keep the times and mode of", dest, errno);
    } catch (...) {
        ::close(in);
        ::close(out);
        throw;
    }
    ::close(in);
    struct stat written {};
    if (::fstat(out, &written) != 0) written.st_blocks = st.st_blocks;
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(out) != 0) copy_fail("cannot write", dest, errno);
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes.
    return static_cast<uint64_t>(written.st_blocks) * 512;
}

}  // namespace

std::vector<std::string> copy_tree(const fs::path& from, const fs::path& to, bool skip_excluded) {
    std::vector<std::string> copied;
    // A copy takes real blocks outside every run's bound: it may take no more than one run may add.
    const uint64_t bound = static_cast<uint64_t>(common::setting_int("VELK_SANDBOX_DISK_MB")) << 20;
    // Adds up space on disk, not file length, so holes are not charged. The bound above is in
    // bytes: a setting of 1 becomes 1 << 20, or 1048576.
    uint64_t taken = 0;
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        // Lexical, so a link is named by where it sits, never by where it points.
        const fs::path relative = it->path().lexically_relative(from);
        if (skip_excluded && excluded(relative)) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        // Tested first because is_regular_file follows links and would take a link to a file for
        // the file. Folders get no copy of their own, so an empty one is missing from the result,
        // as are sockets and pipes.
        if (it->is_symlink()) {
            copy_preserving(it->path(), to / relative);
            copied.push_back(relative.generic_string());
        } else if (it->is_regular_file()) {
            taken += copy_tree_file(from, relative, to / relative);
            // Checked after each file, so the throw leaves what was copied so far; track and
            // rollback_to remove a partial snapshot folder.
            if (taken > bound)
                throw std::runtime_error("the copy of " + from.string() + " takes more than VELK_SANDBOX_DISK_MB (" +
                                         std::to_string(bound >> 20) + " MiB) on disk");
            copied.push_back(relative.generic_string());
        }
    }
    return copied;
}

fs::path DEFAULT_REVISIONS_DIR() { return yarlo_data_dir() / "projects" / ".revisions"; }

common::Json Revision::to_dict() const {
    common::Json d = common::Json::object();
    d["id"] = id;
    d["project"] = project;
    d["version"] = version;
    d["changes"] = changes;
    d["timestamp"] = timestamp;
    d["author"] = author;
    d["message"] = message;
    d["files_changed"] = files_changed;
    d["metadata"] = metadata;
    return d;
}

Revision Revision::from_dict(const common::Json& d) {
    Revision r;
    r.id = common::json_text(d, "id");
    r.project = common::json_text(d, "project");
    r.version = common::json_text(d, "version");
    r.changes = texts_of(d, "changes");
    r.timestamp = common::json_text(d, "timestamp");
    r.author = common::json_text(d, "author", "plovex");
    r.message = common::json_text(d, "message");
    r.files_changed = texts_of(d, "files_changed");
    if (d.contains("metadata") && d["metadata"].is_object()) r.metadata = d["metadata"];
    // An id made up here lasts only if the project is saved later; until then each load gives the
    // entry a new one.
    if (r.id.empty()) r.id = common::random_hex(4);
    if (r.timestamp.empty()) r.timestamp = common::iso_local(common::now());
    return r;
}

RevisionTracker::RevisionTracker(std::optional<fs::path> revisions_dir)
    : dir_(revisions_dir ? *revisions_dir : DEFAULT_REVISIONS_DIR()) {
    std::error_code ec;
    std::vector<fs::path> files;
    // A missing folder sets ec and yields no entries, so a tracker over a new location starts
    // empty.
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
        const std::string name = e.path().filename().string();
        // The length test skips a file named just like the suffix, which would give an empty
        // project name.
        if (name.size() > REVISIONS_SUFFIX.size() && name.ends_with(REVISIONS_SUFFIX)) files.push_back(e.path());
    }
    // Directory order is unspecified; sorting makes the order in which projects, and files naming
    // the same project, are loaded repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        std::string project = name.substr(0, name.size() - REVISIONS_SUFFIX.size());
        // A file that does not parse is moved aside by the read, so a later save cannot replace the only copy.
        const common::Json data = common::read_json_or(file, nullptr);
        if (!data.is_object()) {
            if (!data.is_null()) {
                rev_log().error("Failed to load revisions for {}: {}", project, "not a JSON object");
                common::move_aside(file);
            }
            continue;
        }
        // The name stored in the file wins, since the file name may be a reduced form: ../app
        // cannot be told from its file name.
        project = common::json_text(data, "project", project);
        auto& list = revisions_[project];
        if (data.contains("revisions") && data["revisions"].is_array())
            for (const auto& r : data["revisions"])
                if (r.is_object()) list.push_back(Revision::from_dict(r));
    }
}

fs::path RevisionTracker::snapshot_dir(const std::string& project, const std::string& revision_id) const {
    return dir_ / "snapshots" / common::safe_file_name(project, "project") / common::safe_file_name(revision_id, "x");
}

void RevisionTracker::save(const std::string& project) const {
    const auto it = revisions_.find(project);
    common::Json list = common::Json::array();
    if (it != revisions_.end())
        for (const auto& r : it->second) list.push_back(r.to_dict());
    common::Json data = common::Json::object();
    data["project"] = project;
    data["updated_at"] = common::iso_local(common::now());
    // Must come before the move below, after which the size of list can no longer be relied on.
    data["total_revisions"] = list.size();
    data["revisions"] = std::move(list);
    try {
        common::write_atomic(dir_ / (common::safe_file_name(project, "project") + std::string(REVISIONS_SUFFIX)),
                             pretty(data));
    } catch (const std::exception& e) {
        rev_log().error("Failed to save revisions for {}: {}", project, e.what());
    }
}

Revision RevisionTracker::make_revision(const std::string& project, const std::string& version,
                                        std::vector<std::string> changes, const std::string& message,
                                        const std::string& author, std::vector<std::string> files_changed,
                                        common::Json metadata) const {
    Revision r;
    r.id = common::random_hex(4);
    r.project = project;
    r.version = version;
    r.changes = std::move(changes);
    r.timestamp = common::iso_local(common::now());
    r.author = author;
    r.message = message;
    r.files_changed = std::move(files_changed);
    r.metadata = metadata.is_object() ? std::move(metadata) : common::Json::object();
    return r;
}

void RevisionTracker::append(const Revision& revision) {
    revisions_[revision.project].push_back(revision);
    save(revision.project);
    rev_log().info("Tracked revision {} for {} v{}: {}", revision.id, revision.project, revision.version,
                   revision.message.empty() ? "no message" : revision.message);
}

Revision RevisionTracker::track(const std::string& project, const std::string& version,
                                std::vector<std::string> changes, const std::string& message,
                                const std::string& author, std::vector<std::string> files_changed,
                                common::Json metadata, const std::optional<fs::path>& project_path) {
    // The id is needed before the copy, because it names the snapshot folder; the entry itself is
    // added last.
    Revision r = make_revision(project, version, std::move(changes), message, author, std::move(files_changed),
                               std::move(metadata));
    if (project_path) {
        std::error_code ec;
        if (!fs::is_directory(*project_path, ec)) {
            rev_log().warn("Cannot create snapshot — project path not found: {}", project_path->string());
        } else {
            try {
                copy_tree(*project_path, snapshot_dir(project, r.id));
            } catch (const std::exception& e) {
                // A part of a snapshot would later pass for the whole: a rollback to it would delete the rest.
                fs::remove_all(snapshot_dir(project, r.id), ec);
                rev_log().warn("Failed to create snapshot: {}", e.what());
            }
        }
    }
    append(r);
    return r;
}

std::vector<Revision> RevisionTracker::get_history(const std::string& project, std::optional<std::size_t> limit,
                                                   const std::optional<std::string>& version) const {
    std::vector<Revision> out;
    const auto it = revisions_.find(project);
    if (it == revisions_.end()) return out;
    for (const auto& r : it->second)
        if (!version || r.version == *version) out.push_back(r);
    // Timestamps are compared as text, which follows time for values in one ISO format. The sort
    // is stable, so revisions with equal timestamps keep the order they were added in.
    std::stable_sort(out.begin(), out.end(),
                     [](const Revision& a, const Revision& b) { return a.timestamp > b.timestamp; });
    // Cut after sorting, so the latest ones stay; a limit of 0 gives an empty list.
    if (limit && out.size() > *limit) out.resize(*limit);
    return out;
}

common::Json RevisionTracker::compare_versions(const std::string& project, const std::string& version_a,
                                               const std::string& version_b) const {
    const auto it = revisions_.find(project);
    if (it == revisions_.end() || it->second.empty())
        return {{"error", "No revisions found for project '" + project + "'"}, {"changes", common::Json::array()}};
    const auto& all = it->second;
    const Revision* first_a = nullptr;
    const Revision* last_b = nullptr;
    for (const auto& r : all) {
        // The first revision of version_a and the last of version_b give the widest span when a
        // version was tracked more than once.
        if (r.version == version_a && !first_a) first_a = &r;
        if (r.version == version_b) last_b = &r;
    }
    for (const auto& [found, version] : {std::pair{first_a != nullptr, version_a}, {last_b != nullptr, version_b}})
        if (!found)
            return {{"error", "Version '" + version + "' not found for '" + project + "'"},
                    {"changes", common::Json::array()}};
    std::vector<const Revision*> between;
    // Both ends count, and revisions of other versions in between are taken too. If the first
    // version_a is later than the last version_b, nothing matches and the count is 0.
    for (const auto& r : all)
        if (r.timestamp >= first_a->timestamp && r.timestamp <= last_b->timestamp) between.push_back(&r);
    std::stable_sort(between.begin(), between.end(),
                     [](const Revision* a, const Revision* b) { return a->timestamp < b->timestamp; });
    common::Json changes = common::Json::array();
    common::Json timeline = common::Json::array();
    // A set, so a file touched twice is listed once and in sorted order: {a.py} then {b.py, a.py}
    // gives a.py, b.py. The changes are kept with repeats.
    std::set<std::string> files;
    for (const Revision* r : between) {
        for (const auto& c : r->changes) changes.push_back(c);
        files.insert(r->files_changed.begin(), r->files_changed.end());
        timeline.push_back({{"id", r->id}, {"version", r->version}, {"message", r->message}, {"timestamp", r->timestamp}});
    }
    common::Json out = common::Json::object();
    out["project"] = project;
    out["from_version"] = version_a;
    out["to_version"] = version_b;
    out["revisions_count"] = between.size();
    out["changes"] = std::move(changes);
    out["files_affected"] = std::vector<std::string>(files.begin(), files.end());
    out["timeline"] = std::move(timeline);
    return out;
}

}  // namespace pipeline::projects
