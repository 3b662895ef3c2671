#pragma once
// The dependency manager's tables: licences that restrict how a project may be shared, its checks in the
// order they run, and the folders its import scans skip.

#include <array>
#include <string_view>

namespace pipeline::modules::audit::tables {

// A licence text that contains one of these counts as restrictive (so "LGPL-3.0" and "GPL-2.0-or-later" do).
extern const std::array<std::string_view, 5> RESTRICTIVE_LICENSES;
extern const std::array<std::string_view, 5> DEPENDENCY_CHECKS;
extern const std::array<std::string_view, 16> PYTHON_SKIP_DIRS;
extern const std::array<std::string_view, 13> SCRIPT_SKIP_DIRS;
extern const std::array<std::string_view, 4> SCRIPT_EXTENSIONS;
// Modules whose distribution has another name (import name, distribution), for packages the machine has not
// installed, whose metadata would otherwise say it.
struct ModuleDistribution {
    std::string_view module;
    std::string_view distribution;
};
extern const std::array<ModuleDistribution, 16> MODULE_DISTRIBUTIONS;

}  // namespace pipeline::modules::audit::tables
