/*
 * Runs the node's background conversations with the bootstrap node, plus the start-up self test.
 * Each loop first waits a different time (2, 3, 8 or 15 seconds before scaling), which staggers
 * the start-up work. All waiting goes through one shutdown event, so setting it wakes a sleeping
 * loop at once, while a request already under way finishes first. Registration retries a limited
 * number of times and then reports to the console; heartbeats repeat until shutdown and ignore
 * their replies. The loops do not wait for one another, so brain heartbeats start whether or not
 * brain registration succeeded.
 */
#include "apps/velk_node/registration.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

#include "apps/velk_node/registration_tables.h"
#include "common/http_client.h"
#include "common/log.h"
#include "common/text.h"
#include "common/thread.h"
#include "velk/api/address.h"
#include "velk/brain/system_reader.h"

namespace apps::velk_node {

// The flag changes under the mutex so that a waiter cannot test it, find it false and then miss
// the notification before going to sleep. Notifying after the lock is released lets woken threads
// take the mutex straight away.
void ShutdownEvent::set() {
    {
        std::lock_guard lock(mu_);
        set_ = true;
    }
    cv_.notify_all();
}

bool ShutdownEvent::is_set() const {
    std::lock_guard lock(mu_);
    return set_;
}

// The predicate covers both a spurious wake-up and an event set before the call, which returns
// true without sleeping. A negative time is clamped to zero and so becomes a plain check of the
// flag.
bool ShutdownEvent::wait_for(double seconds) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), [this] { return set_; });
}

// The object is reached through a pointer and never deleted, so detached threads still waiting
// while the process exits keep a valid mutex and condition variable. Initialisation of a
// function-local static is thread-safe, so any thread may make the first call.
ShutdownEvent& get_shutdown() {
    static ShutdownEvent* event = new ShutdownEvent();
    return *event;
}

// An exception leaving a thread's function would terminate the whole process, so standard
// exceptions are logged and end only this thread. Because the thread is detached, nothing can join
// it: whatever `body` uses must be owned by it or outlive it.
void start_daemon(common::ThreadName name, std::function<void()> body) {
    std::thread t = common::start_thread(name, [name = name.text(), body = std::move(body)] {
        try {
            body();
        } catch (const std::exception& e) {
            common::logger("velk.node").error("{} ended with an error: {}", name, e.what());
        }
    });
    t.detach();
}

namespace {

std::string dump(const common::Json& body) { return common::dumps(body); }

// A reply counts when its body is a JSON object; anything else is the attempt's error.
std::optional<common::Json> parsed_object(const common::HttpResponse& r, std::string& error) {
    // A transport error is reported first, as there is then no body worth parsing. The HTTP status
    // is used only in the messages; a caller that cares about it must test it, as
    // run_brain_registration does.
    if (!r.error.empty()) {
        error = r.error;
        return std::nullopt;
    }
    try {
        common::Json j = common::parse_json(r.body);
        if (j.is_object()) return j;
        error = "unexpected reply (HTTP " + std::to_string(r.status) + ")";
    } catch (const std::exception& e) {
        error = "HTTP " + std::to_string(r.status) + ": " + e.what();
    }
    return std::nullopt;
}

// True means shutdown, so callers return on it. With a delay_scale of 0.001 the 240-second
// heartbeat pause lasts 0.24 seconds.
bool wait(const BackgroundContext& ctx, double seconds) {
    return ctx.shutdown->wait_for(seconds * ctx.settings.delay_scale);
}

const std::map<std::string, std::string> JSON_HEADERS{{"Content-Type", "application/json"}};

}  // namespace

std::string own_address(const std::string& ip_echo_url) {
    if (!ip_echo_url.empty()) {
        auto r = common::http_get(ip_echo_url, 5.0);
        std::string text = common::strip(r.body);
        // Only an address is taken: the bootstrap node dials what we register.
        if (r.ok() && velk::api::parse_ip(text)) return text;
    }
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if
    // gethostname cuts it short.
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        // Only the first address of the result list is used. The list is freed before the return
        // code is tested, so both outcomes release it.
        if (::getaddrinfo(name, nullptr, &hints, &res) == 0 && res) {
            char host[NI_MAXHOST] = {0};
            int rc =
                ::getnameinfo(res->ai_addr, res->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
            ::freeaddrinfo(res);
            if (rc == 0) return host;
        }
    }
    return "unknown";
}

