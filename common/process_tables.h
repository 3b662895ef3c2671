#pragma once
// Internal to common/process: the launcher's tables (process_tables.cpp). Not for use outside common/.

#include <array>
#include <span>
#include <string_view>

namespace common::process_detail {

struct DeployToolEnv {
    std::string_view tool;
    std::array<std::string_view, 5> names;  // unused entries empty
};

extern const std::span<const std::string_view> BASE_ENV_NAMES;
extern const std::span<const std::string_view> PROXY_ENV_NAMES;
extern const std::span<const std::string_view> SECRET_ENV_NAMES;
extern const std::span<const std::string_view> SYSTEM_SETTING_NAMES;
extern const std::span<const std::string_view> ASSISTANT_LOGIN_NAMES;
extern const std::span<const DeployToolEnv> DEPLOY_TOOL_ENV;
extern const std::span<const std::string_view> DESKTOP_SESSION_NAMES;

}  // namespace common::process_detail
