#pragma once
// Copies shared components (agent definitions, configuration templates, utilities, rules) from the central
// data directory into a project's `.shared` folder and notes what it did in `.shared/.sync_manifest.json`.
// A destination file that is newer and different is a conflict: it is left alone and the component ends
// "conflict". Symbolic links are copied as links, never followed. One thread at a time.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::projects {

inline constexpr std::array<std::string_view, 5> SHARED_FROM_YARLO_DATA = {"agents/", "config/shared/", "templates/",
                                                                           "utils/shared/", "rules/"};
inline constexpr const char* SYNC_MANIFEST_FILE = ".sync_manifest.json";

struct SyncResult {
    std::string source;
    std::string target;
    std::string component;
    std::string status = "pending";  // finally "synced", "skipped", "conflict" or "error"
    std::string message;
    std::vector<std::string> files_updated;
    std::string timestamp;  // local ISO time when made

    common::Json to_dict() const;
};

class CrossProjectSync {
public:
    explicit CrossProjectSync(std::optional<std::filesystem::path> yarlo_data_path = std::nullopt);

    // The source defaults to the central data directory, the components to SHARED_FROM_YARLO_DATA.
    std::vector<SyncResult> sync(const std::optional<std::filesystem::path>& source_project,
                                 const std::optional<std::filesystem::path>& target_project,
                                 const std::optional<std::vector<std::string>>& components = std::nullopt,
                                 bool dry_run = false);

    const std::vector<SyncResult>& history() const { return history_; }

private:
    std::filesystem::path data_;
    std::vector<SyncResult> history_;
};

}  // namespace pipeline::projects
