/*
 * Compiles assembly text into instruction lists, and holds the deployed contracts in a map under
 * one mutex with an optional store behind it. Source goes through the compiler to deploy, which
 * derives an address from owner, code text and a counter, then hands the contract to persist;
 * load_stored makes the way back from stored text to instructions. The opcode table serves the
 * compiler, the loader and the gas lookup alike. Code must survive the trip to text and back
 * unchanged, because address and code hash are computed from that text. persist and load_stored
 * lock the mutex themselves, so they must be called with it released.
 */
#include "velk/vm/contract_vm.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "common/clock.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "velk/persistence/persistence.h"
#include "velk/vm/contract_vm_values.h"

namespace velk::vm {

using common::Json;

namespace {

// Names are in capitals because compile raises a name to upper case before looking it up.
struct OpInfo {
    Op op;
    std::string_view name;
    // Charged by execute after the instruction has run. The lowest cost is 1, so even a loop of
    // NOP and JUMP uses up its gas.
    int gas;
};

// An opcode exists for the compiler and the loader only through its row here. The array size is
// part of the type, so a new row also needs the 32 raised.
constexpr std::array<OpInfo, 32> OPS{{
    {Op::NOP, "NOP", 1},
    {Op::HALT, "HALT", 1},
    {Op::PUSH, "PUSH", 1},
    {Op::POP, "POP", 1},
    {Op::DUP, "DUP", 1},
    {Op::SWAP, "SWAP", 1},
    {Op::ADD, "ADD", 1},
    {Op::SUB, "SUB", 1},
    {Op::MUL, "MUL", 2},
    {Op::DIV, "DIV", 2},
    {Op::MOD, "MOD", 1},
    {Op::EQ, "EQ", 1},
    {Op::GT, "GT", 1},
    {Op::LT, "LT", 1},
    {Op::NOT, "NOT", 1},
    {Op::AND, "AND", 1},
    {Op::OR, "OR", 1},
    {Op::JUMP, "JUMP", 1},
    {Op::JUMPIF, "JUMPIF", 1},
    {Op::STORE, "STORE", 5},
    {Op::LOAD, "LOAD", 3},
    {Op::TRANSFER, "TRANSFER", 10},
    {Op::BALANCE, "BALANCE", 5},
    {Op::CALLER, "CALLER", 1},
    {Op::SELF, "SELF", 1},
    {Op::LOG, "LOG", 3},
    {Op::CONCAT, "CONCAT", 1},
    {Op::LEN, "LEN", 1},
    {Op::MAT_MUL, "MAT_MUL", 10},
    {Op::VEC_SIM, "VEC_SIM", 5},
    {Op::PROB_SCORE, "PROB_SCORE", 3},
    {Op::COGNITIVE_VERIFY, "COGNITIVE_VERIFY", 2},
}};

// Opcode numbers have gaps (HALT is 1, PUSH is 10), so the table is searched rather than indexed.
// The result points into the constant table and stays valid; null doubles as the test for an
// unknown number.
const OpInfo* info_of(int number) {
    for (const auto& i : OPS)
        if (static_cast<int>(i.op) == number) return &i;
    return nullptr;
}

// Includes the carriage return, so source with CRLF line ends compiles: compile splits at the line
// feed and trim removes what is left before it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// An optional sign and decimal digits: the integer it reads as, or nothing (also beyond 64 bits).
std::optional<int64_t> read_int(const std::string& s) {
    // Steps over one sign. Empty text and a lone "+" or "-" then both have nothing left and are no
    // integer.
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (std::size_t j = i; j < s.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(s[j]))) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // "9223372036854775808" is one beyond the range and yields nothing here; read_operand then
    // tries it as a decimal, and it becomes a double.
    if (errno == ERANGE) return std::nullopt;
    return static_cast<int64_t>(v);
}

// A decimal number with an optional fraction and exponent ("1.5", ".5", "2e3", "99999999999999999999").
std::optional<double> read_decimal(const std::string& s) {
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    // Counts digits on both sides of the point, so "5." and ".5" are numbers while "." is not.
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
        // An exponent needs at least one digit: "2e" and "2e+" stay text.
        if (exp_digits == 0) return std::nullopt;
    }
    // Leftover characters make the whole operand text, as in "1.5x". Words such as "inf" and "nan"
    // have already failed for lack of digits, so strtod does not see them.
    if (i != s.size()) return std::nullopt;
    return std::strtod(s.c_str(), nullptr);
}

