// The distributed flow of a brain query: fragment, route, dispatch on a small pool, vote, reward, assemble.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "common/log.h"
#include "common/thread.h"
#include "velk/brain/brain_orchestrator.h"
#include "velk/chain/trust_score.h"

namespace velk::brain {

namespace {

// The calling thread and a set of workers share each query. process_distributed_query wraps
// run_distributed, turns a standard exception into an error in the result, and then clears what
// the engines hold for the query. Inside, workers run dispatch_to_node and queue a Completion for
// each job, while the calling thread alone decrypts, votes, pays and assembles, so its tallies
// need no lock. The query id links the state in the fragment engine, verifier and router; assembly
// still reads votes and keys, so cleanup has to come last.
spdlog::logger& brain_distributed_log() { return common::logger("velk.brain.orchestrator"); }

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort a duration.
double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// One job is one fragment on one node: a fragment routed to three nodes yields three jobs.
struct Dispatch {
    std::size_t fragment;  // position in the fragment list
    std::string node_id;
};

// What a worker hands back for a job, which is an index into the job list. When the dispatch
// threw, the result is empty and the error holds the exception text.
struct Completion {
    std::size_t job;
    std::optional<FragmentResult> result;
    bool computed_by_node = false;
    double ms = 0.0;
    std::string error;
};

}  // namespace

// Tries the peer registered for the node first, and computes here when there is no peer, no answer
// or an unsuccessful one. Several workers call this at once, so whatever it uses must bear
// concurrent calls.
BrainOrchestrator::DispatchOutcome BrainOrchestrator::dispatch_to_node(const TaskFragment& fragment,
                                                                       const std::string& node_id) {
    DispatchOutcome out;
    std::optional<network::RemotePeer> peer = remote_dispatcher.peer_for_node(node_id);
    if (peer) {
        const auto key = fragment_engine.get_fragment_key_for_node(fragment.query_id, fragment.fragment_index);
        ComputeHandler handler = [this](const std::string& t, const common::Json& p) { return run_compute(t, p); };
        auto r = remote_dispatcher.dispatch_fragment(fragment, *peer, key, handler);
        if (r && r->success) {
            // True only when the peer is the routed node itself and speaks the brain protocol. If
            // the node's id leads to a peer with another id, the result is still used, but the
            // node does not become eligible for pay through it.
            out.computed_by_node =
                peer->node_id == node_id && remote_dispatcher.detect_peer_capability(*peer) == "brain";
            out.result = std::move(r);
            return out;
        }
    }
    out.result = process_fragment_locally(fragment, node_id);
    return out;
}

void BrainOrchestrator::cleanup(const std::string& query_id) {
    fragment_engine.cleanup_query(query_id);
    verifier.cleanup_query(query_id);
    signal_router.cleanup_query(query_id);
}

// A standard exception does not leave this method: it ends up in the result's error, and the query
// counts as failed instead of processed. Fields filled before the throw, such as the fragment
// total, stay in the result.
BrainQueryResult BrainOrchestrator::process_distributed_query(const std::string& query, const std::string& intent,
                                                              int64_t sensitivity, FragmentStrategy strategy) {
    BrainQueryResult result;
    const auto start = Clock::now();
    try {
        run_distributed(result, query, intent, sensitivity, strategy);
        result.latency_ms = ms_since(start);
        ++queries_processed_;
    } catch (const std::exception& e) {
        result.error = e.what();
        result.latency_ms = ms_since(start);
        ++queries_failed_;
        brain_distributed_log().error("[{}] Brain query failed: {}", result.query_id, e.what());
    }
    // Keys, shares, votes and pending results go on every path, failures included.
    cleanup(result.query_id);
    return result;
}

void BrainOrchestrator::run_distributed(BrainQueryResult& result, const std::string& query, const std::string& intent,
                                        int64_t sensitivity, FragmentStrategy strategy) {
    // A reference into the result, so the id must be set before this call and must not be
    // reassigned during it.
    const std::string& qid = result.query_id;
    const auto fragments = fragment_engine.fragment_query(query, intent, sensitivity, strategy, qid);
    result.fragments_total = static_cast<int64_t>(fragments.size());
    brain_distributed_log().info("[{}] Fragmented into {} pieces", qid, fragments.size());

    // Kept by fragment position, because the number of nodes routed is later the number of votes
    // expected.
    std::vector<std::vector<std::string>> routed(fragments.size());
    std::vector<Dispatch> jobs;
    Participants participants;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const auto& f = fragments[i];
        NeuralSignal s;
        s.signal_type = SignalType::ACTIVATE;
        s.source_node = "cortex";
        s.target_role = f.target_role;
        s.query_id = qid;
        s.fragment_index = f.fragment_index;
        s.total_fragments = f.total_fragments;
        s.required_capability = f.required_capability;
        routed[i] = signal_router.route_signal(s);
        // A fragment without nodes gets no job but stays in the total, so the query can still
        // succeed in part while full consensus is out of reach.
        if (routed[i].empty()) {
            brain_distributed_log().info("[{}] No nodes for fragment {}", qid, f.fragment_index);
            continue;
        }
        for (const auto& id : routed[i]) {
            // A node the router no longer knows is still sent the job, but is neither listed as a
            // participant nor paid. A node serving several fragments is listed once.
            if (auto n = signal_router.get_node(id)) {
                const bool known = std::any_of(participants.begin(), participants.end(),
                                               [&](const auto& p) { return p.first == id; });
                if (!known) participants.emplace_back(id, n->role);
            }
            jobs.push_back({i, id});
        }
    }

