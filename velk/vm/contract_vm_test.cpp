/*
 * Checks the contract machine from source text to run result. A typical test deploys a source on a
 * new machine, executes it and compares the outcome with exact values: error text, step count,
 * gas, events and storage. Other tests pin code hashes and addresses, the way transfers reach the
 * ledger, the reload from the store and the behaviour under threads. Two helpers carry the
 * repeated work: one deploys a catalogue example with its initial storage, the other returns the
 * top of the stack so that value rules can be written as a table.
 */
#include "velk/vm/contract_vm.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/test_support.h"
#include "velk/chain/ledger.h"
#include "velk/chain/transaction.h"
#include "velk/persistence/persistence.h"
#include "velk/vm/examples.h"

namespace velk::vm {
namespace {

using common::Json;

// The key must name a catalogue entry, because find_example returns null for an unknown one. The
// example's initial storage is deployed with it, so a counter begins at 0.
std::string deploy_example(ContractVM& vm, std::string_view key,
                           const std::string& owner = "example_deployer") {
    const Example* e = find_example(key);
    return vm.deploy_source(owner, e->source, example_storage(*e));
}

// Only the persistence test puts a file under root_; the other tests keep their state in memory.
class ContractVMTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root_;
};

TEST_F(ContractVMTest, CounterCodeTextHashAndAddressAreStable) {
    const auto code = ContractCompiler::compile(find_example("counter")->source);
    // Each instruction is written as opcode number, colon and operand, joined by '|', and a
    // missing operand reads None. Changing an opcode number or this format changes the text.
    EXPECT_EQ(code_text(code), "51:counter|10:1|20:None|50:counter|51:counter|70:counter_updated|1:None");
    Contract c;
    c.code = code;
    // The hash is pinned as a literal so that a change in how code is written out or hashed fails
    // here. The persistence test expects the same value from a contract that was stored and loaded
    // again.
    EXPECT_EQ(c.code_hash(), "07aaf3db388fd7ed");
    ContractVM vm;
    // This literal holds only for the first deployment on a new machine: the next one, with the
    // same owner and code, gets a different address. Do not deploy anything before it.
    EXPECT_EQ(vm.deploy("alice", code), "0xe8e44fa97eaed14225c8fd944760a7856fca857f");
    // A second deployment of the same code gets another address and the same code hash.
    const std::string second = vm.deploy("alice", code);
    EXPECT_NE(second, "0xe8e44fa97eaed14225c8fd944760a7856fca857f");
    EXPECT_EQ(vm.get_contract(second)->code_hash(), "07aaf3db388fd7ed");
}

TEST_F(ContractVMTest, CounterRunsThreeTimes) {
    ContractVM vm;
    const std::string addr = deploy_example(vm, "counter");
    // Each run continues from the storage the previous one left, so run i logs and stores i, while
    // steps and gas stay the same for every run.
    for (int i = 1; i <= 3; ++i) {
        const ExecutionResult r = vm.execute(addr, "bob");
        ASSERT_TRUE(r.success) << r.error;
        EXPECT_EQ(r.gas_used, 17);
        // The counter source has seven instructions and no jumps, and the final HALT counts as a
        // step.
        EXPECT_EQ(r.steps, 7);
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].topic, "counter_updated");
        EXPECT_EQ(r.events[0].data, i);
        EXPECT_EQ(r.storage_changes, (Json{{"counter", i}}));
        // LOG takes the loaded counter off the stack, so nothing is left to return.
        EXPECT_FALSE(r.return_value);
    }
    EXPECT_EQ(vm.get_storage(addr), (Json{{"counter", 3}}));
    // The storage check comes first because this fourth run would raise the counter to 4. In the
    // dictionary form a missing return value is present as null rather than left out.
    EXPECT_EQ(vm.execute(addr, "bob").to_dict()["return_value"], nullptr);
}

