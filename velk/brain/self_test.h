#pragma once
// The start-up self test: checks on this machine that the cryptography and every brain component work and
// that the bootstrap node answers. Each run builds its own objects (its brain orchestrator runs without the
// adaptive thread), and runs are serialised: a caller that arrives during a run gets that run's report.
// Safe to call from any thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"

namespace velk::brain {

struct SelfTestOptions {
    // Default: VELK_BOOTSTRAP_URL, else the network's default bootstrap address.
    std::optional<std::string> bootstrap_url;
    // Runs at the start of each test's guard with the test's position (0-12); tests use it to make one fail.
    std::function<void(std::size_t index)> before_each;
};

// {"passed", "failed", "skipped", "total", "all_passed", "duration_ms", "results", "timestamp"}. A test with
// nothing to check on this node (the bootstrap test without a bootstrap address) is skipped: its result
// carries "skipped": true, it counts as neither passed nor failed, and "all_passed" holds when nothing
// failed.
common::Json run_self_test(const SelfTestOptions& options = {});
// The console text of a run report.
std::string format_self_test(const common::Json& report);
// Runs the self test and prints its text to standard output.
common::Json print_self_test(const SelfTestOptions& options = {});

}  // namespace velk::brain
