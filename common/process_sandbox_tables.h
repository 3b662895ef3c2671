#pragma once
// Internal to common/process: the fixed folder names the sandbox forms show. Not for use outside common/.

#include <array>
#include <string_view>
#include <utility>

namespace common::process_detail {

// Relative to a home folder.
extern const std::array<std::string_view, 16> HOST_CACHE_FOLDERS;
extern const std::array<std::string_view, 9> TOOL_ROOT_FOLDERS;
// {a PATH folder, the folder it needs}, both relative to a home folder.
extern const std::array<std::pair<std::string_view, std::string_view>, 1> TOOL_COMPANIONS;

// The system folders at the root every sandbox form shows read-only (a link among them stays a link), and
// the files and folders of /etc that programs need to resolve names, check certificates, know users and
// load libraries; nothing else of the host's root is mounted.
extern const std::array<std::string_view, 7> SYSTEM_ROOT_FOLDERS;
extern const std::array<std::string_view, 27> SYSTEM_ETC_ENTRIES;
// The package managers' system-wide settings (a mirror, a certificate) that installs in the host form read.
extern const std::array<std::string_view, 2> INSTALL_ETC_ENTRIES;
// Where under /usr the package managers keep their own configuration beside their code (npm's builtin npmrc
// in its package folder), relative to /usr, and the names of those files: hidden in every form.
extern const std::array<std::string_view, 3> USR_PACKAGE_FOLDERS;
extern const std::array<std::string_view, 4> PACKAGE_CONFIG_FILES;
// The address ranges of this machine and its private networks the host form never reaches: loopback,
// private, link-local, shared, unspecified and multicast, IPv4 and IPv6.
extern const std::array<std::string_view, 13> UNREACHABLE_RANGES;

// The names of the bounds a run may lack (ProcessResult::missing_bounds).
inline constexpr std::string_view BOUND_MEMORY = "memory";
inline constexpr std::string_view BOUND_PROCESSES = "processes";
inline constexpr std::string_view BOUND_USER_NAMESPACES = "user namespaces";
inline constexpr std::string_view BOUND_DISK = "disk";
inline constexpr std::string_view BOUND_ISOLATION = "isolation";
// Not a bound but a need: the host form's outside network could not be given, so the run had none.
inline constexpr std::string_view BOUND_NETWORK = "network";

}  // namespace common::process_detail