TEST_F(ContractVMTest, ExamplesComputeFromTheirArguments) {
    ContractVM vm;
    const std::string calc = deploy_example(vm, "calculator");
    auto r = vm.execute(calc, "bob", Json{{"x", 2}, {"y", 3}, {"z", 4}});
    ASSERT_TRUE(r.success) << r.error;
    // The calculator adds before it multiplies: (2 + 3) * 4 = 20.
    EXPECT_EQ(vm.get_storage(calc)["result"], 20);
    EXPECT_EQ(r.events.back().topic, "calculation_done");
    EXPECT_EQ(r.events.back().data, 20);

    const std::string vote = deploy_example(vm, "voting");
    ASSERT_TRUE(vm.execute(vote, "a", Json{{"vote", 1}}).success);
    ASSERT_TRUE(vm.execute(vote, "b", Json{{"vote", 1}}).success);
    // Any vote other than 1 goes to the no side. After the votes 1, 1 and 0 the storage holds two
    // yes and one no, and the last event carries their sum, 3.
    auto last = vm.execute(vote, "c", Json{{"vote", 0}});
    ASSERT_TRUE(last.success) << last.error;
    EXPECT_EQ(vm.get_storage(vote), (Json{{"votes_yes", 2}, {"votes_no", 1}}));
    EXPECT_EQ(last.events.back().topic, "total_votes");
    EXPECT_EQ(last.events.back().data, 3);
}

// One source that must fail, with the exact report expected. The name only labels a failed check;
// steps include the instruction at which the run stopped, while gas covers only those that were
// completed.
struct FailCase {
    const char* name;
    const char* source;
    int64_t gas_limit;
    std::string error;
    int64_t steps;
    int64_t gas;
};

TEST_F(ContractVMTest, FailedRunsReportTheFaultStepsAndGas) {
    // The cases keep a bare pointer into this string, so it must be complete before the table is
    // built and must outlive it.
    std::string many_pushes;
    for (int i = 0; i < 1025; ++i) many_pushes += "PUSH 1\n";
    many_pushes += "HALT";
    // In the division case two pushes cost 2 gas and DIV is the third step, charged nothing
    // because it faults. The endless jump spends its 10 gas on ten jumps and stops at step 11. The
    // stack case completes 1025 pushes and is stopped at the step after them, the HALT. The GT
    // case names 'int' before 'str' because a > b is evaluated as b < a, which swaps the operands
    // in the message.
    const std::vector<FailCase> cases = {
        {"division by zero", "PUSH 1\nPUSH 0\nDIV", 10000, "Runtime error at pc=2: Division by zero", 3, 2},
        {"endless jump", "JUMP 0", 10, "Out of gas", 11, 10},
        {"jump outside the code", "JUMP 99\nNOP\nNOP\nNOP\nNOP", 10000,
         "Runtime error at pc=0: Invalid jump target: 99", 1, 0},
        {"stack overflow", many_pushes.c_str(), 10000, "Stack overflow", 1026, 1025},
        {"text plus number", "PUSH a\nPUSH 1\nADD", 10000,
         "Runtime error at pc=2: unsupported operand type(s) for +: 'str' and 'int'", 3, 2},
        {"integer overflow", "PUSH 9223372036854775807\nPUSH 1\nADD", 10000,
         "Runtime error at pc=2: Integer overflow", 3, 2},
        {"text comparison with a number", "PUSH a\nPUSH 1\nGT", 10000,
         "Runtime error at pc=2: '<' not supported between instances of 'int' and 'str'", 3, 2},
        {"modulo by zero", "PUSH 1\nPUSH 0\nMOD", 10000, "Runtime error at pc=2: Modulo by zero", 3, 2},
    };
    for (const auto& c : cases) {
        // A new machine for each case keeps storage and deployments of one case from reaching the
        // next.
        ContractVM vm;
        const std::string addr = vm.deploy_source("o", c.source, Json::object(), c.gas_limit);
        const auto r = vm.execute(addr, "x");
        EXPECT_FALSE(r.success) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.steps, c.steps) << c.name;
        EXPECT_EQ(r.gas_used, c.gas) << c.name;
    }
}