// Registers, announces the wallet, then sends heartbeats, in that order because the heartbeat
// address needs the key from the registration reply. Without a key neither of the later steps
// runs.
void run_bootstrap_registration(const BackgroundContext& ctx) {
    const auto& s = ctx.settings;
    if (wait(ctx, 3.0)) return;
    if (s.bootstrap_url.empty()) {
        common::logger("velk.node").info("no bootstrap address configured; registration skipped");
        ctx.console("Running as isolated node");
        return;
    }
    common::Json body = common::Json::object();
    body["node_id"] = ctx.node_id;
    body["host"] = own_address(s.ip_echo_url);
    body["port"] = s.port;
    body["version"] = s.version;
    body["chain_height"] = 0;
    body["wallet"] = s.wallet;
    body["ed25519_pubkey"] = ctx.public_key_hex;

    std::string node_key;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (ctx.shutdown->is_set()) return;
        auto r = common::http_post_json(s.bootstrap_url + "/network/bootstrap/register", dump(body), 10.0,
                                        JSON_HEADERS);
        std::string error;
        if (auto reply = parsed_object(r, error)) {
            if (reply->contains("node_key") && !(*reply)["node_key"].is_null()) {
                const auto& k = (*reply)["node_key"];
                // A key that is not a string is kept as its JSON text, so the number 42 becomes
                // "42".
                node_key = k.is_string() ? k.get<std::string>() : k.dump();
            }
            std::size_t peers =
                reply->contains("peers") && (*reply)["peers"].is_array() ? (*reply)["peers"].size() : 0;
            ctx.console("Registered — peers: " + std::to_string(peers));
            break;
        }
        ctx.console("Bootstrap attempt " + std::to_string(attempt) + "/5: " + error);
        // The pause grows with each attempt: 5, 10, 15, 20 and 25 seconds, the last one also
        // passing before the node is declared isolated, 75 seconds of waiting in all.
        if (wait(ctx, 5.0 * attempt)) return;
    }
    // Reached with an empty key after five failed attempts, and also after an accepted reply that
    // carried no key, since that reply ends the loop without another try.
    if (node_key.empty()) {
        ctx.console("Running as isolated node");
        return;
    }
    common::Json wallet = common::Json::object();
    wallet["wallet_address"] = s.wallet.empty() ? ctx.node_id : s.wallet;
    common::http_post_json(s.bootstrap_url + "/node/wallet", dump(wallet), 5.0, JSON_HEADERS);

    // The key came from the bootstrap node: encoded so it stays one path segment.
    const std::string heartbeat_url =
        s.bootstrap_url + "/network/bootstrap/heartbeat/" + common::url_encode(node_key);
    // The wait comes first, so the first heartbeat follows 240 seconds after the wallet
    // announcement. A failed post is not retried early; the next round simply sends again.
    while (!wait(ctx, 240.0)) {
        common::http_post_json(heartbeat_url, "{}", 5.0, JSON_HEADERS);
    }
}

common::Json brain_registration_body(const NodeSettings& s, const std::string& node_id) {
    double cpu = 30.0;
    int64_t ram = 512;
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    // The machine's memory as the resource limiter and the fingerprint read it, so every figure agrees.
    const std::optional<int64_t> total_bytes = velk::brain::SystemReader().total_memory_bytes();
    // Both figures are capped shares of the machine. Eight processors give 100 / 8 = 12.5 percent,
    // while two would give 50 and are held at 30. With 1024 MiB of memory the offer is 256 MB, and
    // from 2048 MiB upwards it stays at 512. If either reading fails, both defaults stand.
    if (cpus > 0 && total_bytes && *total_bytes > 0) {
        int64_t total_mib = *total_bytes / 1048576;
        cpu = std::min(30.0, 100.0 / static_cast<double>(std::max(1L, cpus)));
        ram = std::min<int64_t>(512, total_mib / 4);
    }
    common::Json body = common::Json::object();
    body["node_id"] = node_id;
    body["role"] = s.brain_role;
    common::Json caps = common::Json::array();
    for (auto c : brain_capabilities()) caps.push_back(std::string(c));
    body["capabilities"] = caps;
    body["max_concurrent"] = s.max_tasks;
    body["available_ram_mb"] = ram;
    body["available_cpu_percent"] = cpu;
    return body;
}

std::string local_zone_abbreviation() {
    std::time_t t = std::time(nullptr);
    // localtime_r fills this local struct, so the call does not share localtime's static buffer
    // with other threads.
    std::tm local{};
    ::localtime_r(&t, &local);
    char buf[64] = {0};
    std::strftime(buf, sizeof buf, "%Z", &local);
    return buf;
}

