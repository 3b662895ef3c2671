// A contract's source as a caller deploys it: compiled, deployed and run on a fresh machine with a small
// gas limit, so any program either is refused or ends within its gas.

#include <exception>
#include <string>

#include "common/json.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "velk/vm/contract_vm.h"

VELK_FUZZ_TARGET(contract_vm) {
    try {
        velk::vm::ContractVM vm(2000);
        const std::string address = vm.deploy_source("velk_fuzz_owner", velk_fuzz::as_text(data, size),
                                                     common::Json::object(), 2000);
        (void)vm.execute(address, "velk_fuzz_caller", common::Json::object({{"x", 7}, {"s", "t"}}));
        (void)vm.get_storage(address);
    } catch (const std::exception&) {
    }
    return 0;
}
