// Background learner: the deep pass, the reviewer and connector passes, the event queue and the workers.

#include <chrono>

#include "common/log.h"
#include "common/thread.h"
#include "pipeline/brain/v2/knowledge/background_learner.h"
#include "pipeline/brain/v2/knowledge/knowledge_compressor.h"

namespace pipeline::brain::v2::knowledge {
namespace {

spdlog::logger& background_learner_workers_log() { return common::logger("cognara.v2.background_learner"); }

// The steady clock only moves forward, so a change of the system time cannot make a pass look
// negative or hours long.
double elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Builds an update that names a single field, which the passes below use to lower a node's
// confidence.
common::Json confidence_field(double value) {
    common::Json f = common::Json::object();
    f["confidence"] = value;
    return f;
}

}  // namespace

// The public call takes mu_ and the _locked variant expects it to be held. std::mutex cannot be
// taken twice by one thread, so code already under the lock must call the _locked variants.
ReviewResult BackgroundLearner::learn_cold() {
    std::lock_guard<std::mutex> lock(mu_);
    return learn_cold_locked();
}

// Works in a fixed order: prune or weaken stale nodes, merge duplicates, link, then compress. An
// exception in the first three steps skips the rest, but the counts gathered so far are still
// returned and the pass still counts in the statistics.
ReviewResult BackgroundLearner::learn_cold_locked() {
    const auto start = std::chrono::steady_clock::now();
    ReviewResult r;
    try {
        const auto stale = knowledge_->get_stale(30.0, 0.3);
        r.nodes_reviewed = static_cast<int64_t>(stale.size());
        for (const auto& n : stale) {
            // Removal needs both low accuracy and fewer than two connections. A node with accuracy
            // 0.1 and two connections stays and only loses confidence.
            if (n.accuracy < 0.2 && n.connections.size() < 2) {
                if (knowledge_->remove(n.id)) r.nodes_removed += 1;
            } else {
                // Each pass takes a tenth off, with a floor of 0.1: 0.5 becomes 0.45, while 0.105
                // would become 0.0945 and is held at 0.1.
                knowledge_->update(n.id, confidence_field(std::max(0.1, 0.9 * n.confidence)));
                r.nodes_updated += 1;
            }
        }
        // Merging comes before linking, so new links are made among the nodes that remain.
        r.nodes_removed += static_cast<int64_t>(knowledge_->merge_duplicates(0.85));
        r.connections_found = find_new_connections_locked();
        // Compression has its own handler: if it fails, the results of the earlier steps stand,
        // and only a warning is logged without raising the error count.
        try {
            KnowledgeCompressor compressor(knowledge_);
            if (compressor.should_compress()) {
                const CompressionResult c = compressor.compress();
                r.nodes_updated += c.patterns_created + c.rules_created;
                background_learner_workers_log().info("Cold compression: {} facts → {} patterns, {} rules",
                                                      c.facts_compressed, c.patterns_created,
                                                      c.rules_created);
            }
        } catch (const std::exception& e) {
            background_learner_workers_log().warn("Cold compression error: {}", e.what());
        }
    } catch (const std::exception& e) {
        background_learner_workers_log().error("Cold learning error: {}", e.what());
        stats_.errors += 1;
    }
    r.elapsed_ms = elapsed_ms_since(start);
    stats_.cold_count += 1;
    stats_.reviews_completed += 1;
    background_learner_workers_log().info(
        "Cold learning: reviewed={}, updated={}, removed={}, connections={} in {:.0f}ms", r.nodes_reviewed,
        r.nodes_updated, r.nodes_removed, r.connections_found, r.elapsed_ms);
    return r;
}

int BackgroundLearner::find_new_connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return find_new_connections_locked();
}