// JUMPIF differs from JUMP here: a taken condition with a target outside the code continues at the
// next instruction, whereas JUMP 99 in the table above ends the run with a fault.
TEST_F(ContractVMTest, JumpIfToABadTargetFallsThrough) {
    ContractVM vm;
    const auto addr = vm.deploy_source("o", "PUSH 1\nJUMPIF 50\nPUSH 7\nHALT");
    const auto r = vm.execute(addr, "x");
    ASSERT_TRUE(r.success) << r.error;
    EXPECT_EQ(*r.return_value, 7);
}

TEST_F(ContractVMTest, CompilerReadsOperandsAndRefusesWhatCannotRoundTrip) {
    // Blank lines and both comment styles yield no instruction, which leaves four. The opcode may
    // be in lower case, and the quotes around a text operand are removed.
    auto code = ContractCompiler::compile(
        "  # comment\n\n push 5\n// also a comment\nPUSH 'hello'\nPUSH 2.5\nHALT\n");
    ASSERT_EQ(code.size(), 4u);
    EXPECT_EQ(code[0].op, Op::PUSH);
    EXPECT_EQ(code[0].operand, 5);
    // The integer type is checked separately because 5 and 5.0 compare equal as JSON numbers.
    EXPECT_TRUE(code[0].operand.is_number_integer());
    EXPECT_EQ(code[1].operand, "hello");
    EXPECT_EQ(code[1].display(), "PUSH hello");
    EXPECT_EQ(code[2].operand, 2.5);
    EXPECT_TRUE(code[3].operand.is_null());

    struct Bad {
        const char* source;
        const char* message;
    };
    // These operands would be ambiguous in the code text: '|' separates instructions, a text 5
    // would look like the number 5, and a text None like a missing operand. They are refused at
    // compile time, with the message checked word for word.
    for (const Bad& b : std::vector<Bad>{{"FOO 1", "Unknown opcode: FOO"},
                                         {"PUSH a|b", "Operand may not contain '|': a|b"},
                                         {"PUSH '5'", "Text operand reads as a number or None: 5"},
                                         {"PUSH None", "Text operand reads as a number or None: None"},
                                         {"PUSH 1e999", "Number out of range: 1e999"}}) {
        try {
            ContractCompiler::compile(b.source);
            // Reached only when the compiler accepted the source; without it a missing exception
            // would pass unnoticed.
            ADD_FAILURE() << b.source;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), b.message);
        }
    }
}

// Runs a source and returns the top of the stack.
Json top_of(const std::string& source, const Json& args = nullptr) {
    ContractVM vm;
    const auto addr = vm.deploy_source("o", source);
    const auto r = vm.execute(addr, "caller", args);
    if (!r.success) return Json{{"error", r.error}};
    return r.return_value ? *r.return_value : Json("<none>");
}

