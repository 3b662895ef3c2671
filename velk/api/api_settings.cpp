#include "velk/api/api_settings.h"

#include "common/settings.h"
#include "common/text.h"

namespace velk::api {

namespace {
std::string without_trailing_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}
}  // namespace

std::string default_bootstrap_url() {
    return without_trailing_slash(common::strip(common::env_or("VELK_DEFAULT_BOOTSTRAP_URL", "")));
}

std::string bootstrap_url() {
    auto v = common::env("VELK_BOOTSTRAP_URL");
    if (v && !common::strip(*v).empty()) return without_trailing_slash(common::strip(*v));
    return default_bootstrap_url();
}

std::string master_host() { return common::strip(common::env_or("VELK_MASTER_HOST", "")); }

std::string web_site_url() {
    return without_trailing_slash(common::env_or("VELK_WEB_SITE_URL", "https://velk.network"));
}

std::string ip_echo_url() { return common::env_or("VELK_IP_ECHO_URL", "https://api.ipify.org"); }

std::string trusted_proxies() { return common::env_or("VELK_TRUSTED_PROXIES", "127.0.0.1,::1"); }

std::size_t rate_limit_clients() {
    const int64_t n = common::env_int("VELK_RATE_LIMIT_CLIENTS", 100000);
    return n < 1 ? 1 : static_cast<std::size_t>(n);
}

std::string internal_key() { return common::env_or("VELK_INTERNAL_KEY", ""); }

}  // namespace velk::api
