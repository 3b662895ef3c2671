/*
 * Answers a prompt by running the coding assistant as a child process and, when that yields
 * nothing usable, by asking the chat service. Both public calls go through observed, which times
 * and reports the call, into call, which builds the command, consults the shared breaker, runs the
 * child and judges its output. The async flag picks the judging rules and the breaker entry point;
 * it starts no thread. Failures of a run travel as exceptions through the breaker, so that it can
 * count them, and are turned into fallback answers right outside it.
 */
#include "pipeline/ai_client/claude_cli.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/cancel.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/process.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/ai_client/chat_fallback.h"

namespace pipeline::ai_client {
namespace {

namespace fs = std::filesystem;

spdlog::logger& claude_cli_log() { return common::logger("pipeline.claude_cli"); }

// The ways a tool run fails that count against the breaker.
struct ToolTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct ToolMissing : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct ToolStartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The match is by substring, so ordinary prose with "capacity" in it hits, and so does a number
// such as 14290, which contains "429".
bool has_rate_limit_word(const std::string& err, const std::string& out) {
    const std::string combined = common::lower(err + " " + out);
    return std::any_of(RATE_LIMIT_WORDS.begin(), RATE_LIMIT_WORDS.end(),
                       [&](std::string_view w) { return combined.find(w) != std::string::npos; });
}

// `tool_failure`: why the tool gave no answer, for the one warning when the chat service fails as well.
std::string fallback(const std::string& assembled, const std::string& system, std::stop_token stop,
                     const std::string& tool_failure = "") {
    // The token is not handed to the chat request, so this is the last point here at which a stop
    // is noticed: a call cancelled by now sends nothing to the chat service.
    if (stop.stop_requested()) throw common::Cancelled("Claude CLI call cancelled");
    std::string chat_failure;
    std::string answer = ask_chat_service(assembled, system, &chat_failure);
    // Callers leave tool_failure empty when the tool did answer but with a rate-limit word. The
    // tool was reachable then, so no warning is due even if the chat fails.
    if (!tool_failure.empty() && !chat_failure.empty()) warn_no_model_reachable(tool_failure, chat_failure);
    return answer;
}

}  // namespace

CircuitBreaker& llm_api_breaker() {
    // The breaker is left on the heap so that a thread still in a call while the program's statics
    // are destroyed keeps a valid reference.
    static CircuitBreaker* breaker = new CircuitBreaker("llm_api", 5, 60.0);
    return *breaker;
}

// The tool is located once per client, so a tool installed or moved later is seen only by clients
// built after that.
ClaudeCLI::ClaudeCLI(std::string model, double timeout, std::string system_prompt)
    : model_(model.empty() ? std::string(DEFAULT_MODEL) : std::move(model)),
      timeout_(timeout > 0 ? timeout : TIMEOUT),
      system_prompt_(std::move(system_prompt)),
      tool_path_(locate_tool()) {
    claude_cli_log().info("Claude CLI binary: {}", tool_path_);
    // This only logs. The variable is kept from the child in call, where the passed environment is
    // limited to the login names.
    if (!common::setting("CLAUDECODE").empty()) {
        claude_cli_log().info("Detected Claude Code session — will unset CLAUDECODE for CLI subprocess");
    }
}

std::string ClaudeCLI::locate_tool() {
    const fs::path home = common::home_dir();
    // With an error code, a missing or unreadable folder counts as not there and the search goes
    // on to the next place.
    std::error_code ec;
    for (const char* base : {".vscode/extensions", ".vscode-server/extensions"}) {
        const fs::path dir = home / base;
        if (!fs::is_directory(dir, ec)) continue;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("anthropic.claude-code-") && entry.is_directory(ec)) names.push_back(name);
        }
        // Sorting through reverse iterators leaves the names in descending order. They compare as
        // text, so 1.5.0 comes before 1.0.0.
        std::sort(names.rbegin(), names.rend());
        // A newer folder without the binary is passed over in favour of the next older one.
        for (const auto& name : names) {
            const fs::path binary = dir / name / "resources" / "native-binary" / "claude";
            if (fs::exists(binary, ec)) return binary.string();
        }
    }
    if (std::string found = common::find_program("claude"); !found.empty()) return found;
    for (const char* candidate : {".local/bin/claude", "node-v20.11.0-darwin-arm64/bin/claude"}) {
        if (fs::exists(home / candidate, ec)) return (home / candidate).string();
    }
    return "claude";
}

