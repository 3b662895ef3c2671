#pragma once
// The chat path's hook into the hub's dispatch.

#include <memory>

namespace pipeline::brain::abacus {
class AbacusEngine;
}

namespace pipeline::brain::v2::hub {

class RerudI2;
struct ChatPorts;

// Puts the arithmetic and word-problem fast paths at step 11 of the hub's dispatch, and the abacus
// columns into the math handler's knowledge query. Call it once after
// construction, before the hub is shared between threads (the adapter does).
void install_fast_paths(RerudI2& hub);

// Fills the turn's abacus ports (flash and distiller answers, fusion, distilling, the outcome report) from
// the engine; every call holds the engine's lock.
void install_abacus_ports(ChatPorts& p, const std::shared_ptr<abacus::AbacusEngine>& engine);

}  // namespace pipeline::brain::v2::hub
