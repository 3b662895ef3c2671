#pragma once
// Test-only: a test's own start of a program (the program under test, git to set up a repository, a
// Python check). The product's runs pass only the allowlisted environment; a test steers what it starts
// through the settings it set (VELK_*, HOME, git's identity, the stand-ins' FAKE_*), so its own starts pass
// those on. The deploy form is the ordinary run that refuses no folder, so a test may set up a project the
// product has noted. Header-only; include from *_test.cpp files only.

#include <string>
#include <vector>

#include "common/process.h"

namespace common::testing {

// The settings a test set, passed on to what it starts.
inline ProcessOptions with_test_settings(ProcessOptions options) {
    for (auto& n : system_setting_names()) options.pass_env.push_back(std::move(n));
    for (const char* n : {"GIT_*", "PYTHON*", "npm_config_*", "FAKE_*", "PWD"}) options.pass_env.emplace_back(n);
    return options;
}

inline ProcessResult run_from_test(const std::vector<std::string>& argv, ProcessOptions options = {}) {
    return run(Sandbox::deploy, argv, with_test_settings(std::move(options)));
}

// A test's start of one of the system's own programs under test (the pipeline runner): the own form, whose
// root child keeps the administrator's capability its sandboxed runs need (the deploy form drops it, and the
// runs of a program started so would all take the unisolated fallback).
inline ProcessResult run_own_from_test(const std::vector<std::string>& argv, ProcessOptions options = {}) {
    return run(Sandbox::own, argv, with_test_settings(std::move(options)));
}

inline std::optional<int> start_from_test(const std::vector<std::string>& argv) {
    DetachOptions detach;
    detach.pass_env = system_setting_names();
    return start_detached(Sandbox::deploy, argv, nullptr, detach);
}

}  // namespace common::testing