    // Dispatch pool: the workers own shared state, so an early return here cannot leave them dangling.
    struct Shared {
        // Guards the queue and the next-job counter. The job and fragment lists are read without
        // it, since they do not change once the workers start.
        std::mutex mu;
        std::condition_variable cv;
        std::deque<Completion> done;
        std::size_t next = 0;
    };
    auto shared = std::make_shared<Shared>();
    // With no jobs there are no workers, and the collecting loop below does not run either.
    const std::size_t workers = std::min(jobs.size(), MAX_DISPATCH_THREADS);
    std::vector<std::thread> pool;
    for (std::size_t w = 0; w < workers; ++w) {
        pool.push_back(common::start_thread("velk-brain-disp", [this, shared, &jobs, &fragments] {
            while (true) {
                std::size_t job = 0;
                {
                    std::lock_guard lock(shared->mu);
                    if (shared->next >= jobs.size()) return;
                    // Claiming the index under the lock gives each job to exactly one worker.
                    job = shared->next++;
                }
                Completion c;
                c.job = job;
                const auto t = Clock::now();
                try {
                    auto out = dispatch_to_node(fragments[jobs[job].fragment], jobs[job].node_id);
                    c.result = std::move(out.result);
                    c.computed_by_node = out.computed_by_node;
                } catch (const std::exception& e) {
                    // The failure is queued like a result, because the collecting loop waits for
                    // one completion per job and would otherwise block forever.
                    c.error = e.what();
                }
                // Includes a failed remote attempt as well as the local fallback after it.
                c.ms = ms_since(t);
                {
                    std::lock_guard lock(shared->mu);
                    shared->done.push_back(std::move(c));
                }
                shared->cv.notify_one();
            }
        }));
    }
    // Joins the workers on every way out of the method, exceptions included. Being declared after
    // the job and fragment lists, it is destroyed before them, so the references held by the
    // workers stay valid. Leaving early still waits until the remaining jobs have run.
    struct Joiner {
        std::vector<std::thread>& pool;
        ~Joiner() {
            for (auto& t : pool) t.join();
        }
    } joiner{pool};

