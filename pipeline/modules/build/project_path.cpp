#include "pipeline/modules/build/project_path.h"

namespace pipeline::modules::build {

namespace fs = std::filesystem;

std::optional<fs::path> inside_project(const fs::path& project, const std::string& file) {
    if (file.empty() || fs::path(file).is_absolute()) return std::nullopt;
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::absolute(project, ec), ec);
    if (ec) return std::nullopt;
    const fs::path target = fs::weakly_canonical(base / file, ec);
    if (ec) return std::nullopt;
    const fs::path rel = target.lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    return project / file;
}

std::string outside_project_note(const std::string& file) { return "Path outside project: " + file; }

}  // namespace pipeline::modules::build
