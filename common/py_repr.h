#pragma once
// Python-compatible text forms of values: repr() of a text and the literal notation of a JSON value,
// used wherever a text must match what a Python program printed. Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"

namespace common {

// Python repr() of a text: single quotes unless the text holds a single quote and no double quote,
// backslash escapes for the quote, backslash and non-printable characters.
std::string py_repr_text(std::string_view text);
// Python's literal notation of a JSON value ({'a': 1, 'b': [True, None]}). Throws std::invalid_argument
// past `max_depth` levels of nesting, so hostile data cannot exhaust the stack.
std::string py_repr(const Json& value, std::size_t max_depth = 200);

}  // namespace common
