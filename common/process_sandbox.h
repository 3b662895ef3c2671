#pragma once
// Internal to common/process: the bubblewrap command line of each sandbox form, the clean environment of a
// sandboxed run, and what a run does when bubblewrap is unavailable. Not for use outside common/.

#include <string>
#include <vector>

#include "common/process.h"

namespace common::process_detail {

// PATH, HOME and LANG of this process (or exactly `exact_env`), then the run's own `extra_env`.
std::vector<std::string> sandbox_env(const ProcessOptions& options);

// bwrap's arguments that run `program` (resolved) with `argv`'s arguments in the options' form; a host
// form binds `host_tmp` (a fresh folder the caller removes) as /tmp.
std::vector<std::string> bwrap_args(const ProcessOptions& options, const std::string& program,
                                    const std::vector<std::string>& argv, const std::string& host_tmp = {});

// The bwrap program to start, from VELK_BWRAP ("" when switched off).
std::string bwrap_program();

// Before the first fallback run: warns once per reason, and makes this process non-dumpable so that a
// same-user child cannot read its environment through /proc.
void prepare_fallback(const SandboxStatus& status);

// The highest capability number of this kernel (for emptying a child's bounding set).
int last_capability();

}  // namespace common::process_detail
