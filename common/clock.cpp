/*
 * Reads the system clock as fractional seconds since the epoch.
 */
#include "common/clock.h"

#include <chrono>

namespace common {

double now() {
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

}  // namespace common
