/*
 * Enters this node in its own brain as a thinking node and later renews the heartbeats of the
 * nodes that brain lists as self-registered. Both functions do nothing when there is no
 * orchestrator or brain.
 */
#include "velk/api/brain_startup.h"

#include <chrono>
#include <thread>

#include "common/log.h"
#include "common/num.h"
#include "velk/brain/brain_orchestrator.h"
#include "velk/brain/resource_limiter.h"
#include "velk/brain/system_reader.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {

void register_local_brain(const Api& api, const std::string& node_id) {
    auto o = api.orchestrator();
    if (!o || !o->brain) return;
    try {
        auto reader = std::make_shared<brain::SystemReader>();
        int64_t ram_mb = 512;
        // Whole megabytes, rounded down: 8589934592 bytes give 8192. Without a positive reading
        // the 512 above stands.
        if (auto total = reader->total_memory_bytes(); total && *total > 0) ram_mb = *total / 1048576;
        double cpu_free = 70.0;
        brain::CpuSampler sampler(reader, common::system_clock());
        // The callback sleeps on the calling thread, so the caller waits while the load is
        // measured.
        if (auto load = sampler.sample_over(0.1, [](double s) {
                std::this_thread::sleep_for(std::chrono::duration<double>(s));
                return true;
            })) {
            // A load of 30 leaves 70 free, and one above 100 gives 0 instead of a negative share.
            // Without a sample the preset 70 stays.
            cpu_free = std::max(0.0, 100.0 - *load);
        }
        brain::NodeCapability node;
        node.node_id = node_id;
        node.role = brain::NodeRole::THINKING;
        node.capabilities = {"compute",   "reason",        "search",          "keyword_extract",
                             "content_analysis", "similarity_score", "sentiment_analysis", "summarize",
                             "text_classify",    "language_detect",  "data_validate"};
        node.max_concurrent = 3;
        node.available_ram_mb = ram_mb;
        node.available_cpu_percent = cpu_free;
        auto rejection = o->brain->register_node(node, {}, {}, 0, /*self_registered=*/true);
        if (rejection) {
            common::console("Brain register rejected: " + rejection->reason);
        } else {
            // This node's own brain; the network's registration says its own outcome in its own line.
            common::console("Brain registered locally as thinking node — RAM: " + std::to_string(ram_mb) + "MB");
        }
    } catch (const std::exception& e) {
        // A standard exception ends here as a console line, so a failed registration does not
        // reach the caller.
        common::console(std::string("Brain register: ") + e.what());
    }
}

std::size_t refresh_own_brain_heartbeats(const Api& api) {
    auto o = api.orchestrator();
    if (!o || !o->brain) return 0;
    std::size_t renewed = 0;
    // Only heartbeats the router accepts are counted, so the result can be lower than the number
    // of ids.
    for (const auto& id : o->brain->self_registered_nodes()) renewed += o->brain->signal_router.update_heartbeat(id) ? 1 : 0;
    return renewed;
}

}  // namespace velk::api