// An operand as the compiler and the store read it.
Json read_operand(const std::string& text) {
    // The integer reading comes first, so "42" stays an integer and does not turn into the double
    // 42.0, which would have another code text.
    if (auto i = read_int(text)) return *i;
    if (auto d = read_decimal(text)) return *d;
    return text;
}

// A stored operand text: "None" is an absent operand.
Json read_stored_operand(const std::string& text) {
    if (text == "None") return nullptr;
    return read_operand(text);
}

// The inverse of read_stored_operand: what is written here must read back as the same operand.
std::string operand_text(const Json& operand) { return operand.is_null() ? "None" : value_text(operand); }

std::string hex_prefix(std::string_view hex, std::size_t n) { return std::string(hex.substr(0, n)); }

spdlog::logger& contract_vm_log() { return common::logger("velk.vm"); }

}  // namespace

std::optional<std::string_view> op_name(int number) {
    if (const OpInfo* i = info_of(number)) return i->name;
    return std::nullopt;
}

std::optional<Op> op_from_name(std::string_view upper_name) {
    for (const auto& i : OPS)
        if (i.name == upper_name) return i.op;
    return std::nullopt;
}

// The opcode must have a row in the table, since the lookup result is dereferenced unchecked.
// compile and load_stored admit table opcodes only; code built by hand for deploy has to keep to
// the same rule.
int op_gas(Op op) { return info_of(static_cast<int>(op))->gas; }

std::string Instruction::display() const {
    std::string s(*op_name(static_cast<int>(op)));
    if (!operand.is_null()) s += " " + value_text(operand);
    return s;
}

std::string value_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_null()) return "None";
    if (v.is_number_float()) return common::float_text(v.get<double>());
    // Tested before the signed case, because an unsigned value also counts as an integer, and one
    // above the signed 64-bit maximum would come out negative there.
    if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    common::DumpOptions o;
    o.ensure_ascii = false;
    return common::dumps(v, o);
}

// PUSH 5, PUSH 2.0, ADD gives "10:5|10:2.0|20:None", and empty code gives an empty text. The
// address, the code hash and the stored row all use this format, so changing it changes addresses
// and hashes and makes stored rows unreadable.
std::string code_text(const std::vector<Instruction>& code) {
    std::string out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (i) out += '|';
        out += std::to_string(static_cast<int>(code[i].op)) + ":" + operand_text(code[i].operand);
    }
    return out;
}

// Owner and storage do not enter the hash, so the same code deployed twice has the same hash under
// two addresses.
std::string Contract::code_hash() const { return hex_prefix(common::sha256_hex(code_text(code)), 16); }

// The contract and timestamp of an event are left out. A missing return value and a returned null
// both appear as null.
Json ExecutionResult::to_dict() const {
    Json ev = Json::array();
    for (const auto& e : events) ev.push_back(Json{{"topic", e.topic}, {"data", e.data}});
    return Json{{"success", success},
                {"return_value", return_value ? *return_value : Json(nullptr)},
                {"gas_used", gas_used},
                {"events", ev},
                {"storage_changes", storage_changes},
                {"transfers", transfers},
                {"error", error},
                {"steps", steps}};
}

