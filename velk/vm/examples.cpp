/*
 * Holds the example contracts as source text and hands them out by key, as a list for display or
 * as parsed initial storage. The sources are stored uncompiled. Jump targets in them are
 * instruction positions counted from zero, with comment lines left out, so inserting an
 * instruction ahead of a target means renumbering the jump.
 */
#include "velk/vm/examples.h"

namespace velk::vm {

namespace {

constexpr std::string_view COUNTER = R"(LOAD counter
PUSH 1
ADD
STORE counter
LOAD counter
LOG counter_updated
HALT)";

constexpr std::string_view TOKEN = R"(# Load transfer amount from args
LOAD _arg_amount
# Store transfer record
STORE last_transfer
# Load current supply
LOAD total_supply
LOAD _arg_amount
SUB
STORE total_supply
# Log the transfer
LOAD _arg_amount
LOG transfer
HALT)";

constexpr std::string_view CALCULATOR = R"(LOAD _arg_x
LOAD _arg_y
ADD
LOAD _arg_z
MUL
STORE result
LOAD result
LOG calculation_done
HALT)";

// The transfer names the account "_arg_recipient" literally: a transfer operand is an address, not a
// storage key.
constexpr std::string_view ESCROW = R"(# Check if releasing
LOAD _arg_action
PUSH release
EQ
JUMPIF 11
LOAD _arg_amount
STORE locked_amount
PUSH 1
STORE is_locked
LOAD _arg_amount
LOG funds_locked
HALT
LOAD locked_amount
TRANSFER _arg_recipient
PUSH 0
STORE is_locked
PUSH 0
STORE locked_amount
LOAD locked_amount
LOG funds_released
HALT)";

// Position 9 is the first LOAD votes_yes and 13 the start of the shared total. The JUMP 13 keeps a
// no vote from running on into the yes branch.
constexpr std::string_view VOTING = R"(LOAD _arg_vote
PUSH 1
EQ
JUMPIF 9
LOAD votes_no
PUSH 1
ADD
STORE votes_no
JUMP 13
LOAD votes_yes
PUSH 1
ADD
STORE votes_yes
LOAD votes_yes
LOAD votes_no
ADD
LOG total_votes
HALT)";

// The storage keys must match the names the sources load and store.
constexpr std::array<Example, 5> EXAMPLES{{
    {"counter", "Simple Counter", "Increment/read a counter value", COUNTER, R"({"counter": 0})"},
    {"token", "Simple Token", "Transfer tokens between accounts via args", TOKEN,
     R"({"total_supply": 1000000, "last_transfer": 0})"},
    {"calculator", "Calculator", "Compute (x + y) * z from args", CALCULATOR, R"({"result": 0})"},
    {"escrow", "Simple Escrow", "Lock funds, release on condition", ESCROW,
     R"({"locked_amount": 0, "is_locked": 0})"},
    {"voting", "Simple Voting", "Vote yes/no, track counts", VOTING, R"({"votes_yes": 0, "votes_no": 0})"},
}};

}  // namespace

const std::array<Example, 5>& examples() { return EXAMPLES; }

// The pointer leads into the constant table and stays valid for the whole program; an unknown key
// gives null.
const Example* find_example(std::string_view key) {
    for (const auto& e : EXAMPLES)
        if (e.key == key) return &e;
    return nullptr;
}

common::Json list_examples() {
    common::Json out = common::Json::object();
    for (const auto& e : EXAMPLES)
        out[std::string(e.key)] = common::Json{{"name", e.name}, {"description", e.description}};
    return out;
}

common::Json example_storage(const Example& example) { return common::parse_json(example.storage); }

std::string example_names_text() {
    std::string out = "[";
    for (std::size_t i = 0; i < EXAMPLES.size(); ++i) {
        if (i) out += ", ";
        out += "'" + std::string(EXAMPLES[i].key) + "'";
    }
    return out + "]";
}

}  // namespace velk::vm
