#pragma once
// The `anvilrun` command: runs one project brief through the pipeline runner and prints the run's result
// map as JSON on standard output. The human gates ask on standard input and show their summaries on
// standard error, so standard output carries only the result.
//
//   anvilrun BRIEF | --brief-file FILE | --resume SLUG  [--project-dir DIR] [--auto-approve]
//
// Exit status: 0 when the run completed, 1 when it failed, ended in an error or was rejected at a gate,
// 2 for bad arguments, 128 + the signal's number when SIGINT, SIGTERM or SIGHUP ended it (after its result
// map, with what the run knew, was printed and every program it started was ended).

#include <iosfwd>

namespace apps::anvilrun {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, so that run_cli answers them; call first thing
// in main, before any thread exists (threads started afterwards inherit the mask).
void block_stop_signals();

int run_cli(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace apps::anvilrun