std::vector<Instruction> ContractCompiler::compile(std::string_view source) {
    std::vector<Instruction> out;
    const std::string whole = trim(source);
    std::size_t pos = 0;
    // The bound includes the end so the last line needs no line feed. For "PUSH 1\nHALT" (11
    // characters) the first break is at 6, the second line starts at 7, and pos becomes 12, which
    // ends the loop.
    while (pos <= whole.size()) {
        std::size_t nl = whole.find('\n', pos);
        if (nl == std::string::npos) nl = whole.size();
        const std::string line = trim(std::string_view(whole).substr(pos, nl - pos));
        pos = nl + 1;
        // Skipped lines produce no instruction, so jump targets count instructions from 0 and not
        // source lines. A comment is recognised only at the start of a line: in "PUSH 1 # one" the
        // operand is the text "1 # one".
        if (line.empty() || line[0] == '#' || line.rfind("//", 0) == 0) continue;
        std::size_t cut = 0;
        while (cut < line.size() && !is_space(line[cut])) ++cut;
        const std::string name = common::upper(line.substr(0, cut));
        const auto op = op_from_name(name);
        if (!op) throw std::invalid_argument("Unknown opcode: " + name);
        Instruction ins{*op, nullptr};
        // Everything after the name is one operand, so "LOG two words" keeps its inner blank.
        const std::string rest = trim(std::string_view(line).substr(cut));
        if (!rest.empty()) {
            Json operand = read_operand(rest);
            if (operand.is_string()) {
                std::string text = operand.get<std::string>();
                // Strips whole runs of either quote character from both ends, without requiring
                // them to match.
                std::size_t b = 0, e = text.size();
                while (b < e && (text[b] == '\'' || text[b] == '"')) ++b;
                while (e > b && (text[e - 1] == '\'' || text[e - 1] == '"')) --e;
                text = text.substr(b, e - b);
                // The stored code text is also the contract's address input: an operand it cannot give
                // back unchanged would come back as another instruction after a restart.
                if (text.find('|') != std::string::npos)
                    throw std::invalid_argument("Operand may not contain '|': " + text);
                // PUSH "5" is read as text because of its quotes, but would be stored as "10:5"
                // and come back as the integer 5. An empty text passes, since "10:" reads back as
                // empty text.
                if (text == "None" || !read_operand(text).is_string())
                    throw std::invalid_argument("Text operand reads as a number or None: " + text);
                operand = text;
            } else if (operand.is_number_float() && !std::isfinite(operand.get<double>())) {
                // "1e999" has the form of a number but reads as infinity, and is refused before it
                // can reach the code.
                throw std::invalid_argument("Number out of range: " + rest);
            }
            ins.operand = std::move(operand);
        }
        out.push_back(std::move(ins));
    }
    return out;
}

ContractVM::ContractVM(int64_t gas_limit, chain::Ledger* ledger, persistence::VELKPersistence* store)
    : gas_limit_(gas_limit), ledger_(ledger), store_(store) {
    if (store_) load_stored();
}

// Replaces the whole map. BALANCE consults it when a run has no ledger.
void ContractVM::set_balance_lookup(std::map<std::string, int64_t> balances) {
    std::lock_guard lock(mu_);
    balances_ = std::move(balances);
}

// The pointer is not owned. A run copies it at its start, so one already under way keeps the
// ledger it began with.
void ContractVM::set_ledger(chain::Ledger* ledger) {
    std::lock_guard lock(mu_);
    ledger_ = ledger;
}

void ContractVM::set_persistence(persistence::VELKPersistence* store) {
    {
        // This lock must end before load_stored is called, which locks the same non-recursive
        // mutex again.
        std::lock_guard lock(mu_);
        store_ = store;
    }
    if (store) load_stored();
}

// Needs a non-null store, which both callers check. An exception ends the load and is logged;
// contracts placed in the map before it stay there.
void ContractVM::load_stored() {
    persistence::VELKPersistence* store;
    {
        std::lock_guard lock(mu_);
        store = store_;
    }
    try {
        // Read without holding the mutex, so other threads are not held up while the store works.
        const Json rows = store->load_contracts();
        int count = 0;
        std::lock_guard lock(mu_);
        for (const auto& row : rows) {
            Contract c;
            c.address = common::json_text(row, "address");
            if (c.address.empty()) continue;
            c.owner = common::json_text(row, "owner");
            c.gas_limit = common::json_int(row, "gas_limit", DEFAULT_GAS_LIMIT);
            if (row.contains("storage") && row["storage"].is_object()) c.storage = row["storage"];
            const std::string code = common::json_text(row, "code");
            std::size_t pos = 0;
            while (pos <= code.size() && !code.empty()) {
                std::size_t bar = code.find('|', pos);
                if (bar == std::string::npos) bar = code.size();
                const std::string part = code.substr(pos, bar - pos);
                pos = bar + 1;
                // Only the first colon separates number and operand, so "10:a:b" gives PUSH with
                // the text "a:b".
                const std::size_t colon = part.find(':');
                if (colon == std::string::npos) continue;
                const auto number = read_int(part.substr(0, colon));
                // Lets only numbers from the table become instructions, which op_gas and display
                // rely on.
                if (!number || !info_of(static_cast<int>(*number))) continue;
                c.code.push_back({static_cast<Op>(*number), read_stored_operand(part.substr(colon + 1))});
            }
            contracts_[c.address] = std::move(c);
            ++count;
        }
        if (count > 0) common::console("Restored: " + std::to_string(count) + " contracts");
    } catch (const std::exception& e) {
        contract_vm_log().debug("contract load failed: {}", e.what());
    }
}

