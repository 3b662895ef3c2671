/*
 * Runs a query from the asker's text to a paid, recorded and chained answer, and reports the
 * health of the parts involved. The constructor builds and wires the components, and initialize
 * then fills them with simulated nodes, shards and a funded test account. A query is first masked
 * and put to the answer gate; only an admitted answer goes on to the coin lock, routing,
 * computation, payout, provenance record and consensus round. The mutex mu_ guards the flag, the
 * counters, the answer source and the cached sharding text, and the query path copies these out
 * before it calls a component.
 */
#include "velk/orchestrator/orchestrator.h"

#include <algorithm>
#include <chrono>

#include "common/clock.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/random.h"
#include "common/report_text.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/secret_mask.h"
#include "pipeline/brain/v3/pipeline.h"
#include "velk/brain/brain_orchestrator.h"
#include "velk/compute/tasks.h"
#include "velk/config.h"

namespace velk::orchestrator {
namespace {

spdlog::logger& orchestrator_log() { return common::logger("velk.orchestrator"); }

double ms_since(double start) { return (common::now() - start) * 1000.0; }

// Builds a random version 4 UUID. The high four bits of byte 6 become the version and the top two
// bits of byte 8 the variant, so 0xff turns into 0x4f and 0xbf. The 32 hex digits are then cut as
// 8-4-4-4-12.
std::string uuid4() {
    std::string b = common::random_bytes(16);
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
    std::string h = common::to_hex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// The report's own writer options: compact, non-ASCII raw, as the API answers.
const common::DumpOptions& report_options() {
    // Built once, on first use; C++ makes this initialisation thread-safe, so concurrent health
    // calls can share the object.
    static const common::DumpOptions o = [] {
        common::DumpOptions d;
        d.ensure_ascii = false;
        d.compact = true;
        return d;
    }();
    return o;
}

// Gives the fields common to the compute steps; run_steps adds the step's own figures to the
// returned object before storing it.
common::Json step_record(int n, const char* name, double elapsed_ms) {
    return {{"step", n}, {"name", name}, {"elapsed_ms", common::py_round(elapsed_ms, 2)}};
}

}  // namespace

// Rounding happens only in this output, so the members keep full precision. A query without a
// block gives null for block_index, while one that was never charged gives a cost of 0.0.
common::Json QueryResult::to_dict() const {
    common::Json nodes = common::Json::array();
    for (const auto& n : nodes_used) nodes.push_back(n);
    return {{"query_id", query_id},
            {"success", success},
            {"answer", answer},
            {"confidence", common::py_round(confidence, 4)},
            {"latency_ms", common::py_round(latency_ms, 2)},
            {"provenance_hash", provenance_hash},
            {"block_index", block_index ? common::Json(*block_index) : common::Json(nullptr)},
            {"kerit_cost", kerit_cost ? common::Json(*kerit_cost) : common::Json(0.0)},
            {"nodes_used", nodes},
            {"steps", steps},
            {"error", error}};
}

std::vector<double> query_vector(const std::string& query_text) {
    std::string digest = common::sha256(query_text);
    std::vector<double> v;
    for (std::size_t i = 0; i < 24; ++i) v.push_back(static_cast<unsigned char>(digest[i]) / 255.0);
    return v;
}

// Construction order follows the dependencies: persistence comes first because the ledger and the
// provenance log take a pointer to it, and the ledger comes before the parts that take a reference
// to it. The brain is built after the trust engine and the ledger for the same reason.
VELKOrchestrator::VELKOrchestrator(std::filesystem::path data_dir) {
    if (data_dir.empty()) data_dir = common::node_data_dir();
    persistence = std::make_unique<persistence::VELKPersistence>(data_dir / "velk_chain.db");
    ledger = std::make_unique<chain::Ledger>(data_dir, persistence.get());
    consensus = std::make_unique<chain::BFTConsensus>(*ledger);
    kerit = std::make_unique<chain::KeritManager>(*ledger);
    provenance = std::make_unique<chain::ProvenanceLog>(persistence.get());
    node_manager = std::make_unique<node::NodeManager>(*ledger);
    sharder = std::make_unique<matrix::MatrixSharder>(static_cast<int>(NUM_SHARDS), SHARD_OVERLAP);
    encryption = std::make_unique<crypto::EncryptionManager>();
    token_manager = std::make_unique<chain::TokenManager>();
    token_manager->initialize();
    trust_engine = std::make_unique<chain::TrustScoreEngine>();
    p2p_network = std::make_unique<network::P2PNetwork>(network::P2PNode("orchestrator", "localhost:8090"));
    brain = std::make_unique<brain::BrainOrchestrator>(trust_engine.get(), ledger.get());
    brain->wire_p2p(*p2p_network);
    // The brain works over the node manager's own HTTP transport instead of opening a second one.
    if (auto transport = node_manager->transport()) brain->wire_transport(*transport);
    brain->wire_compute_handler(&VELKOrchestrator::compute_handler);
    // Points into the brain object, which owns the aggregator, so the pointer is valid only as
    // long as that brain exists. Consensus gets the same aggregator, so both work on one set of
    // signatures.
    sig_aggregator = &brain->sig_aggregator;
    consensus->wire_sig_aggregator(sig_aggregator);
}

VELKOrchestrator::~VELKOrchestrator() = default;

bool VELKOrchestrator::initialized() const {
    std::lock_guard<std::mutex> lock(mu_);
    return initialized_;
}

// The same task processor serves the brain's compute calls and, when no answer source is set, the
// answer gate.
common::Json VELKOrchestrator::compute_handler(const std::string& task_type, const common::Json& payload) {
    return compute::process_task(task_type, payload);
}

// Sets up nodes, validators, channels, brain roles and shards on every start, whether or not the
// store holds data. Only the funding of the test account with its first round, and the reloading
// of the counters, depend on that.
common::Json VELKOrchestrator::initialize(int num_nodes) {
    const double start = common::now();
    // Read before the steps below write to the same store; asked later, a fresh store could look
    // like a restored one.
    const bool restored = persistence->has_data();

    auto ids = node_manager->init_simulated_nodes(num_nodes);
    for (const auto& id : ids) {
        // Each simulated node is entered in consensus, the trust engine, encryption and the brain
        // under the same id, so the parts can refer to it alike.
        consensus->register_validator(id, chain::DEFAULT_VALIDATOR_STAKE);
        trust_engine->register_node(id);
    }
    // Both ends are registered before the channel between them is set up. Channels run only from
    // the orchestrator to each node, not between nodes.
    encryption->register_node("orchestrator");
    for (const auto& id : ids) {
        encryption->register_node(id);
        encryption->establish_channel("orchestrator", id);
    }

    for (std::size_t i = 0; i < ids.size(); ++i) {
        brain::NodeCapability cap;
        cap.node_id = ids[i];
        // Every third node, starting with the first, holds memory and the others think: with five
        // nodes, 0 and 3 are MEMORY and 1, 2 and 4 are THINKING.
        cap.role = i % 3 == 0 ? brain::NodeRole::MEMORY : brain::NodeRole::THINKING;
        cap.capabilities = brain::required_capabilities(cap.role);
        cap.trust_score = 500;
        cap.compute_accuracy = 500;
        brain->register_node(cap, {}, {}, 0, /*self_registered=*/true);
    }

    test_matrix = matrix::MatrixSharder::create_test_matrix(24, 24);
    auto shards = sharder->shard_matrix(*test_matrix);
    for (const auto& n : node_manager->get_active_nodes()) {
        // A node whose shard id has no part, or an empty one, is left without a load.
        auto it = shards.find(n.shard_id);
        if (it != shards.end() && !it->second.empty()) node_manager->load_shard(n.node_id, it->second);
    }
    // The reference is the same set of shards the nodes were just given. The cognitive tests judge
    // nodes by it, so a change to the matrix must reach both places.
    node_manager->set_reference_shards(shards);
    // Written to text here, outside the lock, and stored below so that health_text need not build
    // it again for each report.
    std::string sharding = common::dumps(sharder->stats(), report_options());

    if (!restored) {
        ledger->create_account("test_user", "user");
        // The amount is converted to the ledger's small unit, giving 10,000 KERIT. A refusal is
        // only logged, and start-up goes on with whatever balance the account has.
        auto r = ledger->submit_tx(
            chain::Transaction(chain::TxType::TRANSFER, "treasury", "test_user", 10'000LL * UKERIT_PER_KERIT));
        if (!r.ok) orchestrator_log().warn("test account funding refused: {}", r.message);
        try {
            // Closes a first block over the waiting transactions. A failure is logged and does not
            // stop initialisation.
            consensus->run_round();
        } catch (const std::exception& e) {
            orchestrator_log().error("initial consensus round failed: {}", e.what());
        }
    }
    persistence->save_meta("last_init", {{"nodes", num_nodes}, {"timestamp", common::now()}, {"restored", restored}});

    {
        std::lock_guard<std::mutex> lock(mu_);
        // Set only after the components are filled, and under one lock with the counters, so a
        // reader that sees the flag also sees the restored figures.
        initialized_ = true;
        sharding_text_ = std::move(sharding);
        if (restored) {
            common::Json qs = persistence->load_meta("query_stats", common::Json::object());
            if (qs.is_object()) {
                // after_success stores these at every tenth query, so a restart after 57 counted
                // queries resumes from 50.
                total_queries_ = qs.value("total_queries", int64_t{0});
                total_latency_ms_ = qs.value("total_latency_ms", 0.0);
            }
        }
    }
    const std::size_t rows = test_matrix->size();
    // The first row is read only when there is one; an empty matrix is reported as 0x0.
    const std::size_t cols = rows ? (*test_matrix)[0].size() : 0;
    return {{"status", restored ? "restored" : "initialized"},
            {"nodes", ids.size()},
            {"validators", consensus->validator_count()},
            {"matrix_size", std::to_string(rows) + "x" + std::to_string(cols)},
            {"shards", sharder->stats()["num_shards"]},
            {"test_user_balance", ledger->get_balance("test_user")},
            {"chain_height", ledger->chain_height()},
            {"elapsed_ms", common::py_round(ms_since(start), 2)},
            {"restored", restored},
            {"persisted_blocks", persistence->block_count()},
            {"persisted_provenance", persistence->provenance_count()}};
}

// Turns an exception from the steps into a failed result, so the caller gets the query id and the
// steps reached so far. The gate runs before run_steps: a query without an admitted answer costs
// nothing and leaves no route or provenance entry.
QueryResult VELKOrchestrator::process_query(const std::string& query_text, const std::string& user,
                                            bool uses_llm, const std::optional<std::string>& brain_answer,
                                            const chain::KeritManager::KeyLoan* loan) {
    QueryResult result;
    result.query_id = uuid4();
    const double started = common::now();
    try {
        // A secret pasted into the query reaches neither the engine, the chain nor the provenance log.
        const std::string query = pipeline::brain::v2::store::mask_secrets(query_text, "chain:" + user);
        const std::optional<std::string> answer = gated_answer(result, query, user, brain_answer);
        if (!answer) {
            result.latency_ms = ms_since(started);
            return result;
        }
        run_steps(result, query, user, uses_llm, brain_answer, *answer, started, loan);
    } catch (const std::exception& e) {
        result.error = e.what();
        result.latency_ms = ms_since(started);
        result.success = false;
    }
    return result;
}

// Takes effect for later queries; one that has already copied the old source finishes with it.
void VELKOrchestrator::set_answer_source(AnswerSource source) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_source_ = std::move(source);
}

std::optional<std::string> VELKOrchestrator::gated_answer(QueryResult& result, const std::string& query,
                                                          const std::string& user,
                                                          const std::optional<std::string>& brain_answer) {
    // Copied under the lock and called after it is released, so a slow answer source does not
    // block other queries or health reports.
    AnswerSource source;
    {
        std::lock_guard<std::mutex> lock(mu_);
        source = answer_source_;
    }
    const common::Json payload = {{"text", query}, {"session_id", "chain:" + user}};
    common::Json task;
    try {
        // Without a configured source the built-in brain_answer task is used, with the same
        // payload.
        task = source ? source(payload) : compute::process_task("brain_answer", payload);
    } catch (const std::exception& e) {
        orchestrator_log().warn("chain query answer failed: {}", e.what());
        // An empty object fails the admission test below, so an exception from the source ends as
        // an ordinary refusal.
        task = common::Json::object();
    }
    const std::string answer = task.is_object() && task.contains("answer") && task["answer"].is_string()
                                   ? task["answer"].get<std::string>()
                                   : std::string();
    // Three things must hold: the task returned an object, it reports success, and its answer is
    // more than white space. A missing or non-string answer was already turned into an empty
    // string.
    const bool admitted = task.is_object() && task.value("success", false) == true && !common::strip(answer).empty();
    const auto no_answer = [&](std::string why) -> std::optional<std::string> {
        // The node's own no-data reply, never a refused text, and quoting nothing of the query.
        result.answer = pipeline::brain::v3::no_data_reply();
        result.error = std::move(why);
        result.success = false;
        return std::nullopt;
    };
    if (!admitted) return no_answer("No answer: the node holds no answer for this query");
    // A supplied answer is only the caller's word: it is taken when it is the answer the gate admitted.
    if (brain_answer && !brain_answer->empty()) {
        // The supplied text is masked before the comparison, so a secret in it is not compared in
        // the clear. Outer white space is ignored: " rain " matches "rain". The gate's own text is
        // returned even on a match, so the supplied wording is never what gets hashed or stored.
        const std::string supplied = pipeline::brain::v2::store::get_secret_masker().mask_known(
            pipeline::brain::v2::store::mask_secrets(*brain_answer));
        if (common::strip(supplied) != common::strip(answer))
            return no_answer("brain_answer refused: it is not the answer the node admits for this query");
    }
    return answer;
}

namespace {

// Matches on type as well as query id, because a query's lock and unlock transactions carry the
// same id. Transactions whose data is not an object are passed over.
bool holds_query_tx(const std::vector<chain::Transaction>& txs, chain::TxType type,
                    const std::string& query_id) {
    return std::any_of(txs.begin(), txs.end(), [&](const chain::Transaction& tx) {
        return tx.tx_type == type && tx.data.is_object() &&
               tx.data.value("query_id", std::string()) == query_id;
    });
}

}  // namespace

// Runs rounds until the query's last transaction is found in a block, and returns that block's
// index. The result is empty when the transaction is neither in a block nor pending, or still
// waits after eight rounds. height_before must be read before the lock is submitted, since older
// blocks are not searched.
std::optional<int64_t> VELKOrchestrator::block_of_query(const std::string& query_id, chain::TxType last,
                                                        int64_t height_before) {
    // Callers run rounds at once, and any round takes every pending transaction that fits: the query's
    // last transaction may be in this call's block, in one another caller's round closed first (this
    // round then finds it gone from the pending list), or still pending when more waited than one block
    // holds.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        const std::optional<chain::Block> block = consensus->run_round();
        if (block && holds_query_tx(block->transactions, last, query_id)) return block->index;
        const int64_t height = ledger->chain_height();
        // Looks only at blocks added since the query began: with height_before 10 and height 12 it
        // asks for two blocks, starting at 11.
        for (const chain::Block& b : ledger->get_blocks(height_before + 1, height - height_before))
            if (holds_query_tx(b.transactions, last, query_id)) return b.index;
        // Another round helps only while the transaction is still in the pending list.
        if (!holds_query_tx(ledger->pending_transactions(), last, query_id)) return std::nullopt;
    }
    return std::nullopt;
}

// Fills the result step by step, so a stop midway leaves the finished steps visible. The success
// flag is set only at the very end, after a payout that went through.
void VELKOrchestrator::run_steps(QueryResult& result, const std::string& query_text, const std::string& user,
                                 bool uses_llm, const std::optional<std::string>& brain_answer,
                                 const std::string& answer, double started,
                                 const chain::KeritManager::KeyLoan* loan) {
    // 1. Lock the asker's coin.
    double t = common::now();
    // Every block that can hold this query's transactions comes after this one.
    const int64_t height_before = ledger->chain_height();
    const std::string query_hash = common::sha256_hex(query_text);
    // Nothing has been routed, computed or recorded yet, so a refused lock can simply return with
    // its message.
    auto lock = kerit->lock_for_query(result.query_id, user, query_hash, uses_llm, loan);
    if (!lock.ok) {
        result.error = "Step 1 failed: " + lock.message;
        return;
    }
    // Set after the lock succeeded; a refused query therefore reports a cost of 0.0.
    result.kerit_cost = chain::KeritManager::get_query_cost(uses_llm);
    auto s1 = step_record(1, "query_lock", ms_since(t));
    s1["detail"] = lock.message;
    result.steps.push_back(s1);

    // 2. Route to one node per shard and encrypt the query for each.
    t = common::now();
    // The route is stored under the query id. dispatch_compute looks it up by that id, and
    // complete_query removes it after the payout and the record.
    result.nodes_used = node_manager->route_query(result.query_id);
    int encrypted = 0;
    for (const auto& id : result.nodes_used) {
        // A node for which encryption fails is left out of this count but stays in the route.
        if (encryption->encrypt_query(query_text, result.query_id, "orchestrator", id)) ++encrypted;
    }
    const auto vec = query_vector(query_text);
    auto s2 = step_record(2, "brain_route", ms_since(t));
    s2["nodes_selected"] = result.nodes_used.size();
    s2["encrypted"] = encrypted;
    result.steps.push_back(s2);

    // 3. Compute.
    t = common::now();
    const auto now_ms = static_cast<uint64_t>(common::now() * 1000.0);
    // The noise seed is the clock in milliseconds modulo 100,000, so it lies between 0 and 99,999:
    // 1,234,567 gives 34,567. Repeating a query can therefore use different noise.
    auto partials = node_manager->dispatch_compute(result.query_id, vec, now_ms % 100'000);
    auto s3 = step_record(3, "node_compute", ms_since(t));
    s3["nodes_computed"] = partials.size();
    result.steps.push_back(s3);

    // 4. Assemble.
    t = common::now();
    std::map<int, std::vector<double>> by_shard;
    for (const auto& [key, values] : partials) {
        // Partials are keyed by node, but reassembly needs shard numbers. Keys that name no local
        // node, such as the "remote:" ones, find nothing here and do not enter the assembled
        // vector.
        if (auto n = node_manager->get_node(key)) by_shard[n->shard_id] = values;
    }
    auto assembled = sharder->reassemble(by_shard, 24);
    double mean = 0.0;
    for (double v : assembled) mean += v;
    // The confidence is the mean of the assembled values, capped at 1: 0.2, 0.4 and 0.9 give 0.5.
    // An empty vector gives 0 and avoids a division by zero.
    result.confidence = assembled.empty() ? 0.0 : std::min(1.0, mean / static_cast<double>(assembled.size()));
    // The answer is the one the gate admitted before any coin moved.
    const bool supplied = brain_answer && !brain_answer->empty();
    result.answer = answer;
    auto s4 = step_record(4, "brain_assemble", ms_since(t));
    s4["confidence"] = common::py_round(result.confidence, 4);
    result.steps.push_back(s4);

    // 5. Pay out, record provenance, close a consensus round.
    t = common::now();
    const std::string answer_hash = common::sha256_hex(result.answer);
    // A refused payout does not end the step: the answer is still recorded and a round still run,
    // and the refusal is reported once the steps are complete.
    auto payout = kerit->unlock_and_distribute(result.query_id, answer_hash, result.nodes_used);
    // A caller-supplied answer is marked as such, so the chain never presents it as computed here.
    std::vector<std::string> sources;
    if (supplied) sources.push_back("supplied:brain_answer");
    // Recorded before the consensus round, when the block is not yet known; set_block_index adds
    // the index afterwards, if one was found.
    auto entry = provenance->record(result.query_id, query_text, user, result.answer, result.nodes_used, sources,
                                    ms_since(started), result.confidence);
    result.provenance_hash = entry.provenance_hash;
    // The block that holds the payout, or the lock when the payout did not go through.
    result.block_index = block_of_query(
        result.query_id, payout.ok ? chain::TxType::QUERY_UNLOCK : chain::TxType::QUERY_LOCK, height_before);
    if (result.block_index) provenance->set_block_index(result.query_id, *result.block_index);
    node_manager->complete_query(result.query_id);
    auto s5 = step_record(5, "record_and_distribute", ms_since(t));
    s5["block_index"] = result.block_index ? common::Json(*result.block_index) : common::Json(nullptr);
    s5["provenance_hash"] = result.provenance_hash.substr(0, 16);
    if (!payout.ok) s5["payout_error"] = payout.message;
    result.steps.push_back(s5);

    // 6. Return.
    result.latency_ms = ms_since(started);
    result.steps.push_back({{"step", 6}, {"name", "return_to_user"},
                            {"total_latency_ms", common::py_round(result.latency_ms, 2)}});
    if (!payout.ok) {
        // The answer stands, but a payout that did not go through is never reported as a success.
        result.error = "Step 5 payout failed: " + payout.message;
        return;
    }
    result.success = true;
    after_success(result.latency_ms);
}

// Called only for queries whose payout went through, so failed ones enter neither the count nor
// the average.
void VELKOrchestrator::after_success(double latency_ms) {
    int64_t count = 0;
    double total = 0.0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        total_queries_ += 1;
        total_latency_ms_ += latency_ms;
        // Each caller copies its own count under the lock, so every tenth or fiftieth value is
        // seen by exactly one of them, and the clean-up and the store write run without holding
        // mu_.
        count = total_queries_;
        total = total_latency_ms_;
    }
    if (count % 50 == 0) encryption->cleanup_expired_sessions();
    if (count % 10 == 0) {
        try {
            persistence->save_meta("query_stats", {{"total_queries", count}, {"total_latency_ms", total}});
        } catch (const std::exception& e) {
            // The query has already succeeded, so a failed write is only logged; the next tenth
            // query stores the full totals again.
            orchestrator_log().warn("query counters not stored: {}", e.what());
        }
    }
}

// The log entry was made from the masked query text and the admitted answer, not from the raw
// query.
bool VELKOrchestrator::verify_provenance(const std::string& query_id, const std::string& query_text,
                                         const std::string& answer_text) const {
    return provenance->verify(query_id, query_text, answer_text);
}

// Forces the tests, so nodes are examined even when their interval has not passed, then runs a
// round for the transactions that wait. The test results are returned even if that round fails.
common::Json VELKOrchestrator::run_cognitive_tests() {
    common::Json r = node_manager->run_cognitive_tests(true);
    try {
        consensus->run_round();
    } catch (const std::exception& e) {
        orchestrator_log().error("consensus round after cognitive tests failed: {}", e.what());
    }
    return r;
}

// The orchestrator's own figures are copied under one lock and agree with each other. The
// components are asked afterwards, one by one, so their figures may be slightly newer.
common::Json VELKOrchestrator::health() const {
    int64_t count = 0;
    double total = 0.0;
    bool init = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        count = total_queries_;
        total = total_latency_ms_;
        init = initialized_;
    }
    return {{"initialized", init},
            {"chain", ledger->stats()},
            {"consensus", consensus->stats()},
            {"kerit", kerit->stats()},
            {"provenance", provenance->stats()},
            {"nodes", node_manager->stats()},
            {"matrix_sharding", sharder->stats()},
            {"encryption", encryption->stats()},
            {"performance",
             {{"total_queries", count},
              {"avg_latency_ms", common::py_round(total / static_cast<double>(std::max<int64_t>(1, count)), 2)}}},
            {"persistence", persistence->stats()},
            {"brain", brain->stats()}};
}

// Writes the same report as health() straight to text, without the whole tree. The two list their
// fields separately, so a field added, renamed or moved in one needs the same change in the other.
std::string VELKOrchestrator::health_text() const {
    int64_t count = 0;
    double total = 0.0;
    bool init = false;
    std::string sharding;
    {
        std::lock_guard<std::mutex> lock(mu_);
        count = total_queries_;
        total = total_latency_ms_;
        init = initialized_;
        sharding = sharding_text_;
    }
    // The cached text is empty until initialize has run, so an early report builds it here.
    if (sharding.empty()) sharding = common::dumps(sharder->stats(), report_options());
    // Dividing by at least 1 gives an average of 0 before the first query; three queries taking
    // 100 ms in all give 33.33.
    const double avg = common::py_round(total / static_cast<double>(std::max<int64_t>(1, count)), 2);

    std::string out;
    // Room reserved up front spares repeated growth of the string; a longer report still fits, as
    // the string can grow.
    out.reserve(6144);
    common::write_object(out, [&](common::ObjectText& o) {
        o.field("initialized", init);
        // The ledger's part goes through its tree and is inserted as finished JSON, so it must be
        // written with the same options as the rest.
        o.raw("chain", common::dumps(ledger->stats(), report_options()));
        o.object("consensus", [&](common::ObjectText& p) { consensus->write_stats(p); });
        o.object("kerit", [&](common::ObjectText& p) { kerit->write_stats(p); });
        o.object("provenance", [&](common::ObjectText& p) { provenance->write_stats(p); });
        o.object("nodes", [&](common::ObjectText& p) { node_manager->write_stats(p); });
        o.raw("matrix_sharding", sharding);
        o.object("encryption", [&](common::ObjectText& p) { encryption->write_stats(p); });
        o.object("performance", [&](common::ObjectText& p) {
            p.field("total_queries", count).field("avg_latency_ms", avg);
        });
        o.object("persistence", [&](common::ObjectText& p) { persistence->write_stats(p); });
        o.object("brain", [&](common::ObjectText& p) { brain->write_stats(p); });
    });
    return out;
}

}  // namespace velk::orchestrator
