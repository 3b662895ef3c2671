/*
 * Sends a prompt to a Python orchestrator in a child process and returns its final text. Both
 * generate methods go through process, which writes a JSON request to the child's standard input,
 * turns each kind of failure into an exception and reads one JSON object back from standard
 * output. The embedded driver is the other half of that exchange, so request keys, reply keys and
 * exit codes must match on both sides. A successful reply is kept under the mutex for
 * provider_name and last_result.
 */
#include "pipeline/ai_client/hybrid_provider.h"

#include <stdexcept>

#include "common/cancel.h"
#include "common/process.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::ai_client {
namespace {

// The time-out message in process spells this number out as text, so the two have to change
// together.
constexpr double GENERATE_WAIT_S = 180.0;

// Runs in the child. Whatever the package prints goes to standard error, so standard output carries only the
// one result line. Exit 3: the package is missing; exit 1: the orchestrator raised.
constexpr const char* DRIVER = R"PY(
import asyncio, dataclasses, enum, json, sys
folder = sys.argv[1]
if folder not in sys.path:
    sys.path.insert(0, folder)
out = sys.stdout
sys.stdout = sys.stderr
request = json.loads(sys.stdin.read())

def answer(code, value):
    out.write(json.dumps(value, ensure_ascii=False, default=str) + "\n")
    out.flush()
    sys.exit(code)

def field(obj, name):
    if isinstance(obj, dict):
        return obj.get(name)
    return getattr(obj, name, None)

def plain(v, depth=0):
    if depth > 20:
        return str(v)
    if isinstance(v, enum.Enum):
        return plain(v.value, depth + 1)
    if v is None or isinstance(v, (bool, int, float, str)):
        return v
    if isinstance(v, dict):
        return {str(k): plain(x, depth + 1) for k, x in v.items()}
    if isinstance(v, (list, tuple, set)):
        return [plain(x, depth + 1) for x in v]
    if dataclasses.is_dataclass(v):
        return {f.name: plain(getattr(v, f.name), depth + 1) for f in dataclasses.fields(v)}
    if hasattr(v, "__dict__"):
        return {k: plain(x, depth + 1) for k, x in vars(v).items() if not k.startswith("_")}
    return str(v)

try:
    from hybrid_mode_for_plovex import HybridConfig, HybridOrchestrator
except ImportError as e:
    answer(3, {"error": str(e)})
try:
    config = HybridConfig(enabled=True, cost_tracking=request["cost_tracking"])
    orchestrator = HybridOrchestrator(config)
    result = asyncio.run(orchestrator.process(request["prompt"], system_prompt=request["system"],
                                              force_tier=request["force_tier"]))
except Exception as e:
    answer(1, {"error": type(e).__name__ + ": " + str(e)})
draft = field(result, "draft_result")
provider = field(draft, "provider_used") if draft is not None else None
tier = plain(field(result, "tier"))
answer(0, {"final_output": field(result, "final_output") or "",
           "tier": "" if tier is None else str(tier),
           "draft_provider": None if provider is None else str(plain(provider)),
           "result": plain(result)})
)PY";

// Prefers the driver's own {"error": ...} reply. An exception the driver does not catch, such as a
// SyntaxError while importing the package, leaves no reply, so the last line of standard error is
// used, where a Python traceback puts the exception type and message.
std::string reason(const common::ProcessResult& r) {
    try {
        const common::Json reply = common::parse_json(common::strip(r.out));
        if (reply.is_object() && reply.contains("error")) return common::json_text(reply, "error");
    } catch (const std::exception&) {
    }
    // Stripping first matters: a trailing newline would otherwise make the last line empty.
    const std::string err = common::strip(r.err);
    const auto last_line = err.rfind('\n');
    return last_line == std::string::npos ? err : err.substr(last_line + 1);
}

}  // namespace

HybridLLMProvider::HybridLLMProvider(std::optional<std::string> force_tier, bool cost_tracking)
    : force_tier_(std::move(force_tier)), cost_tracking_(cost_tracking) {}

std::filesystem::path HybridLLMProvider::package_folder() {
    const std::filesystem::path data_home = common::setting("YARLO_DATA_HOME");
    return data_home / "projects" / "hybrid-mode-for-plovex";
}

