/*
 * Keeps the pipeline's projects in one JSON file, mirrored in a map from key to ProjectInfo. A
 * call that changes the registry takes the file lock, loads the file again, edits the map and
 * saves, so that the whole sequence is one step for other programs using the lock. The listing,
 * status and impact queries read the map as last loaded, without lock or file read. A project's
 * folder, when recorded, decides which key it is kept under.
 */
#include "pipeline/projects/project_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "common/clock.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/pyform.h"
#include "common/settings.h"

namespace pipeline::projects {

namespace fs = std::filesystem;

namespace {

spdlog::logger& reg_log() { return common::logger("pipeline.projects.registry"); }

// Holds an exclusive lock on the registry's lock file, so that two programs changing the registry at once
// each add to what the other saved instead of replacing it. Without a lock file (an unwritable folder) the
// change goes on unlocked, as it did before.
class RegistryFileLock {
public:
    // flock waits until the present holder lets go. The lock belongs to this one opening of the
    // file, so a second RegistryFileLock on the same registry, made while the first is alive,
    // would wait forever even in the same thread.
    explicit RegistryFileLock(const fs::path& registry) {
        std::error_code ec;
        fs::create_directories(registry.parent_path(), ec);
        const std::string lock = registry.string() + ".lock";
        // The lock has a file of its own, so it can be taken before the registry exists. O_CLOEXEC
        // keeps a program started meanwhile from inheriting the descriptor and holding the lock
        // beyond this object's life.
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RegistryFileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    // A copy would close the same descriptor a second time and release the lock while the other
    // object still counts on it.
    RegistryFileLock(const RegistryFileLock&) = delete;
    RegistryFileLock& operator=(const RegistryFileLock&) = delete;

private:
    int fd_ = -1;
};

// Tolerates hand-edited data: a missing key or a value that is not an array gives an empty list,
// and items that are not strings are skipped, so ["a", 3, "b"] gives a and b.
std::vector<std::string> text_list(const common::Json& d, const char* key) {
    std::vector<std::string> out;
    if (d.contains(key) && d[key].is_array())
        for (const auto& v : d[key])
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// A folder's path in one spelling, so "/a/b/", "/a/./b" and a link to it name one folder.
std::string same_folder_text(const fs::path& folder) {
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist yet, so a folder can be
    // matched before it is made. If it fails, the path is only tidied as text and links stay
    // unresolved.
    const fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    std::string text = (ec ? folder.lexically_normal() : canonical).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

fs::path yarlo_data_dir() {
    return fs::path(common::setting("YARLO_DATA_HOME"));
}

fs::path DEFAULT_REGISTRY_PATH() { return yarlo_data_dir() / "projects" / ".registry.json"; }

common::Json ProjectInfo::to_dict() const {
    common::Json d = common::Json::object();
    d["name"] = name;
    d["type"] = type;
    d["status"] = status;
    d["version"] = version;
    d["path"] = path;
    d["created_at"] = created_at;
    d["last_activity"] = last_activity;
    d["description"] = description;
    d["tags"] = tags;
    d["dependencies"] = dependencies;
    d["shared_components"] = shared_components;
    return d;
}

// Absent fields fall back to defaults, so an entry with few fields still loads. The keys must
// match those written by to_dict, or a value would be lost on the next load and save.
ProjectInfo ProjectInfo::from_dict(const common::Json& d) {
    ProjectInfo p;
    p.name = common::json_text(d, "name");
    p.type = common::json_text(d, "type");
    p.status = common::json_text(d, "status", "active");
    p.version = common::json_text(d, "version", "0.1.0");
    p.path = common::json_text(d, "path");
    p.created_at = common::json_text(d, "created_at");
    p.last_activity = common::json_text(d, "last_activity");
    p.description = common::json_text(d, "description");
    p.tags = text_list(d, "tags");
    p.dependencies = text_list(d, "dependencies");
    p.shared_components = text_list(d, "shared_components");
    // The order matters: last_activity falls back to created_at, which must have been filled by
    // then.
    if (p.created_at.empty()) p.created_at = common::iso_local(common::now());
    if (p.last_activity.empty()) p.last_activity = p.created_at;
    return p;
}

ProjectRegistry::ProjectRegistry(std::optional<fs::path> registry_path)
    : path_(registry_path ? *registry_path : DEFAULT_REGISTRY_PATH()) {
    load();
}

void ProjectRegistry::load() {
    // Starting from an empty map makes entries that another program removed disappear here too.
    projects_.clear();
    // A file that does not parse is moved aside here, so the next save cannot overwrite the only copy.
    const common::Json data = common::read_json_or(path_, common::Json::object());
    // Valid JSON of another kind, such as a list, is also moved aside, and the registry goes on
    // empty.
    if (!data.is_object()) {
        reg_log().error("Failed to load registry: {}", "not a JSON object");
        common::move_aside(path_);
        return;
    }
    // The map key is the JSON key, not the entry's own "name" field. Entries that are not objects
    // are skipped.
    if (data.contains("projects") && data["projects"].is_object())
        for (const auto& [name, entry] : data["projects"].items())
            if (entry.is_object()) projects_[name] = ProjectInfo::from_dict(entry);
}

void ProjectRegistry::save() const {
    common::Json projects = common::Json::object();
    for (const auto& [name, info] : projects_) projects[name] = info.to_dict();
    common::Json data = common::Json::object();
    data["updated_at"] = common::iso_local(common::now());
    data["total_projects"] = projects_.size();
    data["projects"] = std::move(projects);
    // A failed write is logged and not thrown, so callers still return normally. The change then
    // lives in memory only and is gone at the next load.
    try {
        common::DumpOptions options;
        options.ensure_ascii = false;
        options.indent = 2;
        common::write_atomic(path_, common::dumps(data, options));
    } catch (const std::exception& e) {
        reg_log().error("Failed to save registry: {}", e.what());
    }
}

ProjectInfo ProjectRegistry::register_project(ProjectInfo project) {
    // Another program may have registered a project since this registry was read.
    const RegistryFileLock lock(path_);
    // load() replaces the whole map, so it must come before the change, and the lock must be held
    // from here until store() has saved.
    load();
    return store(std::move(project));
}

// Only answers the question and reserves nothing: once the lock is released, another program may
// take the same key. register_folder chooses and stores under one lock.
std::string ProjectRegistry::key_for_folder(const std::string& slug, const fs::path& folder) {
    const RegistryFileLock lock(path_);
    load();
    return folder_key(slug, folder);
}

// Uses the private helpers instead of key_for_folder and register_project, because those take the
// lock themselves and would wait for the one already held here.
ProjectInfo ProjectRegistry::register_folder(ProjectInfo project) {
    const RegistryFileLock lock(path_);
    load();
    project.name = folder_key(project.name, project.path);
    return store(std::move(project));
}

std::string ProjectRegistry::folder_key(const std::string& slug, const fs::path& folder) const {
    const std::string wanted = same_folder_text(folder);
    // A folder already recorded keeps its key whatever slug is asked for, so this search has to
    // come before any new name is tried. Entries without a path cannot match and are left to the
    // loop below.
    for (const auto& [name, info] : projects_) {
        if (!info.path.empty() && same_folder_text(info.path) == wanted) return name;
    }
    // The bare slug is tried first and numbering starts at 2. If "shop" is recorded for /a/shop,
    // then "shop" asked for /b/shop gives "shop-2"; once that is registered, the search above
    // finds it again.
    for (int n = 1;; ++n) {
        const std::string candidate = n == 1 ? slug : slug + "-" + std::to_string(n);
        const auto it = projects_.find(candidate);
        // An entry that never named its folder is taken to be this one's.
        if (it == projects_.end() || it->second.path.empty()) return candidate;
    }
}

// The caller must hold the lock and have just loaded. An existing entry is replaced, not merged:
// apart from created_at its old fields are lost, so an empty tags list in the argument clears the
// stored tags.
ProjectInfo ProjectRegistry::store(ProjectInfo project) {
    const std::string now = common::iso_local(common::now());
    const auto it = projects_.find(project.name);
    if (it != projects_.end()) {
        reg_log().info("Updating existing project: {}", project.name);
        project.created_at = it->second.created_at;
    } else {
        reg_log().info("Registering new project: {}", project.name);
        if (project.created_at.empty()) project.created_at = now;
    }
    // Set on every registration, whatever the caller passed in.
    project.last_activity = now;
    projects_[project.name] = project;
    save();
    return project;
}

// The filters given must all match, and one left out matches everything. An empty string is still
// a filter and selects projects whose field is empty.
std::vector<ProjectInfo> ProjectRegistry::list_projects(const std::optional<std::string>& status,
                                                        const std::optional<std::string>& project_type,
                                                        const std::optional<std::string>& tag) const {
    std::vector<ProjectInfo> out;
    for (const auto& [name, p] : projects_) {
        if (status && p.status != *status) continue;
        if (project_type && p.type != *project_type) continue;
        if (tag && !contains(p.tags, *tag)) continue;
        out.push_back(p);
    }
    // Times are compared as text, which follows time order while they share one format and offset.
    // Projects with equal times keep their order in the registry.
    std::stable_sort(out.begin(), out.end(),
                     [](const ProjectInfo& a, const ProjectInfo& b) { return a.last_activity > b.last_activity; });
    return out;
}

std::optional<common::Json> ProjectRegistry::get_status(const std::string& name) const {
    const auto it = projects_.find(name);
    if (it == projects_.end()) return std::nullopt;
    common::Json d = it->second.to_dict();
    std::error_code ec;
    // The error_code form turns a failed check into false instead of an exception.
    d["path_exists"] = !it->second.path.empty() && fs::exists(it->second.path, ec);
    d["registry_path"] = path_.string();
    return d;
}

// Looks at direct relations only: if A depends on B and B on C, a change in C reports B, and A
// only if it shares a component with C. `changes` is passed through to the answer and does not
// affect the selection.
common::Json ProjectRegistry::cross_impact(const std::string& project_name,
                                           const std::vector<std::string>& changes) const {
    const auto source = projects_.find(project_name);
    // An unknown project gives an error object instead of an exception, still with an empty
    // affected_projects list so that callers can read that key either way.
    if (source == projects_.end())
        return {{"error", "Project '" + project_name + "' not found in registry"},
                {"affected_projects", common::Json::array()}};
    common::Json affected = common::Json::array();
    for (const auto& [name, other] : projects_) {
        if (name == project_name) continue;
        std::vector<std::string> reasons;
        const bool depends = contains(other.dependencies, project_name);
        if (depends) reasons.push_back("Depends on '" + project_name + "'");
        std::vector<std::string> shared;
        // Keeps the components both projects list, without repeats: x, y, x against x, z gives
        // just x.
        for (const auto& c : other.shared_components)
            if (contains(source->second.shared_components, c) && !contains(shared, c)) shared.push_back(c);
        if (!shared.empty()) {
            std::string joined;
            for (const auto& c : shared) joined += (joined.empty() ? "" : ", ") + c;
            reasons.push_back("Shares components: " + joined);
        }
        if (reasons.empty()) continue;
        // A dependency makes the risk high even when components are shared as well; sharing alone
        // makes it medium.
        affected.push_back({{"project", name},
                            {"status", other.status},
                            {"reasons", reasons},
                            {"risk_level", depends ? "high" : "medium"}});
    }
    common::Json out = common::Json::object();
    out["source_project"] = project_name;
    out["changes"] = changes;
    // The size is read before the list is moved out on the next line.
    out["total_affected"] = affected.size();
    out["affected_projects"] = std::move(affected);
    return out;
}

// An unknown name returns false without saving. Other projects that list the removed one as a
// dependency are not changed.
bool ProjectRegistry::remove(const std::string& name) {
    const RegistryFileLock lock(path_);
    load();
    if (projects_.erase(name) == 0) {
        reg_log().warn("Project not found for removal: {}", name);
        return false;
    }
    save();
    reg_log().info("Removed project from registry: {}", name);
    return true;
}

}  // namespace pipeline::projects
