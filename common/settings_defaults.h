#pragma once
// The defaults common/settings_table.h computes at the read, each from the roots and other settings only,
// so that the doc test can evaluate them in a scratch root and compare them with the page.

#include <string>

namespace common {

std::string default_velk_root();
std::string default_velk_home();
std::string default_home();
std::string default_bootstrap_url_setting();
std::string default_tray_module();
std::string default_join_url();
std::string default_yarlo_data_dir();
std::string default_yarlo_data_home();
std::string default_postmortem_storage();

}  // namespace common
