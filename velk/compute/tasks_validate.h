#pragma once
// Python-compatible text forms used by data_validate, exposed for tests and for callers that need to
// show a value the way the validator read it. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace velk::compute {

// Python repr() of a text: single quotes unless the text holds a single quote and no double quote,
// backslash escapes for the quote, backslash and non-printable characters.
std::string py_repr_text(std::string_view text);
// Python's literal notation of a JSON value ({'a': 1, 'b': [True, None]}). Throws TaskError past
// MAX_DATA_DEPTH levels of nesting.
std::string py_repr(const common::Json& value);
// Whether Python's json.loads accepts the text (JSON plus NaN, Infinity, -Infinity).
bool py_json_valid(std::string_view text);
// Python's float() of a text (sign, fraction, exponent, '_' between digits, inf/infinity/nan in any
// case, Unicode decimal digits); nothing when it does not read.
std::optional<double> py_float(std::string_view text);

}  // namespace velk::compute
