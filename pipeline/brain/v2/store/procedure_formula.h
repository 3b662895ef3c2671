#pragma once
// The working of a procedure whose steps are plain arithmetic over its inputs: the one formula ("#0 + #1")
// its steps come to, for the answer gate to work out again. Pure; any thread.

#include <string>
#include <vector>

#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::store {

// The formula the procedure's steps make over its inputs, `slots[k]` being the input the formula calls
// "#k"; "" when a step is anything but arithmetic (add, sub, mul, div, pow, neg, abs, min, max) over inputs,
// numbers and variables it set, or its steps never return a value.
std::string procedure_formula(const Procedure& proc, const std::vector<std::string>& slots);

}  // namespace pipeline::brain::v2::store
