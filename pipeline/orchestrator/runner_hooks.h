#pragma once
// The pipeline runner's optional toolkit calls, filled with this folder's functions: prevention rules from
// the postmortem log, incidents for failed runs, impact analysis of a brief, decisions and knowledge
// entries for completed runs. Each hook writes the toolkit's default files under $VELK_ROOT/data (the
// postmortem log where POSTMORTEM_STORAGE says). The hooks hold no state; any thread may call them.

#include "pipeline/runner/anvilrun.h"

namespace pipeline::orchestrator {

pipeline::runner::RunnerHooks toolkit_runner_hooks();

}  // namespace pipeline::orchestrator
