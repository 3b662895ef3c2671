#pragma once
// The node API's route table: every route in matching order, with the guards the frame applies before the
// handler and whether it needs the orchestrator. Immutable; safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velk::api {

// Guards the frame applies, in the order listed on the route, after the "Not initialized" check:
//   W  write authorisation (local, tunnelled or a valid API key)      -> 401
//      (who is local or tunnelled is the request's one client decision, see velk/api/client.h)
//   R1 write limiter, "Rate limit exceeded (30/min). Try again in 60s." -> 429
//   R2 write limiter, "Rate limit exceeded"                              -> 429
//   A  auth limiter, "Too many auth requests"                            -> 429
//   L  local client only, with the route's own refusal text             -> 403
//   I  internal: local, an orchestrator address the operator lists, or X-Internal-Key -> 403
//   O  the operator's records: local, tunnelled or a valid API key     -> 401
enum class Guard : uint8_t { None, W, R1, R2, A, L, I, O };

// Which web pages may call a route. A browser sends a page's requests with the client's own address (a
// local one for a page open on the node's machine), so a route that changes the node's state or trusts local
// clients must refuse a page of another origin; reads stay open to every origin.
//   Any  a read: a page of any origin may call it, and the cross-origin layer lets it read the answer
//   Own  only the node's own pages (the dashboard): a request whose Origin is another (or whose
//        Sec-Fetch-Site says another site sent it) gets 403, and a preflight for it is refused; its
//        answer carries no Access-Control-Allow-Origin
//   OwnStart  as Own, for a GET that starts work: since a browser sends neither Origin nor fetch metadata
//        with some cross-site GETs, and a page under a rebinding name is of its own origin, it runs only
//        for the local client, a key of the node or a peer node (Api::may_start_work), whatever fields
//        the request carries
enum class Origins : uint8_t { Any, Own, OwnStart };

struct RouteSpec {
    std::string_view method;
    std::string_view path;     // "{name}" segments match one non-empty path segment
    std::string_view handler;  // the handler's name, shown in the route documentation
    std::array<Guard, 2> guards;
    bool needs_orchestrator;          // answers 503 "Not initialized" while the orchestrator is absent
    std::string_view local_refusal;   // 403 text of guard L
    std::string_view handler_guards;  // checks the handler itself makes (documentation only)
    Origins origins;                  // which pages may call it; every non-GET and guard L route is Own
};

inline constexpr std::size_t ROUTE_COUNT = 79;
const std::array<RouteSpec, ROUTE_COUNT>& route_table();

std::string_view guard_name(Guard g);

}  // namespace velk::api

namespace velk::api {

// Matches a path against a route pattern; fills `params` from "{name}" segments (each one non-empty
// segment). Trailing slashes are significant, as they are in the table.
bool match_route_path(std::string_view pattern, std::string_view path,
                      std::map<std::string, std::string>& params);
// Whether the path matches the pattern, as match_route_path decides; allocates nothing.
bool route_path_matches(std::string_view pattern, std::string_view path);

}  // namespace velk::api
