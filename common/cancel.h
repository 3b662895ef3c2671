#pragma once
// The error a blocking call raises when its caller's stop token ended the wait. It is neither a success nor a
// failure of what was asked: a circuit breaker counts it neither way.

#include <stdexcept>
#include <string>

namespace common {

class Cancelled : public std::runtime_error {
  public:
    Cancelled() : std::runtime_error("cancelled") {}
    explicit Cancelled(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace common
