#include "velk/brain/brain_orchestrator.h"

#include <chrono>

#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/report_text.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/store/reply_provenance.h"
#include "pipeline/brain/v2/store/secret_mask.h"
#include "pipeline/brain/v3/pipeline.h"
#include "velk/brain/brain_ids.h"
#include "velk/chain/ledger.h"
#include "velk/chain/trust_score.h"
#include "velk/compute/tasks.h"
#include "velk/network/p2p.h"

namespace velk::brain {

namespace {

spdlog::logger& brain_orchestrator_log() { return common::logger("velk.brain.orchestrator"); }

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> string_list(const common::Json& d, const char* key) {
    std::vector<std::string> out;
    if (!d.is_object() || !d.contains(key) || !d[key].is_array()) return out;
    for (const auto& v : d[key]) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

double number_or(const common::Json& d, const char* key, double fallback) {
    if (!d.is_object() || !d.contains(key) || !d[key].is_number()) return fallback;
    return d[key].get<double>();
}

}  // namespace

BrainQueryResult::BrainQueryResult() : query_id(short_id()) {}

common::Json BrainQueryResult::to_dict() const {
    common::Json nodes = common::Json::object();
    for (const auto& [id, role] : participating_nodes) nodes[id] = role;
    common::Json rewards = common::Json::object();
    for (const auto& [address, amount] : rewards_distributed) rewards[address] = amount;
    common::Json d = common::Json::object();
    d["query_id"] = query_id;
    d["success"] = success;
    d["fragments_total"] = fragments_total;
    d["fragments_verified"] = fragments_verified;
    d["consensus_reached"] = consensus_reached;
    d["participating_nodes"] = nodes;
    d["rewards_distributed"] = rewards;
    d["total_compute_ms"] = common::py_round(total_compute_ms, 2);
    d["latency_ms"] = common::py_round(latency_ms, 2);
    d["error"] = error;
    return d;
}

BrainOrchestrator::BrainOrchestrator(chain::TrustScoreEngine* trust_engine, chain::Ledger* ledger,
                                     BrainOptions options) {
    resource_limiter = std::make_unique<ResourceLimiter>(options.limits.value_or(ResourceConfig::from_env()),
                                                         options.owner_caps.value_or(OwnerCaps::from_env()),
                                                         std::move(options.limiter_env));
    const bool adaptive = options.adaptive.value_or(common::setting("VELK_ADAPTIVE") != "0");
    if (adaptive) resource_limiter->enable_adaptive();
    tee_manager = std::make_unique<TEEManager>(std::move(options.sgx));
    signal_router.set_geo_shard(&geo_shard);
    answer_engine_ = options.answer_engine ? std::move(options.answer_engine)
                                           : AnswerEngine([](const common::Json& payload) {
                                                 return compute::process_task("brain_answer", payload);
                                             });
    if (trust_engine) wire_trust_engine(trust_engine);
    if (ledger) wire_ledger(ledger);
}

BrainOrchestrator::~BrainOrchestrator() { resource_limiter->disable_adaptive(); }

void BrainOrchestrator::wire_trust_engine(chain::TrustScoreEngine* engine) {
    {
        std::lock_guard lock(mu_);
        trust_engine_ = engine;
    }
    if (engine == nullptr) return;
    verifier.set_trust_callback([engine](const std::string& node_id, double accuracy) {
        engine->update_compute_accuracy(node_id, accuracy >= 0.5);
    });
}

void BrainOrchestrator::wire_ledger(chain::Ledger* ledger) {
    std::lock_guard lock(mu_);
    ledger_ = ledger;
    if (ledger) reward_sink_ = [ledger](const chain::Transaction& tx) { return ledger->submit_tx(tx); };
    else reward_sink_ = nullptr;
}

void BrainOrchestrator::wire_reward_sink(TxSink sink) {
    std::lock_guard lock(mu_);
    reward_sink_ = std::move(sink);
}

void BrainOrchestrator::wire_p2p(network::P2PNetwork& network) {
    network.on_message(network::MessageType::SIGNAL_RESULT, [this](const network::P2PMessage& m) {
        const auto& p = m.payload;
        const common::Json result = p.is_object() && p.contains("result") ? p["result"] : common::Json::object();
        verifier.submit_result(common::json_text(p, "query_id"), common::json_int(p, "fragment_index", 0), m.sender,
                               result, common::json_int(p, "expected_count", 3));
    });
    network.on_message(network::MessageType::SIGNAL_CAPABILITY, [this](const network::P2PMessage& m) {
        const auto& p = m.payload;
        try {
            NodeCapability node;
            node.node_id = m.sender;
            node.role = role_from(common::json_text(p, "role", "spine"));
            node.capabilities = string_list(p, "capabilities");
            node.max_concurrent = common::json_int(p, "max_concurrent", 3);
            node.available_ram_mb = common::json_int(p, "available_ram_mb", 512);
            node.available_cpu_percent = number_or(p, "available_cpu_percent", 30.0);
            node.knowledge_shards = string_list(p, "knowledge_shards");
            register_node(node);
        } catch (const std::exception& e) {
            brain_orchestrator_log().warn("Capability announcement from {} refused: {}", m.sender, e.what());
        }
    });
    network.on_message(network::MessageType::SIGNAL_BRAIN_HEARTBEAT,
                       [this](const network::P2PMessage& m) { signal_router.update_heartbeat(m.sender); });
}

void BrainOrchestrator::wire_transport(const network::HTTPTransport& transport) {
    remote_dispatcher.wire_transport(transport);
}

void BrainOrchestrator::wire_compute_handler(ComputeHandler handler) {
    std::lock_guard lock(mu_);
    compute_handler_ = std::move(handler);
}

common::Json BrainOrchestrator::run_compute(const std::string& task_type, const common::Json& payload) const {
    ComputeHandler handler;
    {
        std::lock_guard lock(mu_);
        handler = compute_handler_;
    }
    if (handler) return handler(task_type, payload);
    return compute::process_task(task_type, payload);
}

std::optional<AttestationResult> BrainOrchestrator::register_node(const NodeCapability& node,
                                                                  const std::optional<HardwareFingerprint>& fingerprint,
                                                                  const std::optional<GeoLocation>& location,
                                                                  int64_t stake, bool self_registered) {
    if (fingerprint) {
        auto r = attestation.attest(node.node_id, *fingerprint, stake);
        if (!r.valid) {
            brain_orchestrator_log().warn("Node {} rejected: {}", node.node_id, r.reason);
            return r;
        }
    }
    if (location) geo_shard.register_node(node.node_id, *location, static_cast<double>(node.trust_score));
    signal_router.register_node(node);
    chain::TrustScoreEngine* trust = nullptr;
    {
        std::lock_guard lock(mu_);
        trust = trust_engine_;
        if (self_registered) self_registered_.insert(node.node_id);
    }
    if (trust) trust->register_node(node.node_id);
    return std::nullopt;
}

std::vector<std::string> BrainOrchestrator::self_registered_nodes() const {
    std::lock_guard lock(mu_);
    return {self_registered_.begin(), self_registered_.end()};
}

common::Json BrainOrchestrator::answer_query(const std::string& query_in, const std::string& session_id) {
    const auto start = std::chrono::steady_clock::now();
    // A secret pasted into the question reaches no peer, fragment, log line or reply.
    const std::string query = pipeline::brain::v2::store::mask_secrets(query_in, "roreze3:" + session_id);
    std::optional<common::Json> answer;
    try {
        common::Json r = answer_engine_({{"text", query}, {"session_id", session_id}});
        if (r.is_object() && r.value("self_contained", false) == true && !common::json_text(r, "answer").empty()) {
            answer = std::move(r);
        }
    } catch (const std::exception& e) {
        brain_orchestrator_log().debug("RorezE3 unavailable: {}", e.what());
    }
    common::Json verification = common::Json::object();
    bool wired = false;
    {
        std::lock_guard lock(mu_);
        wired = static_cast<bool>(compute_handler_);
    }
    const std::size_t active = signal_router.get_active_nodes().size();
    if (active > 0 && wired) {
        for (const char* task : {"keyword_extract", "sentiment_analysis"}) {
            try {
                verification[task] = run_compute(task, {{"text", query}});
            } catch (const std::exception& e) {
                brain_orchestrator_log().debug("Local verification {} failed: {}", task, e.what());
            }
        }
    }
    const double latency = ms_since(start);
    common::Json d = common::Json::object();
    d["query_id"] = short_id();
    if (answer) {
        const auto& a = *answer;
        // Only an answer the gate admits for this question is a success: the engine's no-data reply, an
        // opinion or "please say more", and anything whose source is unknown are said as the failures they
        // are. The gate is the one the engines hand out by, so the route and the chat judge alike.
        const common::Json provenance = a.contains("provenance") && a["provenance"].is_object()
                                            ? a["provenance"]
                                            : common::Json{{"kind", "unknown"}};
        d["success"] = pipeline::brain::v2::reasoning::reply_answers(
            query, common::json_text(a, "answer"), pipeline::brain::v2::store::ReplyProvenance::from_dict(provenance));
        d["answer"] = common::json_text(a, "answer");
        d["confidence"] = number_or(a, "confidence", 0.0);
        d["intent"] = common::json_text(a, "intent");
        d["topic"] = common::json_text(a, "topic");
        d["domain"] = common::json_text(a, "domain");
        d["stages"] = a.contains("stages") && a["stages"].is_array() ? a["stages"] : common::Json::array();
        d["brain_version"] = common::json_text(a, "brain_version", "v3");
        d["self_contained"] = true;
        d["provenance"] = provenance;
        d["distributed_verification"] = verification;
        d["nodes_active"] = active;
        d["latency_ms"] = common::py_round(latency, 2);
        return d;
    }
    const BrainQueryResult dist = process_distributed_query(query);
    std::string intent;
    if (verification.contains("keyword_extract")) {
        const auto topics = string_list(verification["keyword_extract"], "topics");
        if (!topics.empty()) intent = topics.front();
    }
    // The fragments' votes agree on keyword extraction, not on an answer to the question: when the answer
    // engine gave none, the reply says so plainly instead of claiming a verified answer, and is no success
    // (the distributed result keeps its own).
    d["success"] = false;
    d["answer"] = pipeline::brain::v3::no_data_reply();
    d["confidence"] = 0.0;
    d["intent"] = intent;
    d["topic"] = "";
    d["domain"] = "";
    d["brain_version"] = "distributed-only";
    d["self_contained"] = false;
    d["distributed_verification"] = verification;
    d["distributed_result"] = dist.to_dict();
    d["nodes_active"] = active;
    d["latency_ms"] = common::py_round(latency, 2);
    return d;
}

FragmentResult BrainOrchestrator::process_fragment_locally(const TaskFragment& fragment, const std::string& node_id) {
    FragmentResult r;
    r.fragment_id = fragment.fragment_id;
    r.query_id = fragment.query_id;
    r.fragment_index = fragment.fragment_index;
    r.node_id = node_id;
    std::optional<common::Json> plain;
    try {
        plain = fragment_engine.decrypt_fragment(fragment);
    } catch (const std::exception& e) {
        brain_orchestrator_log().warn("Unreadable fragment {}: {}", fragment.fragment_id, e.what());
    }
    if (!plain || !plain->is_object()) {
        r.success = false;
        r.error = "Failed to decrypt fragment";
        return r;
    }
    std::string task = common::json_text(*plain, "task_type");
    if (task.empty()) task = fragment.task_type;
    if (task.empty()) task = "keyword_extract";
    const auto start = std::chrono::steady_clock::now();
    const common::Json result = run_compute(task, {{"text", common::json_text(*plain, "text")}});
    r.compute_ms = ms_since(start);
    auto sealed = fragment_engine.encrypt_result(fragment.query_id, fragment.fragment_index, result);
    if (!sealed) {
        r.success = false;
        r.error = "Failed to encrypt result";
        return r;
    }
    r.encrypted_result = std::move(*sealed);
    r.verification_hash = common::sha256_hex(common::json_text(result, "verification_hash")).substr(0, 16);
    return r;
}

std::optional<FragmentResult> BrainOrchestrator::process_incoming_signal(const NeuralSignal& signal) {
    if (!resource_limiter->can_accept_task()) {
        brain_orchestrator_log().info("Rejected signal {}: resource limit", signal.signal_id);
        return std::nullopt;
    }
    // Activations without an id still hold a slot each, so they cannot pass the task limit together.
    const std::string slot = signal.signal_id.empty() ? "anon-" + short_id() : signal.signal_id;
    if (!resource_limiter->acquire_slot(slot)) return std::nullopt;
    struct Release {
        ResourceLimiter& limiter;
        const std::string& slot;
        ~Release() { limiter.release_slot(slot); }
    } release{*resource_limiter, slot};
    TaskFragment f;
    f.fragment_id = signal.signal_id;
    f.query_id = signal.query_id;
    f.fragment_index = signal.fragment_index;
    f.total_fragments = signal.total_fragments;
    f.encrypted_data = signal.encrypted_payload;
    f.key_id = signal.key_id;
    f.target_role = signal.target_role;
    f.required_capability = signal.required_capability;
    return process_fragment_locally(f, "local");
}

common::Json BrainOrchestrator::stats() const {
    common::Json d = common::Json::object();
    d["queries_processed"] = queries_processed_.load();
    d["queries_failed"] = queries_failed_.load();
    d["signal_router"] = signal_router.stats();
    d["fragment_engine"] = fragment_engine.stats();
    d["verifier"] = verifier.stats();
    d["reward_engine"] = reward_engine.stats();
    d["resource_limiter"] = resource_limiter->stats();
    d["remote_dispatch"] = remote_dispatcher.stats();
    d["attestation"] = attestation.stats();
    d["geo_shard"] = geo_shard.stats();
    d["sig_aggregator"] = sig_aggregator.stats();
    d["commit_reveal"] = commit_reveal.stats();
    d["challenge_mgr"] = challenge_mgr.stats();
    d["proof_verifier"] = proof_verifier.stats();
    d["erasure_coding"] = erasure_coder.stats();
    d["tee"] = tee_manager->stats();
    return d;
}

void BrainOrchestrator::write_stats(common::ObjectText& o) const {
    o.field("queries_processed", queries_processed_.load()).field("queries_failed", queries_failed_.load());
    auto part = [&o](common::Key key, const auto& component) {
        o.object(key, [&](common::ObjectText& p) { component.write_stats(p); });
    };
    part("signal_router", signal_router);
    part("fragment_engine", fragment_engine);
    part("verifier", verifier);
    part("reward_engine", reward_engine);
    part("resource_limiter", *resource_limiter);
    part("remote_dispatch", remote_dispatcher);
    part("attestation", attestation);
    part("geo_shard", geo_shard);
    part("sig_aggregator", sig_aggregator);
    part("commit_reveal", commit_reveal);
    part("challenge_mgr", challenge_mgr);
    part("proof_verifier", proof_verifier);
    part("erasure_coding", erasure_coder);
    part("tee", *tee_manager);
}

}  // namespace velk::brain
