#pragma once
// The cortex of the distributed brain. Answers brain queries local-first (the compact answer engine through
// the "brain_answer" task) or distributed (fragment, route by role, dispatch to peers or compute here, vote
// by hash, reward, assemble); is the worker side of the brain protocol; and owns the brain layer's other
// components so the routes and the self test can reach them.
//
// Built once by the six-step orchestrator (and once per self-test run). Every public method is safe from
// any thread; several queries may run at once. Components are created by the constructor and live as long
// as the orchestrator.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "velk/brain/attestation.h"
#include "velk/brain/erasure_coding.h"
#include "velk/brain/fragment.h"
#include "velk/brain/geo_shard.h"
#include "velk/brain/remote_dispatch.h"
#include "velk/brain/resource_limiter.h"
#include "velk/brain/reward.h"
#include "velk/brain/signal.h"
#include "velk/brain/tee_interface.h"
#include "velk/brain/verifiable_compute.h"
#include "velk/brain/verifier.h"
#include "velk/crypto/bls_aggregate.h"

namespace common {
class ObjectText;
}

namespace velk::chain {
class Ledger;
class TrustScoreEngine;
}  // namespace velk::chain
namespace velk::network {
class P2PNetwork;
}

namespace velk::brain {

struct BrainQueryResult {
    std::string query_id;  // default: a fresh short id
    bool success = false;
    int64_t fragments_total = 0;
    int64_t fragments_verified = 0;
    bool consensus_reached = false;
    common::Json assembled_parts = common::Json::array();  // not in the map form
    std::vector<std::pair<std::string, std::string>> participating_nodes;  // node id -> role value
    RewardMap rewards_distributed;
    double total_compute_ms = 0.0;
    double latency_ms = 0.0;
    std::string error;

    BrainQueryResult();
    common::Json to_dict() const;
};

// The answer engine's entry: {"text", "session_id"} -> the "brain_answer" task result.
using AnswerEngine = std::function<common::Json(const common::Json& payload)>;

struct BrainOptions {
    // Adaptive resource mode; default: on unless VELK_ADAPTIVE is "0".
    std::optional<bool> adaptive;
    // The limiter's limits; default: the owner's settings from the environment.
    std::optional<ResourceConfig> limits;
    std::optional<OwnerCaps> owner_caps;
    LimiterEnvironment limiter_env;
    // Default: the "brain_answer" task processor.
    AnswerEngine answer_engine;
    // Default: the real SGX detection.
    std::unique_ptr<TEEEnclaveBase> sgx;
};

class BrainOrchestrator {
  public:
    static constexpr int64_t QUERY_COST_UKERIT = 1000000;
    static constexpr std::size_t MAX_DISPATCH_THREADS = 12;

    explicit BrainOrchestrator(chain::TrustScoreEngine* trust_engine = nullptr, chain::Ledger* ledger = nullptr,
                               BrainOptions options = {});
    ~BrainOrchestrator();
    BrainOrchestrator(const BrainOrchestrator&) = delete;
    BrainOrchestrator& operator=(const BrainOrchestrator&) = delete;

    // Wiring: done once after construction, before queries run. Non-owning pointers must outlive this.
    void wire_trust_engine(chain::TrustScoreEngine* engine);
    void wire_ledger(chain::Ledger* ledger);
    // Rewards go through `sink` instead of a ledger (tests, or a ledger behind another interface).
    void wire_reward_sink(TxSink sink);
    void wire_p2p(network::P2PNetwork& network);
    void wire_transport(const network::HTTPTransport& transport);
    void wire_compute_handler(ComputeHandler handler);

    // Nothing on success, else the attestation's rejection. `self_registered` marks nodes this node registers
    // itself (its simulated nodes, its own registration): only those are renewed by the heartbeat loop and
    // paid for fragments computed here. Throws RegistryFullError when a registry is full.
    std::optional<AttestationResult> register_node(const NodeCapability& node,
                                                   const std::optional<HardwareFingerprint>& fingerprint = {},
                                                   const std::optional<GeoLocation>& location = {},
                                                   int64_t stake = 0, bool self_registered = false);
    std::vector<std::string> self_registered_nodes() const;

    common::Json answer_query(const std::string& query, const std::string& session_id = "");
    // Never throws.
    BrainQueryResult process_distributed_query(const std::string& query, const std::string& intent = "",
                                               int64_t sensitivity = 1,
                                               FragmentStrategy strategy = FragmentStrategy::KEYWORD);
    // Nothing when the node refuses the work (resource limits).
    std::optional<FragmentResult> process_incoming_signal(const NeuralSignal& signal);
    // Processes a fragment on this node as `node_id`.
    FragmentResult process_fragment_locally(const TaskFragment& fragment, const std::string& node_id);

    // {"queries_processed", "queries_failed", then each component's stats under its key}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

    // Components, created in this order.
    FragmentationEngine fragment_engine{true};
    SignalRouter signal_router;
    RedundantVerifier verifier{2.0 / 3.0};
    BrainRewardEngine reward_engine;
    std::unique_ptr<ResourceLimiter> resource_limiter;
    RemoteDispatcher remote_dispatcher;
    AttestationRegistry attestation;
    GeoShardManager geo_shard;
    crypto::SignatureAggregator sig_aggregator;
    CommitRevealManager commit_reveal;
    ChallengeManager challenge_mgr;
    ComputationProofVerifier proof_verifier;
    ErasureCoder erasure_coder{2};
    std::unique_ptr<TEEManager> tee_manager;

  private:
    struct DispatchOutcome {
        std::optional<FragmentResult> result;
        bool computed_by_node = false;  // the routed node itself returned it over the brain protocol
    };
    DispatchOutcome dispatch_to_node(const TaskFragment& fragment, const std::string& node_id);
    common::Json run_compute(const std::string& task_type, const common::Json& payload) const;
    void run_distributed(BrainQueryResult& result, const std::string& query, const std::string& intent,
                         int64_t sensitivity, FragmentStrategy strategy);
    void cleanup(const std::string& query_id);

    AnswerEngine answer_engine_;
    mutable std::mutex mu_;  // guards the wiring below and self_registered_
    chain::TrustScoreEngine* trust_engine_ = nullptr;
    chain::Ledger* ledger_ = nullptr;
    TxSink reward_sink_;
    ComputeHandler compute_handler_;
    std::set<std::string> self_registered_;
    std::atomic<int64_t> queries_processed_{0};
    std::atomic<int64_t> queries_failed_{0};
};

}  // namespace velk::brain
