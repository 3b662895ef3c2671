#pragma once
// The contract virtual machine: a stack machine with 32 opcodes running small contracts written in a
// line-oriented assembly language, with a key-value storage per contract, gas metering, events and value
// transfers that become ledger transactions. A contract has no file, network or clock access.
//
// Values on the stack and in storage are JSON values; booleans count as 1 and 0 in arithmetic.
//
// Threads: one ContractVM may be used from any number of threads. One mutex guards the contracts, the
// executing set and the deploy counter; a run works on its own copy of the contract's storage and takes
// the lock only to start, to look at the executing set and to write its result back.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace velk::chain {
class Ledger;
}
namespace velk::persistence {
class VELKPersistence;
}

namespace velk::vm {

enum class Op : int {
    NOP = 0,
    HALT = 1,
    PUSH = 10,
    POP = 11,
    DUP = 12,
    SWAP = 13,
    ADD = 20,
    SUB = 21,
    MUL = 22,
    DIV = 23,
    MOD = 24,
    EQ = 30,
    GT = 31,
    LT = 32,
    NOT = 33,
    AND = 34,
    OR = 35,
    JUMP = 40,
    JUMPIF = 41,
    STORE = 50,
    LOAD = 51,
    TRANSFER = 60,
    BALANCE = 61,
    CALLER = 62,
    SELF = 63,
    LOG = 70,
    CONCAT = 80,
    LEN = 81,
    MAT_MUL = 90,
    VEC_SIM = 91,
    PROB_SCORE = 92,
    COGNITIVE_VERIFY = 93,
};

// The opcode's name ("PUSH"), or nothing for a number that is no opcode.
std::optional<std::string_view> op_name(int number);
// The opcode of a name in capitals, or nothing.
std::optional<Op> op_from_name(std::string_view upper_name);
int op_gas(Op op);

inline constexpr std::size_t STACK_LIMIT = 1024;
inline constexpr int64_t DEFAULT_GAS_LIMIT = 10000;
// Bounds on what one run may build, so a contract cannot exhaust the node's memory: texts in bytes, lists
// in elements, matrix products in multiplications.
inline constexpr std::size_t MAX_TEXT_BYTES = 1 << 20;
inline constexpr std::size_t MAX_LIST_SIZE = 100000;
inline constexpr std::size_t MAX_MATRIX_WORK = 1000000;

struct Instruction {
    Op op = Op::NOP;
    common::Json operand = nullptr;  // integer, double, text, or null when absent

    // The opcode name, followed by a blank and the operand when there is one.
    std::string display() const;
};

// The code text: opcode number + ":" + operand text per instruction, joined by "|" ("None" when absent).
std::string code_text(const std::vector<Instruction>& code);
// The text of a value: a text itself, an integer in decimal, a double in its shortest form ("2.0"), true
// and false as "True" and "False", null as "None", lists and maps as compact JSON.
std::string value_text(const common::Json& value);

struct Contract {
    std::string address;
    std::string owner;
    std::vector<Instruction> code;
    common::Json storage = common::Json::object();
    double created_at = 0;
    int64_t gas_limit = DEFAULT_GAS_LIMIT;

    // The first 16 hex characters of SHA-256 over the code text.
    std::string code_hash() const;
};

struct ContractEvent {
    std::string topic;
    common::Json data;
    std::string contract;
    double timestamp = 0;
};

struct ExecutionResult {
    bool success = false;
    std::optional<common::Json> return_value;
    int64_t gas_used = 0;
    std::vector<ContractEvent> events;
    common::Json storage_changes = common::Json::object();
    common::Json transfers = common::Json::array();
    std::string error;
    int64_t steps = 0;

    // {"success", "return_value", "gas_used", "events": [{"topic", "data"}], "storage_changes",
    // "transfers", "error", "steps"}.
    common::Json to_dict() const;
};

class ContractCompiler {
  public:
    // Compiles assembly text. Throws std::invalid_argument "Unknown opcode: NAME" for an unknown name, and
    // refuses a text operand that the stored code text could not give back unchanged (one holding "|", or
    // one that would read back as a number or as "None").
    static std::vector<Instruction> compile(std::string_view source);
};

class ContractVM {
  public:
    // With a store, the stored contracts are loaded (and "[VELK] Restored: N contracts" printed).
    explicit ContractVM(int64_t gas_limit = DEFAULT_GAS_LIMIT, chain::Ledger* ledger = nullptr,
                        persistence::VELKPersistence* store = nullptr);

    void set_balance_lookup(std::map<std::string, int64_t> balances);
    void set_ledger(chain::Ledger* ledger);
    // Gives the machine a store after construction and loads the contracts it holds.
    void set_persistence(persistence::VELKPersistence* store);

    // Stores the contract and returns its address ("0x" + 40 hex). An address already taken (after a
    // restart the deploy counter begins at 0 again) is skipped by counting on.
    std::string deploy(const std::string& owner, const std::vector<Instruction>& code,
                       const common::Json& initial_storage = common::Json::object(),
                       int64_t gas_limit = DEFAULT_GAS_LIMIT);
    // Compiles first; throws the compiler's std::invalid_argument.
    std::string deploy_source(const std::string& owner, std::string_view source,
                              const common::Json& initial_storage = common::Json::object(),
                              int64_t gas_limit = DEFAULT_GAS_LIMIT);

    ExecutionResult execute(const std::string& contract_address, const std::string& caller,
                            const common::Json& args = nullptr);

    std::optional<Contract> get_contract(const std::string& address) const;
    // A copy of the storage; an empty map for an unknown address.
    common::Json get_storage(const std::string& address) const;
    common::Json stats() const;
    int64_t default_gas_limit() const { return gas_limit_; }

  private:
    struct Run;
    void load_stored();
    void persist(const Contract& contract) const;
    bool is_executing(const std::string& address) const;
    int64_t balance_of(const std::string& address) const;

    const int64_t gas_limit_;
    mutable std::mutex mu_;  // guards everything below
    std::map<std::string, Contract> contracts_;
    std::set<std::string> executing_;
    std::map<std::string, int64_t> balances_;
    int64_t deploy_counter_ = 0;
    chain::Ledger* ledger_ = nullptr;
    persistence::VELKPersistence* store_ = nullptr;
};

}  // namespace velk::vm
