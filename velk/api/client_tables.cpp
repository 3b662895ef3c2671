// The fields proxies add to name the client they relay: the standard one, the de-facto ones and those of
// the common tunnels and load balancers. A request carrying any of them came through a proxy (or pretends
// to), so it is never the operator's own local request.
#include <array>
#include <string_view>

#include "velk/api/client.h"

namespace velk::api {

namespace {
constexpr std::array<std::string_view, 8> FORWARDING_FIELDS = {
    "forwarded",
    "x-forwarded-for",
    "x-forwarded-host",
    "x-real-ip",
    "cf-connecting-ip",
    "true-client-ip",
    "x-client-ip",
    "via",
};
}  // namespace

bool carries_forwarding_field(const std::map<std::string, std::string>& headers) {
    for (std::string_view name : FORWARDING_FIELDS)
        if (headers.count(std::string(name))) return true;
    return false;
}

}  // namespace velk::api
