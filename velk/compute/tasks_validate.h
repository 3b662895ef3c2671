#pragma once
// Python-compatible readings of texts used by data_validate, exposed for tests. Pure functions; any
// thread. The validator shows a non-text value in Python's notation (common/py_repr.h).

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace velk::compute {

// Whether Python's json.loads accepts the text (JSON plus NaN, Infinity, -Infinity).
bool py_json_valid(std::string_view text);
// Python's float() of a text (sign, fraction, exponent, '_' between digits, inf/infinity/nan in any
// case, Unicode decimal digits); nothing when it does not read.
std::optional<double> py_float(std::string_view text);

}  // namespace velk::compute