TEST_F(ContractVMTest, ValueRules) {
    struct Case {
        const char* source;
        Json args;
        Json expected;
    };
    // MOD takes the sign of the divisor: -7 mod 3 is 2 and 7 mod -3 is -2. LEN counts code points,
    // so the Thai word gives 6 although it has 18 bytes in UTF-8. The first VEC_SIM row is 17 /
    // sqrt(14 * 21) = 0.991460. PROB_SCORE multiplies 0.9 by 0.8 and maps 0.72 to 0.9002.
    // COGNITIVE_VERIFY allows one percent of the expected 100, so 100.5 passes and 102 does not.
    const std::vector<Case> cases = {
        {"PUSH 1\nPUSH 1.0\nEQ", nullptr, 1},
        {"LOAD _arg_t\nPUSH 1\nEQ", Json{{"t", true}}, 1},
        {"LOAD _arg_t\nPUSH 1\nADD", Json{{"t", true}}, 2},
        {"PUSH -7\nPUSH 3\nMOD", nullptr, 2},
        {"PUSH 7\nPUSH -3\nMOD", nullptr, -2},
        {"PUSH -7.5\nPUSH 2\nMOD", nullptr, 0.5},
        {"PUSH 7\nPUSH 2\nDIV", nullptr, 3.5},
        {"PUSH ab\nPUSH 3\nMUL", nullptr, "ababab"},
        {"PUSH 3\nPUSH ab\nMUL", nullptr, "ababab"},
        {"LOAD _arg_a\nLOAD _arg_b\nADD", Json{{"a", {1, 2}}, {"b", {3}}}, Json({1, 2, 3})},
        {"PUSH abc\nPUSH abd\nLT", nullptr, 1},
        {"PUSH 2\nPUSH 1.5\nGT", nullptr, 1},
        {"PUSH 0\nNOT", nullptr, 1},
        {"PUSH x\nPUSH 2.0\nCONCAT", nullptr, "x2.0"},
        {"PUSH สวัสดี\nLEN", nullptr, 6},
        {"LOAD _arg_a\nLOAD _arg_b\nVEC_SIM", Json{{"a", {1, 2, 3}}, {"b", {1, 2, 4}}}, 0.991460},
        {"LOAD _arg_a\nLOAD _arg_b\nVEC_SIM", Json{{"a", {0, 0}}, {"b", {1, 2}}}, 0.0},
        {"LOAD _arg_a\nLOAD _arg_b\nVEC_SIM", Json{{"a", {1}}, {"b", {1, 2}}}, 0.0},
        {"LOAD _arg_p\nPROB_SCORE", Json{{"p", {0.9, 0.8}}}, 0.9002},
        {"LOAD _arg_p\nPROB_SCORE", Json{{"p", Json::array()}}, 0.5},
        {"LOAD _arg_a\nLOAD _arg_b\nMAT_MUL", Json{{"a", {{1, 2}, {3, 4}}}, {"b", {{5, 6}, {7, 8}}}},
         Json({{19, 22}, {43, 50}})},
        {"PUSH 1\nPUSH 2\nMAT_MUL", nullptr, 0},
        {"PUSH n\nPUSH 100\nPUSH 100.5\nCOGNITIVE_VERIFY", nullptr, 1},
        {"PUSH n\nPUSH 100\nPUSH 102\nCOGNITIVE_VERIFY", nullptr, 0},
        {"PUSH n\nPUSH yes\nPUSH yes\nCOGNITIVE_VERIFY", nullptr, 1},
        {"PUSH 1\nPUSH 2\nSWAP\nPOP", nullptr, 2},
        {"POP\nDUP\nSWAP\nADD\nPUSH 4", nullptr, 4},  // too few values: nothing happens
        {"CALLER", nullptr, "caller"},
        {"LOAD missing", nullptr, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(top_of(c.source, c.args), c.expected) << c.source;
}

TEST_F(ContractVMTest, RunawayGrowthIsARuntimeFault) {
    // A text doubled again and again stops at the text cap instead of exhausting memory.
    std::string src = "PUSH abcdefghijklmnop\n";
    // Each DUP and ADD pair doubles the 16 bytes, so forty pairs would ask for 16 * 2^40 bytes.
    for (int i = 0; i < 40; ++i) src += "DUP\nADD\n";
    Json r = top_of(src);
    ASSERT_TRUE(r.contains("error"));
    EXPECT_NE(r["error"].get<std::string>().find("Text too long"), std::string::npos);
    // Here a single instruction asks for 200,000,000 bytes, so the cap has to be checked before
    // the text is built.
    EXPECT_NE(top_of("PUSH ab\nPUSH 100000000\nMUL")["error"].get<std::string>().find("Text too long"),
              std::string::npos);
}

TEST_F(ContractVMTest, UnknownContractAndLogTopics) {
    ContractVM vm;
    EXPECT_EQ(vm.execute("0xnone", "x").error, "Contract not found: 0xnone");
    // Reading the storage of an unknown address gives an empty object, while executing it reports
    // an error.
    EXPECT_EQ(vm.get_storage("0xnone"), Json::object());
    // LOG without an operand and LOG 0 both use the topic "log". The first LOG consumes the 5, so
    // the two after it find an empty stack and still record an event; the second one's data is
    // null.
    const auto addr = vm.deploy_source("o", "PUSH 5\nLOG\nLOG 0\nLOG done");
    const auto r = vm.execute(addr, "x");
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0].topic, "log");
    EXPECT_EQ(r.events[0].data, 5);
    EXPECT_EQ(r.events[1].topic, "log");
    EXPECT_EQ(r.events[1].data, nullptr);
    EXPECT_EQ(r.events[2].topic, "done");
}

