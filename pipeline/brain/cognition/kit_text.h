#pragma once
// Small text forms the cognition kit's messages share.

#include <cmath>
#include <cstdint>
#include <string>

#include "common/num.h"

namespace pipeline::brain::cognition {

// A number of seconds as a message shows it: "30" for a whole number, "0.5" otherwise.
inline std::string kit_seconds_text(double seconds) {
    return seconds == std::floor(seconds) && std::abs(seconds) < 1e15 ? std::to_string(int64_t(seconds))
                                                                      : common::float_text(seconds);
}

}  // namespace pipeline::brain::cognition
