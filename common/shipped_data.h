#pragma once
// Where the data files the project ships (data/<name>) are found, whatever the root points at.

#include <filesystem>
#include <optional>
#include <string_view>

namespace common {

// The shipped file: in the root's data folder, else the program's own (<program dir>/data, or the
// program's folder itself), else the data folder of the repository or build tree the program was built
// from. Nothing when none holds it.
std::optional<std::filesystem::path> shipped_data_file(std::string_view name);

}  // namespace common
