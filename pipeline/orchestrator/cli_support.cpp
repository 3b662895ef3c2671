/*
 * Turns command-line words into checked values and failures into one-line messages with an exit
 * status. The validators run inside CLI11 while parse() works: each answers an empty string to
 * accept a word or a sentence to refuse it, and a refusal comes back to parse() as a ParseError,
 * worded by usage_message(). Errors found later go through fail(), refuse_usage() or guarded(),
 * which write the same "Error: " form. Nothing here keeps state between calls.
 */
#include "pipeline/orchestrator/cli_support.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator::cli {

std::string usage_message(const CLI::ParseError& e) {
    const std::string what = e.what();
    const auto colon = what.find(": ");
    // Both rewrites depend on the parser's text having a ": " in it; without one, the original
    // message passes through unchanged. Here the part before it, the option's name, is kept.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && colon != std::string::npos) {
        return what.substr(0, colon) + " needs a value";
    }
    // Here the part after the colon is kept, which is the list of unexpected words.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) && colon != std::string::npos) {
        return "this command does not take: " + what.substr(colon + 2);
    }
    return what;
}

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        err << "Error: " << usage_message(e) << "\n";
        out << app.help();
        return USAGE_STATUS;
    }
    return std::nullopt;
}

int guarded(std::ostream& err, const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        err << "Error: " << toolkit_error_text(e) << "\n";
    } catch (...) {
        err << "Error: the command failed\n";
    }
    return 1;
}

namespace {

// Drops a trailing ".0" so that ranges read naturally: 10.0 becomes "10", while 12.5 stays as it
// is.
std::string number_text(double v) {
    std::string t = common::float_text(v);
    if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
    return t;
}

// The refused word may not be valid UTF-8, so it is sanitized before it goes into a message.
std::string in_quotes(const std::string& value) { return "'" + common::sanitize_utf8(value) + "'"; }

}  // namespace

CLI::Validator whole_in(long long lo, long long hi) {
    const std::string range = "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) -> std::string {
            // Skips one leading minus. An empty word and a lone "-" both leave no digits and are
            // refused, as is "+5".
            std::size_t at = text.size() > 0 && text[0] == '-' ? 1 : 0;
            bool digits = at < text.size();
            for (std::size_t i = at; i < text.size(); ++i)
                digits = digits && text[i] >= '0' && text[i] <= '9';
            if (digits) {
                // strtoll reports overflow through errno and does not clear it on success, so an
                // old value has to be reset first. Twenty nines would otherwise come back as the
                // largest long long and could pass a high limit.
                errno = 0;
                char* end = nullptr;
                const long long v = std::strtoll(text.c_str(), &end, 10);
                if (errno == 0 && v >= lo && v <= hi) {
                    // Written back plainly, so the conversion after this check reads "010" as ten, not octal.
                    text = std::to_string(v);
                    return "";
                }
            }
            return "must be " + range + ", not " + in_quotes(text);
        },
        std::to_string(lo) + ".." + std::to_string(hi));
}

CLI::Validator real_in(double lo, double hi) {
    const std::string range = "a number from " + number_text(lo) + " to " + number_text(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) -> std::string {
            // Plain decimal forms only: no "nan", "inf", hex floats or leading blanks.
            bool plain = !text.empty();
            // This filters characters, not form: "1e3" passes and means 1000, but so does "1e",
            // which the end check below refuses because strtod stops after the 1.
            for (char c : text)
                plain = plain &&
                        ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E');
            if (plain) {
                char* end = nullptr;
                const double v = std::strtod(text.c_str(), &end);
                // isfinite refuses words such as "1e999", which overflow to infinity.
                if (end == text.c_str() + text.size() && std::isfinite(v) && v >= lo && v <= hi) return "";
            }
            return "must be " + range + ", not " + in_quotes(text);
        },
        number_text(lo) + ".." + number_text(hi));
}

// strip() is used just for the test; the accepted text keeps its surrounding blanks.
CLI::Validator some_text() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (!common::is_valid_utf8(text)) return "must be UTF-8 text";
            if (common::strip(text).empty()) return "must not be empty";
            return "";
        },
        "");
}

CLI::Validator any_text() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return common::is_valid_utf8(text) ? "" : "must be UTF-8 text";
        },
        "");
}

// The lambda holds its own copies of the words and the list, so the validator stays usable after
// the caller's vector is gone.
CLI::Validator one_of(const std::vector<std::string>& words) {
    const std::string list = common::join(words, ", ");
    return CLI::Validator(
        [words, list](std::string& text) -> std::string {
            for (const auto& w : words)
                if (text == w) return "";
            return "must be one of " + list + ", not " + in_quotes(text);
        },
        "{" + common::join(words, ",") + "}");
}

// `value` is a copy because a validator may rewrite its argument. The caller's string stays as
// typed: whole_in accepts "010" here, but the caller still has to convert it as decimal.
std::string check_value(const CLI::Validator& range, const std::string& name, std::string value) {
    const std::string why = range(value);
    return why.empty() ? "" : name + ": " + why;
}

int fail(std::ostream& err, const std::string& message) {
    err << "Error: " << message << "\n";
    return 1;
}

int refuse_usage(std::ostream& err, const std::string& message) {
    err << "Error: " << message << "\n";
    return USAGE_STATUS;
}

// Counts code points, not bytes, so "é" takes one column. The comparison comes first because width
// − n is unsigned and would wrap to a huge count for longer text.
std::string pad(const std::string& text, std::size_t width) {
    const std::size_t n = common::cp_length(text);
    return n >= width ? text : text + std::string(width - n, ' ');
}

}  // namespace pipeline::orchestrator::cli
