/*
 * Stores the orchestrator's current state and activity log, and assembles the dashboard from them
 * and from the neighbouring modules. State is one JSON object replaced as a whole, while
 * activities are appended line by line and read back from the end. ServiceStatusCache stands
 * between the dashboard and the service probes so that frequent requests do not repeat them. In
 * the dashboard most parts fall back to an empty value when their source fails, but an unreadable
 * state file makes the whole call throw.
 */
#include "pipeline/orchestrator/orchestrate.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"
#include "common/settings.h"
#include "pipeline/orchestrator/decision_log.h"
#include "pipeline/orchestrator/impact_analyzer.h"
#include "pipeline/orchestrator/knowledge_capture.h"
#include "pipeline/orchestrator/postmortem.h"
#include "pipeline/orchestrator/resource_monitor.h"
#include "pipeline/orchestrator/service_manager.h"
#include "pipeline/orchestrator/task_tracker.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

std::filesystem::path state_path() { return toolkit_data_dir() / "orchestrator_state.json"; }

namespace {

std::filesystem::path activity_path() { return toolkit_data_dir() / "activity_log.jsonl"; }

}  // namespace

// Fills each member with a lambda that forwards to the real toolkit function. The namespace
// qualifiers are needed where the names match: inside these lambdas a bare check_prevention would
// find the member being initialised, not the free function.
ToolkitCalls::ToolkitCalls()
    : check_prevention([](const std::string& action, double threshold) {
          return pipeline::orchestrator::check_prevention(action, threshold);
      }),
      analyze_impact([](const std::string& file) { return pipeline::orchestrator::analyze_impact(file).to_dict(); }),
      resource_snapshot([] { return get_resource_snapshot(); }),
      log_decision([](const std::string& summary, const std::string& context, const std::string& reasoning,
                      const std::vector<std::string>& alternatives) {
          decision_log::log_decision(summary, context, reasoning, alternatives);
      }),
      capture_entry([](const std::string& title, const std::string& content, const std::vector<std::string>& tags,
                       const std::string& source) {
          // The third argument is fixed, so entries captured through this member are all filed as
          // "conversation".
          knowledge_capture::capture_entry(title, content, "conversation", tags, source);
      }),
      log_incident([](const std::string& title, const std::string& description, const std::string& root_cause,
                      const std::string& fix_applied, const std::string& prevention_rule,
                      const std::string& severity) {
          // All six parameters are strings, so a swapped pair would still compile; their order
          // must match the callers'.
          IncidentDetails d;
          d.description = description;
          d.root_cause = root_cause;
          d.fix_applied = fix_applied;
          d.prevention_rule = prevention_rule;
          d.severity = severity;
          pipeline::orchestrator::log_incident(title, d);
      }),
      start_task([](const std::string& id) { pipeline::orchestrator::start_task(id); }),
      complete_task([](const std::string& id, const std::string& note, const std::vector<std::string>& files) {
          pipeline::orchestrator::complete_task(id, note, files);
      }),
      block_task([](const std::string& id, const std::string& reason) {
          pipeline::orchestrator::block_task(id, reason);
      }) {}

// When there is no stored state, the result still has all six keys, with null or an empty array as
// values, so a reader can look them up without testing for them first.
Json load_state() {
    const auto state = read_state_json(state_path());
    if (!state) {
        return Json{
            {"current_task", nullptr}, {"current_step", nullptr},          {"pipeline", nullptr},
            {"started_at", nullptr},   {"steps_completed", Json::array()}, {"steps_pending", Json::array()}};
    }
    // Valid JSON of another kind, such as an array, is refused. Falling back to the defaults here
    // would let the next save_state overwrite whatever the file holds.
    if (!state->is_object()) {
        throw StateFileError(state_path(),
                             "cannot read " + state_path().string() + ": it does not hold a JSON object");
    }
    return *state;
}

void save_state(const Json& state) {
    common::DumpOptions options;
    options.indent = 2;
    // Non-ASCII text is written as it is and not as escape sequences, which keeps the file
    // readable.
    options.ensure_ascii = false;
    // The lock spans this write alone and not an earlier load_state. A caller that loads, changes
    // and saves replaces whatever was saved in between.
    RecordLock lock(state_path());
    common::write_atomic(state_path(), common::dumps(state, options));
}

