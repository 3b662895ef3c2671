#pragma once
// The outside memory command-line program `zumo`: `addsrc <source> <text>` stores a text under a source name,
// `get <query>` prints the stored texts that match, one a line, and `prompt <query>` prints a memory context.
// It runs by name from the search path, without a shell, with both outputs captured and a bounded wait (the
// setting VELK_ZUMO_TIMEOUT, 30 s by default; the code writer waits 10 s). A missing program, a non-zero exit,
// no output or a time-out (the program is killed with its group) reads as nothing stored or nothing found and
// is logged, at most as a warning. Thread-safe.

#include <optional>
#include <string>
#include <vector>

namespace pipeline::brain::memory {

inline constexpr double CODE_WRITER_ZUMO_TIMEOUT = 10.0;

// Seconds a `zumo` call may take: VELK_ZUMO_TIMEOUT, default 30.
double zumo_timeout();

class MemoryTool {
  public:
    // A time-out <= 0 is zumo_timeout().
    explicit MemoryTool(double timeout_s = 0, std::string program = "zumo");

    double timeout() const { return timeout_s_; }

    // True when the program stored it (exit status 0).
    bool addsrc(const std::string& source, const std::string& text) const;
    // The lines printed for the query (blank ones left out); empty when nothing was found.
    std::vector<std::string> get(const std::string& query) const;
    // The memory context for the query, trimmed; nothing when none came.
    std::optional<std::string> prompt(const std::string& query) const;

  private:
    std::optional<std::string> output_of(const std::vector<std::string>& args) const;

    double timeout_s_;
    std::string program_;
};

}  // namespace pipeline::brain::memory
