/*
 * Lets a test set the time by hand and read back what a logger wrote, without waiting or touching
 * log files.
 */
#pragma once
// Test-only helpers for the knowledge modules: a movable clock and a capture of one logger's lines.

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/log.h"

namespace pipeline::brain::v2::knowledge::testing {

// Clocks share the time through a pointer, so advance() also reaches those already handed out, and
// they may outlive this object.
struct FakeClock {
    std::shared_ptr<double> t = std::make_shared<double>(1'700'000'000.0);
    common::Clock clock() const {
        auto p = t;
        return [p] { return *p; };
    }
    void advance(double seconds) { *t += seconds; }
};

// Collects the lines one named logger writes while it lives (all levels).
class LogCapture {
  public:
    // Attaches to the shared logger of that name. The sink list is not locked, so no other thread
    // should be logging while a capture starts or ends. Beyond 4096 lines the oldest are lost.
    explicit LogCapture(const std::string& name) : logger_(common::logger(name)) {
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
        sink_->set_pattern("%l %v");
        old_level_ = logger_.level();
        logger_.set_level(spdlog::level::debug);
        logger_.sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_.sinks();
        for (auto it = sinks.begin(); it != sinks.end(); ++it) {
            // Removes only its own sink, leaving others on the logger in place.
            if (*it == sink_) {
                sinks.erase(it);
                break;
            }
        }
        logger_.set_level(old_level_);
    }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    int count(const std::string& text) const {
        int n = 0;
        for (const auto& l : lines()) {
            if (l.find(text) != std::string::npos) ++n;
        }
        return n;
    }

  private:
    spdlog::logger& logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    spdlog::level::level_enum old_level_;
};

}  // namespace pipeline::brain::v2::knowledge::testing
