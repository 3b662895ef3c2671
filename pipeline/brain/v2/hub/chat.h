#pragma once
// The chat path's hook into the hub's dispatch.

namespace pipeline::brain::v2::hub {

class RerudI2;

// Puts the arithmetic and word-problem fast paths at step 11 of the hub's dispatch, and the abacus
// columns into the math handler's knowledge query. Call it once after
// construction, before the hub is shared between threads (the adapter does).
void install_fast_paths(RerudI2& hub);

}  // namespace pipeline::brain::v2::hub
