#include "common/log.h"

#include <cstdio>
#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace common {
namespace {

std::mutex& registry_mutex() {
    static auto* mu = new std::mutex();
    return *mu;
}

}  // namespace

spdlog::logger& logger(const std::string& name) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    if (auto existing = spdlog::get(name)) return *existing;
    // Log lines go to standard error so the node's "[VELK]" console lines on standard output stay readable.
    auto created = spdlog::stderr_color_mt(name);
    created->set_level(spdlog::level::info);
    created->set_pattern("%Y-%m-%d %H:%M:%S,%e %l %n: %v");
    // Loggers live for the life of the process; spdlog's registry keeps the shared pointer.
    return *created;
}

void console(std::string_view message) {
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    std::fwrite("[VELK] ", 1, 7, stdout);
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace common