common::Json location_for_zone(std::string_view abbreviation) {
    common::Json loc = common::Json::object();
    loc["country_code"] = "";
    loc["region"] = "";
    loc["timezone"] = std::string(abbreviation);
    // An abbreviation missing from the table keeps the values set above: "UTC" gives an empty
    // country and region with "UTC" as the time zone, whereas "ICT" becomes TH, Bangkok and
    // Asia/Bangkok.
    for (const auto& z : zone_table()) {
        if (z.abbreviation == abbreviation) {
            loc["country_code"] = std::string(z.country);
            loc["region"] = std::string(z.region);
            loc["timezone"] = std::string(z.zone);
        }
    }
    loc["latency_ms"] = 0.0;
    return loc;
}

void run_brain_registration(const BackgroundContext& ctx) {
    const auto& s = ctx.settings;
    if (wait(ctx, 8.0)) return;
    common::Json body = brain_registration_body(s, ctx.node_id);
    bool attested = false;
    // The fingerprint is optional: a missing or throwing hook only prints a line, and registration
    // goes on. `attested` is set after the hook returns, so the final message says "no-fp" in both
    // cases.
    if (ctx.hooks.fingerprint) {
        try {
            body["fingerprint"] = ctx.hooks.fingerprint(ctx.node_id);
            attested = true;
        } catch (const std::exception& e) {
            ctx.console(std::string("Fingerprint generation skipped: ") + e.what());
        }
    } else {
        ctx.console("Fingerprint generation skipped: fingerprint module not available");
    }
    common::Json location = location_for_zone(local_zone_abbreviation());
    body["location"] = location;
    if (s.bootstrap_url.empty()) {
        ctx.console("Brain not registered with the network: no bootstrap address configured");
        return;
    }
    // Declared outside the loop so that the closing message can give the last attempt's reason.
    std::string error;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (ctx.shutdown->is_set()) return;
        auto r =
            common::http_post_json(s.bootstrap_url + "/brain/register-node", dump(body), 10.0, JSON_HEADERS);
        auto reply = parsed_object(r, error);
        // Only a 2xx answer that names the role counts: a 404 page or an error body is a failed attempt.
        if (reply && (r.status < 200 || r.status >= 300)) {
            error = "HTTP " + std::to_string(r.status) + ": " + common::json_text(*reply, "detail", "refused");
            // Clearing the reply sends a rejected answer down the same retry path as a failed
            // request.
            reply.reset();
        } else if (reply && !(reply->contains("role") && (*reply)["role"].is_string())) {
            error = "reply without a role (HTTP " + std::to_string(r.status) + ")";
            reply.reset();
        }
        if (reply) {
            const std::string role = (*reply)["role"].get<std::string>();
            ctx.console("Brain registered — role: " + role +
                        ", attestation: " + (attested ? "attested" : "no-fp") +
                        ", geo: " + location["country_code"].get<std::string>());
            return;
        }
        // The pause falls only between attempts, so the third failure goes straight to the closing
        // message.
        if (attempt < 3 && wait(ctx, 5.0)) return;
    }
    ctx.console("Brain register failed: " + error);
}

void run_brain_heartbeat(const BackgroundContext& ctx) {
    if (wait(ctx, 15.0)) return;
    if (ctx.settings.bootstrap_url.empty()) return;
    common::Json body = common::Json::object();
    body["node_id"] = ctx.node_id;
    const std::string url = ctx.settings.bootstrap_url + "/brain/heartbeat";
    // The first beat goes out right after the initial wait, and the 60-second pause follows each
    // post.
    do {
        common::http_post_json(url, dump(body), 5.0, JSON_HEADERS);
    } while (!wait(ctx, 60.0));
}

void run_self_test(const BackgroundContext& ctx) {
    if (wait(ctx, 2.0)) return;
    if (!ctx.hooks.self_test) {
        common::logger("velk.node").info("start-up self test not available in this build; skipped");
        return;
    }
    try {
        common::Json report = ctx.hooks.self_test();
        // Only an explicit false triggers the warning; a report that is no object or lacks the
        // field prints nothing. The count is shown as JSON text, or "?" when absent.
        if (report.is_object() && report.contains("all_passed") && report["all_passed"] == false) {
            std::string failed = report.contains("failed") ? report["failed"].dump() : "?";
            ctx.console("WARNING: " + failed + " self-test(s) failed");
        }
    } catch (const std::exception& e) {
        ctx.console(std::string("Self-test error: ") + e.what());
    }
}

}  // namespace apps::velk_node