// Takes up to 50 recent nodes, searches the store with each one's content inside its own domain,
// and connects it to hits it is not yet linked with. Returns the number of links made; the caller
// must hold mu_.
int BackgroundLearner::find_new_connections_locked() {
    int links = 0;
    for (const auto& n : knowledge_->get_recent(50)) {
        // The node is looked up again by id, so its current links count toward the limit of ten.
        // The limit is tested once per node, before the search, not for each new link.
        const KnowledgeNode* live = knowledge_->peek(n.id);
        if (live == nullptr || live->connections.size() >= 10) continue;
        SearchOptions o;
        o.max_results = 5;
        o.domain = live->domain;
        // A copy keeps the search text independent of the pointer into the store.
        const std::string content = live->content;
        for (const auto& hit : knowledge_->search(content, o)) {
            // Looked up afresh for each hit, because the connect call of an earlier hit may have
            // changed the list of connections. A node's own text also finds the node itself, which
            // is skipped.
            const KnowledgeNode* now_node = knowledge_->peek(n.id);
            if (hit.id == n.id || now_node == nullptr) continue;
            const auto& c = now_node->connections;
            if (std::find(c.begin(), c.end(), hit.id) != c.end()) continue;
            if (knowledge_->connect(n.id, hit.id)) ++links;
        }
    }
    return links;
}

ReviewResult BackgroundLearner::review_pass() {
    std::lock_guard<std::mutex> lock(mu_);
    const auto start = std::chrono::steady_clock::now();
    ReviewResult r;
    const auto stale = knowledge_->get_stale(7.0, 0.4);
    r.nodes_reviewed = static_cast<int64_t>(stale.size());
    for (const auto& n : stale) {
        // A node with accuracy 0.1 that was accessed three times or more is not removed; it falls
        // through to the next branch and loses 5 percent, for instance from 0.8 to 0.76.
        if (n.accuracy < 0.2 && n.access_count < 3) {
            if (knowledge_->remove(n.id)) r.nodes_removed += 1;
        } else if (n.accuracy < 0.5) {
            knowledge_->update(n.id, confidence_field(std::max(0.1, 0.95 * n.confidence)));
            r.nodes_updated += 1;
        }
    }
    r.elapsed_ms = elapsed_ms_since(start);
    return r;
}

void BackgroundLearner::queue_event(LearningEvent event) {
    std::lock_guard<std::mutex> lock(queue_mu_);
    // The empty check matters when max_queue is 0: pop_front on an empty deque is undefined. With
    // that setting the queue still holds one event, the newest.
    if (queue_.size() >= options_.max_queue && !queue_.empty()) {
        queue_.pop_front();
        background_learner_workers_log().warn("Learning queue full, dropped oldest event");
    }
    queue_.push_back(std::move(event));
}

std::size_t BackgroundLearner::queue_size() const {
    std::lock_guard<std::mutex> lock(queue_mu_);
    return queue_.size();
}

// Swaps the whole queue out and releases its lock before learning, so learning a message may
// itself queue an event, as a topic change does, without a deadlock. Such events wait for the next
// call. The learn calls take mu_, so the caller must not hold it. Returns the events learned
// without an exception.
int BackgroundLearner::process_queue() {
    std::deque<LearningEvent> events;
    {
        std::lock_guard<std::mutex> lock(queue_mu_);
        events.swap(queue_);
    }
    int processed = 0;
    for (const auto& e : events) {
        try {
            switch (e.speed) {
                case LearningSpeed::HOT:
                    learn_hot(e.text, e.source);
                    break;
                case LearningSpeed::WARM:
                    learn_warm(e.text, {e.text});
                    break;
                case LearningSpeed::COOL:
                    learn_cool(std::vector<std::string>{e.text});
                    break;
                case LearningSpeed::COLD:
                    learn_cold();
                    break;
            }
            ++processed;
        } catch (const std::exception& ex) {
            background_learner_workers_log().error("Error processing event: {}", ex.what());
            // The learn call's own lock was released while the exception unwound, so mu_ can be
            // taken here.
            std::lock_guard<std::mutex> lock(mu_);
            stats_.errors += 1;
        }
    }
    return processed;
}

