#pragma once
// What the toolkit's command lines share: parsing with CLI11 under the house rules (help on --help with
// status 0; a usage error prints the reason and the help, status 1), and Python's text forms for what
// they print. Used only by the *_cli.cpp files of this folder.

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace pipeline::orchestrator::cli {

// Parses; nullopt when the caller goes on, else the exit status to end with.
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Runs one program's body: an exception that escapes it (an unwritable data folder, a damaged file) becomes
// one line "Error: <what>" and status 1, so no command ends on an uncaught exception.
int guarded(std::ostream& err, const std::function<int()>& body);

// A failed command: one line "Error: <message>" on `err`; answers status 1.
int fail(std::ostream& err, const std::string& message);

// f"{text:<width}": padded with blanks to `width` code points.
std::string pad(const std::string& text, std::size_t width);

}  // namespace pipeline::orchestrator::cli