bool ClaudeCLI::tool_installed() {
    // A slash tells a located file from the bare name that locate_tool returns when it found
    // nothing.
    const std::string path = locate_tool();
    return path.find('/') != std::string::npos && ::access(path.c_str(), X_OK) == 0;
}

// Returns a reference to one of two strings, so the result must not outlive the argument or the
// client.
const std::string& ClaudeCLI::effective_system(const std::string& system) const {
    return system.empty() ? system_prompt_ : system;
}

// The prompt has to stay the last element: call takes it off the end when it must go on standard
// input instead.
std::vector<std::string> ClaudeCLI::build_command(const std::string& assembled_prompt, const std::string& system,
                                                  const std::vector<std::string>& extra_flags) const {
    std::vector<std::string> cmd{tool_path_, "-p"};
    const std::string& sys = effective_system(system);
    if (!sys.empty()) {
        cmd.emplace_back("--system-prompt");
        cmd.push_back(sys);
    }
    cmd.insert(cmd.end(), extra_flags.begin(), extra_flags.end());
    cmd.push_back(assembled_prompt);
    return cmd;
}

std::string ClaudeCLI::generate(const std::string& prompt, const common::Json& context, const std::string& system,
                                const std::vector<std::string>& extra_flags, std::stop_token stop) const {
    // The answer is computed before count_model_call is entered, so a call that throws, as on
    // cancellation, does not reach the counter.
    return count_model_call(observed("generate", prompt, context, system, extra_flags, stop, false));
}

std::string ClaudeCLI::agenerate(const std::string& prompt, const common::Json& context, const std::string& system,
                                 const std::vector<std::string>& extra_flags, std::stop_token stop) const {
    return count_model_call(observed("agenerate", prompt, context, system, extra_flags, stop, true));
}

std::string ClaudeCLI::observed(const char* method, const std::string& prompt, const common::Json& context,
                                const std::string& system, const std::vector<std::string>& extra_flags,
                                std::stop_token stop, bool async) const {
    if (!observer_) return call(prompt, context, system, extra_flags, stop, async);
    CallRecord record;
    record.method = method;
    record.model = model_;
    record.prompt = prompt;
    record.start_time = common::now();
    // The end time is taken before the observer runs, so a slow observer does not lengthen the
    // recorded call. Whatever it throws stops here, since telemetry must not change the caller's
    // result.
    const auto report = [&] {
        record.end_time = common::now();
        try {
            observer_(record);
        } catch (const std::exception& e) {
            claude_cli_log().debug("Call observer failed: {}", e.what());
        } catch (...) {
            claude_cli_log().debug("Call observer failed");
        }
    };
    try {
        record.answer = call(prompt, context, system, extra_flags, stop, async);
    } catch (const std::exception& e) {
        record.error = e.what();
        // The report goes out before the rethrow, so a failed call is seen once and the caller
        // still gets the original exception.
        report();
        throw;
    }
    // A call that finds no answer returns empty text instead of throwing, so the error has to be
    // set here for the observer to tell it from a success.
    if (record.answer.empty()) record.error = "no answer from the coding assistant or its fallback";
    report();
    return record.answer;
}

