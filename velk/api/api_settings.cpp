/*
 * Thin readers that look up one named setting per call and keep nothing between calls. Base
 * addresses lose their trailing slashes, so that a path starting with "/" can be appended
 * directly.
 */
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
    // strip() runs first, since a space after the last slash would otherwise hide it from the
    // trimming.
    return without_trailing_slash(common::strip(common::setting("VELK_DEFAULT_BOOTSTRAP_URL")));
}

std::string bootstrap_url() {
    return without_trailing_slash(common::strip(common::setting("VELK_BOOTSTRAP_URL")));
}

std::string master_host() { return common::strip(common::setting("VELK_MASTER_HOST")); }

std::string web_site_url() {
    return without_trailing_slash(common::setting("VELK_WEB_SITE_URL"));
}

std::string ip_echo_url() { return common::setting("VELK_IP_ECHO_URL"); }

std::string trusted_proxies() { return common::setting("VELK_TRUSTED_PROXIES"); }

std::size_t rate_limit_clients() {
    return static_cast<std::size_t>(common::setting_int("VELK_RATE_LIMIT_CLIENTS"));
}

std::string public_host() { return common::setting("VELK_PUBLIC_HOST"); }
std::string proxy_kind() { return common::setting("VELK_PROXY_KIND"); }

std::string orchestrator_addresses() { return common::setting("VELK_ORCHESTRATOR_ADDRESSES"); }

std::string internal_key() { return common::setting("VELK_INTERNAL_KEY"); }

}  // namespace velk::api
