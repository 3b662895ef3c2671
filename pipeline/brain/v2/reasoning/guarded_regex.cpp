/*
 * Turns a std::runtime_error from common::Regex into an ordinary return value, so callers need no
 * handler of their own: no match, an empty list or the input text. Exceptions of other types still
 * pass through to the caller.
 */
#include "pipeline/brain/v2/reasoning/guarded_regex.h"

#include <stdexcept>

namespace pipeline::brain::v2::reasoning {

// common::Regex throws std::runtime_error when a match limit is exceeded.

std::optional<common::Match> guarded_search(const common::Regex& re, std::string_view text) {
    try {
        return re.search(text);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Built on guarded_search, so false means either that nothing matched or that the search was given
// up; callers cannot tell the two apart.
bool guarded_test(const common::Regex& re, std::string_view text) { return guarded_search(re, text).has_value(); }

std::vector<common::Match> guarded_finditer(const common::Regex& re, std::string_view text) {
    try {
        return re.finditer(text);
    } catch (const std::runtime_error&) {
        return {};
    }
}

std::vector<std::string> guarded_split(const common::Regex& re, std::string_view text) {
    try {
        return re.split(text);
    } catch (const std::runtime_error&) {
        return {std::string(text)};
    }
}

std::string guarded_sub(const common::Regex& re, std::string_view text, std::string_view repl, std::size_t count) {
    try {
        return re.sub(text, repl, count);
    } catch (const std::runtime_error&) {
        return std::string(text);
    }
}

}  // namespace pipeline::brain::v2::reasoning
