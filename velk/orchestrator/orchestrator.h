#pragma once
// VELKOrchestrator: the node's root object. It builds the ledger stack (store, ledger, consensus, coin
// manager, provenance, node manager, sharder, encryption, token book, trust engine, peer network),
// initialises the small local test network and runs the paid six-step chain query.
//
// Owned by the API for the life of the process. process_query may be called from several worker threads:
// the ledger objects guard themselves and the query counters take the orchestrator's own lock.
// The distributed-brain orchestrator (`brain`) is built with the ledger stack; its signature aggregator is
// the one consensus uses, and health reports its stats.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "velk/chain/consensus.h"
#include "velk/chain/kerit.h"
#include "velk/chain/ledger.h"
#include "velk/chain/provenance.h"
#include "velk/chain/token.h"
#include "velk/chain/trust_score.h"
#include "velk/crypto/bls_aggregate.h"
#include "velk/crypto/encryption_manager.h"
#include "velk/matrix/sharding.h"
#include "velk/network/p2p.h"
#include "velk/node/node_manager.h"
#include "velk/persistence/persistence.h"

namespace velk::brain {
class BrainOrchestrator;
}

namespace velk::orchestrator {

struct QueryResult {
    std::string query_id;
    bool success = false;
    std::string answer;
    double confidence = 0.0;
    double latency_ms = 0.0;
    std::string provenance_hash;
    std::optional<int64_t> block_index;
    std::optional<int64_t> kerit_cost;  // 0.0 in the map form until step 1 has locked it
    std::vector<std::string> nodes_used;
    common::Json steps = common::Json::array();
    std::string error;

    common::Json to_dict() const;
};

// The 24-value query vector: the first 24 bytes of SHA-256 of the text, each divided by 255.0.
std::vector<double> query_vector(const std::string& query_text);

class VELKOrchestrator {
public:
    // `data_dir` empty: the node's data folder. The store file is "velk_chain.db" inside it.
    explicit VELKOrchestrator(std::filesystem::path data_dir = {});
    ~VELKOrchestrator();
    VELKOrchestrator(const VELKOrchestrator&) = delete;
    VELKOrchestrator& operator=(const VELKOrchestrator&) = delete;

    common::Json initialize(int num_nodes = 5);
    // Never throws. The answer is the one the node's answer engine gives through the "brain_answer" task,
    // which judges it with the answer gate; the query (its secrets masked) is what reaches the engine, the
    // chain and the provenance log. `brain_answer`, when given and non-empty, is recorded as supplied, and
    // taken only when it is that admitted answer. Without an answer nothing is locked, paid or recorded:
    // `success` is false, `answer` is the no-data reply and `error` says why. `loan`: the wallet key the
    // asker sent with this query, which signs this query's lock and payout alone.
    QueryResult process_query(const std::string& query_text, const std::string& user = "test_user",
                              bool uses_llm = false,
                              const std::optional<std::string>& brain_answer = std::nullopt,
                              const chain::KeritManager::KeyLoan* loan = nullptr);
    // What answers a chain query: given the "brain_answer" payload ({text, session_id}), the task's result
    // map (`success`, `answer`, ...). The compute task by default; tests give their own. Set before queries run.
    using AnswerSource = std::function<common::Json(const common::Json& payload)>;
    void set_answer_source(AnswerSource source);
    bool verify_provenance(const std::string& query_id, const std::string& query_text,
                           const std::string& answer_text) const;
    common::Json run_cognitive_tests();
    common::Json health() const;
    // The text of health() as compact JSON (non-ASCII written raw), key for key and value for value, written
    // straight from each component's figures (write_stats) without assembling the report's tree; only the
    // ledger's eight published totals still pass through a small one. What the matrix sharding reports is
    // fixed once initialize() has sharded the matrix, so its text is kept from then on. Takes no lock that
    // is held across a file, SQL, a store write or the network, so the API may answer it on its I/O thread.
    std::string health_text() const;
    common::Json stats() const { return health(); }
    bool initialized() const;

    // The compute handler the brain layer calls: process_task of the compute processors.
    static common::Json compute_handler(const std::string& task_type, const common::Json& payload);

    // The ledger stack, in construction order.
    std::unique_ptr<persistence::VELKPersistence> persistence;
    std::unique_ptr<chain::Ledger> ledger;
    std::unique_ptr<chain::BFTConsensus> consensus;
    std::unique_ptr<chain::KeritManager> kerit;
    std::unique_ptr<chain::ProvenanceLog> provenance;
    std::unique_ptr<node::NodeManager> node_manager;
    std::unique_ptr<matrix::MatrixSharder> sharder;
    std::optional<matrix::Matrix> test_matrix;
    std::unique_ptr<crypto::EncryptionManager> encryption;
    std::unique_ptr<chain::TokenManager> token_manager;
    std::unique_ptr<chain::TrustScoreEngine> trust_engine;
    std::unique_ptr<network::P2PNetwork> p2p_network;
    // The distributed brain, given the trust engine and the ledger.
    std::unique_ptr<brain::BrainOrchestrator> brain;
    // Merkle aggregate of each block's votes: the brain's own aggregator.
    crypto::SignatureAggregator* sig_aggregator = nullptr;

private:
    mutable std::mutex mu_;  // guards the counters, the initialised flag, sharding_text_ and answer_source_
    AnswerSource answer_source_;
    int64_t total_queries_ = 0;
    double total_latency_ms_ = 0.0;
    bool initialized_ = false;
    std::string sharding_text_;  // the sharder's stats as text once the matrix is sharded ("" before)

    void run_steps(QueryResult& result, const std::string& query_text, const std::string& user, bool uses_llm,
                   const std::optional<std::string>& brain_answer, const std::string& answer, double started,
                   const chain::KeritManager::KeyLoan* loan);
    // The admitted answer to the (masked) query, or nothing with `result` saying why.
    std::optional<std::string> gated_answer(QueryResult& result, const std::string& query, const std::string& user,
                                            const std::optional<std::string>& brain_answer);
    void after_success(double latency_ms);
    // Runs consensus rounds until the transaction of type `last` of query `query_id` is in a block, whoever's
    // round mined it, and returns that block's index; nothing when it left the pending list without
    // reaching a block, or the rounds keep failing. `height_before`: the chain height before the query's
    // first transaction.
    std::optional<int64_t> block_of_query(const std::string& query_id, chain::TxType last, int64_t height_before);
};

}  // namespace velk::orchestrator
