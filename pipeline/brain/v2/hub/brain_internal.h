#pragma once
// Helpers shared by the hub's own files.

#include <spdlog/spdlog.h>

#include "common/log.h"

namespace pipeline::brain::v2::hub {

inline spdlog::logger& brain_log() { return common::logger("cognara.v2.brain"); }

}  // namespace pipeline::brain::v2::hub

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "pipeline/brain/v2/hub/brain.h"

namespace pipeline::brain::v2::hub {

// Background principle requests: one per (domain, intent type) at a time, and at most MAX_RUNNING
// threads at once. Shared with the workers, which outlive neither it nor their own slot.
struct RerudI2::PrincipleRequests {
    static constexpr std::size_t MAX_RUNNING = 8;
    std::mutex mu;  // guards in_flight
    std::set<std::pair<std::string, std::string>> in_flight;
};

}  // namespace pipeline::brain::v2::hub