    std::map<std::string, double> response_ms;
    std::map<std::string, bool> verification;
    std::set<std::string> paid_eligible;
    std::set<std::size_t> verified;
    std::map<std::size_t, std::string> first_agreeing;
    for (std::size_t handled = 0; handled < jobs.size(); ++handled) {
        Completion c;
        {
            std::unique_lock lock(shared->mu);
            // The predicate covers spurious wakeups and completions queued before the wait began.
            shared->cv.wait(lock, [&] { return !shared->done.empty(); });
            c = std::move(shared->done.front());
            shared->done.pop_front();
        }
        const Dispatch& job = jobs[c.job];
        if (!c.error.empty()) {
            brain_distributed_log().warn("Dispatch future error: {}", c.error);
            continue;
        }
        // One time per node, the last to arrive: 40 ms and then 90 ms for another fragment leaves
        // 90. It is stored before the success check, so unsuccessful answers are timed too.
        response_ms[job.node_id] = c.ms;
        if (!c.result || !c.result->success) continue;
        const auto data = fragment_engine.decrypt_result(*c.result);
        // A result that cannot be decrypted casts no vote and earns no eligibility, yet its node
        // still counts in the expected number of votes.
        if (!data) continue;
        if (c.computed_by_node) paid_eligible.insert(job.node_id);
        const auto& f = fragments[job.fragment];
        // Each result counts under the node it was routed to: routed nodes may share one peer.
        auto vote = verifier.submit_result(qid, f.fragment_index, job.node_id, *data,
                                           static_cast<int64_t>(routed[job.fragment].size()));
        if (!vote || !vote->consensus_reached) continue;
        // Holds one verdict per node, so a later vote, even on another fragment, replaces an
        // earlier one.
        for (const auto& id : vote->agreeing_nodes) verification[id] = true;
        for (const auto& id : vote->disagreeing_nodes) verification[id] = false;
        // The insert succeeds once per fragment. If two of three nodes reach consensus and the
        // third answer reports it again, the fragment is not counted twice and no second share is
        // collected.
        if (verified.insert(job.fragment).second) {
            first_agreeing[job.fragment] = vote->agreeing_nodes.front();
            fragment_engine.collect_shamir_share(qid, f.fragment_index, true);
        }
    }
    result.fragments_verified = static_cast<int64_t>(verified.size());

    // Rewards. An outside caller can register brain nodes and route fragments to them, so a node is paid
    // only when this node registered it itself or it returned the result itself over the brain protocol;
    // fragments this node computed on behalf of a stranger's node earn that node nothing.
    TxSink sink;
    chain::TrustScoreEngine* trust = nullptr;
    std::set<std::string> own;
    {
        // Copied under the lock so that the reward work below runs without holding it.
        std::lock_guard lock(mu_);
        sink = reward_sink_;
        trust = trust_engine_;
        own = self_registered_;
    }
    if (!participants.empty() && sink) {
        Participants payable;
        for (const auto& p : participants) {
            if (own.count(p.first) || paid_eligible.count(p.first)) payable.push_back(p);
        }
        std::map<std::string, int64_t> trust_scores;
        for (const auto& [id, role] : payable) {
            // Used when there is no trust engine or it has no metrics for the node.
            int64_t score = 500;
            if (trust) {
                if (auto m = trust->get_metrics(id)) score = m->compute_accuracy;
            }
            trust_scores[id] = score;
        }
        const auto rewards =
            reward_engine.calculate_rewards(QUERY_COST_UKERIT, payable, verification, response_ms, trust_scores);
        // Filled by the distribution step, so the result reports what was accepted, not what was
        // calculated.
        RewardMap accepted;
        reward_engine.distribute_rewards(rewards, sink, qid, &accepted);
        result.rewards_distributed = std::move(accepted);
    }

    // Assembly of the agreed results, each re-sealed under its fragment key.
    std::vector<FragmentResult> agreed;
    // Walks the fragments in list order, so the order in which answers arrived has no effect. The
    // vote is read afresh and thus includes answers that came after consensus was first reached.
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const auto vote = verifier.get_verification(qid, fragments[i].fragment_index);
        if (!vote || !vote->consensus_result || vote->agreeing_nodes.empty()) continue;
        auto sealed = fragment_engine.encrypt_result(qid, fragments[i].fragment_index, *vote->consensus_result);
        if (!sealed) continue;
        FragmentResult r;
        r.fragment_id = fragments[i].fragment_id;
        r.query_id = qid;
        r.fragment_index = fragments[i].fragment_index;
        r.node_id = vote->agreeing_nodes.front();
        r.encrypted_result = std::move(*sealed);
        // This is the node's last recorded time, which may belong to another fragment it served.
        auto ms = response_ms.find(r.node_id);
        r.compute_ms = ms == response_ms.end() ? 0.0 : ms->second;
        agreed.push_back(std::move(r));
    }
    if (!agreed.empty()) {
        if (auto assembled = fragment_engine.assemble_results(qid, agreed)) {
            result.assembled_parts = (*assembled)["parts"];
            result.total_compute_ms = (*assembled)["total_compute_ms"].get<double>();
        }
    }
    for (const auto& [id, role] : participants) result.participating_nodes.emplace_back(id, std::string(role_value(role)));
    // With 3 of 4 fragments verified the query succeeds without consensus. The second condition
    // keeps an empty query, 0 of 0, from counting as agreed.
    result.consensus_reached = result.fragments_verified == result.fragments_total && result.fragments_total > 0;
    result.success = result.fragments_verified > 0;
}

}  // namespace velk::brain
