#pragma once
// Settings from the environment with their defaults (common/settings_registry.h: every read goes through
// it), and the roots every file path starts from. Each root is overridable from the environment so tests and
// several nodes on one machine run in their own temporary folders.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/settings_registry.h"

namespace common {

// VELK_ROOT: the installation root (data/, config/, .env). Default: the repository root when run from
// the build tree (found by walking up from the executable to the folder holding CMakeLists.txt and common/,
// or through the CMakeCache.txt of a build folder outside the repository), else the executable's folder.
std::filesystem::path velk_root();
// VELK_HOME: the node package folder, default $VELK_ROOT/velk.
std::filesystem::path velk_home();
// The node's data folder, $VELK_HOME/data (created when missing).
std::filesystem::path node_data_dir();
// $HOME (or the password database's home when unset).
std::filesystem::path home_dir();
// Per-user configuration folder: ~/.velk (or %APPDATA%/VELK when APPDATA is set).
std::filesystem::path user_config_dir();
// $VELK_ROOT/data: the brain engines' data files.
std::filesystem::path brain_data_dir();
// $VELK_ROOT/pipeline/data: the software pipeline's and brain engine's working files (memories, learned
// tables). Not created here; writers create it on their first save.
std::filesystem::path pipeline_data_dir();

}  // namespace common
