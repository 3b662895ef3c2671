#pragma once
// Wall clock as epoch seconds (double). Components that expire things take a Clock so tests can move time.

#include <functional>

namespace common {

double now();
using Clock = std::function<double()>;
inline Clock system_clock() { return [] { return now(); }; }

}  // namespace common
