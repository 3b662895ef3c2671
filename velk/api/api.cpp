/*
 * Takes an HTTP request from client decision to response, using one fixed route table.
 * security_filter settles who the client is and may answer at once; handle answers preflights or
 * calls route, which finds the row, applies its origin rule and guards in order, and runs the
 * bound handler. Guards refuse by throwing HttpError, which handle turns into a response.
 * Handlers, costs and cheap_now_ conditions sit in containers indexed like the table, so a row's
 * index ties them together. The orchestrator and the node wallet are guarded by a mutex.
 */
#include "velk/api/api.h"

#include <stdexcept>

#include "common/hash.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "velk/api/api_settings.h"
#include "velk/api/request_host.h"
#include "velk/api/request_model.h"
#include "velk/api/request_reader.h"
#include "velk/api/respond.h"

namespace velk::api {

namespace {
// The figures repeat write_limiter_'s 30 per 60 s from the constructor; change both together.
constexpr std::string_view R1_TEXT = "Rate limit exceeded (30/min). Try again in 60s.";
constexpr std::string_view R2_TEXT = "Rate limit exceeded";
constexpr std::string_view AUTH_TEXT = "Too many auth requests";
constexpr std::string_view WRITE_AUTH_TEXT = "API key required for remote write. Set X-Api-Key header.";
constexpr std::string_view INTERNAL_TEXT = "Task submission restricted to orchestrator";
constexpr std::string_view CROSS_ORIGIN_TEXT = "Cross-origin request refused";
constexpr std::string_view OPERATOR_READ_TEXT = "API key required for remote access. Set X-Api-Key header.";
constexpr std::string_view CROSS_SITE_START_TEXT =
    "Request refused: work starts only for the local operator, a key of the node or a peer node";

std::filesystem::path keys_file(const ApiOptions& o) {
    return (o.data_dir.empty() ? common::node_data_dir() : o.data_dir) / "api_keys.json";
}

// Compares the pattern text itself, so bind must be given a path exactly as the table spells it;
// serving_route is the one that matches real request paths.
int route_index(std::string_view method, std::string_view path) {
    const auto& table = route_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].method == method && table[i].path == path) return static_cast<int>(i);
    }
    return -1;
}
}  // namespace

// An option left unset falls back to the node's settings, though value_or's argument is evaluated
// either way. The limiters are built from clock_, so it must be declared before them in the class,
// since members are initialised in declaration order.
Api::Api(ApiOptions options)
    : clock_(options.clock),
      proxies_(options.trusted_proxies.value_or(velk::api::trusted_proxies())),
      web_site_(options.web_site.value_or(web_site_url())),
      internal_key_(options.internal_key.value_or(internal_key())),
      public_host_(common::strip(options.public_host.value_or(public_host()))),
      proxy_kind_(proxy_kind_from_text(options.proxy_kind.value_or(velk::api::proxy_kind()))),
      orchestrators_(options.orchestrator_addresses.value_or(orchestrator_addresses())),
      machine_names_(options.hosts_file.empty() ? std::filesystem::path("/etc/hosts") : options.hosts_file),
      write_limiter_(30, 60.0, clock_, rate_limit_clients()),
      read_limiter_(120, 60.0, clock_, rate_limit_clients()),
      auth_limiter_(10, 60.0, clock_, rate_limit_clients()),
      wallet_create_limiter_(1, 86400.0, clock_, rate_limit_clients()),
      keys_(keys_file(options)) {
    while (web_site_.size() > 1 && web_site_.back() == '/') web_site_.pop_back();
    bind_frame_routes();
}

// Binding a route again replaces its handler, cost and condition; an unknown route throws before
// anything is changed.
void Api::bind(std::string_view method, std::string_view path, Handler handler, HandlerCost cost) {
    int i = route_index(method, path);
    if (i < 0) throw std::invalid_argument("no such route: " + std::string(method) + " " + std::string(path));
    handlers_[static_cast<std::size_t>(i)] = std::move(handler);
    costs_[static_cast<std::size_t>(i)] = cost;
    // Without this reset a rebinding would keep the earlier handler's condition.
    cheap_now_[static_cast<std::size_t>(i)] = nullptr;
}

