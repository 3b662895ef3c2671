#pragma once
// What the toolkit's command lines share: parsing with CLI11 under the house rules (help on --help with
// status 0; a usage error prints the reason and the help, status USAGE_STATUS; a command that fails, status
// 1), and Python's text forms for what they print. Used only by the *_cli.cpp files of this folder.

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pipeline::orchestrator::cli {

// The status of a command refused for how it was called (a value off its declared list or range, options
// that exclude each other, a name with nothing in it), before it did anything: 2, as shells and scripts
// tell a usage error from a failed command.
constexpr int USAGE_STATUS = 2;

// Parses; nullopt when the caller goes on, else the exit status to end with.
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// A usage error in the toolkit's words: a value missing after an option, words the program does not take;
// the rest (a required argument, a value out of its range) as the parser states them.
std::string usage_message(const CLI::ParseError& e);

// Runs one program's body: an exception that escapes it (an unwritable data folder, a damaged file) becomes
// one line "Error: <what>" and status 1, so no command ends on an uncaught exception.
int guarded(std::ostream& err, const std::function<int()>& body);

// A failed command: one line "Error: <message>" on `err`; answers status 1.
int fail(std::ostream& err, const std::string& message);
// A command refused for how it was called, found after parsing (a decision linked to itself): one line
// "Error: <message>" on `err`; answers USAGE_STATUS.
int refuse_usage(std::ostream& err, const std::string& message);

// The declared range of a command-line value, checked by CLI11 as the words are parsed. A value outside it is
// refused before anything runs, with the toolkit's own sentence stating the range ("--priority: must be a
// whole number from 1 to 10, not '99'"), as a usage error (USAGE_STATUS, the help after it).
//   whole_in: an integer written in plain digits (an optional '-'), within [lo, hi]; give it with
//             ->transform(), which lets it write the value back in plain decimal ("010" is ten, not octal).
//   real_in: a finite decimal number within [lo, hi].
//   some_text: text with something in it besides blanks (names, titles, ids), valid UTF-8.
//   any_text: any valid UTF-8 text, the empty one included (notes, descriptions).
//   one_of: one of the listed words, exactly; its help shows "{a,b,c}".
CLI::Validator whole_in(long long lo, long long hi);
// The bounds the command lines share where a value has no narrower documented range.
constexpr long long MAX_COUNT = 1000000;      // entries shown at once
constexpr long long MAX_DAYS = 36500;         // an age in days: a hundred years
constexpr long long MAX_MINUTES = 5256000;    // a resolution time: ten years
constexpr double MAX_SECONDS = 31536000;      // the time one task took: a year
constexpr long long MAX_TOKENS = 1000000000;  // the tokens one task used
CLI::Validator real_in(double lo, double hi);
CLI::Validator some_text();
CLI::Validator any_text();
CLI::Validator one_of(const std::vector<std::string>& words);

// The same checks for words a program takes apart itself (task_tracker's positional words): the refusal's
// sentence, or "" when the value is in range. `name` is what the sentence calls the value.
std::string check_value(const CLI::Validator& range, const std::string& name, std::string value);

// f"{text:<width}": padded with blanks to `width` code points.
std::string pad(const std::string& text, std::size_t width);

}  // namespace pipeline::orchestrator::cli
