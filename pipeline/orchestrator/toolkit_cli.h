#pragma once
// The command lines of the operations toolkit, one function per program, so each program under apps/ is a
// one-line main and the tests run the same code in process. Each reads its words (argv[0] is the program),
// writes to `out` and `err`, and answers the exit status: 1 for a usage error (unknown command, missing
// argument or option value, a number that is not whole), after printing the help.

#include <ostream>

namespace pipeline::orchestrator {

int task_tracker_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int postmortem_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int decision_log_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int knowledge_capture_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int impact_analyzer_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int dependency_map_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace pipeline::orchestrator
