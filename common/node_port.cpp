#include "common/node_port.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/num.h"
#include "common/settings.h"

namespace common {

namespace {
std::atomic<int> bound_port{-1};
}  // namespace

int configured_port() {
    const Setting& d = SettingName("VELK_PORT").declaration();
    const std::string text = setting("VELK_PORT");
    const auto lo = static_cast<long long>(d.min), hi = static_cast<long long>(d.max);
    const std::string bounds = "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                               " (0: a free port the system chooses)";
    bool digits = !text.empty();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool sign = i == 0 && text[i] == '-' && text.size() > 1;
        if (!sign && !std::isdigit(static_cast<unsigned char>(text[i]))) digits = false;
    }
    if (!digits) throw std::invalid_argument("VELK_PORT must be " + bounds + ", not \"" + text + "\"");
    // Too many digits for any port: out of bounds whatever the exact value.
    const long long n = text.size() > 12 ? hi + 1 : std::strtoll(text.c_str(), nullptr, 10);
    if (n < lo || n > hi) throw std::invalid_argument("VELK_PORT must be " + bounds + ", not " + text);
    return static_cast<int>(n);
}

void set_listening_port(int port) { bound_port.store(port); }

int listening_port() {
    const int bound = bound_port.load();
    if (bound >= 0) return bound;
    try {
        return configured_port();
    } catch (const std::invalid_argument&) {
        return std::stoi(setting_default(SettingName("VELK_PORT").declaration()));
    }
}

}  // namespace common
