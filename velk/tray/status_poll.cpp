/*
 * Runs the node's server on one thread and, on another, polls its local HTTP API into a status
 * that callers copy out under a lock. Answers pass from the getter of local_api() through
 * poll_once() and merge_health() into a working copy, which then replaces the one in Shared. A
 * generation number raised by start() and stop() tells a poll thread that its run is over. The
 * serve thread is joined before a new run, whereas poll threads are detached.
 */
#include "velk/tray/status_poll.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/http_client.h"
#include "common/log.h"
#include "common/thread.h"
#include "velk/tray/tray_config.h"

namespace velk::tray {

using common::Json;

namespace {

// A number at a path of keys, 0 when any step is missing or not a number.
double num_at(const Json& j, std::initializer_list<const char*> keys) {
    const Json* cur = &j;
    for (const char* k : keys) {
        if (!cur->is_object() || !cur->contains(k)) return 0.0;
        cur = &(*cur)[k];
    }
    return cur->is_number() ? cur->get<double>() : 0.0;
}

long long int_at(const Json& j, std::initializer_list<const char*> keys) {
    return static_cast<long long>(num_at(j, keys));
}

void print_line(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

LocalGet local_api(int port, double timeout_s) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    return [base, timeout_s](const std::string& path) -> std::optional<Json> {
        common::HttpResponse r = common::http_get(base + path, timeout_s);
        if (!r.ok()) return std::nullopt;
        try {
            return common::parse_json(r.body);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

// Leaves the balance alone, which poll_once() settles. The other fields are overwritten, so a
// count missing from the answer drops to 0 instead of keeping its old value.
void merge_health(StatusFields& f, const Json& h) {
    f.blocks = int_at(h, {"chain", "total_blocks"});
    f.peers = std::max({int_at(h, {"nodes", "active_nodes"}), int_at(h, {"nodes", "remote_alive"}),
                        int_at(h, {"master", "master_peers"})});
    long long local_nodes = int_at(h, {"brain", "signal_router", "active_nodes"});
    if (local_nodes == 0) local_nodes = int_at(h, {"brain", "signal_router", "total_nodes"});
    f.brain_nodes = std::max(local_nodes, int_at(h, {"master", "brain_nodes"}));
    f.brain_queries = int_at(h, {"brain", "queries_processed"});
    // A fallback and not a maximum: 9 local queries stay 9 even if the master reports 50.
    if (f.brain_queries == 0) f.brain_queries = int_at(h, {"master", "brain_queries"});
    f.brain_consensus = num_at(h, {"master", "brain_consensus"});
    f.brain_attested = int_at(h, {"master", "brain_attested"});
    f.brain_regions = int_at(h, {"master", "brain_regions"});
}

void poll_once(StatusFields& f, const std::string& wallet, const LocalGet& get) {
    double master_balance = 0.0;
    if (auto h = get("/health")) {
        merge_health(f, *h);
        master_balance = num_at(*h, {"master", "master_balance"});
    }
    // Has to follow the merge, which sets peers afresh. After a failed health call an older
    // nonzero count also skips this request.
    if (f.peers == 0) {
        if (auto p = get("/network/bootstrap/peers"); p && p->is_object() && (*p)["peers"].is_array()) {
            f.peers = static_cast<long long>((*p)["peers"].size());
        }
    }
    if (!wallet.empty()) {
        if (auto a = get("/account/" + common::url_encode(wallet)); a && a->is_object()) {
            f.balance = num_at(*a, {"balance"});
        }
    }
    // Comes last so that a nonzero wallet balance wins. After a failed health call master_balance
    // is still 0 and changes nothing.
    if (f.balance == 0.0 && master_balance > 0.0) f.balance = master_balance;
}

// Owned jointly by the node and its poll threads, so a detached thread can outlast the TrayNode.
// The wallet, port, timing and host are set in the constructor and then read without the lock. The
// host is a plain pointer and must outlive the poll threads.
struct TrayNode::Shared {
    std::mutex mu;  // guards status, generation and cv's predicate
    std::condition_variable cv;
    StatusFields status;
    long generation = 0;  // rises on every start and stop; a poll thread of an older one ends
    std::string wallet;
    int port = 0;
    PollTiming timing;
    TrayHost* host = nullptr;

    // Waits up to `seconds`; false when the run this thread belongs to is over.
    bool wait(long gen, double seconds) {
        std::unique_lock lock(mu);
        // The predicate ends the wait at once if the generation moved before it began, so a stop
        // is not slept through.
        cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return generation != gen; });
        return generation == gen;
    }
};

TrayNode::TrayNode(TrayHost& host, std::string wallet, int port, PollTiming timing)
    : host_(host), wallet_(std::move(wallet)), port_(port), shared_(std::make_shared<Shared>()) {
    shared_->wallet = wallet_;
    shared_->port = port_;
    shared_->timing = timing;
    shared_->host = &host_;
}

TrayNode::~TrayNode() {
    // Without the stop, the join would last as long as the server runs. The serve thread uses this
    // object and must end before it is gone.
    stop();
    if (serve_thread_.joinable()) serve_thread_.join();
}

StatusFields TrayNode::status() const {
    std::lock_guard lock(shared_->mu);
    return shared_->status;
}

void TrayNode::start() {
    if (running_.load()) return;
    // One server at a time: the last run has been asked to stop and releases the port as it ends.
    if (serve_thread_.joinable()) serve_thread_.join();
    // Follows the join because the old serve() clears running_ as its last act and could undo
    // this.
    running_ = true;
    long gen;
    {
        std::lock_guard lock(shared_->mu);
        gen = ++shared_->generation;
    }
    control_ = std::make_shared<ServeControl>();
    serve_thread_ = common::start_thread("velk-tray-serve", [this, c = control_] { serve(c); });
    common::start_thread("velk-tray-poll", [s = shared_, gen] { poll(s, gen); }).detach();
}

std::optional<std::string> TrayNode::wait_started() {
    if (!control_) return std::string("not started");
    return control_->wait_started();
}

// Asks and returns without waiting; the next start() or the destructor joins the serve thread.
void TrayNode::stop() {
    running_ = false;
    {
        std::lock_guard lock(shared_->mu);
        // Raised under the lock so that a waiter cannot test the old value and then miss the
        // notification.
        ++shared_->generation;
    }
    shared_->cv.notify_all();
    if (control_) control_->stop();
}

void TrayNode::serve(std::shared_ptr<ServeControl> control) {
    try {
        host_.serve(port_, *control);
        control->fail("the server ended before it listened");
    } catch (const std::exception& e) {
        print_line("Node error: " + std::string(e.what()));
        control->fail(e.what());
    }
    running_ = false;
}

void TrayNode::poll(std::shared_ptr<Shared> s, long gen) {
    const LocalGet get = local_api(s->port);
    // By default up to 20 waits of 3 s; if the API does not answer in that time, polling starts
    // all the same.
    for (int i = 0; i < s->timing.ready_tries; ++i) {
        if (!s->wait(gen, s->timing.ready_wait_s)) return;
        if (get("/health")) {
            common::console("Local API ready");
            break;
        }
    }
    for (long cycle = 1;; ++cycle) {
        StatusFields f;
        {
            // Works on a copy so that the lock is not held during the HTTP calls and status() does
            // not wait for them.
            std::lock_guard lock(s->mu);
            if (s->generation != gen) return;
            f = s->status;
        }
        poll_once(f, s->wallet, get);
        {
            std::lock_guard lock(s->mu);
            s->status = f;
        }
        // The count starts at 1, so with a value of 6 the first registration comes in the sixth
        // cycle, after five waits of 10 s. register_every must not be 0.
        if (cycle % s->timing.register_every == 0) {
            Json body = s->host->registration_body(s->port, f.blocks, s->wallet);
            common::start_thread("velk-tray-reg", [body] { bootstrap_heartbeat(tray_bootstrap_url(), body); }).detach();
        }
        if (!s->wait(gen, s->timing.interval_s)) return;
    }
}

void bootstrap_heartbeat(const std::string& bootstrap_url, const Json& body) {
    if (bootstrap_url.empty()) {
        common::console("Bootstrap heartbeat failed: no bootstrap address configured");
        return;
    }
    common::HttpResponse r = common::http_post_json(bootstrap_url + "/network/bootstrap/register", body.dump(), 10.0);
    if (r.ok()) {
        common::console("Bootstrap heartbeat OK (chain=" + std::to_string(body.value("chain_height", 0LL)) + ")");
    } else {
        common::console("Bootstrap heartbeat failed: " +
                        (r.error.empty() ? "HTTP " + std::to_string(r.status) : r.error));
    }
}

}  // namespace velk::tray
