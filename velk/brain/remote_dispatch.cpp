/*
 * Sends encrypted task fragments to peers over HTTP and turns the outcome into a FragmentResult. A
 * cached probe of each peer selects one of two paths: the brain path posts the fragment, with its
 * key wrapped for that peer when possible, and reads the result from the reply; the legacy path
 * computes the result here through a handler and also posts a small request to the peer. A
 * transport has to be wired before anything is sent. The transport, key lookup, probe cache and
 * counters share one mutex, which is released before network calls.
 */
#include "velk/brain/remote_dispatch.h"

#include <chrono>

#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/report_text.h"
#include "common/settings.h"
#include "velk/crypto/encryption.h"
#include "velk/crypto/keys.h"

namespace velk::brain {

namespace {

spdlog::logger& remote_dispatch_log() { return common::logger("velk.brain.dispatch"); }

// Uses the steady clock, so a change of the system time cannot distort the duration.
double elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Leaves non-ASCII characters as they are instead of writing them as escapes.
std::string raw_json(const common::Json& v) {
    common::DumpOptions o;
    o.ensure_ascii = false;
    return common::dumps(v, o);
}

// Accepts exactly 64 hex digits, in either case, which is 32 bytes once decoded.
bool is_hex_key(const std::string& s) {
    if (s.size() != 64) return false;
    return s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

}  // namespace

// Wrapping and unwrapping both feed this value into the key derivation, so the two ends need the
// same setting to arrive at the same shared key.
std::string fragment_key_info() {
    return common::setting("VELK_FRAGMENT_KEY_INFO");
}

// Turns the first eight digest bytes into numbers from 0 to 1, so one query id gives the same
// vector each time. A byte of 51 becomes 51 / 255 = 0.2. The cast to unsigned char matters where
// char is signed: a byte of 255 would otherwise count as -1.
common::Json legacy_credit_vector(const std::string& query_id) {
    const std::string digest = common::sha256(query_id);
    common::Json v = common::Json::array();
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<unsigned char>(digest[i]) / 255.0);
    return v;
}

// Encrypts the fragment key under a secret derived from a fresh key pair and the peer's public
// key. The peer can derive the same secret from its own private key and the returned public half.
// The peer key is passed in as raw bytes, while the returned one is hex.
WrappedKey wrap_fragment_key(const std::string& fragment_key, const std::string& peer_public) {
    crypto::KeyPair eph = crypto::generate_exchange_keypair();
    std::string shared = crypto::derive_shared_key(eph.private_key, peer_public, fragment_key_info());
    const auto parts = crypto::encrypt_data(fragment_key, shared);
    crypto::cleanse(shared);
    // The order ciphertext, tag, nonce is a fixed layout that unwrap_fragment_key cuts apart by
    // position, so both must change together.
    return {common::base64_encode(parts.ciphertext + parts.tag + parts.nonce), common::to_hex(eph.public_key)};
}

// The reverse of wrap_fragment_key. Malformed base64 or hex, a short input or a failed decryption
// that throws gives nullopt, so callers have one failure case to handle.
std::optional<std::string> unwrap_fragment_key(const std::string& wrapped_key_b64, const std::string& eph_pubkey_hex,
                                               const std::string& my_private) {
    try {
        const std::string raw = common::base64_decode(wrapped_key_b64);
        // Sizes are unsigned, so without this check the subtraction below would wrap around to a
        // huge length. With a 16-byte tag and a 12-byte nonce, 60 bytes of input would leave 32 of
        // ciphertext.
        if (raw.size() < crypto::GCM_TAG_SIZE + crypto::GCM_NONCE_SIZE) return std::nullopt;
        const std::size_t ct_len = raw.size() - crypto::GCM_TAG_SIZE - crypto::GCM_NONCE_SIZE;
        std::string shared =
            crypto::derive_shared_key(my_private, common::from_hex(eph_pubkey_hex), fragment_key_info());
        std::string key = crypto::decrypt_data(raw.substr(0, ct_len), raw.substr(ct_len, crypto::GCM_TAG_SIZE),
                                               raw.substr(ct_len + crypto::GCM_TAG_SIZE), shared);
        crypto::cleanse(shared);
        return key;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

RemoteDispatcher::RemoteDispatcher(common::Clock clock) : clock_(std::move(clock)) {}

void RemoteDispatcher::wire_transport(const network::HTTPTransport& transport) {
    std::lock_guard lock(mu_);
    transport_ = transport;
}

bool RemoteDispatcher::has_transport() const {
    std::lock_guard lock(mu_);
    return transport_.has_value();
}

// Hands out a copy, so callers can use the network without holding mu_, and a later wire_transport
// does not disturb a call already under way.
std::optional<network::HTTPTransport> RemoteDispatcher::transport() const {
    std::lock_guard lock(mu_);
    return transport_;
}

std::optional<network::RemotePeer> RemoteDispatcher::peer_for_node(const std::string& node_id) const {
    auto t = transport();
    if (!t) return std::nullopt;
    const auto alive = t->get_alive_peers();
    if (alive.empty()) return std::nullopt;
    for (const auto& p : alive) {
        if (p.node_id == node_id) return p;
    }
    return alive[std::hash<std::string>{}(node_id) % alive.size()];
}

void RemoteDispatcher::set_exchange_key_lookup(ExchangeKeyLookup lookup) {
    std::lock_guard lock(mu_);
    key_lookup_ = std::move(lookup);
}

// Asks a peer once and remembers the answer. Without a transport it reports "legacy" and stores
// nothing, so the question stays open.
std::string RemoteDispatcher::detect_peer_capability(const network::RemotePeer& peer) {
    auto t = transport();
    if (!t) return "legacy";
    const double now = clock_();
    {
        std::lock_guard lock(mu_);
        auto it = capabilities_.find(peer.node_id);
        // An entry from a readable reply is used whatever its age, while a failed probe counts
        // only until FAILED_PROBE_TTL_S has passed. A peer that was briefly unreachable is thus
        // not held to be legacy for good.
        if (it != capabilities_.end() && (!it->second.failed || now - it->second.at < FAILED_PROBE_TTL_S)) {
            return it->second.protocol;
        }
    }
    // Runs outside the lock, so a slow peer does not block other callers. Two threads may
    // therefore probe the same peer at once, and the later store wins.
    const auto reply = t->get(peer, "/brain/stats", 3.0);
    Probe probe;
    probe.at = now;
    if (!reply || !reply->is_object()) {
        probe.protocol = "legacy";
        probe.failed = true;
    } else {
        // A peer speaks the brain protocol if its stats carry a "signal_router" key; the value is
        // not looked at.
        probe.protocol = reply->contains("signal_router") ? "brain" : "legacy";
    }
    if (probe.protocol == "brain")
        remote_dispatch_log().info("Peer {} supports brain protocol", peer.node_id);
    else
        remote_dispatch_log().info("Peer {} uses legacy protocol", peer.node_id);
    std::lock_guard lock(mu_);
    capabilities_[peer.node_id] = probe;
    return probe.protocol;
}

common::Json RemoteDispatcher::activation_body(const TaskFragment& fragment, const network::RemotePeer& peer,
                                               const std::optional<std::string>& fragment_key) const {
    common::Json body = common::Json::object();
    body["signal_type"] = "activate";
    body["source_node"] = "cortex";
    body["target_role"] = std::string(role_value(fragment.target_role));
    body["query_id"] = fragment.query_id;
    body["fragment_index"] = fragment.fragment_index;
    body["total_fragments"] = fragment.total_fragments;
    body["encrypted_payload"] = common::base64_encode(fragment.encrypted_data);
    body["key_id"] = fragment.key_id;
    body["required_capability"] = fragment.required_capability;
    ExchangeKeyLookup lookup;
    {
        // The lookup is copied under the lock and called after it, so it may take its time or use
        // this dispatcher without a deadlock.
        std::lock_guard lock(mu_);
        lookup = key_lookup_;
    }
    if (fragment_key && lookup) {
        const auto pub = lookup(peer);
        // A missing or malformed peer key is not an error: the body goes out without a wrapped
        // key, just as when wrapping throws.
        if (pub && is_hex_key(*pub)) {
            try {
                const auto w = wrap_fragment_key(*fragment_key, common::from_hex(*pub));
                // Both fields are set after wrapping has succeeded, since neither is of use to the
                // peer without the other.
                body["wrapped_key"] = w.wrapped_key;
                body["eph_pubkey"] = w.eph_pubkey;
            } catch (const std::exception& e) {
                remote_dispatch_log().debug("Key wrap failed for {}: {} — node will decrypt locally",
                                            peer.node_id, e.what());
            }
        }
    }
    return body;
}

// Expects a wired transport, which dispatch_fragment checks first. The query id, index and node id
// of the result come from the request and the chosen peer, not from the reply, and compute_ms is
// the round trip measured here.
FragmentResult RemoteDispatcher::brain_dispatch(const TaskFragment& fragment, const network::RemotePeer& peer,
                                                const std::optional<std::string>& fragment_key) {
    const common::Json body = activation_body(fragment, peer, fragment_key);
    const auto start = std::chrono::steady_clock::now();
    const auto reply = transport()->post(peer, "/brain/signal/activate", body, 15.0);
    const double ms = elapsed_ms(start);
    FragmentResult r;
    r.fragment_id = fragment.fragment_id;
    r.query_id = fragment.query_id;
    r.fragment_index = fragment.fragment_index;
    r.node_id = peer.node_id;
    r.compute_ms = ms;
    // The order of the tests matters: the status is read only once there is a reply and it is an
    // object.
    const bool rejected = !reply || !reply->is_object() || common::json_text(*reply, "status") == "rejected";
    std::optional<FragmentResult> parsed;
    if (!rejected) {
        try {
            parsed = FragmentResult::from_dict(*reply);
        } catch (const std::exception& e) {
            remote_dispatch_log().debug("Unreadable activation reply from {}: {}", peer.node_id, e.what());
        }
    }
    if (!parsed) {
        {
            std::lock_guard lock(mu_);
            ++errors_;
        }
        remote_dispatch_log().warn("Brain dispatch to {} failed", peer.node_id);
        r.success = false;
        r.error = "Brain dispatch failed";
        return r;
    }
    {
        std::lock_guard lock(mu_);
        // Counts replies that could be read. One that reports success as false still lands here
        // and not in errors_.
        ++brain_;
    }
    if (!parsed->fragment_id.empty()) r.fragment_id = parsed->fragment_id;
    r.encrypted_result = parsed->encrypted_result;
    r.verification_hash = parsed->verification_hash;
    // A reply that leaves out "success" is taken as a success.
    r.success = reply->contains("success") ? parsed->success : true;
    r.error = parsed->error;
    return r;
}

// The result comes from the local handler; the peer's reply affects nothing but the debug log.
// Without a fragment key or a handler there is no local result, and the call ends as a failure
// after the post.
FragmentResult RemoteDispatcher::legacy_dispatch(const TaskFragment& fragment, const network::RemotePeer& peer,
                                                 const std::optional<std::string>& fragment_key,
                                                 const ComputeHandler& handler) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<common::Json> local;
    if (fragment_key && handler) {
        try {
            const auto plain = crypto::decrypt(fragment.encrypted_data, *fragment_key);
            // Throwing here sends a key that does not fit down the same path as unreadable JSON or
            // a failing handler.
            if (!plain) throw std::runtime_error("fragment does not open under its key");
            const common::Json payload = common::parse_json(*plain);
            // The task name comes from the decrypted payload, then from the fragment, and last
            // falls back to "keyword_extract".
            std::string task = common::json_text(payload, "task_type");
            if (task.empty()) task = fragment.task_type;
            if (task.empty()) task = "keyword_extract";
            local = handler(task, common::Json{{"text", common::json_text(payload, "text")}});
        } catch (const std::exception& e) {
            remote_dispatch_log().warn("Legacy compute failed: {}", e.what());
            local.reset();
        }
    }
    // Sent even when the local computation has failed. The peer gets the query id, a vector
    // derived from it and the fragment index, but not the text of the fragment.
    const auto reply = transport()->post(peer, "/node/compute",
                                         {{"query_id", fragment.query_id},
                                          {"input_vector", legacy_credit_vector(fragment.query_id)},
                                          {"noise_seed", fragment.fragment_index}},
                                         10.0);
    const bool remote_ok = reply.has_value();
    FragmentResult r;
    r.fragment_id = fragment.fragment_id;
    r.query_id = fragment.query_id;
    r.fragment_index = fragment.fragment_index;
    r.node_id = peer.node_id;
    // An empty object counts as a failure too, so a handler can signal that it has no result
    // without throwing.
    if (!local || !local->is_object() || local->empty()) {
        {
            std::lock_guard lock(mu_);
            ++errors_;
        }
        r.success = false;
        r.error = "Legacy compute failed";
        return r;
    }
    // The result goes back encrypted under the same key that opened the fragment.
    if (fragment_key) r.encrypted_result = crypto::encrypt(raw_json(*local), *fragment_key);
    r.verification_hash = common::json_text(*local, "verification_hash");
    // Covers the local computation and the post to the peer together.
    r.compute_ms = elapsed_ms(start);
    {
        std::lock_guard lock(mu_);
        ++legacy_;
    }
    remote_dispatch_log().debug("Legacy dispatch to {}: local_ok=True remote_ok={} {}ms", peer.node_id,
                                remote_ok ? "True" : "False", common::fixed_text(r.compute_ms, 0));
    return r;
}

// Returns nullopt when no transport is wired, which tells the caller that nothing was attempted.
// Otherwise a standard exception on either path becomes a result with success set to false.
std::optional<FragmentResult> RemoteDispatcher::dispatch_fragment(const TaskFragment& fragment,
                                                                  const network::RemotePeer& peer,
                                                                  const std::optional<std::string>& fragment_key,
                                                                  const ComputeHandler& compute_handler) {
    if (!has_transport()) return std::nullopt;
    {
        std::lock_guard lock(mu_);
        ++total_;
    }
    try {
        if (detect_peer_capability(peer) == "brain") return brain_dispatch(fragment, peer, fragment_key);
        return legacy_dispatch(fragment, peer, fragment_key, compute_handler);
    } catch (const std::exception& e) {
        // Transport failures never escape: the caller computes the fragment itself.
        {
            std::lock_guard lock(mu_);
            // Both paths return normally after counting a failure of their own, so such a failure
            // is not counted a second time here.
            ++errors_;
        }
        remote_dispatch_log().warn("Dispatch to {} failed: {}", peer.node_id, e.what());
        FragmentResult r;
        r.fragment_id = fragment.fragment_id;
        r.query_id = fragment.query_id;
        r.fragment_index = fragment.fragment_index;
        r.node_id = peer.node_id;
        r.success = false;
        r.error = "Brain dispatch failed";
        return r;
    }
}

// Sends the same fragment to the peers one after another, so the waiting times add up. Results
// keep the order of the peers, and a failed peer leaves a failed result without stopping the rest.
std::vector<FragmentResult> RemoteDispatcher::dispatch_to_multiple(const TaskFragment& fragment,
                                                                   const std::vector<network::RemotePeer>& peers,
                                                                   const std::optional<std::string>& fragment_key,
                                                                   const ComputeHandler& compute_handler) {
    std::vector<FragmentResult> out;
    for (const auto& p : peers) {
        if (auto r = dispatch_fragment(fragment, p, fragment_key, compute_handler)) out.push_back(std::move(*r));
    }
    return out;
}

common::Json RemoteDispatcher::stats() const {
    std::lock_guard lock(mu_);
    common::Json caps = common::Json::object();
    // A failed probe shows up as "legacy" here, with nothing to tell it from a peer that really
    // answered that way.
    for (const auto& [id, p] : capabilities_) caps[id] = p.protocol;
    common::Json d = common::Json::object();
    // The total is raised before the outcome is known, so a report taken during a dispatch can
    // show it ahead of the other three counts.
    d["total_dispatches"] = total_;
    d["brain_dispatches"] = brain_;
    d["legacy_dispatches"] = legacy_;
    d["errors"] = errors_;
    d["peer_capabilities"] = caps;
    return d;
}

// Uses the same keys as stats(), and both have to be changed together to keep the two reports
// alike.
void RemoteDispatcher::write_stats(common::ObjectText& o) const {
    std::lock_guard lock(mu_);
    o.field("total_dispatches", total_)
        .field("brain_dispatches", brain_)
        .field("legacy_dispatches", legacy_)
        .field("errors", errors_);
    o.object("peer_capabilities", [&](common::ObjectText& c) {
        for (const auto& [id, p] : capabilities_) c.field(id, p.protocol);
    });
}

}  // namespace velk::brain
