#pragma once
// The node's HTTP API application: the route table with bound handlers, the security filter and
// cross-origin layer, the guards, the four rate limiters, the API keys and the module state every route
// shares. Handlers of other libraries are bound by route: `api.bind("GET", "/chain/blocks", handler)`.
//
// Threads: bind(), on_start() and every() are called while setting up, before serving. Everything else
// may be called from any thread (the server's I/O thread runs security_filter, its workers run handle).

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "velk/api/address.h"
#include "velk/api/api_keys.h"
#include "velk/api/client.h"
#include "velk/api/http_types.h"
#include "velk/api/machine_names.h"
#include "velk/api/rate_limiter.h"
#include "velk/api/route_table.h"

namespace velk::orchestrator {
class VELKOrchestrator;
}

namespace velk::api {

using Handler = std::function<Response(Request&)>;

// How a handler may be run. Cheap: it answers from memory in microseconds and never blocks (no file,
// network, SQL, long-held lock or heavy work), so the server runs it on its I/O thread and saves the
// hand-off to a worker and back. Everything else runs on the worker pool.
enum class HandlerCost : uint8_t { MayBlock, Cheap };

struct ApiOptions {
    common::Clock clock = common::system_clock();
    std::filesystem::path data_dir;              // empty: the node data folder (api_keys.json lives here)
    std::optional<std::string> trusted_proxies;  // unset: the setting
    std::optional<std::string> web_site;         // unset: the setting
    std::optional<std::string> internal_key;     // unset: the setting
    std::optional<std::string> public_host;      // unset: the setting
    std::optional<std::string> orchestrator_addresses;  // unset: the setting
    std::optional<std::string> proxy_kind;              // unset: the setting ("forwarding" or "tunnel")
    std::filesystem::path hosts_file;                   // empty: /etc/hosts
};

struct PeriodicTaskSpec {
    std::string name;
    double first_delay_s;
    std::function<double()> task;  // returns the delay before its next run; negative ends it
};

class Api {
  public:
    static constexpr std::size_t MAX_BODY_SIZE = 1048576;
    static constexpr std::string_view TITLE = "VELK Chain";
    static constexpr std::string_view APP_VERSION = "0.1.0";
    static constexpr std::string_view DESCRIPTION = "Local Testnet MVP";

    explicit Api(ApiOptions options = {});

    // Binds a handler to the table's route (method and path exactly as in the table). The frame applies
    // the route's "Not initialized" check and guards first. Throws std::invalid_argument for a route that
    // is not in the table. A route without a handler is absent (404), except that a route needing the
    // orchestrator answers 503 "Not initialized" while there is none.
    void bind(std::string_view method, std::string_view path, Handler handler,
              HandlerCost cost = HandlerCost::MayBlock);
    // The same for a handler that is cheap only while `cheap_now` answers true: it is asked on the I/O
    // thread before each request (so it must itself be cheap and never wait), and when it answers false
    // the handler runs on the pool. A handler run on the I/O thread sees Request::on_io_thread set.
    void bind(std::string_view method, std::string_view path, Handler handler, std::function<bool()> cheap_now);
    bool is_bound(std::string_view method, std::string_view path) const;

    // Work for the server's start: hooks run once, in order, before it listens (a hook that throws is
    // logged and the next runs); periodic tasks run on the server's worker pool.
    void on_start(std::function<void(Api&)> hook);
    void every(std::string name, double first_delay_s, std::function<double()> task);
    void run_start_hooks();
    const std::vector<PeriodicTaskSpec>& periodic_tasks() const { return periodic_; }

    // The orchestrator slot: empty until the start hook fills it.
    void set_orchestrator(std::shared_ptr<velk::orchestrator::VELKOrchestrator> orchestrator);
    std::shared_ptr<velk::orchestrator::VELKOrchestrator> orchestrator() const;
    bool has_orchestrator() const;

    // The node wallet shown to routes: set by the entry point (or the tray) before serving. A node without
    // a wallet passes its node id, with `is_node_id` set so that no page offers the id as the user's wallet.
    void set_node_wallet(std::string wallet, bool is_node_id = false);
    std::string node_wallet() const;
    bool node_wallet_is_node_id() const;

    RateLimiter& write_limiter() { return write_limiter_; }
    RateLimiter& read_limiter() { return read_limiter_; }
    RateLimiter& auth_limiter() { return auth_limiter_; }
    RateLimiter& wallet_create_limiter() { return wallet_create_limiter_; }
    ApiKeyStore& api_keys() { return keys_; }
    const TrustedProxies& trusted_proxies() const { return proxies_; }
    common::Clock clock() const { return clock_; }