// Copies the store pointer under the mutex and writes with it released, so a caller must not hold
// the mutex. A failed write is logged and not reported back; the contract stays usable in memory.
void ContractVM::persist(const Contract& c) const {
    persistence::VELKPersistence* store;
    {
        std::lock_guard lock(mu_);
        store = store_;
    }
    if (!store) return;
    try {
        store->save_contract(c.address, c.owner, code_text(c.code), c.storage, c.gas_limit);
    } catch (const std::exception& e) {
        contract_vm_log().warn("contract {} not stored: {}", c.address, e.what());
    }
}

std::string ContractVM::deploy(const std::string& owner, const std::vector<Instruction>& code,
                               const Json& initial_storage, int64_t gas_limit) {
    Contract c;
    c.owner = owner;
    c.code = code;
    c.storage = initial_storage.is_object() ? initial_storage : Json::object();
    c.created_at = common::now();
    c.gas_limit = gas_limit;
    const std::string text = code_text(code);
    {
        std::lock_guard lock(mu_);
        // The check for a free address and the insertion share one lock, so two threads cannot
        // claim the same address.
        do {
            // The counter is part of the hashed text, so the same owner can deploy the same code
            // twice. Owner "alice" with "1:None" and counter 1 hashes "alice:1:None:1"; if that
            // address is taken, the next try ends in 2.
            ++deploy_counter_;
            c.address =
                "0x" +
                hex_prefix(common::sha256_hex(owner + ":" + text + ":" + std::to_string(deploy_counter_)),
                           40);
        } while (contracts_.count(c.address));
        // Stores a copy, because persist still needs c after the lock is gone.
        contracts_[c.address] = c;
    }
    persist(c);
    return c.address;
}

std::string ContractVM::deploy_source(const std::string& owner, std::string_view source,
                                      const Json& initial_storage, int64_t gas_limit) {
    // Compilation finishes before deploy begins, so refused source changes neither the counter nor
    // the map.
    return deploy(owner, ContractCompiler::compile(source), initial_storage, gas_limit);
}

std::optional<Contract> ContractVM::get_contract(const std::string& address) const {
    std::lock_guard lock(mu_);
    auto it = contracts_.find(address);
    if (it == contracts_.end()) return std::nullopt;
    // Returned by value, so the caller's contract is unaffected by later runs.
    return it->second;
}

Json ContractVM::get_storage(const std::string& address) const {
    std::lock_guard lock(mu_);
    auto it = contracts_.find(address);
    return it == contracts_.end() ? Json::object() : it->second.storage;
}

Json ContractVM::stats() const {
    std::lock_guard lock(mu_);
    Json list = Json::array();
    for (const auto& [address, c] : contracts_) {
        // Ten characters are "0x" and the first 8 hex digits, so the shortened address cannot be
        // used for a lookup.
        list.push_back(Json{{"address", address.substr(0, 10) + "..."},
                            {"owner", c.owner},
                            {"code_size", c.code.size()},
                            {"storage_keys", c.storage.size()}});
    }
    return Json{{"deployed_contracts", contracts_.size()}, {"contracts", list}};
}

bool ContractVM::is_executing(const std::string& address) const {
    std::lock_guard lock(mu_);
    return executing_.count(address) > 0;
}

}  // namespace velk::vm
