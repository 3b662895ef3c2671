#pragma once
// The launcher check, as a function over a build's export so that it runs on small scratch builds as well as
// on the real one. It reads the product files the build compiles (build_export::Export::product_files: the
// sources of each product target, with every project file they include) and finds every start of another
// program that does not go through common::run / common::start_detached, and every call that names the own
// form while handing it a project path.

#include <string>
#include <vector>

#include "common/build_export.h"

namespace common::launcher_scan {

// One line per problem, "file:line: what", for:
//   - a start outside the launcher (posix_spawn, popen, system, exec*, fork, vfork, clone, boost::process,
//     <spawn.h>, wordexp, a raw system call by any number, an inline instruction, a library's program start:
//     GLib's spawns and subprocesses, libarchive's filter programs) in any product source but the launcher's
//     own (common/process.cpp, common/process_spawn.cpp);
//   - the launcher's internal spawn (process_detail::spawn, SpawnPlan, common/process_spawn.h) outside
//     common/process*;
//   - a run that sets ProcessOptions::sandbox itself, or names Sandbox::none, outside common/process*;
//   - git started by the launcher directly ({"git", ...}) instead of through common::run_git;
//   - a call whose argument is the own form exactly and whose other arguments name a project ("project").
// Comments and the texts of string literals are not code and are never reported.
std::vector<std::string> check_process_starts(const build_export::Export& ex);

// `text` with comments and the contents of string and character literals blanked (newlines kept), so that
// line numbers still hold; `keep_strings` keeps the literals' contents.
std::string code_of(const std::string& text, bool keep_strings);

}  // namespace common::launcher_scan
