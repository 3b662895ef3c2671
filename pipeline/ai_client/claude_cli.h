#pragma once
// The client through which the software-building pipeline asks a language model for text: it runs the outside
// coding-assistant tool `claude` in print mode, one child per prompt with the prompt as the last argument (so
// the prompt shows in the process list, as the tool's interface requires; one too long for an argument goes on
// standard input instead), and reads the answer from standard output. It assembles the prompt from a task
// text and an optional context under fixed size limits, guards the tool with the process-wide breaker
// "llm_api", and falls back to the companion chat service whenever the tool is missing, cannot start, times
// out, is rate-limited, is shut off by the breaker or answers nothing.
//
// A client is built once and shared: every member is const and safe to call from many threads at once, each
// call running its own child. A caller's stop token kills the child and ends the call with common::Cancelled,
// which the breaker counts neither way.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/ai_client/circuit_breaker.h"

namespace pipeline::ai_client {

inline constexpr std::string_view DEFAULT_MODEL = "sonnet";
inline constexpr double TIMEOUT = 120;                  // seconds one tool run may take
inline constexpr std::size_t MAX_PROMPT_CHARS = 300000;  // code points of the assembled prompt
inline constexpr std::size_t MAX_FILE_CHARS = 30000;     // code points of one file inside it
inline constexpr std::size_t LARGE_PROMPT_CHARS = 200000;
inline constexpr std::string_view FALLBACK_SESSION_ID = "pipeline_fallback";
// Matched as lower-case substrings of standard error, a space and standard output.
inline constexpr std::array<std::string_view, 6> RATE_LIMIT_WORDS = {
    "rate limit", "rate_limit", "overloaded", "too many requests", "429", "capacity"};

// The breaker every client shares: 5 failed tool runs (time-outs, missing or unstartable tool) without a
// success between them open it for 60 s. Created on first use, never destroyed.
CircuitBreaker& llm_api_breaker();

// What one generate/agenerate call did, for an observer such as the pipeline's telemetry.
struct CallRecord {
    std::string method;  // "generate" or "agenerate"
    std::string model;
    std::string prompt;
    std::string answer;
    double start_time = 0.0;  // seconds since the epoch
    double end_time = 0.0;
    std::optional<std::string> error;  // set when no answer came
};

class ClaudeCLI {
  public:
    // Called once per generate/agenerate, on the caller's thread, after the call ends (also when it
    // throws). It must be safe to call from many threads; its own exceptions are swallowed.
    using Observer = std::function<void(const CallRecord&)>;

    // An empty model is "sonnet", a time-out <= 0 is 120 s. Locates the tool once (see locate_tool).
    explicit ClaudeCLI(std::string model = "", double timeout = 0, std::string system_prompt = "");

    const std::string& model() const { return model_; }
    double timeout() const { return timeout_; }
    const std::string& system_prompt() const { return system_prompt_; }
    const std::string& tool_path() const { return tool_path_; }
    // Set before the client is shared; empty: no observer.
    void set_observer(Observer observer) { observer_ = std::move(observer); }

    // Blocking. Never raises for a failed, missing, unstartable or slow tool: answers the fallback's text, or
    // the tool's text, or the empty text. `context` is read for "readonly_contents" and "related_code" (path ->
    // text), "stack" and "conventions" (any JSON); `system` overrides the client's system prompt for this call;
    // `extra_flags` go before the prompt. A non-zero exit's non-empty answer without a rate-limit word is
    // answered as it stands.
    std::string generate(const std::string& prompt, const common::Json& context = common::Json(),
                         const std::string& system = "", const std::vector<std::string>& extra_flags = {},
                         std::stop_token stop = {}) const;
    // The twin the runner calls concurrently. It differs in how it reads the tool's answer: any non-empty
    // answer without a rate-limit word in it is taken whatever the exit status (standard error is only
    // logged), and a rate-limit word even in a successful answer sends the prompt to the chat service (the
    // tool's answer stays when that gives nothing).
    std::string agenerate(const std::string& prompt, const common::Json& context = common::Json(),
                          const std::string& system = "", const std::vector<std::string>& extra_flags = {},
                          std::stop_token stop = {}) const;

    // Code points divided by 4, rounded down.
    static int64_t estimate_tokens(std::string_view text);
    // The lines inside fenced blocks, blocks in order, joined by newlines; the whole response when none.
    static std::string extract_code(std::string_view response);
    // The response as JSON, else its first fenced object, else the span from its first "{" to its last "}",
    // else an empty object. Linear in the response's length.
    static common::Json extract_json(std::string_view response);

    // The assembled prompt: the task text, then the context's sections, files cut to MAX_FILE_CHARS and the
    // whole cut to MAX_PROMPT_CHARS.
    static std::string build_prompt(const std::string& prompt, const common::Json& context);
    // tool, "-p", ["--system-prompt", text when non-empty], extra flags..., assembled prompt.
    std::vector<std::string> build_command(const std::string& assembled_prompt, const std::string& system,
                                           const std::vector<std::string>& extra_flags) const;
    // The call's system text when non-empty, else the client's.
    const std::string& effective_system(const std::string& system) const;

    // First hit: the newest (by name, descending) ~/.vscode/extensions or ~/.vscode-server/extensions folder
    // "anthropic.claude-code-*" holding resources/native-binary/claude; `claude` on PATH; ~/.local/bin/claude;
    // ~/node-v20.11.0-darwin-arm64/bin/claude; else the bare name, so a missing tool shows at the first call.
    static std::string locate_tool();

  public:
    // Whether the tool is installed where locate_tool looks (a file that may be run), so a call can reach it.
    static bool tool_installed();

  private:

  private:
    std::string observed(const char* method, const std::string& prompt, const common::Json& context,
                         const std::string& system, const std::vector<std::string>& extra_flags, std::stop_token stop,
                         bool async) const;
    std::string call(const std::string& prompt, const common::Json& context, const std::string& system,
                     const std::vector<std::string>& extra_flags, std::stop_token stop, bool async) const;

    std::string model_;
    double timeout_;
    std::string system_prompt_;
    std::string tool_path_;
    Observer observer_;
};

}  // namespace pipeline::ai_client
