#include "common/node_port.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include "common/num.h"
#include "common/settings.h"

namespace common {

namespace {
std::atomic<int> bound_port{-1};
}  // namespace

int configured_port() {
    // The registry reads the number by the declaration's bounds, and refuses (rather than replaces) one
    // outside them, since listening on another port than the one asked for would lose what was asked.
    try {
        return static_cast<int>(setting_int("VELK_PORT"));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string(e.what()) + " (0: a free port the system chooses)");
    }
}

int configured_port_or(int fallback) { return setting_given("VELK_PORT") ? configured_port() : fallback; }

void set_listening_port(int port) { bound_port.store(port); }

int listening_port() {
    const int bound = bound_port.load();
    if (bound >= 0) return bound;
    try {
        return configured_port();
    } catch (const std::invalid_argument&) {
        return std::stoi(setting_default(IntSettingName("VELK_PORT").declaration()));
    }
}

}  // namespace common