// The predicate is tested before sleeping and after each wakeup, so a stop set beforehand returns
// at once and a spurious wakeup does not shorten the wait.
bool BackgroundLearner::wait_or_stop(double seconds) {
    std::unique_lock<std::mutex> lock(wake_mu_);
    wake_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
    return stopping_;
}

// The learner drains first and then waits; the reviewer and connector wait first, so their first
// pass comes one full interval after the start. An exception is logged and counted, and the loop
// goes on.
void BackgroundLearner::worker_loop(WorkerType type) {
    const int slot = static_cast<int>(type);
    while (running_.load()) {
        try {
            if (type == WorkerType::LEARNER) {
                process_queue();
                if (wait_or_stop(options_.learner_wait)) break;
            } else if (type == WorkerType::REVIEWER) {
                if (wait_or_stop(options_.review_interval)) break;
                const ReviewResult r = review_pass();
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    stats_.reviews_completed += 1;
                }
                if (r.nodes_reviewed > 0) {
                    background_learner_workers_log().info("Review: {} reviewed, {} updated, {} removed",
                                                          r.nodes_reviewed, r.nodes_updated, r.nodes_removed);
                }
            } else {
                if (wait_or_stop(options_.connect_interval)) break;
                const int links = find_new_connections();
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    stats_.connections_made += links;
                }
                if (links > 0) background_learner_workers_log().info("Found {} new connections", links);
            }
        } catch (const std::exception& e) {
            const char* what = type == WorkerType::LEARNER    ? "Learner worker error: {}"
                               : type == WorkerType::REVIEWER ? "Reviewer worker error: {}"
                                                              : "Connector worker error: {}";
            // fmt checks format strings at compile time; one picked at run time has to be wrapped
            // in fmt::runtime.
            background_learner_workers_log().error(fmt::runtime(what), e.what());
            std::lock_guard<std::mutex> lock(mu_);
            stats_.errors += 1;
        }
    }
    active_[slot].store(false);
}

void BackgroundLearner::start_workers() {
    std::lock_guard<std::mutex> control(control_mu_);
    if (running_.load()) {
        background_learner_workers_log().warn("Workers already running");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(wake_mu_);
        // Must be cleared before the threads start, or after a stop and restart each worker would
        // leave at its first wait. For the same reason running_ is set first, since the loop tests
        // it on entry.
        stopping_ = false;
    }
    running_.store(true);
    {
        std::lock_guard<std::mutex> lock(mu_);
        stats_.running_since = clock_();
    }
    for (int i = 0; i < 3; ++i) {
        active_[i].store(true);
        // In WorkerType's order.
        static constexpr common::ThreadName NAMES[] = {"bg-learner", "bg-reviewer", "bg-connector"};
        threads_.push_back(
            common::start_thread(NAMES[i], [this, i] { worker_loop(static_cast<WorkerType>(i)); }));
    }
    background_learner_workers_log().info("All 3 background workers started");
}

void BackgroundLearner::stop_workers() {
    std::lock_guard<std::mutex> control(control_mu_);
    if (!running_.load()) return;
    running_.store(false);
    {
        std::lock_guard<std::mutex> lock(wake_mu_);
        // Set under wake_mu_ so that the change cannot fall between a worker's test of the
        // predicate and its sleep, where the notification would be lost.
        stopping_ = true;
    }
    wake_cv_.notify_all();
    // Workers wake at once; one busy in a long pass is waited for all the same, since it uses this learner.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The three workers share one deadline of five seconds, which only decides whether a warning
    // is logged; the join below waits without a limit.
    for (int i = 0; i < 3; ++i) {
        while (active_[i].load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (active_[i].load()) {
            background_learner_workers_log().warn("Worker bg-{} did not stop in time",
                                                  worker_name(static_cast<WorkerType>(i)));
        }
    }
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
    for (auto& a : active_) a.store(false);
    background_learner_workers_log().info("All background workers stopped");
}

}  // namespace pipeline::brain::v2::knowledge
