/*
 * Builds a registry holding four adapters that are always added and an operating system adapter
 * that is added only if it can be set up.
 */
#include <exception>
#include <memory>

#include <spdlog/spdlog.h>

#include "common/log.h"
#include "pipeline/brain/cognition/adapters.h"
#include "pipeline/brain/cognition/os_adapter.h"

namespace pipeline::brain::cognition {

AdapterRegistry create_default_registry() {
    auto& log = common::logger("pipeline.brain.adapters");
    AdapterRegistry registry;
    registry.register_adapter(std::make_shared<LLMAdapter>());
    registry.register_adapter(std::make_shared<MemoryAdapter>());
    registry.register_adapter(std::make_shared<PipelineAdapter>());
    registry.register_adapter(std::make_shared<ChatAdapter>());
    // A standard exception here costs only this adapter and leaves a debug message; one thrown by
    // the four above reaches the caller.
    try {
        registry.register_adapter(std::make_shared<OSAdapter>(false));
        log.info("OS Adapter registered (read-only)");
    } catch (const std::exception& e) {
        log.debug("OS Adapter not available: {}", e.what());
    }
    return registry;
}

}  // namespace pipeline::brain::cognition
