// The computed defaults that follow another setting. They belong to the registry: the setting they read is
// named in their declaration's page text, not read by a module of its own.
#include "common/settings_defaults.h"

#include "common/settings_registry.h"

namespace common {

std::string default_bootstrap_url_setting() { return setting("VELK_DEFAULT_BOOTSTRAP_URL"); }

std::string default_join_url() {
    std::string site = setting("VELK_WEB_SITE_URL");
    while (!site.empty() && site.back() == '/') site.pop_back();
    return site + "/join";
}

}  // namespace common