void Api::bind(std::string_view method, std::string_view path, Handler handler, std::function<bool()> cheap_now) {
    bind(method, path, std::move(handler), HandlerCost::Cheap);
    // Must follow the call above, which clears this slot; that call has also thrown if the route
    // is unknown, so the index is valid here.
    cheap_now_[static_cast<std::size_t>(route_index(method, path))] = std::move(cheap_now);
}

bool Api::is_bound(std::string_view method, std::string_view path) const {
    int i = route_index(method, path);
    return i >= 0 && static_cast<bool>(handlers_[static_cast<std::size_t>(i)]);
}

void Api::on_start(std::function<void(Api&)> hook) { start_hooks_.push_back(std::move(hook)); }

void Api::every(std::string name, double first_delay_s, std::function<double()> task) {
    periodic_.push_back({std::move(name), first_delay_s, std::move(task)});
}

// Runs the hooks in the order they were added, and one that throws a std::exception does not stop
// the next. A hook must not call on_start, which could reallocate the vector being walked.
void Api::run_start_hooks() {
    for (auto& hook : start_hooks_) {
        try {
            hook(*this);
        } catch (const std::exception& e) {
            common::logger("velk.api").error("start-up hook failed: {}", e.what());
        }
    }
}

void Api::set_orchestrator(std::shared_ptr<velk::orchestrator::VELKOrchestrator> orchestrator) {
    std::lock_guard lock(mu_);
    // The atomic copy lets has_orchestrator answer without the mutex. A reader that sees true and
    // then calls orchestrator() waits on mu_ until the pointer is stored.
    has_orchestrator_.store(orchestrator != nullptr);
    orchestrator_ = std::move(orchestrator);
}

// Hands out a shared owner, so the object outlives a later set_orchestrator for as long as the
// caller holds it. May be null.
std::shared_ptr<velk::orchestrator::VELKOrchestrator> Api::orchestrator() const {
    std::lock_guard lock(mu_);
    return orchestrator_;
}

bool Api::has_orchestrator() const { return has_orchestrator_.load(); }

void Api::set_node_wallet(std::string wallet, bool is_node_id) {
    std::lock_guard lock(mu_);
    node_wallet_ = std::move(wallet);
    node_wallet_is_node_id_ = is_node_id;
}

bool Api::node_wallet_is_node_id() const {
    std::lock_guard lock(mu_);
    return node_wallet_is_node_id_;
}

std::string Api::node_wallet() const {
    std::lock_guard lock(mu_);
    return node_wallet_;
}

// Reuses the decision stored on the request if there is one; otherwise works it out afresh without
// storing it.
ClientDecision Api::client_of(const Request& request) const {
    if (request.client_decided)
        return {request.client_ip, request.client_local, request.client_relayed, request.client_tunnelled};
    const ClientRules rules{&proxies_, public_host_, &machine_names_, proxy_kind_};
    return velk::api::decide_client(request.peer_ip, request.authority, request.headers, rules);
}

void Api::decide_client(Request& request) const {
    // Cleared first, or client_of would return the old stored decision.
    request.client_decided = false;
    ClientDecision d = client_of(request);
    // The key is taken before the address is moved out of d.
    request.client_key = d.key();
    request.client_ip = std::move(d.address);
    request.client_local = d.local;
    request.client_relayed = d.relayed;
    request.client_tunnelled = d.tunnelled;
    request.client_decided = true;
}

std::string Api::client_ip(const Request& request) const { return client_of(request).address; }

std::string Api::client_key(const Request& request) const {
    return request.client_decided ? request.client_key : client_of(request).key();
}

bool Api::is_local(const Request& request) const { return client_of(request).local; }