TEST_F(ContractVMTest, TransfersMoveCoinOnlyWhenTheRunSucceeds) {
    chain::Ledger ledger;
    ContractVM vm(10000, &ledger);
    const std::string ok_addr = vm.deploy_source("o", "PUSH 500\nTRANSFER bob\nHALT");
    // The contract address has no account: the ledger's refusal becomes an event, nothing moves.
    auto refused = vm.execute(ok_addr, "x");
    ASSERT_TRUE(refused.success) << refused.error;
    ASSERT_EQ(refused.events.size(), 1u);
    EXPECT_EQ(refused.events[0].topic, "transfer_failed");
    EXPECT_EQ(refused.events[0].data, "Sender " + ok_addr + " not found");
    // A refused transfer leaves the run successful but must not queue a transaction.
    EXPECT_EQ(ledger.pending_count(), 0u);

    // The contract needs its own account and coin before it can pay. The deposit counts only once
    // a block has been produced.
    ledger.create_account(ok_addr);
    ASSERT_TRUE(ledger.submit_tx(chain::Transaction(chain::TxType::TRANSFER, "treasury", ok_addr, 10000)).ok);
    ASSERT_TRUE(ledger.produce_block("node_000"));
    auto paid = vm.execute(ok_addr, "x");
    ASSERT_TRUE(paid.success) << paid.error;
    EXPECT_EQ(paid.transfers, Json::parse(R"([{"from": ")" + ok_addr + R"(", "to": "bob", "amount": 500}])"));
    // The payment waits as a pending transaction; execute does not produce a block itself.
    EXPECT_EQ(ledger.pending_count(), 1u);

    // A run that fails after its transfer leaves no transaction behind.
    const std::string failing = vm.deploy_source("o", "PUSH 500\nTRANSFER bob\nPUSH 1\nPUSH 0\nDIV");
    ledger.create_account(failing);
    ASSERT_TRUE(ledger.submit_tx(chain::Transaction(chain::TxType::TRANSFER, "treasury", failing, 10000)).ok);
    // This block also takes in the payment to bob from the earlier run, so the pending count
    // starts at zero before the failing run and the check below measures that run alone.
    ASSERT_TRUE(ledger.produce_block("node_000"));
    auto r = vm.execute(failing, "x");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.transfers, Json::array());
    EXPECT_EQ(ledger.pending_count(), 0u);
    // The balance is exactly the deposit: the 500 asked for before the division fault was not
    // taken.
    EXPECT_EQ(ledger.get_balance(failing), 10000);
}

TEST_F(ContractVMTest, BalanceReadsTheLookupMapWithoutALedger) {
    ContractVM vm;
    vm.set_balance_lookup({{"caller", 42}, {"other", 7}});
    EXPECT_EQ(top_of("BALANCE"), 0);  // a fresh machine in the helper has no map
    // BALANCE without an operand reads the caller's balance, here 42, and with an operand that of
    // the named account, 7; together 49.
    const auto a = vm.deploy_source("o", "BALANCE\nBALANCE other\nADD");
    EXPECT_EQ(*vm.execute(a, "caller").return_value, 49);
}

