#pragma once
// (ok, message) outcome of a chain operation; the messages are the documented texts that reach HTTP replies.

#include <string>

namespace common {

struct Outcome {
    bool ok = false;
    std::string message;

    static Outcome success(std::string m) { return {true, std::move(m)}; }
    static Outcome failure(std::string m) { return {false, std::move(m)}; }
};

}  // namespace common
