#pragma once
// The list of every project the pipeline has built: type, status, version, folder, dependencies on other
// projects and shared components, and which other projects a change may affect. Held in memory after
// construction and written through on every change; two registries over one file do not see each other's
// later changes. One thread at a time.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "tsl/ordered_map.h"

namespace pipeline::projects {

// The central data directory: YARLO_DATA_HOME, default ~/yarlo-data.
std::filesystem::path yarlo_data_dir();
std::filesystem::path DEFAULT_REGISTRY_PATH();  // <data>/projects/.registry.json

struct ProjectInfo {
    std::string name;
    std::string type;
    std::string status = "active";
    std::string version = "0.1.0";
    std::string path;
    std::string created_at;     // local ISO time, filled when empty
    std::string last_activity;  // created_at when empty
    std::string description;
    std::vector<std::string> tags;
    std::vector<std::string> dependencies;
    std::vector<std::string> shared_components;

    common::Json to_dict() const;
    static ProjectInfo from_dict(const common::Json& d);
};

class ProjectRegistry {
public:
    explicit ProjectRegistry(std::optional<std::filesystem::path> registry_path = std::nullopt);

    // An existing entry keeps its created_at; last_activity becomes now; saved. Changes re-read the file under
    // an exclusive lock on "<registry>.lock", so changes made by other programs meanwhile are kept.
    ProjectInfo register_project(ProjectInfo project);
    // The registry's key for the project kept in `folder`: the entry already recorded for that folder, else
    // `slug` while no entry of another folder holds it, else the first free of slug-2, slug-3, ... So one slug
    // built in two folders is two projects, and one folder stays one project.
    std::string key_for_folder(const std::string& slug, const std::filesystem::path& folder);
    // register_project under key_for_folder(project.name, project.path); the answer carries the key as its name.
    ProjectInfo register_folder(ProjectInfo project);
    // last_activity latest first; each filter optional.
    std::vector<ProjectInfo> list_projects(const std::optional<std::string>& status = std::nullopt,
                                           const std::optional<std::string>& project_type = std::nullopt,
                                           const std::optional<std::string>& tag = std::nullopt) const;
    std::optional<common::Json> get_status(const std::string& name) const;
    common::Json cross_impact(const std::string& project_name, const std::vector<std::string>& changes = {}) const;
    bool remove(const std::string& name);

    const std::filesystem::path& registry_path() const { return path_; }

private:
    // Reads the registry file again (under the caller's file lock when it changes it next).
    void load();
    void save() const;
    // key_for_folder over what is loaded.
    std::string folder_key(const std::string& slug, const std::filesystem::path& folder) const;
    // register_project over what is loaded, under the caller's file lock.
    ProjectInfo store(ProjectInfo project);

    std::filesystem::path path_;
    tsl::ordered_map<std::string, ProjectInfo> projects_;
};

}  // namespace pipeline::projects