// Fetch metadata alone can only give a yes: "same-origin" or "none" still goes on to the Origin
// comparison, and a request with neither header counts as not from elsewhere. "same-site" counts
// as foreign too, because another host of the same site is another origin.
bool Api::from_other_origin(const Request& request) const {
    if (auto fetch_site = request.header("sec-fetch-site")) {
        const std::string site = common::lower(common::strip(*fetch_site));
        if (site == "cross-site" || site == "same-site") return true;
    }
    auto origin = request.header("origin");
    return origin && !is_same_origin(common::strip(*origin), request.authority);
}

bool Api::may_start_work(const Request& request) const {
    const ClientDecision client = client_of(request);
    if (client.local || verify_api_key(request)) return true;
    auto internal = request.header("x-internal-key");
    // An unset internal key grants nothing, whatever the header holds.
    if (!internal_key_.empty() && internal && common::secure_equals(*internal, internal_key_)) return true;
    // From behind a loopback peer, only a believed proxy's word makes the sender someone of its own.
    if (!client.relayed && is_local_address(request.peer_ip)) return false;
    auto agent = request.header("user-agent");
    return agent && common::strip(*agent).rfind("VELK-Node/", 0) == 0;
}

bool Api::is_tunnelled(const Request& request) const { return client_of(request).tunnelled; }

std::optional<std::string> Api::verify_api_key(const Request& request) const {
    std::string key = presented_key(request.header("x-api-key"), request.header("authorization"));
    if (key.empty()) return std::nullopt;
    return keys_.verify(key);
}

void Api::require_write_auth(const Request& request) const {
    const ClientDecision client = client_of(request);
    if (client.local || client.tunnelled) return;
    if (verify_api_key(request)) return;
    throw HttpError(401, std::string(WRITE_AUTH_TEXT));
}

// Stricter than the write and read checks: neither a tunnelled client nor a valid key gets past
// unless the client is local.
void Api::require_local(const Request& request, std::string_view refusal) const {
    if (!is_local(request)) throw HttpError(403, std::string(refusal));
}

void Api::require_operator_read(const Request& request) const {
    const ClientDecision client = client_of(request);
    if (client.local || client.tunnelled) return;
    if (verify_api_key(request)) return;
    throw HttpError(401, std::string(OPERATOR_READ_TEXT));
}

void Api::require_internal(const Request& request) const {
    // An address range grants nothing by itself: only the orchestrator addresses the operator lists do,
    // and only as the socket peer's own: an address a forwarding field names is anyone's to write.
    const ClientDecision client = client_of(request);
    if (client.local || (!client.relayed && orchestrators_.contains(client.address))) return;
    auto presented = request.header("x-internal-key");
    if (!internal_key_.empty() && presented && common::secure_equals(*presented, internal_key_)) return;
    throw HttpError(403, std::string(INTERNAL_TEXT));
}

void Api::require_limit(RateLimiter& limiter, const Request& request, std::string_view refusal) const {
    if (!limiter.check(client_key(request))) throw HttpError(429, std::string(refusal));
}

// Returns a response to stop the request here, or nullopt to let it go on. The client is decided
// first because the ban test needs client_key.
std::optional<Response> Api::security_filter(Request& request) {
    decide_client(request);
    const std::string& path = request.path;
    if (path != "/" && path.size() >= 5 && path.compare(path.size() - 5, 5, ".html") == 0) {
        // The raw (still percent-encoded) path goes into Location: a decoded one could carry line breaks.
        std::string raw = request.target.substr(0, request.target.find_first_of("?#"));
        while (!raw.empty() && raw.front() == '/') raw.erase(raw.begin());
        Response r;
        r.status = 302;
        r.content_type.clear();
        // The constructor trimmed web_site_'s trailing slashes and the loop above raw's leading
        // ones, so "//a.html" adds just "/a.html".
        r.set_header("location", web_site_ + "/" + raw);
        return r;
    }
    if (write_limiter_.is_banned(request.client_key) || read_limiter_.is_banned(request.client_key)) {
        return detail_response(403, "Temporarily blocked. Try again later.");
    }
    if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        if (auto cl = request.header("content-length")) {
            std::string t = common::strip(*cl);
            bool digits = !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
            if (digits && read_decimal_length(t) > MAX_BODY_SIZE) {
                return detail_response(413, "Payload too large. Max 1 MB.");
            }
        }
    }
    return std::nullopt;
}

