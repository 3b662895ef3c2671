#pragma once
// The envelope kinds with their wire values and member names. Internal to velk/network.

#include <array>
#include <string_view>

#include "velk/network/p2p.h"

namespace velk::network {

struct MessageTypeEntry {
    MessageType type;
    std::string_view wire;
    std::string_view member;
};

// In enum order, so MESSAGE_TYPES[static_cast<size_t>(t)].type == t.
extern const std::array<MessageTypeEntry, 13> MESSAGE_TYPES;

}  // namespace velk::network
