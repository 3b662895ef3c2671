#pragma once
// Relative file names that come from a plan or a model are joined to a project directory only when the
// result stays inside it: "../x", an absolute name or a symbolic link leading out is refused.
#include <filesystem>
#include <optional>
#include <string>

namespace pipeline::modules::build {

// project / file when it resolves inside project; nothing otherwise.
std::optional<std::filesystem::path> inside_project(const std::filesystem::path& project, const std::string& file);

// The note a stage records for a refused name: "Path outside project: {file}".
std::string outside_project_note(const std::string& file);

}  // namespace pipeline::modules::build