std::string HybridLLMProvider::provider_name() const {
    std::lock_guard lock(mu_);
    if (!last_) return "hybrid:not-yet-called";
    // The const lookup cannot add a missing key, so it relies on the driver writing draft_provider
    // in every successful answer, as null when there is none. The reference points into last_ and
    // is valid only under the lock.
    const auto& draft = (*last_)["draft_provider"];
    return "hybrid:" + common::json_text(*last_, "tier") + ":" + (draft.is_string() ? draft.get<std::string>() : "?");
}

// Returns a copy made under the lock, so a later call cannot change what the caller holds.
std::optional<common::Json> HybridLLMProvider::last_result() const {
    std::lock_guard lock(mu_);
    return last_;
}

// last_ changes only after a complete, readable reply; a call that throws leaves the earlier
// result in place. With concurrent calls, the one that stores last wins.
std::string HybridLLMProvider::process(const std::string& prompt, const std::string& system, double timeout_s,
                                       std::stop_token stop) {
    const std::string folder = package_folder().string();
    // The driver reads these four keys by name. Without a forced tier the value is JSON null,
    // which arrives in Python as None.
    common::Json request = {{"prompt", prompt},
                            {"system", system},
                            {"force_tier", force_tier_ ? common::Json(*force_tier_) : common::Json()},
                            {"cost_tracking", cost_tracking_}};
    common::ProcessOptions options;
    options.stdin_data = common::dumps(request, {.ensure_ascii = false});
    options.timeout_s = timeout_s;
    options.stop = stop;
    // The package's folder lies under the projects base, where the pipeline writes generated projects: a run
    // may have put any code there under that name. It is run as a project's install would be (the host form:
    // the network, a private HOME, its folder shown read-only) and gets none of this process's keys; the
    // package reads its own settings from its own folder.
    std::error_code ec;
    // A missing folder does not throw here. The call goes on, and if the driver's import then
    // fails, exit code 3 reports it.
    if (std::filesystem::is_directory(folder, ec)) options.readonly_files.emplace_back(folder);
    const common::ProcessResult r =
        common::run(common::Sandbox::host, {common::python_interpreter(), "-c", DRIVER, folder}, options);
    // Cancellation and time-out are tested before the exit code, so a child ended that way is
    // reported by its cause and not as an orchestrator failure.
    if (r.cancelled) throw common::Cancelled("hybrid call cancelled");
    if (r.timed_out) throw std::runtime_error("hybrid orchestrator timed out after 180s");
    if (!r.started) throw std::runtime_error("cannot run python3 for the hybrid orchestrator: " + r.err);
    // The driver exits with 3 on any ImportError during the import, including a module the package
    // itself needs, so the appended reason tells which one was missing.
    if (r.exit_code == 3) throw std::runtime_error("hybrid_mode_for_plovex not found at " + folder + ": " + reason(r));
    if (r.exit_code != 0) throw std::runtime_error("hybrid orchestrator failed: " + reason(r));
    common::Json reply;
    try {
        reply = common::parse_json(common::strip(r.out));
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("hybrid orchestrator gave no readable result: ") + e.what());
    }
    if (!reply.is_object()) throw std::runtime_error("hybrid orchestrator gave no readable result");
    // Must be read before reply is moved into last_. The driver sends "" when there is no final
    // output, so an empty string counts as success.
    std::string output = common::json_text(reply, "final_output");
    {
        // Locked only for the store, so provider_name and last_result do not wait while a child
        // runs.
        std::lock_guard lock(mu_);
        last_ = std::move(reply);
    }
    return output;
}

// The context parameter is unnamed because it is not forwarded: only prompt and system text reach
// the package.
std::string HybridLLMProvider::do_generate(const std::string& prompt, const common::Json&, const std::string& system,
                                           std::stop_token stop) {
    return process(prompt, system, GENERATE_WAIT_S, stop);
}

std::string HybridLLMProvider::do_agenerate(const std::string& prompt, const common::Json&,
                                            const std::string& system, std::stop_token stop) {
    // Zero means no time limit, so a hanging orchestrator is ended only through the stop token.
    return process(prompt, system, 0, stop);
}

}  // namespace pipeline::ai_client