Response Api::handle(Request& request) {
    if (!request.client_decided) decide_client(request);
    auto origin = request.header("origin");
    // Only OPTIONS with both Origin and the asked method is a preflight; other OPTIONS requests
    // are routed like the rest.
    if (origin && request.method == "OPTIONS") {
        if (auto asked = request.header("access-control-request-method")) return preflight(request, *asked);
    }
    Response r;
    // An out-parameter, so the index survives a throw: a refused request still gets the origin
    // header its route allows. It stays -1 for the route page, 404 and 405, which other origins
    // may read.
    int matched = -1;
    try {
        r = route(request, matched);
    } catch (const HttpError& e) {
        r = detail_response(e.status(), e.detail());
    } catch (const RequestModelError& e) {
        common::Json body = common::Json::object();
        body["detail"] = e.errors();
        r = json_response(body, 422);
    } catch (const std::exception& e) {
        common::logger("velk.api").error("{} {} failed: {}", request.method, request.path, e.what());
        r = detail_response(500, "Internal Server Error");
    }
    // Only the answers of reads are shared with pages of other origins.
    if (origin && (matched < 0 || route_table()[static_cast<std::size_t>(matched)].origins == Origins::Any))
        r.set_header("access-control-allow-origin", "*");
    return r;
}

Response Api::preflight(const Request& request, std::string_view asked_method) const {
    // A page of another origin may send only what a read route takes; the node's own pages anything.
    const bool own = !from_other_origin(request);
    std::string method = common::strip(asked_method);
    if (method == "HEAD") method = "GET";
    const int i = serving_route(method, request.path);
    if (!own && (i < 0 || route_table()[static_cast<std::size_t>(i)].origins != Origins::Any))
        return detail_response(403, std::string(CROSS_ORIGIN_TEXT));
    Response r;
    r.body = "OK";
    r.content_type = "text/plain; charset=utf-8";
    r.set_header("access-control-allow-origin", "*");
    r.set_header("access-control-allow-methods", own ? "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT" : "GET, HEAD, OPTIONS");
    r.set_header("access-control-max-age", "600");
    if (auto h = request.header("access-control-request-headers")) r.set_header("access-control-allow-headers", *h);
    return r;
}

// Must apply the same skipping and order as route, or preflight and runs_inline would judge a
// different row from the one that runs. The first matching row wins.
int Api::serving_route(std::string_view method, std::string_view path) const {
    const auto& table = route_table();
    const bool orchestrated = has_orchestrator();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const RouteSpec& spec = table[i];
        const bool bound = static_cast<bool>(handlers_[i]);
        // An unbound row still counts while its orchestrator is missing, since route answers it
        // with 503; once there is one, an unbound row does not exist for callers.
        if (!bound && !(spec.needs_orchestrator && !orchestrated)) continue;
        if (spec.method == method && route_path_matches(spec.path, path)) return static_cast<int>(i);
    }
    return -1;
}