Json log_activity(const std::string& action, const std::string& detail, const std::string& task_id,
                  const std::string& status, const std::vector<std::string>& files) {
    Json entry = Json::object();
    entry["timestamp"] = local_iso_now();
    entry["action"] = action;
    entry["detail"] = detail;
    entry["task_id"] = task_id;
    entry["status"] = status;
    entry["files"] = text_array(files);
    append_jsonl(activity_path(), entry);
    return entry;
}

ServiceStatusCache::ServiceStatusCache(double interval, common::Clock clock)
    : interval_(interval), clock_(std::move(clock)) {}

// Works in three steps: decide under the lock, probe without it, store under it again. One caller
// probes at a time, and others meanwhile get the cached value at once, which is an empty object
// until the first probe has finished.
Json ServiceStatusCache::get(const std::filesystem::path& services_file) {
    {
        std::lock_guard lock(mu_);
        if (services_file != file_) {  // another installation root: nothing cached applies
            file_ = services_file;
            cached_ = Json::object();
            probed_at_.reset();
        }
        const double now = clock_();
        // The time is taken when a probe starts, so a failed one also waits out the interval. With
        // an interval of 10 and a probe started at 100, a call at 109.9 gets the cached value and
        // one at 110 probes again.
        if (probing_ || (probed_at_ && now - *probed_at_ < interval_)) return cached_;
        probing_ = true;
        probed_at_ = now;
    }
    Json fresh = Json::object();
    try {
        // With the error code overload, a path that cannot be examined counts as missing and does
        // not throw.
        std::error_code ec;
        // The manager writes its defaults when the file is missing; the dashboard only reads.
        if (std::filesystem::exists(services_file, ec)) {
            const ServiceManager manager(services_file);
            for (const auto& row : manager.get_status()) {
                Json j = row.to_json();
                // The name becomes the key of the row, so it is dropped from the value. Two rows
                // with the same name would leave only the later one.
                j.erase("name");
                fresh[row.name] = std::move(j);
            }
        }
    } catch (const std::exception& e) {
        common::logger("pipeline.orchestrator").warn("Service status for the dashboard failed: {}", e.what());
        fresh = Json::object();
    } catch (...) {
        fresh = Json::object();  // whatever failed, the next probe must still run
    }
    std::lock_guard lock(mu_);
    probing_ = false;
    // If another caller switched to a different file during the probe, this result is not cached,
    // though it is still returned to the caller who asked for it.
    if (services_file == file_) cached_ = fresh;
    return fresh;
}

Json get_dashboard() {
    // One cache serves all calls, since a cache made per call would never hold anything. It is
    // never deleted, so no destructor runs at exit while another thread may still be using it.
    static auto* services = new ServiceStatusCache();
    Json out = Json::object();
    out["timestamp"] = local_iso_now();
    // Stands outside the try blocks on purpose of order: a StateFileError from here reaches the
    // caller before the other parts are gathered.
    out["state"] = load_state();
    try {
        out["progress"] = get_progress();
    } catch (const std::exception&) {
        out["progress"] = Json::object();
    }
    try {
        out["resume"] = get_resume_context();
    } catch (const std::exception&) {
        out["resume"] = "No active project";
    }
    // The logs are views here: one that cannot be read at all shows as empty, with the reason logged (the
    // command line's `dashboard` refuses instead).
    auto tail = [](const std::filesystem::path& path, std::size_t n) {
        Json list = Json::array();
        try {
            for (auto& a : read_jsonl_tail(path, n)) list.push_back(std::move(a));
        } catch (const std::exception& e) {
            common::logger("pipeline.orchestrator").warn("Dashboard: {}", toolkit_error_text(e));
        }
        return list;
    };
    out["activities"] = tail(activity_path(), 20);
    // The path is built anew on each call, which is how the cache notices a changed installation
    // root.
    out["services"] = services->get(common::velk_root() / "config" / "services.json");
    out["decisions"] = tail(toolkit_data_dir() / "decisions.jsonl", 5);
    Json rules = Json::array();
    try {
        for (auto& r : get_prevention_rules()) rules.push_back(std::move(r));
    } catch (const std::exception&) {
        // Drops rules already copied before the failure, so the list is either complete or empty.
        rules = Json::array();
    }
    out["postmortem_rules"] = std::move(rules);
    return out;
}

}  // namespace pipeline::orchestrator