TEST_F(ContractVMTest, StoredContractsComeBackWithTheirLastStorageAndKeepTheirAddresses) {
    const auto db = root_.path() / "chain.db";
    std::string addr;
    {
        // The inner scope closes the first store before the same file is opened again. The machine
        // holds a pointer to the store, so it is declared after it and destroyed before it.
        persistence::VELKPersistence store(db);
        ContractVM vm(10000, nullptr, &store);
        addr = deploy_example(vm, "counter", "alice");
        ASSERT_TRUE(vm.execute(addr, "x").success);
        ASSERT_TRUE(vm.execute(addr, "x").success);
    }
    persistence::VELKPersistence store(db);
    ContractVM vm(10000, nullptr, &store);
    ASSERT_TRUE(vm.get_contract(addr));
    // Two runs were saved, so the counter is 2 and not the 0 it was deployed with.
    EXPECT_EQ(vm.get_storage(addr), (Json{{"counter", 2}}));
    EXPECT_EQ(vm.get_contract(addr)->code_hash(), "07aaf3db388fd7ed");
    // The counter begins at 0 again: the same owner and code must not take the stored address.
    const std::string fresh = deploy_example(vm, "counter", "alice");
    EXPECT_NE(fresh, addr);
    // The new deployment brings a counter of 0; the stored contract's 2 must not be overwritten by
    // it.
    EXPECT_EQ(vm.get_storage(addr), (Json{{"counter", 2}}));
    EXPECT_EQ(vm.stats()["deployed_contracts"], 2);
}

// A run that meets another run of the same contract may be refused as reentrant, and a refused run
// must leave the counter alone.
TEST_F(ContractVMTest, ConcurrentRunsOfOneContractNeverInterleave) {
    ContractVM vm;
    const std::string addr = deploy_example(vm, "counter");
    std::vector<std::thread> threads;
    std::atomic<int> ok{0}, reentrant{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto r = vm.execute(addr, "x");
                if (r.success)
                    ++ok;
                else if (r.error == "Reentrancy detected")
                    ++reentrant;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 8 threads times 200 runs make 1600. Any other error is counted in neither total and would
    // make the sum fall short.
    EXPECT_EQ(ok + reentrant, 1600);
    // Each successful run adds exactly one, so a lost update would leave the counter below the
    // number of successes.
    EXPECT_EQ(vm.get_storage(addr)["counter"], ok.load());
}

TEST_F(ContractVMTest, ExampleCatalogue) {
    EXPECT_EQ(example_names_text(), "['counter', 'token', 'calculator', 'escrow', 'voting']");
    const Json list = list_examples();
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(list["escrow"],
              (Json{{"name", "Simple Escrow"}, {"description", "Lock funds, release on condition"}}));
    // Sizes count instructions, not source lines, so comment lines in the sources do not matter.
    // For the examples with jumps, a changed size is a hint that the targets need checking.
    EXPECT_EQ(ContractCompiler::compile(find_example("token")->source).size(), 9u);
    EXPECT_EQ(ContractCompiler::compile(find_example("escrow")->source).size(), 20u);
    EXPECT_EQ(ContractCompiler::compile(find_example("voting")->source).size(), 18u);
    ContractVM vm;
    const auto escrow = deploy_example(vm, "escrow");
    // Any action but "release" takes the locking path. The second run then finds the 50 in storage
    // and clears both fields.
    auto lock = vm.execute(escrow, "x", Json{{"action", "lock"}, {"amount", 50}});
    ASSERT_TRUE(lock.success) << lock.error;
    EXPECT_EQ(vm.get_storage(escrow), (Json{{"locked_amount", 50}, {"is_locked", 1}}));
    auto release = vm.execute(escrow, "x", Json{{"action", "release"}});
    ASSERT_TRUE(release.success) << release.error;
    // Without a ledger the transfer is still recorded in the result.
    EXPECT_EQ(release.transfers[0]["to"], "_arg_recipient");
    EXPECT_EQ(vm.get_storage(escrow), (Json{{"locked_amount", 0}, {"is_locked", 0}}));
}

}  // namespace
}  // namespace velk::vm