std::string ClaudeCLI::call(const std::string& prompt, const common::Json& context, const std::string& system,
                            const std::vector<std::string>& extra_flags, std::stop_token stop, bool async) const {
    const std::string assembled = build_prompt(prompt, context);
    const std::string& sys = effective_system(system);
    std::vector<std::string> cmd = build_command(assembled, system, extra_flags);
    const std::string fallback_words = async ? "using async fallback" : "using fallback chain";
    auto& breaker = llm_api_breaker();
    const std::string tool_name = tool_path_ == "claude" ? "claude" : tool_path_;

    // Another thread can open the breaker between this check and the guarded run, so the refusal
    // is also caught below, with the same fallback.
    if (breaker.is_open()) {
        claude_cli_log().warn("Circuit breaker OPEN — skipping CLI, {}", fallback_words);
        return fallback(assembled, sys, stop, tool_name + " skipped while its circuit breaker is open");
    }
    common::ProcessOptions options;
    // Linux refuses one argument of 128 KiB or more: such a prompt goes to the tool on standard input, which
    // print mode reads when no prompt argument is given.
    if (!common::fits_one_argument(cmd.back())) {
        options.stdin_data = cmd.back();
        cmd.pop_back();
    }
    // This check must follow the move of the prompt to standard input. What remains, the system
    // prompt and the extra flags, has no other way in, so one that is too long ends the attempt
    // before any run, and the breaker counts nothing.
    for (const auto& arg : cmd) {
        if (!common::fits_one_argument(arg)) {
            claude_cli_log().error(
                "Argument of {} bytes is too long for one argument — trying fallback chain", arg.size());
            return fallback(assembled, sys, stop, "the system prompt is too long for " + tool_name + "'s command line");
        }
    }

    options.timeout_s = timeout_;
    // The coding assistant gets its own login and nothing else of this process (not CLAUDECODE either, which
    // would make it refuse to start inside another session).
    options.pass_env = common::assistant_login_names();
    options.stop = stop;
    common::ProcessResult run;
    try {
        // Turns the result of a run into the exceptions the breaker understands. A tool that
        // started and exited non-zero returns normally, so it counts as a success and clears the
        // failure count, even if its output is later rejected. Cancellation is tested first so
        // that it leaves as Cancelled, which the breaker does not count.
        auto attempt = [&] {
            common::ProcessResult r = common::run(common::Sandbox::own, cmd, options);
            if (r.cancelled) throw common::Cancelled("Claude CLI call cancelled");
            if (r.timed_out) throw ToolTimeout("Claude CLI timed out");
            if (!r.started) {
                if (r.missing) throw ToolMissing(r.err);
                throw ToolStartError(r.err);
            }
            return r;
        };
        // No handler below takes Cancelled, so a stopped call leaves this method without trying
        // the chat service.
        run = async ? breaker.async_call(attempt) : breaker.call(attempt);
    } catch (const CircuitBreakerOpen&) {
        claude_cli_log().warn("Circuit breaker tripped — {}", fallback_words);
        return fallback(assembled, sys, stop, tool_name + " skipped while its circuit breaker is open");
    } catch (const ToolTimeout&) {
        // The limit is cut to whole seconds for the message: 0.3 s reads as 0s.
        claude_cli_log().error("Claude CLI timed out after {}s", static_cast<int64_t>(timeout_));
        return fallback(assembled, sys, stop,
                        tool_name + " timed out after " + std::to_string(static_cast<int64_t>(timeout_)) + "s");
    } catch (const ToolMissing&) {
        claude_cli_log().error("Claude CLI not found — trying fallback chain");
        return fallback(assembled, sys, stop,
                        tool_path_ == "claude" ? "claude not found on PATH" : tool_path_ + " not found");
    } catch (const ToolStartError& e) {
        claude_cli_log().error("Claude CLI could not start ({}) — trying fallback chain", e.what());
        return fallback(assembled, sys, stop, tool_name + " could not start (" + e.what() + ")");
    }

    // Stripping makes output of nothing but blanks count as empty, which sends the prompt to the
    // fallback.
    const std::string out = common::strip(common::sanitize_utf8(run.out));
    const std::string err = common::strip(common::sanitize_utf8(run.err));
    if (async) {
        // This twin looks for the words in the answer itself; standard error only goes to the log.
        if (!out.empty() && !has_rate_limit_word("", out)) {
            if (!err.empty()) claude_cli_log().debug("Claude CLI stderr: {}", common::cp_prefix(err, 200));
            return out;
        }
        claude_cli_log().debug("Claude CLI issue: {}", common::cp_prefix(err, 200));
        // With a rate-limit word in the answer, out is kept as the second choice. With out empty,
        // both returns may give empty text, which means no model answered.
        std::string answer = fallback(assembled, sys, stop, out.empty() ? tool_name + " answered nothing" : "");
        return answer.empty() ? out : answer;
    }
    // A zero exit status settles it here: a rate-limit word inside a successful answer is taken as
    // part of the text.
    if (run.exit_code == 0 && !out.empty()) return out;
    // Reached with a non-zero exit or empty output. Exit 1 with "some text" and "429 Too Many
    // Requests" on standard error goes to the chat; exit 1 with "partial code" and "warning: x"
    // skips it and is returned below.
    if (has_rate_limit_word(err, out) || out.empty()) {
        if (!err.empty()) claude_cli_log().debug("Claude CLI issue: {}", common::cp_prefix(err, 200));
        std::string answer = fallback(assembled, sys, stop, out.empty() ? tool_name + " answered nothing" : "");
        // An empty chat answer falls through, so the tool's own text, if there is any, is still
        // returned.
        if (!answer.empty()) return answer;
    }
    if (!err.empty()) claude_cli_log().warn("Claude CLI stderr: {}", common::cp_prefix(err, 200));
    return out;
}

}  // namespace pipeline::ai_client
