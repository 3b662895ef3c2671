#include "common/log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

#include "common/log_filter.h"

// The one instantiation of fmt's formatter (log.h declares it extern for every other unit).
template void fmt::detail::vformat_to<char>(fmt::detail::buffer<char>&, fmt::string_view,
                                            fmt::format_args, fmt::detail::locale_ref);

namespace common {
namespace {

std::mutex& registry_mutex() {
    static auto* mu = new std::mutex();
    return *mu;
}

std::atomic<LogFilter> g_log_filter{nullptr};

// Passes each message through the installed filter before any of its sinks, so a sink added later sees
// the filtered text too. A filter that logs is not filtered again (it would recurse).
class FilteredLogger : public spdlog::logger {
  public:
    using spdlog::logger::logger;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        static thread_local bool inside = false;
        const LogFilter filter = g_log_filter.load(std::memory_order_acquire);
        if (!filter || inside) return spdlog::logger::sink_it_(msg);
        inside = true;
        std::string text;
        try {
            text = filter(std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                          std::string_view(msg.payload.data(), msg.payload.size()));
        } catch (...) {
            inside = false;
            return;  // a message the filter could not judge is dropped rather than logged as it stood
        }
        inside = false;
        spdlog::details::log_msg copy(msg);
        copy.payload = spdlog::string_view_t(text.data(), text.size());
        spdlog::logger::sink_it_(copy);
    }
};

}  // namespace

void set_log_filter(LogFilter filter) { g_log_filter.store(filter, std::memory_order_release); }

spdlog::logger& logger(const std::string& name) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    if (auto existing = spdlog::get(name)) return *existing;
    // Log lines go to standard error so the node's "[VELK]" console lines on standard output stay readable.
    auto created = std::make_shared<FilteredLogger>(name, std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    spdlog::register_logger(created);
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