    // Guards; each throws HttpError with its refusal. They read the request's client decision (the filter
    // makes it; for a request that has none it is made on the spot).
    void require_write_auth(const Request& request) const;
    void require_local(const Request& request, std::string_view refusal) const;
    void require_internal(const Request& request) const;
    // Guard O: the operator's records are read by a local client, the configured tunnel or a key holder.
    void require_operator_read(const Request& request) const;
    // Counts the request in the limiter's bucket of the client decision's key (ClientDecision::key).
    void require_limit(RateLimiter& limiter, const Request& request, std::string_view refusal) const;
    // Decides who the client is (velk/api/client.h) and stores it in the request: its address, whether it
    // is local (a loopback peer naming the node by a loopback name or address or by a name the hosts file
    // gives the loopback, with no forwarding field), whether a believed proxy named it, whether the
    // tunnel's edge relayed it for the node's declared public name, and the key of that whole decision.
    // Guards W, L, I, O and S, the limiters, the bans and the registry trust nothing else.
    void decide_client(Request& request) const;
    ClientDecision client_of(const Request& request) const;
    bool is_local(const Request& request) const;
    // Whether a web page of another origin sent the request: its Origin is not the one the request was sent
    // to (its Host), or its Sec-Fetch-Site says another site. Peers and programs send neither.
    bool from_other_origin(const Request& request) const;
    // Whether a GET that starts work may run for this request: for the local operator (the decision), the
    // holder of a key of the node (an API key or the internal key), or a peer node reaching the node from an
    // address of its own (its "VELK-Node/" user agent, from a remote peer or relayed by a believed proxy).
    // Behind a loopback peer that no believed proxy vouches for sit a page under a rebinding name and a
    // tunnel's clients on the defaults: no field such a page can set (X-Velk-Page, a user agent, fetch
    // metadata of its own origin) starts work for it.
    bool may_start_work(const Request& request) const;
    bool is_tunnelled(const Request& request) const;
    // The name of the presented API key when it is valid.
    std::optional<std::string> verify_api_key(const Request& request) const;
    // The client address for a request; also what the filter stores in client_ip.
    std::string client_ip(const Request& request) const;
    // The key of the request's whole client decision (ClientDecision::key): what every limiter bucket,
    // ban and registry owner is keyed by.
    std::string client_key(const Request& request) const;

    // The security filter: decides the client, then redirects "*.html" pages to the web site, refuses
    // banned clients (403, by the decision's key) and announced bodies over MAX_BODY_SIZE (413). Needs only
    // the header.
    std::optional<Response> security_filter(Request& request);
    // Cross-origin layer and routing, the "Not initialized" check, the guards and the handler. Never
    // throws: refusals, request-model errors (422) and failures (500) become answers.
    Response handle(Request& request);
    // Whether handle() would answer this request with a handler bound as cheap (after the filter, on
    // the server's I/O thread).
    bool runs_inline(const Request& request) const;
    // Counts the requests answered by handlers not bound as cheap (those that may change what the node
    // reports), each counted once its handler has returned or thrown, before its answer is sent: a report
    // taken while the count is unchanged already holds what every request answered before it did.
    const std::atomic<uint64_t>& answered_changes() const { return changes_; }

  private:
    struct Binding {
        Handler handler;
    };
    // Routes the request; `matched` is the index of the route it reached (-1: none).
    Response route(Request& request, int& matched);
    Response preflight(const Request& request, std::string_view asked_method) const;
    // The route that serves that method and path (the first served in table order), or -1.
    int serving_route(std::string_view method, std::string_view path) const;
    Response docs() const;
    void bind_frame_routes();

    common::Clock clock_;
    TrustedProxies proxies_;
    std::string web_site_;
    std::string internal_key_;
    std::string public_host_;
    ProxyKind proxy_kind_;
    NetworkList orchestrators_;
    MachineNames machine_names_;
    RateLimiter write_limiter_;
    RateLimiter read_limiter_;
    RateLimiter auth_limiter_;
    RateLimiter wallet_create_limiter_;
    ApiKeyStore keys_;
    std::array<Handler, ROUTE_COUNT> handlers_;  // by route index; set while setting up, then read-only
    std::array<HandlerCost, ROUTE_COUNT> costs_{};  // likewise
    std::array<std::function<bool()>, ROUTE_COUNT> cheap_now_;  // likewise; empty: always as costs_ says
    std::vector<std::function<void(Api&)>> start_hooks_;
    std::atomic<uint64_t> changes_{0};
    std::vector<PeriodicTaskSpec> periodic_;

    mutable std::mutex mu_;  // guards orchestrator_, node_wallet_ and node_wallet_is_node_id_
    std::shared_ptr<velk::orchestrator::VELKOrchestrator> orchestrator_;
    // Whether orchestrator_ is set, asked on every request's route without taking mu_.
    std::atomic<bool> has_orchestrator_{false};
    std::string node_wallet_;
    bool node_wallet_is_node_id_ = false;
};

// The process-wide API (created on first call with the settings, never destroyed).
Api& get_api();

}  // namespace velk::api
