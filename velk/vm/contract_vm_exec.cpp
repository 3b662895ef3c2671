// The contract machine's run loop: steps, gas, the stack and the opcodes' effects.

#include <cmath>
#include <limits>

#include "common/clock.h"
#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "velk/chain/ledger.h"
#include "velk/chain/transaction.h"
#include "velk/vm/contract_vm.h"
#include "velk/vm/contract_vm_values.h"

namespace velk::vm {

using common::Json;
using detail::VmFault;

namespace {

// A jump target: an integer operand within the code, else nothing.
std::optional<std::size_t> jump_target(const Json& operand, std::size_t code_size) {
    // A double such as 2.0 or a text label is no target, even if its value would fit.
    if (!operand.is_number_integer() || operand.is_boolean()) return std::nullopt;
    // Unsigned values are compared as they are; read as signed, a very large one could turn
    // negative. With 5 instructions the targets are 0 to 4, so both 5 and -1 give nothing.
    if (operand.is_number_unsigned()) {
        const uint64_t u = operand.get<uint64_t>();
        return u < code_size ? std::optional<std::size_t>(u) : std::nullopt;
    }
    const int64_t v = operand.get<int64_t>();
    if (v < 0 || static_cast<uint64_t>(v) >= code_size) return std::nullopt;
    return static_cast<std::size_t>(v);
}

// The storage key or recipient an operand names.
std::string key_of(const Json& operand) { return value_text(operand); }

// Whether an operand stands for "none given": absent, or the integer 0.
bool absent_or_zero(const Json& operand) {
    // A double 0.0 counts as none given too, while false does not.
    return operand.is_null() ||
           (detail::is_number(operand) && !operand.is_boolean() && detail::as_double(operand) == 0.0);
}

}  // namespace

// One execution's working state; lives on the executing thread only.
struct ContractVM::Run {
    // Used for is_executing and balance_of. Both lock the machine's mutex, so steps must run while
    // execute does not hold it.
    ContractVM& vm;
    // The copy made by execute. It stays unchanged during the run, so its storage serves as the
    // state to compare against at the end.
    const Contract& contract;
    const std::string& caller;
    // The working copy that STORE and LOAD use; nothing in it reaches the machine until the run
    // has succeeded.
    Json storage;
    std::vector<Json> stack;
    ExecutionResult result;
    // Transfers that passed validation, kept in program order until the code has finished.
    std::vector<chain::Transaction> pending_transfers;
    // May be null: transfers are then recorded in the result without a transaction, and balances
    // come from the lookup map.
    chain::Ledger* ledger;

    bool has(std::size_t n) const { return stack.size() >= n; }
    // The stack must not be empty, so callers test has first.
    Json pop() {
        Json v = std::move(stack.back());
        stack.pop_back();
        return v;
    }
    void event(std::string topic, Json data) {
        result.events.push_back({std::move(topic), std::move(data), contract.address, common::now()});
    }

    template <class F>
    void binary(F f) {
        // With fewer than two values the instruction leaves the stack as it is and still costs its
        // gas.
        if (!has(2)) return;
        // The top of the stack is the right operand: after PUSH 7, PUSH 2 the function gets a = 7
        // and b = 2, so GT pushes 1 and LT pushes 0.
        Json b = pop();
        Json a = pop();
        stack.push_back(f(a, b));
    }

    void transfer(const Instruction& ins) {
        if (!has(1)) return;
        // The amount leaves the stack even if the transfer is then blocked or refused.
        const Json amount_value = pop();
        if (!detail::is_number(amount_value)) throw VmFault("Transfer amount must be a number");
        int64_t amount;
        try {
            // Integers are taken directly and other numbers go through trunc_int. An exception
            // from either conversion ends the run with one common message.
            amount = detail::is_int(amount_value) ? detail::as_int(amount_value)
                                                  : common::trunc_int(detail::as_double(amount_value));
        } catch (const std::exception&) {
            throw VmFault("Transfer amount out of range");
        }
        const std::string to = key_of(ins.operand);
        // The executing set contains this contract as well, so a transfer to itself is blocked, as
        // is one to a contract running on another thread. The run goes on after the event.
        if (vm.is_executing(to)) {
            event("error", "reentrancy_blocked");
            return;
        }
        if (ledger) {
            // Checked now, submitted only when the whole run succeeds, so a failed run moves nothing.
            chain::Transaction tx(chain::TxType::TRANSFER, contract.address, to, amount);
            const auto check = ledger->validate_tx(tx);
            if (!check.ok) {
                // A refusal does not stop the program: it leaves an event and no entry in the
                // transfers list.
                event("transfer_failed", check.message);
                return;
            }
            pending_transfers.push_back(std::move(tx));
        }
        result.transfers.push_back(Json{{"from", contract.address}, {"to", to}, {"amount", amount}});
    }

