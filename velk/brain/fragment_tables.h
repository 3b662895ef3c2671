#pragma once
// The role, capability and task type a fragment of each intent asks for.

#include <array>
#include <string_view>

#include "velk/brain/signal.h"

namespace velk::brain {

struct IntentRoute {
    std::string_view intent;
    NodeRole role;
    std::string_view capability;
    std::string_view task_type;
};

extern const std::array<IntentRoute, 9> INTENT_ROUTES;

}  // namespace velk::brain
