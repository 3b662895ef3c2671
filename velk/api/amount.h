#pragma once
// Coin amounts as the routes receive them (a JSON number of Kerit) turned into micro-kerit. Pure
// functions, safe from any thread.

#include <cstdint>

#include "common/json.h"

namespace velk::api {

// The amount in micro-kerit, cut towards zero: 0.0000015 gives 1, 0.0000009 gives 0. A fractional number
// is read by its shortest decimal text, so 0.000249 gives 249 (the binary product 0.000249 x 1,000,000
// lies just under 249). Throws std::invalid_argument for a value that is not a finite number or whose
// micro-kerit do not fit in 64 bits.
int64_t coins_to_ukerit(const common::Json& amount);

// Micro-kerit shown as coins: ukerit / 1,000,000 rounded to 6 decimals.
double to_kerit(int64_t ukerit);

}  // namespace velk::api
