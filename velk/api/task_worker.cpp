/*
 * Takes one polled task through to its posted result: the task type selects the processor, the
 * result goes into a JSON body, the bootstrap node supplies a nonce to sign, and the body is
 * posted. The order matters because the signature covers both the hash of the finished result and
 * the nonce. The body is turned into text once, before the retry loop, so every attempt sends the
 * same bytes. Nothing is kept between calls, and a failure during the work ends as a console line.
 */
#include "velk/api/task_worker.h"

#include <chrono>
#include <thread>

#include "common/hash.h"
#include "common/http_client.h"
#include "common/log.h"
#include "common/num.h"
#include "velk/api/task_queue.h"
#include "velk/compute/tasks.h"
#include "velk/crypto/node_identity.h"
#include "velk/node/node_manager.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {

using common::Json;

namespace {

std::string worker_head(const std::string& s, std::size_t n) { return s.substr(0, n); }

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Gives "0" when the answer has no numeric "earned", so a success line can still be printed for a
// reply that leaves it out.
std::string earned_text(const Json& answer) {
    auto it = answer.find("earned");
    if (it == answer.end() || !it->is_number()) return "0";
    return common::float_text(it->get<double>());
}

}  // namespace

void process_polled_task(const Json& task, const WorkerContext& ctx) {
    auto say = [&](const std::string& line) {
        if (ctx.console)
            ctx.console(line);
        else
            common::console(line);
    };
    const std::string task_id = common::json_text(task, "task_id");
    // Without an id there is no result URL to post to, so the task is dropped silently, before any
    // computing.
    if (task_id.empty()) return;
    const std::string type = common::json_text(task, "task_type");
    try {
        Json result;
        Json compute_ms;
        if (is_worker_text_type(type)) {
            const auto started = std::chrono::steady_clock::now();
            result = compute::process_task(type, task.value("payload", Json::object()));
            compute_ms = common::py_round(elapsed_ms(started), 2);
            say("Real task: " + type + " (" + common::float_text(compute_ms.get<double>()) + "ms)");
        } else {
            // A legacy vector task; anything else (brain_answer) is left to expire on the queue.
            const Json vec = task.value("input_vector", Json::array());
            // None of these cases prints or posts anything: a task with an empty input_vector ends
            // here, as does one on a node without a node manager.
            if (!vec.is_array() || vec.empty() || !ctx.orchestrator || !ctx.orchestrator->node_manager)
                return;
            node::Vector input;
            // Elements that are not numbers become 0.0 instead of being skipped, so the vector
            // keeps its length and positions.
            for (const Json& v : vec) input.push_back(v.is_number() ? v.get<double>() : 0.0);
            const Json seed = task.value("noise_seed", Json(0));
            auto computed = ctx.orchestrator->node_manager->compute_best(
                input, seed.is_number_integer() ? static_cast<uint64_t>(seed.get<int64_t>()) : 0);
            if (!computed) return;
            result = computed->second;
            auto n = ctx.orchestrator->node_manager->get_node(computed->first);
            // Average per query over the node's history, not the time of this task; max(1, ...)
            // prevents a division by zero. With 12.0 ms over 4 queries it gives 3.0.
            const double avg =
                n ? n->total_compute_ms / static_cast<double>(std::max<int64_t>(1, n->queries_processed))
                  : 0.0;
            compute_ms = common::py_round(avg, 2);
        }

        Json body = Json::object();
        body["task_id"] = task_id;
        body["node_id"] = ctx.node_id;
        body["wallet"] = ctx.wallet;
        body["result"] = result;
        body["compute_ms"] = compute_ms;

        if (!ctx.private_key.empty()) {
            // A failed challenge is caught in this inner block, so the computed result is still
            // posted, without signature and nonce.
            try {
                common::HttpResponse r = common::http_get(
                    ctx.bootstrap_url + "/tasks/challenge?node_id=" + common::url_encode(ctx.node_id), 10.0);
                if (!r.ok()) {
                    throw std::runtime_error(r.error.empty() ? "HTTP " + std::to_string(r.status) : r.error);
                }
                const Json reply = common::parse_json(r.body);
                const std::string nonce = common::json_text(reply, "nonce");
                if (!nonce.empty()) {
                    const std::string result_hash = result.is_object() ? crypto::hash_result(result) : "";
                    body["signature"] =
                        crypto::sign_task_result(ctx.private_key, task_id, result_hash, nonce);
                    // Set after signing has succeeded, so a throw from sign_task_result leaves
                    // neither field in the body.
                    body["nonce"] = nonce;
                }
            } catch (const std::exception& e) {
                say(std::string("Challenge request failed: ") + e.what() + " — using legacy auth");
            }
        }

        const std::string url = ctx.bootstrap_url + "/tasks/" + common::url_encode(task_id) + "/result";
        const std::string text = common::dumps(body);
        std::string error;
        for (int attempt = 0; attempt < 3; ++attempt) {
            common::HttpResponse r = common::http_post_json(url, text, 30.0);
            if (r.ok()) {
                try {
                    const Json answer = common::parse_json(r.body);
                    // Only an explicit false counts as unverified; an answer without the field is
                    // shown as verified.
                    const bool verified = !answer.contains("verified") || answer["verified"] != false;
                    say("Task " + worker_head(task_id, 8) + " (" + type + ") — earned " + earned_text(answer) +
                        " Kerit " + (verified ? "✓" : "✗ UNVERIFIED"));
                    return;
                } catch (const std::exception& e) {
                    // A success status with an unreadable body counts as a failed attempt, so the
                    // same text is posted again.
                    error = e.what();
                }
            } else {
                error =
                    r.error.empty() ? "HTTP " + std::to_string(r.status) + ": " + worker_head(r.body, 200) : r.error;
            }
            // Sleeps only between attempts: waits 0 and 1 follow attempts 1 and 2, and the third
            // has none. With a shorter list the missing waits are skipped, but the attempts still
            // run.
            if (attempt < 2 && static_cast<std::size_t>(attempt) < ctx.retry_waits.size()) {
                std::this_thread::sleep_for(std::chrono::duration<double>(ctx.retry_waits[attempt]));
            }
        }
        say("Task " + worker_head(task_id, 8) + " submit FAILED after 3 attempts: " + error);
    } catch (const std::exception& e) {
        say("Task " + worker_head(task_id, 8) + " process FAILED: " + e.what());
    }
}

}  // namespace velk::api
