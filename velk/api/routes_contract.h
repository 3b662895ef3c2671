#pragma once
// The contract routes (/contract/..., /vm/stats) over one contract machine, and the pipeline views
// (/project/dashboard, /project/status) over the operations toolkit's files.
//
// Threads: bind once while setting up, before serving; the handlers may then run on any worker thread
// (the machine guards itself; the views only read files).

#include <cstdint>
#include <memory>

#include "velk/api/api.h"

namespace velk::vm {
class ContractVM;
}

namespace velk::api {

// The largest gas limit a deploy request may ask for: it bounds the work of every later run.
inline constexpr int64_t MAX_REQUEST_GAS_LIMIT = 1000000;

// Binds the nine routes. A start hook hands the machine the orchestrator's ledger and chain store.
void bind_contract_routes(Api& api, std::shared_ptr<vm::ContractVM> machine);

}  // namespace velk::api
