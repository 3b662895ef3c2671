#pragma once
// Test-only helpers of the composition engine tests: its log lines, an accelerator on a machine with a
// chosen amount of free memory, sizing values of a tier, and small entry maps.

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>

#include "common/json.h"
#include "common/log.h"
#include "pipeline/brain/v2/compose/fake_probe_test_support.h"
#include "pipeline/brain/v2/compose/hardware_profile.h"
#include "pipeline/brain/v2/compose/metal_accelerator.h"

namespace pipeline::brain::v2::compose::testing {

// Captures the engine's log lines for one test.
class CompositionLog {
  public:
    CompositionLog() : logger_(common::logger("cognara.v2.composition")) {
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
        logger_.sinks().push_back(sink_);
    }
    ~CompositionLog() { logger_.sinks().pop_back(); }
    CompositionLog(const CompositionLog&) = delete;
    CompositionLog& operator=(const CompositionLog&) = delete;

    // Lines at `level` that contain `text`.
    int count(spdlog::level::level_enum level, const std::string& text) const {
        int n = 0;
        for (const auto& msg : sink_->last_raw()) {
            if (msg.level == level &&
                std::string(msg.payload.data(), msg.payload.size()).find(text) != std::string::npos) {
                ++n;
            }
        }
        return n;
    }

  private:
    spdlog::logger& logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// An accelerator (plain loops) whose free-memory reading is `free_gb`; it owns its fake machine.
inline std::shared_ptr<SimilarityAccelerator> accelerator_with_free_gb(double free_gb) {
    auto probe = std::make_shared<FakeProbe>();
    probe->files["/proc/meminfo"] = "MemTotal:       67108864 kB\nMemAvailable:   " +
                                    std::to_string(static_cast<long long>(free_gb * 1024 * 1024)) + " kB\n";
    auto* acc = new SimilarityAccelerator(nullptr, make_eigen_backend(), *probe, "plain");
    return std::shared_ptr<SimilarityAccelerator>(acc, [probe](SimilarityAccelerator* a) { delete a; });
}

// The sizing values of a tier (MINI and STANDARD defer the heavy build, PRO and above build eagerly).
inline MatrixConfig tier_config(HardwareTier tier) { return HardwareProfile::for_tier(tier).matrix_config(); }

inline std::shared_ptr<const common::Json> shared_entries(common::Json entries) {
    return std::make_shared<const common::Json>(std::move(entries));
}

// Five entries about rain, each answering part of "ทำไม rain falls from clouds"; no numbers, tags or
// capitals, so they hold no entity and no contradiction.
inline common::Json rain_entries() {
    return common::Json{
        {"e1",
         {{"title", "rain clouds"}, {"answer", "water drops in clouds grow heavy and rain falls down"}}},
        {"e2", {{"title", "rain falls"}, {"answer", "rain falls when drops become too heavy for the air"}}},
        {"e3", {{"title", "clouds form"}, {"answer", "clouds form from water vapour that cools in the sky"}}},
        {"e4",
         {{"title", "falls from sky"}, {"answer", "anything heavy falls from the sky because of gravity"}}},
        {"e5",
         {{"title", "rain water"}, {"answer", "rain water returns to rivers and seas again and again"}}},
    };
}
inline const std::string RAIN_QUESTION = "ทำไม rain falls from clouds";

}  // namespace pipeline::brain::v2::compose::testing