Response Api::route(Request& request, int& matched) {
    if (request.method == "GET" && (request.path == "/docs" || request.path == "/docs/")) return docs();
    const auto& table = route_table();
    const bool orchestrated = has_orchestrator();
    // Collects methods of rows that match the path but not the method; the walk goes on, since a
    // later row may match both.
    std::vector<std::string_view> allowed;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const RouteSpec& spec = table[i];
        const bool bound = static_cast<bool>(handlers_[i]);
        const bool waits_for_orchestrator = spec.needs_orchestrator && !orchestrated;
        if (!bound && !waits_for_orchestrator) continue;
        if (!route_path_matches(spec.path, request.path)) continue;
        if (spec.method != request.method) {
            allowed.push_back(spec.method);
            // A GET route answers HEAD too.
            if (spec.method == "GET") allowed.push_back("HEAD");
            continue;
        }
        match_route_path(spec.path, request.path, request.path_params);
        // Set before the checks below, since handle reads it after any of them throws.
        matched = static_cast<int>(i);
        // A bound handler is held back too, so it is not entered when the walk began without an
        // orchestrator.
        if (waits_for_orchestrator) throw HttpError(503, "Not initialized");
        // Ahead of the guards, so a page of another origin cannot use up the client's rate limits.
        if (spec.origins != Origins::Any && from_other_origin(request))
            throw HttpError(403, std::string(CROSS_ORIGIN_TEXT));
        // A browser sends no fetch metadata to an http name that is not a loopback one, and no Origin with
        // an image's or a link's GET, and a page under a rebinding name is of its own origin: what a page
        // sends proves nothing, so work starts only for whom the client decision and the keys name.
        if (spec.origins == Origins::OwnStart && !may_start_work(request))
            throw HttpError(403, std::string(CROSS_SITE_START_TEXT));
        // Guards run in the order the row lists them and the first refusal ends the request, so a
        // limit listed before a key check also covers requests the key check refuses.
        for (Guard g : spec.guards) {
            switch (g) {
                case Guard::None:
                    break;
                case Guard::W:
                    require_write_auth(request);
                    break;
                case Guard::R1:
                    require_limit(write_limiter_, request, R1_TEXT);
                    break;
                case Guard::R2:
                    // Same limiter as R1, so routes of both kinds draw on one allowance per
                    // client; only the text differs.
                    require_limit(write_limiter_, request, R2_TEXT);
                    break;
                case Guard::A:
                    require_limit(auth_limiter_, request, AUTH_TEXT);
                    break;
                case Guard::L:
                    require_local(request, spec.local_refusal);
                    break;
                case Guard::I:
                    require_internal(request);
                    break;
                case Guard::O:
                    require_operator_read(request);
                    break;
            }
        }
        if (costs_[i] == HandlerCost::Cheap) return handlers_[i](request);
        // The destructor counts after the handler ends, also when it throws, because a handler may
        // have changed something before failing.
        struct CountChange {
            std::atomic<uint64_t>& changes;
            ~CountChange() { changes.fetch_add(1); }
        } count{changes_};
        return handlers_[i](request);
    }
    if (!allowed.empty()) {
        Response r = detail_response(405, "Method Not Allowed");
        std::string allow;
        for (auto m : allowed) {
            if (allow.find(m) == std::string::npos) allow += (allow.empty() ? "" : ", ") + std::string(m);
        }
        r.set_header("allow", allow);
        return r;
    }
    throw HttpError(404, "Not Found");
}

// Tells whether the caller may run handle without handing it to the pool. The cost recorded at
// bind decides, and a cheap_now_ condition, where bound, is asked afresh for each request.
bool Api::runs_inline(const Request& request) const {
    // Preflights and the route page are answered by handle() itself, on the pool like any other.
    if (request.method == "OPTIONS" || request.path == "/docs" || request.path == "/docs/") return false;
    // The route handle() would pick.
    const int i = serving_route(request.method, request.path);
    if (i < 0) return false;
    const auto at = static_cast<std::size_t>(i);
    // A row waiting for its orchestrator may have no handler, hence the first test.
    return static_cast<bool>(handlers_[at]) && costs_[at] == HandlerCost::Cheap &&
           (!cheap_now_[at] || cheap_now_[at]());
}

// Built on first use with default options and never deleted, so no destructor runs at exit while
// other threads may still use it.
Api& get_api() {
    static Api* api = new Api();
    return *api;
}

}  // namespace velk::api