    // Runs one instruction; returns the next counter, or nothing to stop (HALT).
    std::optional<std::size_t> step(const Instruction& ins, std::size_t pc) {
        using namespace detail;
        switch (ins.op) {
            case Op::NOP:
                break;
            case Op::HALT:
                // An empty result ends the loop in execute as a success, and HALT's own gas is
                // still charged there.
                return std::nullopt;
            case Op::PUSH:
                stack.push_back(ins.operand);
                break;
            case Op::POP:
                if (has(1)) stack.pop_back();
                break;
            case Op::DUP:
                if (has(1)) stack.push_back(stack.back());
                break;
            case Op::SWAP:
                if (has(2)) std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
                break;
            case Op::ADD:
                binary(add);
                break;
            case Op::SUB:
                binary(sub);
                break;
            case Op::MUL:
                binary(mul);
                break;
            case Op::DIV:
                binary(div);
                break;
            case Op::MOD:
                binary(mod);
                break;
            case Op::EQ:
                binary([](const Json& a, const Json& b) { return Json(equal(a, b) ? 1 : 0); });
                break;
            case Op::GT:
                // Greater-than is less-than with the operands exchanged, so both opcodes share one
                // ordering.
                binary([](const Json& a, const Json& b) { return Json(less(b, a) ? 1 : 0); });
                break;
            case Op::LT:
                binary([](const Json& a, const Json& b) { return Json(less(a, b) ? 1 : 0); });
                break;
            case Op::NOT:
                if (has(1)) stack.push_back(truthy(pop()) ? 0 : 1);
                break;
            case Op::AND:
                binary([](const Json& a, const Json& b) { return Json(truthy(a) && truthy(b) ? 1 : 0); });
                break;
            case Op::OR:
                binary([](const Json& a, const Json& b) { return Json(truthy(a) || truthy(b) ? 1 : 0); });
                break;
            case Op::JUMP: {
                auto target = jump_target(ins.operand, contract.code.size());
                // JUMP has no other way to go on, so a bad target fails the run.
                if (!target) throw VmFault("Invalid jump target: " + value_text(ins.operand));
                return *target;
            }
            case Op::JUMPIF: {
                if (!has(1)) break;
                // The condition is popped whether or not the jump is taken. Unlike JUMP, a bad
                // target here just falls through to the next instruction.
                const bool take = truthy(pop());
                auto target = jump_target(ins.operand, contract.code.size());
                if (take && target) return *target;
                break;
            }
            case Op::STORE:
                if (has(1)) storage[key_of(ins.operand)] = pop();
                break;
            case Op::LOAD: {
                const std::string key = key_of(ins.operand);
                auto it = storage.find(key);
                // A missing key reads as 0, so a counter needs no initial value: LOAD n, PUSH 1,
                // ADD, STORE n works on the first run.
                stack.push_back(it == storage.end() ? Json(0) : *it);
                break;
            }
            case Op::TRANSFER:
                transfer(ins);
                break;
            case Op::BALANCE: {
                // Without an operand, or with 0, the balance asked for is the caller's and not the
                // contract's.
                const std::string who = absent_or_zero(ins.operand) ? caller : key_of(ins.operand);
                stack.push_back(ledger ? ledger->get_balance(who) : vm.balance_of(who));
                break;
            }
            case Op::CALLER:
                stack.push_back(caller);
                break;
            case Op::SELF:
                stack.push_back(contract.address);
                break;
            case Op::LOG: {
                // On an empty stack the event is still recorded, with null as its data.
                Json x = has(1) ? pop() : Json(nullptr);
                event(absent_or_zero(ins.operand) ? "log" : key_of(ins.operand), std::move(x));
                break;
            }
            case Op::CONCAT:
                binary(concat);
                break;
            case Op::LEN:
                // Measures the text form of the value, so the integer 120 is measured as "120" and
                // null as "None".
                if (has(1)) stack.push_back(static_cast<int64_t>(common::cp_length(value_text(pop()))));
                break;
            case Op::MAT_MUL:
                binary(mat_mul);
                break;
            case Op::VEC_SIM:
                binary(vec_sim);
                break;
            case Op::PROB_SCORE:
                if (has(1)) stack.push_back(prob_score(pop()));
                break;
            case Op::COGNITIVE_VERIFY: {
                // Expects the node, the expected value and the actual value pushed in that order;
                // with fewer than three values nothing is popped.
                if (!has(3)) break;
                Json actual = pop();
                Json expected = pop();
                pop();  // the node the verification is about
                stack.push_back(cognitive_verify(expected, actual));
                break;
            }
        }
        // After the last instruction this equals the code size, which ends the loop as a normal
        // finish without HALT.
        return pc + 1;
    }
};

int64_t ContractVM::balance_of(const std::string& address) const {
    std::lock_guard lock(mu_);
    auto it = balances_.find(address);
    return it == balances_.end() ? 0 : it->second;
}

// Works in three stages: mark the contract and copy it under the mutex, run the code with the
// mutex released, then submit transfers and write storage back. A failure while running skips the
// last stage, so neither the ledger nor the stored contract changes.
ExecutionResult ContractVM::execute(const std::string& contract_address, const std::string& caller,
                                    const Json& args) {
    ExecutionResult failed;
    Contract contract;
    chain::Ledger* ledger;
    {
        std::lock_guard lock(mu_);
        auto it = contracts_.find(contract_address);
        if (it == contracts_.end()) {
            failed.error = "Contract not found: " + contract_address;
            return failed;
        }
        // The mark is kept per address, so a second thread calling the same contract is refused
        // rather than made to wait. Two runs therefore cannot overwrite each other's storage.
        if (executing_.count(contract_address)) {
            failed.error = "Reentrancy detected";
            return failed;
        }
        executing_.insert(contract_address);
        contract = it->second;
        ledger = ledger_;
    }
    // Clears the mark on every way out, exceptions included. It is created after the two early
    // returns, so a refused call does not clear the mark of the run in progress. Its destructor
    // takes the mutex, which must be free by then.
    struct Unmark {
        ContractVM& vm;
        const std::string& address;
        ~Unmark() {
            std::lock_guard lock(vm.mu_);
            vm.executing_.erase(address);
        }
    } unmark{*this, contract_address};

    Run run{*this, contract, caller, contract.storage, {}, {}, {}, ledger};
    // Arguments {"amount": 5} become the key "_arg_amount", which the code reads with LOAD
    // _arg_amount. Arguments that are not a map are ignored.
    if (args.is_object())
        for (auto it = args.begin(); it != args.end(); ++it) run.storage["_arg_" + it.key()] = it.value();
    run.storage["_caller"] = caller;
    run.storage["_self"] = contract.address;

    ExecutionResult& r = run.result;
    std::size_t pc = 0;
    while (pc < contract.code.size()) {
        // Counted before the checks, so the round that fails on stack or gas is included.
        ++r.steps;
        std::string error;
        // Tested before an instruction runs: 1024 values are allowed, and 1025 fail at the start
        // of the next round.
        if (run.stack.size() > STACK_LIMIT) {
            error = "Stack overflow";
        } else if (r.gas_used + 1 > contract.gas_limit) {
            error = "Out of gas";
        } else {
            const Instruction& ins = contract.code[pc];
            try {
                const auto next = run.step(ins, pc);
                // Charged once the step has returned, so an instruction that throws adds no gas.
                r.gas_used += op_gas(ins.op);
                if (!next) break;
                pc = *next;
                continue;
            } catch (const std::exception& e) {
                error = "Runtime error at pc=" + std::to_string(pc) + ": " + e.what();
            }
        }
        // Clears what a caller could take for an effect, and the pending transfers vanish with the
        // run. Events, gas used and steps are kept to show how far it got.
        r.success = false;
        r.error = error;
        r.return_value.reset();
        r.storage_changes = Json::object();
        r.transfers = Json::array();
        return r;
    }

    if (!run.stack.empty()) r.return_value = run.stack.back();
    for (auto it = run.storage.begin(); it != run.storage.end(); ++it) {
        // Keys starting with "_" last for one run: this keeps the arguments, "_caller" and "_self"
        // out of the stored contract, and also anything the code stores under such a name.
        if (!it.key().empty() && it.key()[0] == '_') continue;
        auto old = contract.storage.find(it.key());
        // Only new keys and changed values are reported, so storing the old value again is no
        // change and causes no write.
        if (old == contract.storage.end() || !detail::equal(*old, it.value()))
            r.storage_changes[it.key()] = it.value();
    }
    for (const auto& tx : run.pending_transfers) {
        // The ledger may have changed since validation, so a refusal is still possible; it is
        // added as an event and the run still counts as successful.
        const auto outcome = ledger->submit_tx(tx);
        if (!outcome.ok) run.event("transfer_failed", outcome.message);
    }
    // A copy taken under the lock, so persist can run after the lock is released; persist locks
    // the same mutex and would otherwise block itself.
    std::optional<Contract> changed;
    {
        std::lock_guard lock(mu_);
        auto it = contracts_.find(contract_address);
        if (it != contracts_.end()) {
            for (auto c = r.storage_changes.begin(); c != r.storage_changes.end(); ++c)
                it->second.storage[c.key()] = c.value();
            if (!r.storage_changes.empty()) changed = it->second;
        }
    }
    if (changed) persist(*changed);
    r.success = true;
    return r;
}

}  // namespace velk::vm
